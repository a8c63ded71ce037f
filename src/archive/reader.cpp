#include "archive/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/archive.h"
#include "archive/foreign_arj.h"
#include "archive/foreign_rar.h"
#include "archive/foreign_zip.h"
#include "base/crc32.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"

namespace zok {


namespace {

// Columns a name is shortened to in the messages of this module.
constexpr size_t kReadErrorNameColumns = 36;
constexpr size_t kOpenErrorNameColumns = 26;

// The buffer fraction of the memory budget for the reader's input buffer.
constexpr int kReaderBufferFraction = 5;
// The first blocks of the directory's entry array and name pool (outside the
// budget); both double as entries come and shrink after reading.
constexpr size_t kFirstDirectoryArrayBytes = 64 * 1024;
constexpr size_t kFirstDirectoryPoolBytes = 64 * 1024;

// Detection looks at positions 0..511 of each window.
constexpr size_t kDetectPositions = kDetectStepBytes;

// Messages.



// Whether a broken AV is warned about now (see armAvWarning).
bool avWarningArmed = true;

// The AV warning of a MainHeader whose check values do not match, once.
void warnAvBroken() {
  if (!avWarningArmed) return;
  avWarningArmed = false;
  printErrorF("%s: %s", Msg(MsgId::Warning), Msg(MsgId::AuthenticityVerificationOfArchiveIsBroken));
  printErrorF(" %s", Msg(MsgId::ArchiveTooOldOrCreatedWith));
}

// The foreign readers see the file through this: every read goes to the
// offset it names, and the reader is left wherever the last read ended (the
// detectors' glue puts it back).
class ReaderByteSource final : public ByteSource {
 public:
  explicit ReaderByteSource(ArchiveReader& file) : file_(file) {}
  uint64_t size() const override { return file_.length(); }
  size_t readAt(uint64_t offset, void* out, size_t n) override {
    if (offset >= file_.length()) return 0;
    file_.seek(offset);
    return file_.read(out, n);
  }

 private:
  ArchiveReader& file_;
};

uint32_t clampTo32(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value); }

using ForeignDetector = bool (*)(const ForeignWindow&, ByteSource&, ForeignArchive&);
using ForeignDirectoryReader = void (*)(ByteSource&, const ForeignArchive&, ForeignEntrySink&, ForeignDirectory&);

// The foreign formats ZOK lists, in the order their detectors run on each
// window (after the ZOK detector).
struct ForeignFormat {
  ArchiveKind kind;
  const char* extension;  // the default extension of its archives
  ForeignDetector detect;
  ForeignDirectoryReader readDirectory;
};
constexpr ForeignFormat kForeignFormats[] = {
    {ArchiveKind::Rar, "RAR", detectRar, readRarDirectory},
    {ArchiveKind::Arj, "ARJ", detectArj, readArjDirectory},
    {ArchiveKind::Zip, "ZIP", detectZip, readZipDirectory},
};

// The row of a foreign kind; nullptr for ZOK.
const ForeignFormat* foreignFormat(ArchiveKind kind) {
  for (const ForeignFormat& format : kForeignFormats) {
    if (format.kind == kind) return &format;
  }
  return nullptr;
}

// Runs a foreign detector on the window and turns what it found into
// ArchiveInfo.
bool detectForeign(const DetectWindow& window, ForeignDetector detect, ArchiveInfo& info, uint64_t& position) {
  const uint64_t saved = window.file.position();
  ReaderByteSource source(window.file);
  ForeignArchive found;
  const bool ok = detect(ForeignWindow{window.bytes, kDetectWindowBytes, window.offset}, source, found);
  window.file.seek(saved);
  if (!ok) return false;
  info = ArchiveInfo{};
  info.kind = found.kind;
  info.start = clampTo32(found.start);
  info.volume = found.volume;
  info.has_comment = found.has_comment;
  info.locked = found.locked;
  info.solid = found.solid;
  info.has_av = found.has_av;
  info.has_recovery = found.has_recovery;
  info.foreign = found;
  position = found.position;
  return true;
}

// Runs every detector on the window (see detectZok for the order) and keeps
// in `info` what the one with the smallest position found.
bool detectInWindow(const DetectWindow& window, ArchiveInfo& info) {
  bool found = false;
  uint64_t best = 0;
  auto consider = [&](const ArchiveInfo& candidate, uint64_t position) {
    if (found && position >= best) return;
    found = true;
    best = position;
    info = candidate;
  };
  {
    ArchiveInfo candidate;
    uint64_t position = 0;
    if (detectZok(window, candidate, position)) consider(candidate, position);
  }
  for (const ForeignFormat& format : kForeignFormats) {
    ArchiveInfo candidate;
    uint64_t position = 0;
    if (detectForeign(window, format.detect, candidate, position)) consider(candidate, position);
  }
  return found;
}

// Takes the entries of a foreign directory reader into the directory.
class DirectorySink final : public ForeignEntrySink {
 public:
  explicit DirectorySink(ArchiveDirectory& dir) : dir_(dir) {}
  bool addEntry(const ForeignEntry& e) override {
    DirectoryEntry entry;
    entry.file_time = e.file_time;
    entry.unpacked_size = clampTo32(e.unpacked_size);
    entry.packed_size = clampTo32(e.packed_size);
    entry.attributes = e.attributes;
    if (e.from_prev) entry.attributes |= kEntryFromPrev;
    if (e.to_next) entry.attributes |= kEntryToNext;
    if (e.encrypted) entry.attributes |= kEntryEncrypted;
    return addDirectoryEntry(dir_, entry, e.name.text);
  }

 private:
  ArchiveDirectory& dir_;
};

// Reads the directory of a RAR, ZIP or ARJ archive into `dir` and its totals
// into `info`.
void readForeignDirectory(ArchiveReader& file, ArchiveInfo& info, ArchiveDirectory& dir) {
  ReaderByteSource source(file);
  DirectorySink sink(dir);
  ForeignDirectory result;
  foreignFormat(info.kind)->readDirectory(source, info.foreign, sink, result);
  info.file_count = result.file_count;
  info.total_unpacked = result.total_unpacked;
  info.total_packed = result.total_packed;
  info.encrypted_files = result.encrypted_files;
  info.commented_files = result.commented_files;
  info.has_recovery = info.has_recovery || result.has_recovery;
  info.has_comment = info.has_comment || result.has_comment;
  info.dictionary_bits = result.dictionary_bits;
  info.extract_version = result.extract_version;
  if (result.status == ForeignStatus::EncryptedHeaders) {
    info.foreign.headers_encrypted = true;
  } else if (result.broken()) {
    info.broken = true;
  }
}

// Reads the ZOK directory from the MainHeader on. A header that fails its
// check marks the directory broken; reading goes on while the header's sizes
// still lead to a place inside the file.
void readZokDirectory(ArchiveReader& file, ArchiveInfo& info, ArchiveDirectory& dir) {
  // A header buffer of its own (too large for the stack): reading a
  // directory never disturbs the header an open archive is processing.
  const auto owned = std::make_unique<HeaderBuffer>();
  HeaderBuffer& buf = *owned;
  const uint64_t file_length = file.length();
  int dictionary = 0;
  // A state that was set before (an earlier archive of the run) does not stop
  // the listing; a break or a read error while reading does.
  const int32_t state_at_start = RunState;
  while (CheckBreak() == state_at_start) {
    const uint64_t header_offset = file.position();
    size_t got = 0;
    const HeaderStatus status = readBlockHeader(file, buf, got);
    if (status == HeaderStatus::TooShort && got == 0) break;  // the end of the archive
    if (status == HeaderStatus::TooShort || status == HeaderStatus::TooLong) {
      info.broken = true;
      break;
    }
    if (status == HeaderStatus::BadCrc) info.broken = true;

    const uint32_t data_size = blockDataSize(buf);
    if (buf.blockKind() == kBlockFile) {
      FileHeader fh;
      if (parseFileHeader(buf, fh) != HeaderStatus::Ok) {
        info.broken = true;
      } else {
        const uint16_t flags = fh.block.block_flags;
        DirectoryEntry entry;
        entry.file_time = fh.file_time;
        entry.unpacked_size = fh.unpacked_size;
        entry.packed_size = data_size;
        entry.attributes = uint16_t(fh.attributes & 0xFFFFu);
        if (flags & FROM_PREV) entry.attributes |= kEntryFromPrev;
        if (flags & TO_NEXT) entry.attributes |= kEntryToNext;
        if (flags & ENCRYPTED) entry.attributes |= kEntryEncrypted;
        if (flags & ENCRYPTED) info.encrypted_files = true;
        if (flags & HAS_COMMENT) info.commented_files = true;
        info.total_unpacked += fh.unpacked_size;
        info.total_packed += data_size;
        if (!fh.isDirectory()) ++info.file_count;
        if (fh.method == kMethodLz) dictionary = std::max(dictionary, int(fh.method_params & kDictionaryParamMask));
        EntryName name;
        makeEntryName(fh, name);
        if (!addDirectoryEntry(dir, entry, name.text)) break;
      }
    }
    // Data that would reach past the end of the file cannot be skipped to a
    // next header: the archive is cut short.
    if (header_offset + buf.totalSize() + data_size > file_length) {
      info.broken = true;
      break;
    }
    file.skip(data_size);
  }
  info.dictionary_bits = dictionary + kDictionaryExponentBase;
}

// Grows a full directory block to twice its size (at least enough for
// `need` more bytes), keeping its `used` bytes, so that reading stays linear
// in the number of entries. False, with the block unchanged, when the
// machine cannot deliver it.
template <typename T>
bool growDirectoryBlock(T*& block, size_t used, size_t need, size_t& capacity) {
  const size_t size = std::max(capacity * 2, used + need);
  void* larger = ListResize(block, size);
  if (larger == nullptr) return false;
  block = static_cast<T*>(larger);
  capacity = size;
  return true;
}

// Gives the unused ends of the directory blocks back.
void shrinkDirectory(ArchiveDirectory& dir) {
  if (dir.entries != nullptr && dir.count < dir.capacity) {
    if (dir.count == 0) {
      TrackedFree(dir.entries);
    } else if (void* block = ListResize(dir.entries, size_t(dir.count) * sizeof(DirectoryEntry))) {
      dir.entries = static_cast<DirectoryEntry*>(block);
    }
    dir.capacity = dir.entries != nullptr ? dir.count : 0;
  }
  if (dir.names != nullptr && dir.names_used < dir.names_capacity) {
    if (dir.names_used == 0) {
      TrackedFree(dir.names);
    } else if (void* block = ListResize(dir.names, dir.names_used)) {
      dir.names = static_cast<char*>(block);
    }
    dir.names_capacity = dir.names != nullptr ? dir.names_used : 0;
  }
}




}  // namespace

// ---------------------------------------------------------------------------

const char* defaultExtension(ArchiveKind kind, bool sfx) {
  if (sfx) return "EXE";
  const ForeignFormat* format = foreignFormat(kind);
  return format != nullptr ? format->extension : "ZOK";
}

MsgId kindTextMessage(const ArchiveInfo& info) {
  // Indexed by volume + 2 * sfx + 4 * solid.
  static constexpr MsgId kKindTexts[8] = {MsgId::Archive590, MsgId::Volume,   MsgId::Sfx,      MsgId::SfxVolume,
                                          MsgId::SolidArc,   MsgId::SolidVol, MsgId::SolidSfx, MsgId::SolSfxVol};
  return kKindTexts[(info.volume ? 1 : 0) + (info.sfx ? 2 : 0) + (info.solid ? 4 : 0)];
}

void freeDirectory(ArchiveDirectory& dir) {
  TrackedFree(dir.entries);
  TrackedFree(dir.names);
  dir.count = 0;
  dir.capacity = 0;
  dir.names_used = 0;
  dir.names_capacity = 0;
}

ArchiveDirectory::~ArchiveDirectory() { freeDirectory(*this); }

bool addDirectoryEntry(ArchiveDirectory& dir, const DirectoryEntry& entry, const char* name) {
  const size_t name_bytes = std::strlen(name) + 1;
  if (dir.count >= dir.capacity) {
    size_t bytes = size_t(dir.capacity) * sizeof(DirectoryEntry);
    if (!growDirectoryBlock(dir.entries, size_t(dir.count) * sizeof(DirectoryEntry), sizeof(DirectoryEntry),
                            bytes)) {
      outOfMemoryForNames();
      return false;
    }
    dir.capacity = int(std::min<size_t>(bytes / sizeof(DirectoryEntry), size_t(INT32_MAX)));
  }
  if (dir.names_capacity - dir.names_used < name_bytes &&
      !growDirectoryBlock(dir.names, dir.names_used, name_bytes, dir.names_capacity)) {
    outOfMemoryForNames();
    return false;
  }
  DirectoryEntry& e = dir.entries[dir.count++];
  e = entry;
  e.name_offset = uint32_t(dir.names_used);
  std::memcpy(dir.names + dir.names_used, name, name_bytes);
  dir.names_used += name_bytes;
  return true;
}

// ---------------------------------------------------------------------------
// ArchiveReader

HeaderStatus readBlockHeader(ArchiveReader& file, HeaderBuffer& buf, size_t& got) {
  got = file.read(buf.bytes, kHeaderPrefixSize);
  if (got < kHeaderPrefixSize) return HeaderStatus::TooShort;
  const HeaderStatus size_status = checkHeaderSize(buf.headerSize());
  if (size_status != HeaderStatus::Ok) return size_status;
  got += file.read(buf.bytes + kHeaderPrefixSize, buf.headerSize());
  return verifyHeader(buf, got);
}

bool ArchiveReader::open(const char* name) {
  close();
  std::snprintf(name_, sizeof name_, "%s", name);
  const int handle = platform::openFile(name, platform::kRead);
  if (handle < 0) return false;
  const int64_t length = platform::fileLength(handle);
  if (length < 0 || !takeBuffer(uint64_t(length))) {
    const int error = errno;
    platform::closeFile(handle);
    errno = error;
    return false;
  }
  handle_ = handle;
  return true;
}

bool ArchiveReader::open(ByteSource& source, const char* name) {
  close();
  std::snprintf(name_, sizeof name_, "%s", name);
  if (!takeBuffer(source.size())) return false;
  source_ = &source;
  return true;
}

// Allocates the buffer and starts at position 0 of `length` bytes.
bool ArchiveReader::takeBuffer(uint64_t length) {
  size_t capacity = 0;
  void* buffer = AllocBufferMax(capacity, kReaderBufferFraction, kReaderBufferBytes);
  if (buffer == nullptr) return false;
  buffer_ = static_cast<uint8_t*>(buffer);
  capacity_ = std::max(capacity, kReaderMinBufferBytes);
  buffer_start_ = 0;
  valid_ = 0;
  cursor_ = 0;
  length_ = length;
  return true;
}

void ArchiveReader::close() {
  if (handle_ >= 0) platform::closeFile(handle_);
  handle_ = -1;
  source_ = nullptr;
  TrackedFree(buffer_);
  capacity_ = 0;
  buffer_start_ = 0;
  valid_ = 0;
  cursor_ = 0;
}

// Fills the buffer from offset `start`: the bytes read, or -1.
int64_t ArchiveReader::readBlock(uint64_t start) {
  if (source_ != nullptr) return int64_t(source_->readAt(start, buffer_, capacity_));
  if (platform::seekFile(handle_, int64_t(start), SEEK_SET) < 0) return -1;
  return platform::readFile(handle_, buffer_, capacity_);
}

bool ArchiveReader::refill() {
  const uint64_t pos = position();
  // Aligned to the capacity, so that a short step back after this refill is
  // still served from the buffer.
  const uint64_t start = pos - pos % capacity_;
  const int64_t got = readBlock(start);
  if (got < 0) {
    buffer_start_ = pos;
    valid_ = 0;
    cursor_ = 0;
    ErrorBox(Msg(MsgId::ErrorWhileReading), ShownName(name_, kReadErrorNameColumns).text);
    RunState = StateReadError;
    return false;
  }
  buffer_start_ = start;
  valid_ = size_t(got);
  cursor_ = size_t(pos - start);
  return true;
}

size_t ArchiveReader::read(void* out, size_t n) {
  if (!isOpen()) return 0;
  auto* dst = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    if (cursor_ >= valid_) {
      if (!refill() || cursor_ >= valid_) break;  // a read error, or the end of the file
    }
    const size_t take = std::min(n - done, valid_ - cursor_);
    std::memcpy(dst + done, buffer_ + cursor_, take);
    cursor_ += take;
    done += take;
  }
  return done;
}

uint64_t ArchiveReader::seek(uint64_t offset) {
  if (offset >= buffer_start_ && offset - buffer_start_ <= valid_) {
    cursor_ = size_t(offset - buffer_start_);
  } else {
    buffer_start_ = offset;
    valid_ = 0;
    cursor_ = 0;
  }
  return position();
}

// ---------------------------------------------------------------------------
// Authenticity check

bool avIsUsers(const MainHeader& main, const uint8_t* user_text, size_t user_length) {
  if (!(main.block.block_flags & HAS_AV)) return true;
  return main.av_check == computeAvCheck(user_text, user_length, main.created) && main.av_length == user_length &&
         (user_length == 0 || std::memcmp(main.av_text, user_text, user_length) == 0);
}

void evaluateAv(const MainHeader& main, ArchiveInfo& info) {
  info.av_is_users = avIsUsers(main, reinterpret_cast<const uint8_t*>(settings.AvText), std::strlen(settings.AvText));
  info.av_broken = (main.block.block_flags & HAS_AV) != 0 && !avChecksIntact(main);
}

void armAvWarning(bool armed) { avWarningArmed = armed; }

bool avChecksIntact(const MainHeader& main) {
  return main.av_check == computeAvCheck(main.av_text, main.av_length, main.created) &&
         main.av_check2 == computeAvCheck2(main.av_check, main.created);
}

// ---------------------------------------------------------------------------
// Detection

bool detectZok(const DetectWindow& window, ArchiveInfo& info, uint64_t& position) {
  const uint64_t saved = window.file.position();
  // Taken at the first signature: most windows hold none.
  std::unique_ptr<HeaderBuffer> buffer;
  for (size_t i = 0; i < kDetectPositions; ++i) {
    if (window.bytes[i] != '*' || std::memcmp(window.bytes + i, kSignature, kSignatureSize) != 0) continue;
    if (window.offset + i < kOffMainSignature) continue;
    const uint64_t header_start = window.offset + i - kOffMainSignature;
    window.file.seek(header_start);
    size_t got = 0;
    MainHeader main;
    if (buffer == nullptr) buffer = std::make_unique<HeaderBuffer>();
    if (readBlockHeader(window.file, *buffer, got) != HeaderStatus::Ok ||
        parseMainHeader(*buffer, main) != HeaderStatus::Ok)
      continue;
    const uint16_t flags = main.block.block_flags;
    info = ArchiveInfo{};
    info.kind = ArchiveKind::Zok;
    info.start = uint32_t(header_start);
    info.extract_version = versionFromByte(main.extract_version);
    info.creator_version = versionFromByte(main.creator_version);
    info.volume_number = main.volume_number;
    info.created = main.created;
    info.solid = (flags & SOLID) != 0;
    info.locked = (flags & LOCKED) != 0;
    info.has_recovery = (flags & HAS_RECOVERY) != 0;
    info.has_av = (flags & HAS_AV) != 0;
    info.volume = (flags & MULTI_VOLUME) != 0;
    info.has_comment = (flags & HAS_COMMENT) != 0;
    info.sfx = (flags & SFX) != 0;
    info.junior_sfx = (flags & JUNIOR_SFX) != 0;
    evaluateAv(main, info);
    position = header_start;
    window.file.seek(saved);
    return true;
  }
  window.file.seek(saved);
  return false;
}

bool detectArchive(const char* file_name, int block_limit, ArchiveInfo& info) {
  ArchiveReader file;
  if (!file.open(file_name)) return false;
  return detectArchive(file, block_limit, info);
}

bool detectArchive(ArchiveReader& file, int block_limit, ArchiveInfo& info) {
  const char* file_name = file.name();
  uint8_t window[kDetectWindowBytes];
  size_t carried = 0;
  // A program in front of the archive: "MZ" for one made elsewhere, the ELF
  // magic for this platform's modules.
  bool starts_with_program = false;
  for (int block = 0; block < block_limit; ++block) {
    const uint64_t window_offset = uint64_t(block) * kDetectStepBytes;
    const size_t wanted = kDetectWindowBytes - carried;
    file.seek(window_offset + carried);
    const int32_t state_before = RunState;
    const size_t got = file.read(window + carried, wanted);
    if (got == 0 || (RunState == StateReadError && state_before != StateReadError)) return false;
    std::memset(window + carried + got, 0, wanted - got);
    if (block == 0) {
      starts_with_program = (window[0] == 'M' && window[1] == 'Z') ||
                            (window[0] == 0x7F && window[1] == 'E' && window[2] == 'L' && window[3] == 'F');
    }

    if (detectInWindow(DetectWindow{window, window_offset, file}, info)) {
      std::snprintf(info.name, sizeof info.name, "%s", file_name);
      info.sfx = info.sfx || starts_with_program;
      info.own_format = info.kind == ArchiveKind::Zok;
      info.kind_text = kindTextMessage(info);
      if (info.own_format && info.av_broken) warnAvBroken();
      return true;
    }
    std::memmove(window, window + kDetectStepBytes, kDetectCarriedBytes);
    carried = kDetectCarriedBytes;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Directory

bool readDirectory(const char* file_name, ArchiveInfo& info, ArchiveDirectory& dir) {
  const bool found = readDirectoryUnreported(file_name, info, dir);
  if (found) reportDirectoryFault(info);
  return found;
}

void reportDirectoryFault(const ArchiveInfo& info) {
  if (!info.own_format && info.foreign.headers_encrypted) {
    ErrorBox(Msg(MsgId::NamesEncryptedCannotListArchive), ShownName(info.name, kOpenErrorNameColumns).text);
    RunState = StateRefused;
  } else if (info.broken) {
    ErrorBox(Msg(MsgId::ErrorWhileReadingArchive), Msg(MsgId::ArchiveIsBroken));
    RunState = StateDamaged;
  }
}

namespace {

// Gives `dir` its entry array and name pool; false when memory is short.
bool allocateDirectory(ArchiveDirectory& dir) {
  const size_t array_bytes = kFirstDirectoryArrayBytes;
  void* array = AllocNames(array_bytes);
  const size_t pool_bytes = kFirstDirectoryPoolBytes;
  void* pool = array != nullptr ? AllocNames(pool_bytes) : nullptr;
  if (array == nullptr || pool == nullptr) {
    TrackedFree(array);
    TrackedFree(pool);
    return false;
  }
  dir.entries = static_cast<DirectoryEntry*>(array);
  dir.capacity = int(array_bytes / sizeof(DirectoryEntry));
  dir.names = static_cast<char*>(pool);
  dir.names_capacity = pool_bytes;
  return true;
}

// Reads the entries of the archive `info` describes from `file`.
void readEntries(ArchiveReader& file, ArchiveInfo& info, ArchiveDirectory& dir) {
  file.seek(info.start);
  if (info.kind == ArchiveKind::Zok) {
    readZokDirectory(file, info, dir);
  } else {
    readForeignDirectory(file, info, dir);
  }
}

}  // namespace

bool readDirectoryUnreported(const char* file_name, ArchiveInfo& info, ArchiveDirectory& dir) {
  info = ArchiveInfo{};
  const bool found = detectArchive(file_name, kDetectBlockLimit, info);
  freeDirectory(dir);
  if (!found) return false;
  if (!allocateDirectory(dir)) return found;

  ArchiveReader file;
  if (!file.open(file_name)) {
    ErrorBox(Msg(MsgId::CouldNotOpenFile), ShownName(file_name, kOpenErrorNameColumns).text);
    RunState = StateOpenError;
    shrinkDirectory(dir);
    return found;
  }
  readEntries(file, info, dir);
  file.close();
  shrinkDirectory(dir);
  info.kind_text = kindTextMessage(info);
  return found;
}

bool readDirectoryUnreported(ArchiveReader& file, ArchiveInfo& info, ArchiveDirectory& dir) {
  info = ArchiveInfo{};
  const bool found = detectArchive(file, kDetectBlockLimit, info);
  freeDirectory(dir);
  if (!found) return false;
  if (!allocateDirectory(dir)) return found;
  readEntries(file, info, dir);
  shrinkDirectory(dir);
  info.kind_text = kindTextMessage(info);
  return found;
}

}  // namespace zok
