// The file copy that moves a finished archive to its place. Kept apart from
// the other file routines because it polls CheckBreak and shows a line.
#include <cerrno>
#include <cstdio>

#include "console/catalog.h"
#include "console/console.h"
#include "driver/run_state.h"
#include "system/files.h"
#include "system/memory.h"

namespace zok {

int CopyOrMoveFile(const char* destination, const char* source, bool move) {
  char shown_source[kPathBuffer];
  char text[2 * kPathBuffer + 16];
  ShortenPath(source, 26, shown_source, sizeof shown_source);
  std::snprintf(text, sizeof text, "%s %s %s", shown_source, Msg(185), destination);
  PrintFileLine(Msg(184), text);

  // The same file under two names: copying would truncate it to nothing.
  if (platform::SameFile(source, destination)) return 0;

  if (move) {
    // One file system: a rename, which replaces the destination at once, so
    // there is never a moment without a file of that name.
    int saved_errno = errno;
    if (RenameFile(source, destination) == 0) return 0;
    int err = errno;
    errno = saved_errno;
    if (err != EXDEV) return err;
  }

  uint64_t source_size = 0, existing = 0;
  uint32_t attributes = 0;
  {
    int saved_errno = errno;
    if (FileSizeAttr(source, source_size, attributes) != 0) source_size = 0;
    if (FileSizeAttr(destination, existing, attributes) != 0) existing = 0;
    errno = saved_errno;
  }
  if (uint64_t{DiskFree(destination)} + existing < source_size) return kCopyNoSpace;

  int in = OpenNamed(source, platform::kRead);
  if (in < 0) return errno ? errno : EIO;
  int out = OpenNamed(destination, platform::kWrite | platform::kCreate | platform::kTruncate);
  if (out < 0) {
    int err = errno ? errno : EIO;
    platform::CloseFile(in);
    return err;
  }
  size_t size = 0;
  void* buffer = AllocBuffer(size, 5);
  int err = buffer == nullptr ? ENOMEM : 0;
  bool stopped = false;
  while (err == 0) {
    if (CheckBreak() != 0) {
      stopped = true;
      break;
    }
    int64_t n = platform::ReadFile(in, buffer, size);
    if (n < 0) {
      err = errno ? errno : EIO;
      break;
    }
    if (n == 0) break;
    if (platform::WriteFile(out, buffer, static_cast<size_t>(n)) != n) {
      err = errno ? errno : EIO;
      break;
    }
  }
  TrackedFree(buffer);
  if (err == 0 && !stopped) platform::SetHandleTime(out, platform::GetHandleTime(in));
  if (platform::CloseFile(in) != 0 && err == 0) err = errno ? errno : EIO;
  if (platform::CloseFile(out) != 0 && err == 0) err = errno ? errno : EIO;
  if (err == 0 && stopped) err = EINTR;
  int saved_errno = errno;
  if (err != 0) RemoveFile(destination);
  else if (move) RemoveFile(source);
  errno = saved_errno;
  return err;
}

}  // namespace zok
