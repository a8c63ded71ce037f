#include "archive/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/catalog.h"
#include "console/console.h"
#include "driver/run_state.h"
#include "driver/settings.h"
#include "system/files.h"
#include "system/memory.h"
#include "system/platform.h"

namespace zok {

ArchiveWriter archiveWriter;

namespace {

// Columns of the file name in the write-error message.
constexpr size_t kWriteErrorNameColumns = 38;

// A file name as error messages show it: in code page 437, shortened to
// `columns` characters.
const char* shownName(const char* name, size_t columns, char (&out)[kPathBuffer]) {
  char display[kPathBuffer];
  DisplayName(name, display, sizeof display);
  return ShortenPath(display, columns, out, sizeof out);
}

}  // namespace

// ---------------------------------------------------------------------------
// ArchiveWriter

bool ArchiveWriter::open(const char* name, bool create) {
  if (isOpen()) close();
  std::snprintf(name_, sizeof name_, "%s", name);
  unsigned flags = platform::kWrite;
  if (create) flags |= platform::kCreate | platform::kTruncate;
  handle_ = platform::OpenFile(name_, flags);
  if (handle_ < 0) return false;
  size_t capacity = 0;
  buffer_ = static_cast<uint8_t*>(AllocBufferMax(capacity, 5, kWriterBufferBytes));
  if (buffer_ == nullptr) {
    int saved = errno;
    platform::CloseFile(handle_);
    handle_ = -1;
    errno = saved;
    return false;
  }
  capacity_ = capacity;
  buffered_ = 0;
  buffer_start_ = 0;
  int64_t len = platform::FileLength(handle_);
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
  if (platform::CloseFile(handle_) != 0 && !discard && !failed_) {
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
  if (platform::SeekFile(handle_, static_cast<int64_t>(offset), SEEK_SET) < 0 ||
      platform::WriteFile(handle_, bytes, n) != static_cast<int64_t>(n)) {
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
  int64_t at = platform::SeekFile(handle_, offset, whence);
  if (at < 0) {
    reportWriteError(errno);
    return false;
  }
  buffer_start_ = static_cast<uint64_t>(at);
  return true;
}

bool ArchiveWriter::truncate(uint64_t length) {
  if (!seek(static_cast<int64_t>(length), SeekFrom::Start)) return false;
  if (platform::SetEndOfFile(handle_) != 0) {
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

void ArchiveWriter::refreshFreeSpace() { free_space_ = platform::FreeSpace(name_); }

uint64_t ArchiveWriter::length() const { return std::max(file_length_, position()); }

uint32_t ArchiveWriter::fileTime() const {
  return isOpen() ? platform::GetHandleTime(handle_) : 0;
}

void ArchiveWriter::reportWriteError(int error_code) {
  failed_ = true;
  buffered_ = 0;
  char shown[kPathBuffer];
  ErrorBox(Msg(platform::IsDiskFull(error_code) ? 179 : 160),
           shownName(name_, kWriteErrorNameColumns, shown));
  RunState = StateWriteError;
}

bool createArchiveFile(const char* name) { return archiveWriter.open(name, true); }

}  // namespace zok
