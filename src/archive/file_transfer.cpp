#include "archive/file_transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/save_step.h"
#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/out_of_memory.h"
#include "system/files.h"
#include "system/memory.h"
#include "system/platform.h"
#include "system/temp.h"

namespace zok {

int64_t ReadCounted(int handle, void* buffer, size_t count, bool counts) {
  int64_t n = platform::readFile(handle, buffer, count);
  if (n < 0) {
    RunState = StateReadError;
    return -1;
  }
  if (n > 0) {
    uint32_t bytes = static_cast<uint32_t>(n);
    Progress(bytes, 0, counts ? bytes : 0, 0);
  }
  return n;
}

int64_t WriteCounted(int handle, const void* buffer, size_t count, bool counts) {
  uint32_t bytes = static_cast<uint32_t>(count);
  Progress(0, bytes, counts ? bytes : 0, 0);
  return platform::writeFile(handle, buffer, count);
}

namespace {

constexpr size_t kCopySourceColumns = 26;

// Shows the per-file line "  copying <source> to <destination>": the
// source shortened to 26 characters, the destination whole. (Shortening the
// line as one name would cut the source and "to" away.)
void showCopyLine(const char* destination, const char* source) {
  char shown_source[kPathBuffer];
  char shown_destination[kPathBuffer];
  displayName(source, shown_source, sizeof shown_source);
  ShortenPath(shown_source, kCopySourceColumns, shown_source, sizeof shown_source);
  displayName(destination, shown_destination, sizeof shown_destination);
  printLineF("  %s %s %s %s", Msg(MsgId::Copying), shown_source, Msg(MsgId::To), shown_destination);
  noteFileLineShown();
}

// Copies what is left of the open file `in` into the open file `out`,
// polling CheckBreak; a complete copy gets the time of `in`. Returns 0,
// EINTR after a break, or the errno value of the failure. Closes neither.
int copyInto(int out, int in) {
  size_t size = 0;
  void* buffer = AllocBuffer(size, 5);
  int err = buffer == nullptr ? ENOMEM : 0;
  while (err == 0) {
    if (CheckBreak() != 0) {
      err = EINTR;
      break;
    }
    int64_t n = platform::readFile(in, buffer, size);
    if (n < 0) {
      err = errno ? errno : EIO;
      break;
    }
    if (n == 0) break;
    if (platform::writeFile(out, buffer, static_cast<size_t>(n)) != n) err = errno ? errno : EIO;
  }
  TrackedFree(buffer);
  if (err == 0) platform::setHandleTime(out, platform::getHandleTime(in));
  return err;
}

}  // namespace

int CopyOrMoveFile(const char* destination, const char* source, bool move) {
  showCopyLine(destination, source);

  // The same file under two names: copying would truncate it to nothing.
  if (platform::sameFile(source, destination)) return 0;

  if (move) {
    // One file system: a rename, which replaces the destination at once, so
    // there is never a moment without a file of that name.
    int saved_errno = errno;
    if (platform::RenameFile(source, destination) == 0) return 0;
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
  if (uint64_t{platform::freeSpace(destination)} + existing < source_size) return kCopyNoSpace;

  int in = platform::openFile(source, platform::kRead);
  if (in < 0) return errno ? errno : EIO;
  // The copy is a new file in place of what stands at the destination
  // (which the caller may replace); a link there is not written through.
  int out = platform::createFile(destination, platform::kWrite, platform::TakenName::Replace);
  if (out < 0) {
    int err = errno ? errno : EIO;
    platform::closeFile(in);
    return err;
  }
  int err = copyInto(out, in);
  if (platform::closeFile(in) != 0 && err == 0) err = errno ? errno : EIO;
  if (platform::closeFile(out) != 0 && err == 0) err = errno ? errno : EIO;
  int saved_errno = errno;
  if (err != 0) platform::deleteFile(destination);
  else if (move) platform::deleteFile(source);
  errno = saved_errno;
  return err;
}

namespace {

// Gives the finished file `from` the name `to` as the step that saves the
// change: not at all when a break has come, and a break arriving later
// leaves it done. A new name takes no file's place.
int saveByRename(SaveStep& step, const char* from, const char* to, ReplaceMode mode) {
  if (!beginSaveStep(step)) return EINTR;
  const int result = mode == ReplaceMode::NewName ? platform::renameToNewName(from, to) : platform::RenameFile(from, to);
  const int err = result == 0 ? 0 : (errno ? errno : EIO);
  endSaveStep(step, err == 0 ? SaveOutcome::Saved : SaveOutcome::NotSaved);
  return err;
}

}  // namespace

int replaceFile(SaveStep& step, const char* destination, const char* source, ReplaceMode mode, const char* access_of) {
  showCopyLine(destination, source);
  const int saved_errno = errno;
  if (mode == ReplaceMode::Replace && platform::sameFile(source, destination)) return 0;

  // A link is followed: the file it leads to is the one replaced. A new
  // name is taken as it stands.
  char target[kPathBuffer];
  if (mode == ReplaceMode::NewName || platform::resolvePath(destination, target, sizeof target) != 0) {
    std::snprintf(target, sizeof target, "%s", destination);
  }
  platform::FileAccess access;
  if (platform::getFileAccess(access_of != nullptr ? access_of : target, access) != 0) {
    access = platform::newFileAccess();
  }
  errno = saved_errno;

  // One file system: the new file takes the name in one step.
  int in = platform::openFile(source, platform::kRead);
  if (in < 0) return errno ? errno : EIO;
  int err = platform::setHandleAccess(in, access) == 0 ? 0 : (errno ? errno : EIO);
  if (err == 0) err = saveByRename(step, source, target, mode);
  if (err != EXDEV) {
    platform::closeFile(in);
    errno = saved_errno;
    return err;
  }

  // Across file systems: a complete copy is made beside the old file first,
  // so the name always leads to a whole file, the old one or the new one.
  char directory[kPathBuffer];
  char leaf[kPathBuffer];
  std::memcpy(leaf, target, sizeof leaf);
  SplitPath(directory, leaf);
  const int64_t source_size = platform::fileLength(in);
  char copy[kPathBuffer];
  int out = -1;
  if (source_size < 0) {
    err = errno ? errno : EIO;
  } else if (uint64_t{platform::freeSpace(target)} < static_cast<uint64_t>(source_size)) {
    err = kCopyNoSpace;
  } else {
    out = createTempFileIn(directory[0] != '\0' ? directory : ".", copy);
    err = out < 0 ? (errno ? errno : EIO) : 0;
  }
  if (out < 0) {
    platform::closeFile(in);
    errno = saved_errno;
    return err;
  }
  err = copyInto(out, in);
  platform::closeFile(in);
  // Written through to the disk before it takes the name, so a crash
  // never finds the name leading to a file whose data never arrived.
  if (err == 0 && platform::setHandleAccess(out, access) != 0) err = errno ? errno : EIO;
  if (err == 0 && platform::syncFile(out) != 0) err = errno ? errno : EIO;
  if (platform::closeFile(out) != 0 && err == 0) err = errno ? errno : EIO;
  if (err == 0 && CheckBreak() != 0) err = EINTR;
  if (err == 0) err = saveByRename(step, copy, target, mode);
  if (err != 0) {
    platform::deleteFile(copy);
  } else {
    platform::deleteFile(source);
  }
  errno = saved_errno;
  return err;
}

}  // namespace zok
