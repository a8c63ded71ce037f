// The buffered output stream, the headers and entries of the archive being
// written, and the cut of a volume set into volumes.
#include "archive/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_lock.h"
#include "base/crc32.h"
#include "archive/sfx_modules.h"
#include "base/wipe.h"
#include "archive/reader.h"
#include "archive/recovery_record.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"
#include "archive/temp_archive.h"
#include "archive/volumes.h"
#include "archive/writer_internal.h"

namespace zok {

// ---------------------------------------------------------------------------
// ArchiveWriter

bool ArchiveWriter::open(const char* name, bool create) {
  if (isOpen()) close();
  std::snprintf(name_, sizeof name_, "%s", name);
  // A file the writer makes takes the place of what stood at the name; it
  // is never written through a link found there.
  handle_ = create ? platform::createFile(name_, platform::kWrite, platform::TakenName::Replace)
                   : platform::openFile(name_, platform::kWrite);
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
  // Whatever is being written (an archive, a volume of a set, a temporary
  // archive), a disk that fills up under it is a failed save: exit code 7
  // with "Not enough space to save". Code 4 is the destination disk of
  // extracted files.
  RunState = StateWriteError;
}

// ---------------------------------------------------------------------------
// Headers and entries

// Described in archive/writer_internal.h, like addPackedBytes and putBytes:
// the writer's other modules use them too.
bool isFileHeader(const HeaderBuffer& h) { return h.blockKind() == kBlockFile; }

namespace {

bool isDirectoryEntry(const HeaderBuffer& h) {
  return (h.get32(kOffAttributes) & kAttrDirectoryBit) != 0;
}

// Takes the file_time of a FileHeader that is not a directory into the
// newest file time (for -tl).
void noteFileTime(ArchiveSession& session, const HeaderBuffer& h) {
  if (!isFileHeader(h) || isDirectoryEntry(h)) return;
  uint32_t t = h.get32(kOffFileTime);
  if (t > session.state.newest_file_time) session.state.newest_file_time = t;
}

}  // namespace

void addPackedBytes(ArchiveSession& session, size_t n) {
  if ((session.pending_header.blockFlags() & HAS_DATA) == 0) return;
  session.pending_header.set32(kOffPackedSize, session.pending_header.get32(kOffPackedSize) + static_cast<uint32_t>(n));
}

bool putBytes(ArchiveSession& session, const void* bytes, size_t n) {
  ensureRoom(session, static_cast<uint32_t>(n));
  if (RunState != 0) return false;
  return session.writer.write(bytes, n) == n;
}

bool createArchiveFile(ArchiveSession& session, const char* name) { return session.writer.open(name, true); }

void writeMainHeader(ArchiveSession& session) {
  if (RunState != 0) return;
  PrintFileLine(Msg(MsgId::CreatingArchive), session.writer.name());
  const bool volumes = session.write_options.VolumeSize != -1;
  // The junior module reads neither encrypted entries nor volume sets: such
  // an archive takes the senior one whatever was asked.
  const bool junior = settings.SFXType != 0 && session.write_options.Password[0] == '\0' && !volumes;
  const bool sfx = session.write_options.AddSFX != 0;
  // An AV is written only when there is a text to write.
  const bool av = session.write_options.AddAV != 0 && settings.AvText[0] != '\0';
  // The self-extracting module goes in front of the first volume only.
  if (sfx && session.state.volume_counter == 0) {
    const uint8_t* module = junior ? kJuniorSfxModule : kSeniorSfxModule;
    const size_t size = junior ? kJuniorSfxModuleSize : kSeniorSfxModuleSize;
    ensureRoom(session, static_cast<uint32_t>(size));
    if (RunState == 0) session.writer.write(module, size);
    // The archive is a program: it may be run at once, as the umask allows.
    platform::setHandleAttributes(session.writer.handle(), platform::kAttrArchive | (0777u << platform::kAttrModeShift));
  }
  ensureRoom(session, kBlockHeaderSize);
  if (RunState != 0) return;

  MainHeader h;
  uint16_t flags = 0;
  if (sfx) flags |= SFX;
  if (sfx && junior) flags |= JUNIOR_SFX;
  if (volumes) flags |= MULTI_VOLUME;
  if (av) flags |= HAS_AV;
  if (session.write_options.AddRecRec != 0) flags |= HAS_RECOVERY;
  if (session.write_options.LockArcs != 0) flags |= LOCKED;
  if (session.write_options.CreatSolid != 0) flags |= SOLID;
  if (av) {
    h.av_length = static_cast<uint8_t>(std::strlen(settings.AvText));
    h.av_text = reinterpret_cast<const uint8_t*>(settings.AvText);
  }
  // Only the first volume carries the main comment.
  if (session.state.volume_counter == 0 && session.write_options.AddMainCmt != 0 && session.new_main_comment.size != 0) {
    flags |= HAS_COMMENT;
    h.comment_size = static_cast<uint16_t>(session.new_main_comment.size);
    h.comment = session.new_main_comment.bytes;
  }
  h.block.block_flags = flags;
  h.volume_number = static_cast<uint8_t>(session.state.volume_counter & 0xFF);
  h.created = session.writer.fileTime();
  if (buildMainHeader(session.header, h) == 0) return;
  writeHeader(session);
  ++session.state.volume_counter;
}

void writeHeader(ArchiveSession& session) {
  if (RunState != 0) return;
  if (session.state.recovery_header) {
    // An old recovery record no longer covers the archive once something is
    // added: in place it is cut off, a temporary archive never receives it.
    if (!session.state.temp_active) {
      cutRecoveryRecord(session);
      if (RunState != 0) return;
    }
    session.state.recovery_header = false;
  }
  // A header is never split: when it does not fit, the next volume takes it.
  if (writingVolumes(session) && volumeRoomLeft(session) <= session.header.totalSize()) {
    startNextVolume(session);
    if (RunState != 0) return;
  }
  finishPendingHeader(session);
  if (RunState != 0) return;
  const size_t total = session.header.totalSize();
  if (session.header.blockFlags() & HAS_DATA) session.header.set32(kOffPackedSize, 0);
  std::memcpy(session.pending_header.bytes, session.header.bytes, total);
  session.state.pending_written = true;
  session.state.something_written = true;
  if (!session.state.temp_active) session.state.cut_back = true;
  session.state.pending_offset = session.writer.position();
  if (!session.repeating_entry && isFileHeader(session.header)) session.packed_in_earlier_volumes = 0;
  startEntryEncryption(session);
  putBytes(session, session.header.bytes, total);
}

namespace {

// Completes the pending header; with `entry_ends` the data of an encrypted
// entry ends here and its partial last block is written first. A header
// cut at the end of a volume keeps that block for the next volume.
void completePendingHeader(ArchiveSession& session, bool entry_ends) {
  if (!session.state.pending_written || RunState != 0) return;
  if (entry_ends) flushEncryptedTail(session);
  if (RunState != 0) return;
  if (isFileHeader(session.pending_header)) {
    session.pending_header.set32(kOffDataCrc, session.file_crc);
    noteFileTime(session, session.pending_header);
  }
  sealHeader(session.pending_header);
  if (session.writer.patch(session.state.pending_offset, session.pending_header.bytes, session.pending_header.totalSize())) {
    session.state.pending_written = false;
  }
}

}  // namespace

void finishPendingHeader(ArchiveSession& session) { completePendingHeader(session, true); }

uint64_t pendingEntryPackedBytes(ArchiveSession& session) {
  return session.packed_in_earlier_volumes + ((session.pending_header.blockFlags() & HAS_DATA) != 0 ? session.pending_header.get32(kOffPackedSize) : 0);
}

void keepEntry(ArchiveSession& session) {
  if (!session.state.header_pending) return;
  session.state.header_pending = false;
  noteFileTime(session, session.header);
  // Solid repacking (deleting from a solid archive) takes the entry here.
  const SolidPass* pass = session.solid_pass;
  if (pass != nullptr && pass->repackDue(session)) {
    pass->repackEntry(session);
    return;
  }
  // The solid analysis decodes a kept entry; into a temporary archive its
  // packed bytes are then copied as the decoder reads them.
  const bool analyze = pass != nullptr && pass->analysisDue(session);
  if (session.state.temp_active && session.header.blockKind() != kBlockRecovery &&
      session.header.blockKind() != kBlockMain) {
    const uint32_t crc = session.header.get32(kOffDataCrc);
    const bool has_data = (session.header.blockFlags() & HAS_DATA) != 0;
    if (pass != nullptr) pass->writeDeferred(session);
    writeHeader(session);
    session.file_crc = crc;
    if (analyze) {
      session.state.keep_by_decoding = true;
    } else if (has_data) {
      copyEntryData(session);
    }
  }
  if (analyze) pass->analyzeEntry(session);
}

void copyEntryData(ArchiveSession& session) {
  if (RunState != 0) return;
  if (isFileHeader(session.header)) {
    FileHeader h;
    if (parseFileHeader(session.header, h) == HeaderStatus::Ok) {
      EntryName name;
      makeEntryName(h.name, h.name_size, name);
      PrintFileLine(Msg(MsgId::Keeping), name.text, true);
    }
  }
  size_t capacity = 0;
  uint8_t* buffer = static_cast<uint8_t*>(AllocBufferMax(capacity, kCopyBufferFraction, kCopyBufferLimit));
  if (buffer == nullptr) return;
  while (session.state.remaining_data > 0 && CheckBreak() == 0) {
    size_t piece = std::min<size_t>(session.state.remaining_data, capacity);
    size_t got = session.reader.read(buffer, piece);
    if (got == 0) break;
    session.state.remaining_data -= static_cast<uint32_t>(got);
    if (!putBytes(session, buffer, got)) break;
    addPackedBytes(session, got);
  }
  TrackedFree(buffer);
}

void dropEntry(ArchiveSession& session) {
  if (RunState != 0) return;
  if (isFileHeader(session.header) && session.state.solid) session.solid_entry_removed = true;
  if (!session.state.temp_active) switchToTempArchive(session);
  session.state.header_pending = false;
}

void rewriteEntryHeader(ArchiveSession& session, bool copy_data) {
  if (RunState != 0) return;
  const uint32_t crc = session.header.get32(kOffDataCrc);
  const bool has_data = (session.header.blockFlags() & HAS_DATA) != 0;
  dropEntry(session);
  writeHeader(session);
  session.file_crc = crc;
  if (copy_data && has_data) copyEntryData(session);
}

void rewindToPendingHeader(ArchiveSession& session) {
  if (!session.state.pending_written || RunState != 0) return;
  session.write_encryption.held_count = 0;
  if (session.writer.rewind(session.state.pending_offset)) session.state.pending_written = false;
}

// ---------------------------------------------------------------------------
// Volumes

namespace {

// The volume being written is done with: the pending header is completed
// (an encrypted entry's partial block waits for the next volume), its
// recovery record is added, and it is closed. The keys stay.
void closeVolume(ArchiveSession& session) {
  completePendingHeader(session, false);
  if (RunState == 0 && (session.state.has_recovery || session.write_options.AddRecRec != 0)) {
    // The record covers this volume alone and is never cut.
    session.closing_volume = true;
    addRecoveryRecord(session);
    session.closing_volume = false;
  }
  session.writer.close(RunState != 0);
  session.reader.close();
  releaseArchiveLock(session.lock);
}

}  // namespace

void startNextVolume(ArchiveSession& session) {
  if (RunState != 0) return;
  // The header that was cut, the header that is being written (when a
  // header did not fit) and the state of the entry's encryption all go on
  // in the next volume.
  auto cut = std::make_unique<HeaderBuffer>(session.pending_header);
  auto current = std::make_unique<HeaderBuffer>(session.header);
  WriteEncryption encryption = session.write_encryption;
  const bool repeat = session.state.pending_written && isFileHeader(session.pending_header);
  if (repeat) {
    session.pending_header.set16(kOffBlockFlags, session.pending_header.blockFlags() | TO_NEXT);
    session.packed_in_earlier_volumes += session.pending_header.get32(kOffPackedSize);
  }
  closeVolume(session);
  if (RunState != 0) return;

  char next[kPathBuffer];
  if (!volumeName(session.state.name, ArchiveKind::Zok, 1, session.write_options.AddSFX != 0, next)) {
    ErrorBox(Msg(MsgId::ErrorCreatingVolume), ShownName(session.state.name, 26).text);
    RunState = StateWriteError;
    return;
  }
  while (true) {
    if (!session.answers().next_volume) {
      Beep();
      const int answer = AskFour(Msg(MsgId::Copy), Msg(MsgId::ReadyToProcessNextVolume), ShownName(next, 26).text);
      if (answer == kAnswerCancel) {
        RunState = StateBreak;
        return;
      }
      if (answer == kAnswerNo) continue;
      if (answer == kAnswerAlways) session.answers().next_volume = true;
    }
    const int counter = session.state.volume_counter;
    // The next volume is written with the options of its set.
    ArchiveOptions set_options = session.write_options;
    const bool opened = openArchive(session, next, {.create = true, .write_options = &set_options});
    wipeBytes(set_options.Password, sizeof(set_options.Password));
    if (opened) break;
    // A volume not made takes no number.
    session.state.volume_counter = counter;
    if (RunState == StateBreak) return;
    // Declining to overwrite a file of that name, too, leads back to the
    // question: the user may make room for the volume.
    RunState = StateOk;
    ErrorBox(Msg(MsgId::ErrorCreatingVolume), ShownName(next, 26).text);
    session.answers().next_volume = false;
  }
  if (repeat) {
    session.header = *cut;
    session.header.set16(kOffBlockFlags, (session.header.blockFlags() | FROM_PREV) & ~TO_NEXT);
    session.repeating_entry = true;
    writeHeader(session);
    session.repeating_entry = false;
    session.write_encryption = encryption;
  }
  wipeBytes(&encryption, sizeof encryption);
  session.header = *current;
}

}  // namespace zok
