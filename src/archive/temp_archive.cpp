// The move of the writer's output to a temporary archive, and the room the
// output needs on its disk.
#include "archive/temp_archive.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/file_transfer.h"
#include "archive/temp_files.h"
#include "archive/volumes.h"
#include "archive/writer.h"
#include "archive/writer_internal.h"
#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/out_of_memory.h"
#include "system/files.h"
#include "system/memory.h"
#include "system/platform.h"

namespace zok {
namespace {

// Copies `count` bytes from the open file `handle`, from its current
// position, to the output. A read error shows "Error while reading" with
// `source` and sets RunState 6. Returns true when all bytes were copied.
bool copyFromFile(ArchiveSession& session, int handle, const char* source, uint64_t count) {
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
    ok = putBytes(session, buffer, piece);
    count -= piece;
  }
  TrackedFree(buffer);
  return ok;
}

}  // namespace

// Described in archive/writer_internal.h: closing the archive uses it too.
void deleteTempArchive(ArchiveSession& session) {
  if (session.temp_archive_name[0] != '\0') platform::deleteFile(session.temp_archive_name);
  session.temp_archive_name[0] = '\0';
}

void switchToTempArchive(ArchiveSession& session) {
  if (RunState != 0 || session.state.temp_active) return;
  PrintLine(Msg(MsgId::CreatingTemporaryArchive));
  // Everything before the current header goes into the temporary archive as
  // it stands: a self-extracting module, the MainHeader and the blocks kept
  // so far.
  const uint64_t upto = session.state.header_offset;
  if (!session.writer.close()) return;
  session.state.temp_active = true;
  while (RunState == 0) {
    if (!CreateTempArchive(session.temp_archive_name)) return;
    if (!createArchiveFile(session, session.temp_archive_name)) {
      char shown[kPathBuffer];
      ErrorBox(Msg(MsgId::ErrorWhileWriting), shownName(session.temp_archive_name, kWriteErrorNameColumns, shown));
      RunState = StateWriteError;
      return;
    }
    int handle = platform::openFile(session.state.name, platform::kRead);
    if (handle < 0) {
      char shown[kPathBuffer];
      ErrorBox(Msg(MsgId::CouldNotOpenArchive), shownName(session.state.name, 26, shown));
      RunState = StateOpenError;
      return;
    }
    bool copied = copyFromFile(session, handle, session.state.name, upto);
    platform::closeFile(handle);
    if (copied) return;
    if (RunState != StateWriteError || !session.writer.failed()) return;
    // The temporary directory could not take the copy: try another one.
    RunState = StateOk;
    session.writer.close(true);
    deleteTempArchive(session);
    ErrorBox(Msg(MsgId::CouldNotCreateFileInCurrent), Msg(MsgId::DiskIsWriteProtectedOrDirectory));
    AskTempDir();
  }
}

namespace {

// The output is in place and its disk is full: continue in a temporary
// archive holding a copy of everything written so far. The archive is cut
// back to its length at opening if the operation fails.
bool moveInPlaceOutputToTemp(ArchiveSession& session) {
  session.state.cut_back = true;
  while (RunState == 0) {
    if (!CreateTempArchive(session.temp_archive_name)) return false;
    if (CopyOrMoveFile(session.temp_archive_name, session.state.name, false) == 0) {
      session.state.temp_active = true;
      return true;
    }
    deleteTempArchive(session);
    if (CheckBreak() != 0) return false;
    ErrorBox(Msg(MsgId::NotEnoughSpaceOnTemporaryDrive), Msg(MsgId::ToCreateTemporaryArchive));
    AskTempDir();
  }
  return false;
}

// The temporary archive's disk is full: ask for another temporary directory
// and move the temporary archive there.
bool moveTempArchiveElsewhere(ArchiveSession& session) {
  while (RunState == 0) {
    ErrorBox(Msg(MsgId::NotEnoughSpaceOnTemporaryDrive), Msg(MsgId::ToCreateTemporaryArchive));
    AskTempDir();
    if (RunState != 0) return false;
    char current[kPathBuffer];
    std::memcpy(current, session.temp_archive_name, sizeof current);
    if (!CreateTempArchive(session.temp_archive_name)) {
      std::memcpy(session.temp_archive_name, current, sizeof current);
      return false;
    }
    if (CopyOrMoveFile(session.temp_archive_name, current, true) == 0) return true;
    // Still where it was: forget the new name, keep the old one.
    platform::deleteFile(session.temp_archive_name);
    std::memcpy(session.temp_archive_name, current, sizeof current);
    if (CheckBreak() != 0) return false;
  }
  return false;
}

}  // namespace

void ensureRoom(ArchiveSession& session, uint32_t n) {
  // A volume stays where it is written: a full disk under it is a failure.
  if (RunState != 0 || !session.writer.isOpen() || writingVolumes(session)) return;
  while (RunState == 0 && session.writer.freeSpaceLeft() < n) {
    if (!session.writer.close()) return;
    bool moved = session.state.temp_active ? moveTempArchiveElsewhere(session) : moveInPlaceOutputToTemp(session);
    if (!moved) return;
    if (!session.writer.open(session.temp_archive_name, false) || !session.writer.seek(0, SeekFrom::End)) {
      if (RunState == 0) {
        char shown[kPathBuffer];
        ErrorBox(Msg(MsgId::ErrorWhileWriting), shownName(session.temp_archive_name, kWriteErrorNameColumns, shown));
        RunState = StateWriteError;
      }
      return;
    }
  }
}

}  // namespace zok
