#include "archive/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/archive.h"
#include "archive/archive_lock.h"
#include "archive/entry_cipher.h"
#include "base/crc32.h"
#include "archive/locking.h"
#include "archive/sfx_modules.h"
#include "base/wipe.h"
#include "archive/reader.h"
#include "archive/recovery_record.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "archive/file_transfer.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"
#include "archive/temp_files.h"
#include "archive/volumes.h"

namespace zok {

ArchiveWriter archiveWriter;
HeaderBuffer pendingHeader;
uint32_t fileCrc = kCrcStart;
bool solidEntryRemoved = false;
const SolidPassHooks* solidPassHooks = nullptr;

namespace {

// Columns of the file name in the write-error message.
constexpr size_t kWriteErrorNameColumns = 38;
// Copy buffers (keeping entries, making a temporary archive): as large as
// memory allows, within this limit.
constexpr size_t kCopyBufferLimit = 1 << 20;
constexpr int kCopyBufferFraction = 2;

// The encryption of the entry being written. Its data is encrypted in whole
// cipher blocks; the bytes of a last, partial block wait here until the next
// call or the end of the entry, where they are padded with zeros. So any
// chunking of the data stores the same bytes.
struct WriteEncryption {
  CipherState* cipher = nullptr;  // null: the pending entry is not encrypted
  bool chosen = false;            // cipher taken for this entry (at its first data)
  uint8_t held[kCipherBlockBytes] = {};
  size_t held_count = 0;
};
WriteEncryption writeEncryption;

// The decryption of the entry being read: the bytes of the block that was
// decrypted last and not yet handed out.
struct ReadDecryption {
  uint8_t held[kCipherBlockBytes] = {};
  size_t held_at = 0;
  size_t held_count = 0;
};
ReadDecryption readDecryption;

// Data bytes of the pending entry written into earlier volumes, and whether
// the header being written repeats that entry in a new volume.
uint64_t packedInEarlierVolumes = 0;
bool repeatingEntry = false;

}  // namespace

// ---------------------------------------------------------------------------
// ArchiveWriter

bool ArchiveWriter::open(const char* name, bool create) {
  if (isOpen()) close();
  std::snprintf(name_, sizeof name_, "%s", name);
  unsigned flags = platform::kWrite;
  if (create) flags |= platform::kCreate | platform::kTruncate;
  handle_ = platform::openFile(name_, flags);
  if (handle_ < 0) return false;
  size_t capacity = 0;
  buffer_ = static_cast<uint8_t*>(AllocBufferMax(capacity, 5, kWriterBufferBytes));
  if (buffer_ == nullptr) {
    int saved = errno;
    platform::closeFile(handle_);
    handle_ = -1;
    errno = saved;
    return false;
  }
  capacity_ = capacity;
  buffered_ = 0;
  buffer_start_ = 0;
  int64_t len = platform::fileLength(handle_);
  file_length_ = len > 0 ? static_cast<uint64_t>(len) : 0;
  failed_ = false;
  refreshFreeSpace();
  return true;
}

bool ArchiveWriter::close(bool discard) {
  if (!isOpen()) return true;
  bool ok = true;
  if (!discard && !failed_) ok = flush();
  buffered_ = 0;
  if (platform::closeFile(handle_) != 0 && !discard && !failed_) {
    reportWriteError(errno);
    ok = false;
  }
  handle_ = -1;
  TrackedFree(buffer_);
  capacity_ = 0;
  return ok && !failed_;
}

size_t ArchiveWriter::write(const void* bytes, size_t n) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  size_t accepted = 0;
  if (!isOpen() || failed_) return 0;
  while (accepted < n) {
    size_t remaining = n - accepted;
    // Flush before a piece that would fill the buffer, so a piece that fits
    // the buffer (a header) is never split between two writes.
    if (buffered_ + remaining >= capacity_ && buffered_ > 0) {
      if (!flush()) return accepted;
    }
    size_t piece = std::min(remaining, capacity_ - buffered_);
    std::memcpy(buffer_ + buffered_, in + accepted, piece);
    buffered_ += piece;
    accepted += piece;
    if (buffered_ == capacity_ && accepted < n) {
      if (!flush()) return accepted;
    }
  }
  return accepted;
}

bool ArchiveWriter::flush() {
  if (!isOpen() || failed_) return false;
  if (buffered_ == 0) return true;
  if (!writeAt(buffer_start_, buffer_, buffered_)) return false;
  buffer_start_ += buffered_;
  buffered_ = 0;
  return true;
}

bool ArchiveWriter::writeAt(uint64_t offset, const void* bytes, size_t n) {
  if (platform::seekFile(handle_, static_cast<int64_t>(offset), SEEK_SET) < 0 ||
      platform::writeFile(handle_, bytes, n) != static_cast<int64_t>(n)) {
    reportWriteError(errno);
    return false;
  }
  file_length_ = std::max<uint64_t>(file_length_, offset + n);
  refreshFreeSpace();
  return true;
}

bool ArchiveWriter::patch(uint64_t offset, const void* bytes, size_t n) {
  if (!isOpen() || failed_) return false;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (offset < buffer_start_) {
    // The part already flushed goes straight into the file.
    size_t direct = static_cast<size_t>(std::min<uint64_t>(n, buffer_start_ - offset));
    if (!writeAt(offset, in, direct)) return false;
    offset += direct;
    in += direct;
    n -= direct;
  }
  if (n == 0) return true;
  size_t at = static_cast<size_t>(offset - buffer_start_);
  if (at + n > buffered_) return false;  // never patch beyond what was written
  std::memcpy(buffer_ + at, in, n);
  return true;
}

bool ArchiveWriter::seek(int64_t offset, SeekFrom origin) {
  if (!flush()) return false;
  int whence = origin == SeekFrom::Start ? SEEK_SET : origin == SeekFrom::End ? SEEK_END : SEEK_CUR;
  if (origin == SeekFrom::Current) {
    offset += static_cast<int64_t>(buffer_start_);
    whence = SEEK_SET;
  }
  int64_t at = platform::seekFile(handle_, offset, whence);
  if (at < 0) {
    reportWriteError(errno);
    return false;
  }
  buffer_start_ = static_cast<uint64_t>(at);
  return true;
}

bool ArchiveWriter::truncate(uint64_t length) {
  if (!seek(static_cast<int64_t>(length), SeekFrom::Start)) return false;
  if (platform::setEndOfFile(handle_) != 0) {
    reportWriteError(errno);
    return false;
  }
  file_length_ = length;
  refreshFreeSpace();
  return true;
}

bool ArchiveWriter::rewind(uint64_t offset) {
  if (!isOpen() || failed_ || offset > position()) return false;
  // Waiting bytes from `offset` on are simply forgotten.
  buffered_ = offset >= buffer_start_ ? static_cast<size_t>(offset - buffer_start_) : 0;
  if (offset >= buffer_start_ && file_length_ <= offset) return true;
  // Some of them reached the file already: cut it (truncate writes the
  // waiting bytes before `offset` first).
  return truncate(offset);
}

uint32_t ArchiveWriter::freeSpaceLeft() const {
  return buffered_ >= free_space_ ? 0 : static_cast<uint32_t>(free_space_ - buffered_);
}

void ArchiveWriter::refreshFreeSpace() { free_space_ = platform::freeSpace(name_); }

uint64_t ArchiveWriter::length() const { return std::max(file_length_, position()); }

uint32_t ArchiveWriter::fileTime() const {
  return isOpen() ? platform::getHandleTime(handle_) : 0;
}

void ArchiveWriter::reportWriteError(int error_code) {
  failed_ = true;
  buffered_ = 0;
  char shown[kPathBuffer];
  const bool full = platform::isDiskFull(error_code);
  ErrorBox(Msg(full ? MsgId::NotEnoughSpaceToSave : MsgId::ErrorWhileWriting),
           shownName(name_, kWriteErrorNameColumns, shown));
  // A volume set is written onto media of a given size: a disk that fills
  // up under it is reported as a full disk, like one that fills up under
  // extracted files.
  RunState = full && writingVolumes() ? StateDiskFull : StateWriteError;
}

// ---------------------------------------------------------------------------
// Headers and entries

namespace {

// The recovery record cut off an archive so that new blocks could be
// appended in place. It is kept until the archive is closed: when the
// operation fails, the archive is cut back and the record put back, so the
// archive ends as it began.
struct CutRecord {
  uint8_t* bytes = nullptr;  // tracked allocation
  size_t size = 0;
  uint64_t offset = 0;  // where the RecoveryHeader stood
};
CutRecord cutRecord;

void releaseCutRecord() {
  TrackedFree(cutRecord.bytes);
  cutRecord.size = 0;
  cutRecord.offset = 0;
}

bool isFileHeader(const HeaderBuffer& h) { return h.blockKind() == kBlockFile; }

bool isDirectoryEntry(const HeaderBuffer& h) {
  return (h.get32(kOffAttributes) & kAttrDirectoryBit) != 0;
}

// Takes the file_time of a FileHeader that is not a directory into the
// newest file time (for -tl).
void noteFileTime(const HeaderBuffer& h) {
  if (!isFileHeader(h) || isDirectoryEntry(h)) return;
  uint32_t t = h.get32(kOffFileTime);
  if (t > archiveState.newest_file_time) archiveState.newest_file_time = t;
}

// Counts `n` data bytes written for the pending header.
void addPackedBytes(size_t n) {
  if ((pendingHeader.blockFlags() & HAS_DATA) == 0) return;
  pendingHeader.set32(kOffPackedSize, pendingHeader.get32(kOffPackedSize) + static_cast<uint32_t>(n));
}

// Writes `n` bytes to the output after making room for them; false when not
// all of them could be written (RunState tells why).
bool putBytes(const void* bytes, size_t n) {
  ensureRoom(static_cast<uint32_t>(n));
  if (RunState != 0) return false;
  return archiveWriter.write(bytes, n) == n;
}

// Writes `n` bytes of entry data as they are, counting them in the pending
// header; returns the number written.
size_t writePlain(const uint8_t* bytes, size_t n) {
  size_t written = 0;
  while (written < n && RunState == 0) {
    size_t piece = n - written;
    if (writingVolumes()) {
      // The data is cut where the volume is full, wherever that falls.
      const uint32_t room = volumeRoomLeft();
      if (room == 0) {
        startNextVolume();
        continue;
      }
      piece = std::min<size_t>(piece, room);
    }
    ensureRoom(static_cast<uint32_t>(piece));
    if (RunState != 0) break;
    Progress(0, static_cast<uint32_t>(piece), 0, 0);
    size_t put = archiveWriter.write(bytes + written, piece);
    addPackedBytes(put);
    written += put;
    if (put < piece) break;
  }
  return written;
}

// The data of the current entry is used up in this volume and goes on in
// the next one: that volume is opened and its first header, the entry's
// continued part, becomes the current one (the entry's decryption runs
// on). False when there is no such part.
bool followEntryIntoNextVolume() {
  if (!archiveState.header_valid || !isFileHeader(headerBuffer) || (headerBuffer.blockFlags() & TO_NEXT) == 0 ||
      archiveHooks.openNextVolume == nullptr) {
    return false;
  }
  archiveState.packed_before += headerBuffer.get32(kOffPackedSize);
  archiveState.continuing_entry = true;
  const bool opened = archiveHooks.openNextVolume();
  archiveState.continuing_entry = false;
  return opened && isFileHeader(headerBuffer) && (headerBuffer.blockFlags() & FROM_PREV) != 0;
}

// Reads up to `n` bytes of the current entry's data as they are stored,
// following the entry into later volumes; with keep_by_decoding they are
// also copied to the output.
size_t readPlain(uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (RunState == 0 && got < n) {
    if (archiveState.remaining_data == 0) {
      if (!followEntryIntoNextVolume()) break;
      continue;
    }
    size_t piece = std::min<size_t>(n - got, archiveState.remaining_data);
    size_t r = archiveReader.read(buffer + got, piece);
    if (r == 0) break;
    Progress(static_cast<uint32_t>(r), 0, 0, 0);
    archiveState.remaining_data -= static_cast<uint32_t>(r);
    got += r;
  }
  if (archiveState.keep_by_decoding && got > 0 && RunState == 0) {
    if (putBytes(buffer, got)) addPackedBytes(got);
  }
  return got;
}

// The header just copied into pendingHeader begins an entry: an encrypted
// file entry with data has its data encrypted, its chaining value starting
// at zero. The key is chosen at its first data.
void startEntryEncryption() {
  WriteEncryption& e = writeEncryption;
  e.held_count = 0;
  e.chosen = false;
  const uint16_t flags = pendingHeader.blockFlags();
  e.cipher = isFileHeader(pendingHeader) && (flags & ENCRYPTED) != 0 && (flags & HAS_DATA) != 0
                 ? &writeCipher
                 : nullptr;
}

// The end of the pending entry's data: a partial last block is padded with
// zeros, encrypted and written.
void flushEncryptedTail() {
  WriteEncryption& e = writeEncryption;
  if (e.cipher != nullptr && e.held_count > 0) {
    const size_t size = e.cipher->encrypt(e.held, e.held_count);
    writePlain(e.held, size);
  }
  e.held_count = 0;
  e.cipher = nullptr;
}

// Copies `count` bytes from the open file `handle`, from its current
// position, to the output. A read error shows "Error while reading" with
// `source` and sets RunState 6. Returns true when all bytes were copied.
bool copyFromFile(int handle, const char* source, uint64_t count) {
  size_t capacity = 0;
  uint8_t* buffer = static_cast<uint8_t*>(AllocBufferMax(capacity, kCopyBufferFraction, kCopyBufferLimit));
  if (buffer == nullptr) return false;
  bool ok = true;
  while (count > 0 && ok) {
    if (CheckBreak() != 0) {
      ok = false;
      break;
    }
    size_t piece = static_cast<size_t>(std::min<uint64_t>(count, capacity));
    int64_t got = platform::readFile(handle, buffer, piece);
    if (got != static_cast<int64_t>(piece)) {
      char shown[kPathBuffer];
      ErrorBox(Msg(MsgId::ErrorWhileReading), shownName(source, 36, shown));
      RunState = StateReadError;
      ok = false;
      break;
    }
    ok = putBytes(buffer, piece);
    count -= piece;
  }
  TrackedFree(buffer);
  return ok;
}

// Removes the temporary archive (if any) and forgets its name.
void deleteTempArchive() {
  if (TempArchiveName[0] != '\0') RemoveFile(TempArchiveName);
  TempArchiveName[0] = '\0';
}

// Cuts the recovery record at the current header off the archive, which is
// being written in place, keeping its bytes to restore on failure. When
// they cannot be kept (memory, a read error), output moves to a temporary
// archive instead: that never receives the old record, and the archive
// stays untouched.
void cutRecoveryRecord() {
  const uint64_t at = archiveState.header_offset;
  const int64_t length = FileSize(archiveState.name);
  if (length < 0 || static_cast<uint64_t>(length) < at) return;
  const size_t size = static_cast<size_t>(static_cast<uint64_t>(length) - at);
  uint8_t* saved = static_cast<uint8_t*>(TrackedAlloc(size == 0 ? 1 : size));
  bool kept = false;
  if (saved != nullptr) {
    int handle = platform::openFile(archiveState.name, platform::kRead);
    kept = handle >= 0 &&
           platform::seekFile(handle, static_cast<int64_t>(at), SEEK_SET) == static_cast<int64_t>(at) &&
           platform::readFile(handle, saved, size) == static_cast<int64_t>(size);
    if (handle >= 0) platform::closeFile(handle);
  }
  if (!kept) {
    TrackedFree(saved);
    switchToTempArchive();
    return;
  }
  // Output and input are closed around the cut and opened again on the
  // shortened file, positioned at its end.
  if (!archiveWriter.close()) {
    TrackedFree(saved);
    return;
  }
  archiveReader.close();
  cutRecord.bytes = saved;
  cutRecord.size = size;
  cutRecord.offset = at;
  archiveState.cut_back = true;
  char shown[kPathBuffer];
  if (!archiveWriter.open(archiveState.name, false)) {
    ErrorBox(Msg(MsgId::CouldNotOpenArchiveForUpdate), shownName(archiveState.name, 26, shown));
    RunState = StateOpenError;
    return;
  }
  if (!archiveWriter.truncate(at)) return;
  if (!archiveReader.open(archiveState.name)) {
    if (RunState == 0) {
      ErrorBox(Msg(MsgId::CouldNotOpenArchive), shownName(archiveState.name, 26, shown));
      RunState = StateOpenError;
    }
    return;
  }
  archiveReader.seek(at);
  archiveState.remaining_data = 0;
  archiveState.header_pending = false;
}

}  // namespace

bool createArchiveFile(const char* name) { return archiveWriter.open(name, true); }

void writeMainHeader() {
  if (RunState != 0) return;
  const int32_t junior = settings.SFXType;
  if (settings.AvText[0] == '\0') WriteOptions.AddAV = 0;
  PrintFileLine(Msg(MsgId::CreatingArchive), archiveWriter.name());
  const bool volumes = WriteOptions.VolumeSize != -1;
  if (WriteOptions.Password[0] != '\0' || volumes) settings.SFXType = 0;
  const bool sfx = WriteOptions.AddSFX != 0;
  // The self-extracting module goes in front of the first volume only.
  if (sfx && archiveState.volume_counter == 0) {
    const bool junior = settings.SFXType != 0;
    const uint8_t* module = junior ? kJuniorSfxModule : kSeniorSfxModule;
    const size_t size = junior ? kJuniorSfxModuleSize : kSeniorSfxModuleSize;
    ensureRoom(static_cast<uint32_t>(size));
    if (RunState == 0) archiveWriter.write(module, size);
    // The archive is a program: it may be run at once, as the umask allows.
    platform::setHandleAttributes(archiveWriter.handle(), platform::kAttrArchive | (0777u << platform::kAttrModeShift));
  }
  ensureRoom(kBlockHeaderSize);
  if (RunState != 0) {
    settings.SFXType = junior;
    return;
  }

  MainHeader h;
  uint16_t flags = 0;
  if (sfx) flags |= SFX;
  if (sfx && settings.SFXType != 0) flags |= JUNIOR_SFX;
  if (volumes) flags |= MULTI_VOLUME;
  if (WriteOptions.AddAV != 0) flags |= HAS_AV;
  if (WriteOptions.AddRecRec != 0) flags |= HAS_RECOVERY;
  if (WriteOptions.LockArcs != 0) flags |= LOCKED;
  if (WriteOptions.CreatSolid != 0) flags |= SOLID;
  if (WriteOptions.AddAV != 0) {
    h.av_length = static_cast<uint8_t>(std::strlen(settings.AvText));
    h.av_text = reinterpret_cast<const uint8_t*>(settings.AvText);
  }
  // Only the first volume carries the main comment.
  if (archiveState.volume_counter == 0 && WriteOptions.AddMainCmt != 0 && newMainComment.size != 0) {
    flags |= HAS_COMMENT;
    h.comment_size = static_cast<uint16_t>(newMainComment.size);
    h.comment = newMainComment.bytes;
  } else {
    WriteOptions.AddMainCmt = 0;
  }
  h.block.block_flags = flags;
  h.volume_number = static_cast<uint8_t>(archiveState.volume_counter & 0xFF);
  h.created = archiveWriter.fileTime();
  if (buildMainHeader(headerBuffer, h) == 0) {
    settings.SFXType = junior;
    return;
  }
  writeHeader();
  ++archiveState.volume_counter;
  settings.SFXType = junior;
}

void writeHeader() {
  if (RunState != 0) return;
  if (archiveState.recovery_header) {
    // An old recovery record no longer covers the archive once something is
    // added: in place it is cut off, a temporary archive never receives it.
    if (!archiveState.temp_active) {
      cutRecoveryRecord();
      if (RunState != 0) return;
    }
    archiveState.recovery_header = false;
  }
  // A header is never split: when it does not fit, the next volume takes it.
  if (writingVolumes() && volumeRoomLeft() <= headerBuffer.totalSize()) {
    startNextVolume();
    if (RunState != 0) return;
  }
  finishPendingHeader();
  if (RunState != 0) return;
  const size_t total = headerBuffer.totalSize();
  if (headerBuffer.blockFlags() & HAS_DATA) headerBuffer.set32(kOffPackedSize, 0);
  std::memcpy(pendingHeader.bytes, headerBuffer.bytes, total);
  archiveState.pending_written = true;
  archiveState.something_written = true;
  if (!archiveState.temp_active) archiveState.cut_back = true;
  archiveState.pending_offset = archiveWriter.position();
  if (!repeatingEntry && isFileHeader(headerBuffer)) packedInEarlierVolumes = 0;
  startEntryEncryption();
  putBytes(headerBuffer.bytes, total);
}

namespace {

// Completes the pending header; with `entry_ends` the data of an encrypted
// entry ends here and its partial last block is written first. A header
// cut at the end of a volume keeps that block for the next volume.
void completePendingHeader(bool entry_ends) {
  if (!archiveState.pending_written || RunState != 0) return;
  if (entry_ends) flushEncryptedTail();
  if (RunState != 0) return;
  if (isFileHeader(pendingHeader)) {
    pendingHeader.set32(kOffDataCrc, fileCrc);
    noteFileTime(pendingHeader);
  }
  sealHeader(pendingHeader);
  if (archiveWriter.patch(archiveState.pending_offset, pendingHeader.bytes, pendingHeader.totalSize())) {
    archiveState.pending_written = false;
  }
}

}  // namespace

void finishPendingHeader() { completePendingHeader(true); }

uint64_t pendingEntryPackedBytes() {
  return packedInEarlierVolumes + ((pendingHeader.blockFlags() & HAS_DATA) != 0 ? pendingHeader.get32(kOffPackedSize) : 0);
}

void keepEntry() {
  if (!archiveState.header_pending) return;
  archiveState.header_pending = false;
  noteFileTime(headerBuffer);
  // Solid repacking (deleting from a solid archive) takes the entry here.
  const SolidPassHooks* pass = solidPassHooks;
  if (pass != nullptr && pass->repack_due()) {
    pass->repack_entry();
    return;
  }
  // The solid analysis decodes a kept entry; into a temporary archive its
  // packed bytes are then copied as the decoder reads them.
  const bool analyze = pass != nullptr && pass->analysis_due();
  if (archiveState.temp_active && headerBuffer.blockKind() != kBlockRecovery &&
      headerBuffer.blockKind() != kBlockMain) {
    const uint32_t crc = headerBuffer.get32(kOffDataCrc);
    const bool has_data = (headerBuffer.blockFlags() & HAS_DATA) != 0;
    writeHeader();
    fileCrc = crc;
    if (analyze) {
      archiveState.keep_by_decoding = true;
    } else if (has_data) {
      copyEntryData();
    }
  }
  if (analyze) pass->analyze_entry();
}

void copyEntryData() {
  if (RunState != 0) return;
  if (isFileHeader(headerBuffer)) {
    FileHeader h;
    if (parseFileHeader(headerBuffer, h) == HeaderStatus::Ok) {
      EntryName name;
      makeEntryName(h.name, h.name_size, name);
      PrintFileLine(Msg(MsgId::Keeping), name.text, true);
    }
  }
  size_t capacity = 0;
  uint8_t* buffer = static_cast<uint8_t*>(AllocBufferMax(capacity, kCopyBufferFraction, kCopyBufferLimit));
  if (buffer == nullptr) return;
  while (archiveState.remaining_data > 0 && CheckBreak() == 0) {
    size_t piece = std::min<size_t>(archiveState.remaining_data, capacity);
    size_t got = archiveReader.read(buffer, piece);
    if (got == 0) break;
    archiveState.remaining_data -= static_cast<uint32_t>(got);
    if (!putBytes(buffer, got)) break;
    addPackedBytes(got);
  }
  TrackedFree(buffer);
}

size_t writeData(uint8_t* bytes, size_t n) {
  WriteEncryption& e = writeEncryption;
  if (e.cipher != nullptr && !e.chosen) {
    // Taken at the first data, after the entry's password step.
    e.cipher = &entryWriteCipher();
    e.cipher->startEntry();
    e.chosen = true;
  }
  if (e.cipher == nullptr || !e.cipher->active()) return writePlain(bytes, n);
  size_t used = 0;
  // A block begun by the previous call is completed first.
  if (e.held_count > 0) {
    const size_t take = std::min(n, kCipherBlockBytes - e.held_count);
    std::memcpy(e.held + e.held_count, bytes, take);
    e.held_count += take;
    used = take;
    if (e.held_count < kCipherBlockBytes) return n;
    e.cipher->encrypt(e.held, kCipherBlockBytes);
    e.held_count = 0;
    if (writePlain(e.held, kCipherBlockBytes) < kCipherBlockBytes) return 0;
  }
  const size_t whole = (n - used) & ~(kCipherBlockBytes - 1);
  if (whole > 0) {
    e.cipher->encrypt(bytes + used, whole);
    if (writePlain(bytes + used, whole) < whole) return used;
    used += whole;
  }
  std::memcpy(e.held, bytes + used, n - used);
  e.held_count = n - used;
  return n;
}

void beginEntryDecryption() {
  archiveState.entry_encrypted =
      headerBuffer.blockKind() == kBlockFile && (headerBuffer.blockFlags() & ENCRYPTED) != 0;
  readCipher.startEntry();
  readDecryption.held_count = 0;
}

size_t readData(uint8_t* buffer, size_t n) {
  ReadDecryption& d = readDecryption;
  if (!archiveState.entry_encrypted || !readCipher.active()) return readPlain(buffer, n);
  size_t got = 0;
  // What is left of the block decrypted last.
  while (got < n && d.held_count > 0) {
    buffer[got++] = d.held[d.held_at++];
    --d.held_count;
  }
  const size_t whole = (n - got) & ~(kCipherBlockBytes - 1);
  if (whole > 0) {
    const size_t read = readPlain(buffer + got, whole);
    // A trailing part of a block (damage: the stored size of an encrypted
    // entry is a multiple of 8) is handed out as read.
    readCipher.decrypt(buffer + got, read);
    got += read;
    if (read < whole) return got;
  }
  if (got < n) {
    // A part of a block was asked for: the whole block is read and
    // decrypted, the rest of it waits for the next call.
    const size_t read = readPlain(d.held, kCipherBlockBytes);
    readCipher.decrypt(d.held, read);
    const size_t give = std::min(read, n - got);
    std::memcpy(buffer + got, d.held, give);
    got += give;
    d.held_at = give;
    d.held_count = read - give;
  }
  return got;
}

void dropEntry() {
  if (RunState != 0) return;
  if (isFileHeader(headerBuffer) && archiveState.solid) solidEntryRemoved = true;
  if (!archiveState.temp_active) switchToTempArchive();
  archiveState.header_pending = false;
}

void rewriteEntryHeader(bool copy_data) {
  if (RunState != 0) return;
  const uint32_t crc = headerBuffer.get32(kOffDataCrc);
  const bool has_data = (headerBuffer.blockFlags() & HAS_DATA) != 0;
  dropEntry();
  writeHeader();
  fileCrc = crc;
  if (copy_data && has_data) copyEntryData();
}

void switchToTempArchive() {
  if (RunState != 0 || archiveState.temp_active) return;
  PrintLine(Msg(MsgId::CreatingTemporaryArchive));
  // Everything before the current header goes into the temporary archive as
  // it stands: a self-extracting module, the MainHeader and the blocks kept
  // so far.
  const uint64_t upto = archiveState.header_offset;
  if (!archiveWriter.close()) return;
  archiveState.temp_active = true;
  while (RunState == 0) {
    if (!CreateTempArchive()) return;
    if (!createArchiveFile(TempArchiveName)) {
      char shown[kPathBuffer];
      ErrorBox(Msg(MsgId::ErrorWhileWriting), shownName(TempArchiveName, kWriteErrorNameColumns, shown));
      RunState = StateWriteError;
      return;
    }
    int handle = platform::openFile(archiveState.name, platform::kRead);
    if (handle < 0) {
      char shown[kPathBuffer];
      ErrorBox(Msg(MsgId::CouldNotOpenArchive), shownName(archiveState.name, 26, shown));
      RunState = StateOpenError;
      return;
    }
    bool copied = copyFromFile(handle, archiveState.name, upto);
    platform::closeFile(handle);
    if (copied) return;
    if (RunState != StateWriteError || !archiveWriter.failed()) return;
    // The temporary directory could not take the copy: try another one.
    RunState = StateOk;
    archiveWriter.close(true);
    deleteTempArchive();
    ErrorBox(Msg(MsgId::CouldNotCreateFileInCurrent), Msg(MsgId::DiskIsWriteProtectedOrDirectory));
    AskTempDir();
  }
}

namespace {

// The output is in place and its disk is full: continue in a temporary
// archive holding a copy of everything written so far. The archive is cut
// back to its length at opening if the operation fails.
bool moveInPlaceOutputToTemp() {
  archiveState.cut_back = true;
  while (RunState == 0) {
    if (!CreateTempArchive()) return false;
    if (CopyOrMoveFile(TempArchiveName, archiveState.name, false) == 0) {
      archiveState.temp_active = true;
      return true;
    }
    deleteTempArchive();
    if (CheckBreak() != 0) return false;
    ErrorBox(Msg(MsgId::NotEnoughSpaceOnTemporaryDrive), Msg(MsgId::ToCreateTemporaryArchive));
    AskTempDir();
  }
  return false;
}

// The temporary archive's disk is full: ask for another temporary directory
// and move the temporary archive there.
bool moveTempArchiveElsewhere() {
  while (RunState == 0) {
    ErrorBox(Msg(MsgId::NotEnoughSpaceOnTemporaryDrive), Msg(MsgId::ToCreateTemporaryArchive));
    AskTempDir();
    if (RunState != 0) return false;
    char current[kPathBuffer];
    std::memcpy(current, TempArchiveName, sizeof current);
    if (!CreateTempArchive()) {
      std::memcpy(TempArchiveName, current, sizeof current);
      return false;
    }
    if (CopyOrMoveFile(TempArchiveName, current, true) == 0) return true;
    // Still where it was: forget the new name, keep the old one.
    RemoveFile(TempArchiveName);
    std::memcpy(TempArchiveName, current, sizeof current);
    if (CheckBreak() != 0) return false;
  }
  return false;
}

}  // namespace

void ensureRoom(uint32_t n) {
  // A volume stays where it is written: a full disk under it is a failure.
  if (RunState != 0 || !archiveWriter.isOpen() || writingVolumes()) return;
  while (RunState == 0 && archiveWriter.freeSpaceLeft() < n) {
    if (!archiveWriter.close()) return;
    bool moved = archiveState.temp_active ? moveTempArchiveElsewhere() : moveInPlaceOutputToTemp();
    if (!moved) return;
    if (!archiveWriter.open(TempArchiveName, false) || !archiveWriter.seek(0, SeekFrom::End)) {
      if (RunState == 0) {
        char shown[kPathBuffer];
        ErrorBox(Msg(MsgId::ErrorWhileWriting), shownName(TempArchiveName, kWriteErrorNameColumns, shown));
        RunState = StateWriteError;
      }
      return;
    }
  }
}

void rewindToPendingHeader() {
  if (!archiveState.pending_written || RunState != 0) return;
  writeEncryption.held_count = 0;
  if (archiveWriter.rewind(archiveState.pending_offset)) archiveState.pending_written = false;
}

namespace {

// Puts the archive back to its state at opening after a failed in-place
// append: its length, and a recovery record cut off for the append.
void cutBackArchive() {
  if (cutRecord.bytes == nullptr && FileSize(archiveState.name) == static_cast<int64_t>(archiveState.length_at_open)) {
    return;  // nothing reached the file
  }
  int handle = platform::openFile(archiveState.name, platform::kWrite);
  if (handle < 0) return;
  bool ok;
  if (cutRecord.bytes != nullptr) {
    ok = platform::seekFile(handle, static_cast<int64_t>(cutRecord.offset), SEEK_SET) >= 0 &&
         platform::setEndOfFile(handle) == 0 &&
         platform::writeFile(handle, cutRecord.bytes, cutRecord.size) == static_cast<int64_t>(cutRecord.size);
  } else {
    ok = platform::seekFile(handle, static_cast<int64_t>(archiveState.length_at_open), SEEK_SET) >= 0 &&
         platform::setEndOfFile(handle) == 0;
  }
  platform::closeFile(handle);
  (void)ok;
}

// Shows the size in bytes with thousands separators ("1.234.567").
void formatGrouped(uint64_t value, char (&out)[32]) {
  char digits[24];
  int len = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  int o = 0;
  for (int i = 0; i < len; ++i) {
    if (i > 0 && (len - i) % 3 == 0) out[o++] = '.';
    out[o++] = digits[i];
  }
  out[o] = '\0';
}

// Moves the finished temporary archive onto the archive. When that fails,
// asks for another destination until it works or the user gives up
// (RunState 5). The old archive is deleted only once the new one stands
// complete at its new place. Returns true when the archive was replaced.
bool saveTempArchive() {
  char destination[kPathBuffer];
  std::memcpy(destination, archiveState.name, sizeof destination);
  while (true) {
    if (replaceFile(destination, TempArchiveName) == 0) {
      if (std::strcmp(destination, archiveState.name) != 0) {
        RemoveFile(archiveState.name);
        std::memcpy(archiveState.name, destination, sizeof destination);
      }
      TempArchiveName[0] = '\0';
      return true;
    }
    if (RunState != 0) return false;
    ErrorBox(Msg(MsgId::NotEnoughSpaceToSaveNew), Msg(MsgId::EnterNewDestinationPath));
    char size[32];
    int64_t bytes = FileSize(TempArchiveName);
    formatGrouped(bytes < 0 ? 0 : static_cast<uint64_t>(bytes), size);
    printLineF("%s %s %s", Msg(MsgId::BeSureAboutEnoughSpaceThere), size, Msg(MsgId::BytesRequired));
    constexpr size_t kDestinationColumns = 68;
    char answer[kPathBuffer];
    displayName(destination, answer, sizeof answer);
    answer[kDestinationColumns] = '\0';
    InputLine(answer, kDestinationColumns, Msg(MsgId::EnterNewDestinationPath), Msg(MsgId::EnterNewDestinationPathEscTo), false);
    if (LastKey == kKeyEsc || RunState != 0) {
      RunState = StateOpenError;
      return false;
    }
    char typed[kPathBuffer];
    platform::cp437ToUtf8(answer, typed, sizeof typed);
    if (typed[0] == '\0' || !MakeAbsolute(typed)) continue;
    if (std::strcmp(typed, archiveState.name) != 0 && FileExists(typed, 0) == 0) {
      if (AskYesNo(Msg(MsgId::FileExists), Msg(MsgId::OverwriteExistingArchive)) == 0) {
        RunState = StateOpenError;
        return false;
      }
    }
    std::memcpy(destination, typed, sizeof destination);
  }
}

// Sets the time of the archive file `name` for -tk (the archive's time at
// opening) or -tl (the newest file it holds), when one of them is on and
// something was written.
void setArchiveTime(const char* name) {
  if (!archiveState.something_written || (settings.KeepArcTime == 0 && settings.ArcTimeLast == 0)) return;
  uint32_t time = 0;
  if (settings.ArcTimeLast != 0) {
    time = archiveState.newest_file_time;
  } else if (settings.KeepArcTime != 0) {
    time = archiveState.time_at_open;
  }
  if (time != 0) platform::setNameTime(name, time);
}

// After a failure: the temporary archive is deleted, an archive created by
// the run is deleted, an in-place append is cut back.
void discardOutput() {
  if (archiveState.temp_active) deleteTempArchive();
  archiveState.temp_active = false;
  if (archiveState.new_archive_created && archiveState.something_written) {
    // With it every earlier volume of its set.
    RemoveFile(archiveState.name);
    deleteCreatedVolumes();
    archiveState.volume_counter = 0;
  } else if (archiveState.cut_back || cutRecord.bytes != nullptr) {
    cutBackArchive();
  }
  // A set whose next volume could not be made: the volumes before it.
  deleteCreatedVolumes();
}

}  // namespace

void closeArchive(bool allow_recovery) {
  // Set when the recovery record put HAS_RECOVERY into the MainHeader of the
  // archive itself (written in place): a failure takes it out again.
  bool flag_in_place = false;
  if (RunState == 0) {
    finishPendingHeader();
    // Every change ends with a fresh record: an old one was cut off before
    // the first new block, and a temporary archive never receives it.
    const bool changed = archiveState.something_written || archiveState.temp_active;
    const bool wanted = archiveState.has_recovery || WriteOptions.AddRecRec != 0;
    if (RunState == 0 && allow_recovery && changed && wanted) {
      const bool in_place = !archiveState.temp_active && !archiveState.new_archive_created;
      flag_in_place = addRecoveryRecord() && in_place;
    }
  }
  archiveWriter.close(RunState != 0);
  archiveReader.close();
  // Only an archive that was written gets a time; reading it leaves it
  // alone. A temporary archive gets it before it takes the archive's place,
  // so nothing touches the archive once it has been replaced.
  if (RunState != 0) {
    discardOutput();
    if (flag_in_place) setMainFlag(archiveState.name, HAS_RECOVERY, false);
  } else if (archiveState.temp_active) {
    setArchiveTime(TempArchiveName);
    if (!saveTempArchive()) discardOutput();
  } else {
    setArchiveTime(archiveState.name);
  }
  if (RunState == 0) forgetCreatedVolumes();
  archiveState.temp_active = false;
  archiveState.pending_written = false;
  archiveState.header_pending = false;
  archiveState.cut_back = false;
  releaseCutRecord();
  releaseArchiveLock();
  forgetArchiveKeys();
  wipeBytes(&writeEncryption, sizeof(writeEncryption));
  wipeBytes(&readDecryption, sizeof(readDecryption));
}

// ---------------------------------------------------------------------------
// Volumes

namespace {

// The volume being written is done with: the pending header is completed
// (an encrypted entry's partial block waits for the next volume), its
// recovery record is added, and it is closed. The keys stay.
void closeVolume() {
  completePendingHeader(false);
  if (RunState == 0 && (archiveState.has_recovery || WriteOptions.AddRecRec != 0)) {
    // The record covers this volume alone and is never cut.
    const int32_t size = WriteOptions.VolumeSize;
    WriteOptions.VolumeSize = kVolumeSizeNone;
    addRecoveryRecord();
    WriteOptions.VolumeSize = size;
  }
  archiveWriter.close(RunState != 0);
  archiveReader.close();
  releaseArchiveLock();
}

}  // namespace

void startNextVolume() {
  if (RunState != 0) return;
  // The header that was cut, the header that is being written (when a
  // header did not fit) and the state of the entry's encryption all go on
  // in the next volume.
  auto cut = std::make_unique<HeaderBuffer>(pendingHeader);
  auto current = std::make_unique<HeaderBuffer>(headerBuffer);
  WriteEncryption encryption = writeEncryption;
  const bool repeat = archiveState.pending_written && isFileHeader(pendingHeader);
  if (repeat) {
    pendingHeader.set16(kOffBlockFlags, pendingHeader.blockFlags() | TO_NEXT);
    packedInEarlierVolumes += pendingHeader.get32(kOffPackedSize);
  }
  closeVolume();
  if (RunState != 0) return;

  char next[kPathBuffer];
  if (!volumeName(archiveState.name, ArchiveKind::Zok, 1, WriteOptions.AddSFX != 0, next)) {
    ErrorBox(Msg(MsgId::ErrorCreatingVolume), ShownName(archiveState.name, 26).text);
    RunState = StateWriteError;
    return;
  }
  while (true) {
    if (settings.NextVolume == 0) {
      Beep();
      const int answer = AskFour(Msg(MsgId::Copy), Msg(MsgId::ReadyToProcessNextVolume), ShownName(next, 26).text);
      if (answer == kAnswerCancel) {
        RunState = StateBreak;
        return;
      }
      if (answer == kAnswerNo) continue;
      if (answer == kAnswerAlways) settings.NextVolume = 1;
    }
    const int counter = archiveState.volume_counter;
    if (openArchive(next, true, false, false, false)) break;
    // A volume not made takes no number.
    archiveState.volume_counter = counter;
    if (RunState == StateBreak) return;
    // Declining to overwrite a file of that name, too, leads back to the
    // question: the user may make room for the volume.
    RunState = StateOk;
    ErrorBox(Msg(MsgId::ErrorCreatingVolume), ShownName(next, 26).text);
    settings.NextVolume = 0;
  }
  if (repeat) {
    headerBuffer = *cut;
    headerBuffer.set16(kOffBlockFlags, (headerBuffer.blockFlags() | FROM_PREV) & ~TO_NEXT);
    repeatingEntry = true;
    writeHeader();
    repeatingEntry = false;
    writeEncryption = encryption;
  }
  wipeBytes(&encryption, sizeof encryption);
  headerBuffer = *current;
}

}  // namespace zok
