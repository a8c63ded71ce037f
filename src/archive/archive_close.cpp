// Closing the archive that was written: saving a temporary archive over it,
// or putting the archive back as it was at opening, with the recovery record
// cut off for an in-place append.
#include "archive/archive_close.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_lock.h"
#include "archive/entry_cipher.h"
#include "archive/file_transfer.h"
#include "archive/locking.h"
#include "archive/reader.h"
#include "archive/save_step.h"
#include "archive/recovery_record.h"
#include "archive/temp_archive.h"
#include "archive/temp_files.h"
#include "archive/volumes.h"
#include "archive/writer.h"
#include "archive/writer_internal.h"
#include "base/run_state.h"
#include "base/wipe.h"
#include "console/catalog.h"
#include "console/console.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/memory.h"
#include "system/platform.h"

namespace zok {
namespace {


void releaseCutRecord(ArchiveSession& session) {
  TrackedFree(session.cut_record.bytes);
  session.cut_record.size = 0;
  session.cut_record.offset = 0;
}

}  // namespace

// Described in archive/writer_internal.h: writeHeader cuts the record.
void cutRecoveryRecord(ArchiveSession& session) {
  const uint64_t at = session.state.header_offset;
  const int64_t length = FileSize(session.state.name);
  if (length < 0 || static_cast<uint64_t>(length) < at) return;
  const size_t size = static_cast<size_t>(static_cast<uint64_t>(length) - at);
  uint8_t* saved = static_cast<uint8_t*>(TrackedAlloc(size == 0 ? 1 : size));
  bool kept = false;
  if (saved != nullptr) {
    int handle = platform::openFile(session.state.name, platform::kRead);
    kept = handle >= 0 &&
           platform::seekFile(handle, static_cast<int64_t>(at), SEEK_SET) == static_cast<int64_t>(at) &&
           platform::readFile(handle, saved, size) == static_cast<int64_t>(size);
    if (handle >= 0) platform::closeFile(handle);
  }
  if (!kept) {
    TrackedFree(saved);
    switchToTempArchive(session);
    return;
  }
  // Output and input are closed around the cut and opened again on the
  // shortened file, positioned at its end.
  if (!session.writer.close()) {
    TrackedFree(saved);
    return;
  }
  session.reader.close();
  session.cut_record.bytes = saved;
  session.cut_record.size = size;
  session.cut_record.offset = at;
  session.state.cut_back = true;
  char shown[kPathBuffer];
  if (!session.writer.open(session.state.name, false)) {
    ErrorBox(Msg(MsgId::CouldNotOpenArchiveForUpdate), shownName(session.state.name, 26, shown));
    RunState = StateOpenError;
    return;
  }
  if (!session.writer.truncate(at)) return;
  if (!session.reader.open(session.state.name)) {
    if (RunState == 0) {
      ErrorBox(Msg(MsgId::CouldNotOpenArchive), shownName(session.state.name, 26, shown));
      RunState = StateOpenError;
    }
    return;
  }
  session.reader.seek(at);
  session.state.remaining_data = 0;
  session.state.header_pending = false;
}

namespace {

// Puts the archive back to its state at opening after a failed in-place
// append: its length, and a recovery record cut off for the append.
void cutBackArchive(ArchiveSession& session) {
  if (session.cut_record.bytes == nullptr && FileSize(session.state.name) == static_cast<int64_t>(session.state.length_at_open)) {
    return;  // nothing reached the file
  }
  int handle = platform::openFile(session.state.name, platform::kWrite);
  if (handle < 0) return;
  bool ok;
  if (session.cut_record.bytes != nullptr) {
    ok = platform::seekFile(handle, static_cast<int64_t>(session.cut_record.offset), SEEK_SET) >= 0 &&
         platform::setEndOfFile(handle) == 0 &&
         platform::writeFile(handle, session.cut_record.bytes, session.cut_record.size) == static_cast<int64_t>(session.cut_record.size);
  } else {
    ok = platform::seekFile(handle, static_cast<int64_t>(session.state.length_at_open), SEEK_SET) >= 0 &&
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

// Columns of a name in the message that the new name is taken.
constexpr size_t kTakenNameColumns = 38;

// Moves the finished temporary archive onto the archive (or to its new
// name, session.state.save_as). When that fails,
// asks for another destination until it works or the user gives up
// (RunState 5). The old archive is deleted only once the new one stands
// complete at its new place. Returns true when the archive was replaced.
bool saveTempArchive(ArchiveSession& session) {
  char destination[kPathBuffer];
  const bool new_name = session.state.save_as[0] != '\0';
  std::memcpy(destination, new_name ? session.state.save_as : session.state.name, sizeof destination);
  while (true) {
    const int err = replaceFile(session.save_step, destination, session.temp_archive_name,
                                new_name ? ReplaceMode::NewName : ReplaceMode::Replace,
                                new_name ? session.state.name : nullptr);
    if (err == 0) {
      if (std::strcmp(destination, session.state.name) != 0) {
        platform::deleteFile(session.state.name);
        std::memcpy(session.state.name, destination, sizeof destination);
      }
      session.temp_archive_name[0] = '\0';
      return true;
    }
    if (RunState != 0) return false;
    if (err == EEXIST) {
      // The new name was taken while the archive was written.
      ErrorBox(Msg(MsgId::FileAlreadyExists), ShownName(destination, kTakenNameColumns).text);
      RunState = StateRefused;
      return false;
    }
    ErrorBox(Msg(MsgId::NotEnoughSpaceToSaveNew), Msg(MsgId::EnterNewDestinationPath));
    char size[32];
    int64_t bytes = FileSize(session.temp_archive_name);
    formatGrouped(bytes < 0 ? 0 : static_cast<uint64_t>(bytes), size);
    printLineF("%s %s %s", Msg(MsgId::BeSureAboutEnoughSpaceThere), size, Msg(MsgId::BytesRequired));
    constexpr size_t kDestinationColumns = 68;
    char answer[kPathBuffer];
    displayName(destination, answer, sizeof answer);
    answer[kDestinationColumns] = '\0';
    InputLine(answer, kDestinationColumns, Msg(MsgId::EnterNewDestinationPath), Msg(MsgId::EnterNewDestinationPathEscTo), false);
    if (lastKey() == kKeyEsc || RunState != 0) {
      // A break that ended the typing stays a break.
      if (RunState != StateBreak) RunState = StateOpenError;
      return false;
    }
    char typed[kPathBuffer];
    platform::cp437ToUtf8(answer, typed, sizeof typed);
    if (typed[0] == '\0' || !MakeAbsolute(typed)) continue;
    if (std::strcmp(typed, session.state.name) != 0 && FileExists(typed, 0) == 0) {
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
void setArchiveTime(ArchiveSession& session, const char* name) {
  if (!session.state.something_written || (settings.KeepArcTime == 0 && settings.ArcTimeLast == 0)) return;
  uint32_t time = 0;
  if (settings.ArcTimeLast != 0) {
    time = session.state.newest_file_time;
  } else if (settings.KeepArcTime != 0) {
    time = session.state.time_at_open;
  }
  if (time != 0) platform::setNameTime(name, time);
}

// After a failure: the temporary archive is deleted, an archive created by
// the run is deleted, an in-place append is cut back.
void discardOutput(ArchiveSession& session) {
  if (session.state.temp_active) deleteTempArchive(session);
  session.state.temp_active = false;
  if (session.state.new_archive_created && session.state.something_written) {
    // With it every earlier volume of its set.
    platform::deleteFile(session.state.name);
    deleteCreatedVolumes(session);
    session.state.volume_counter = 0;
  } else if (session.state.cut_back || session.cut_record.bytes != nullptr) {
    cutBackArchive(session);
  }
  // A set whose next volume could not be made: the volumes before it.
  deleteCreatedVolumes(session);
}

}  // namespace

void closeArchive(ArchiveSession& session, bool allow_recovery) {
  // Set when the recovery record put HAS_RECOVERY into the MainHeader of the
  // archive itself (written in place): a failure takes it out again.
  bool flag_in_place = false;
  if (RunState == 0) {
    finishPendingHeader(session);
    // Every change ends with a fresh record: an old one was cut off before
    // the first new block, and a temporary archive never receives it.
    const bool changed = session.state.something_written || session.state.temp_active;
    const bool wanted = session.state.has_recovery || session.write_options.AddRecRec != 0;
    if (RunState == 0 && allow_recovery && changed && wanted) {
      const bool in_place = !session.state.temp_active && !session.state.new_archive_created;
      flag_in_place = addRecoveryRecord(session) && in_place;
    }
  }
  session.writer.close(RunState != 0);
  session.reader.close();
  // An archive written in place (appended to, or made by this run) is saved
  // by keeping it: decided once, with no break falling between the look at
  // RunState and the decision. A temporary archive is saved by its rename.
  const bool in_place_change = !session.state.temp_active && session.state.something_written;
  if (in_place_change && beginSaveStep(session.save_step)) endSaveStep(session.save_step, SaveOutcome::Saved);
  // Only an archive that was written gets a time; reading it leaves it
  // alone. A temporary archive gets it before it takes the archive's place,
  // so nothing touches the archive once it has been replaced.
  if (RunState != 0) {
    discardOutput(session);
    if (flag_in_place) setMainFlag(session.state.name, HAS_RECOVERY, false);
  } else if (session.state.temp_active) {
    setArchiveTime(session, session.temp_archive_name);
    if (!saveTempArchive(session)) discardOutput(session);
  } else {
    setArchiveTime(session, session.state.name);
  }
  if (RunState == 0) forgetCreatedVolumes(session);
  session.state.temp_active = false;
  session.state.pending_written = false;
  session.state.header_pending = false;
  session.state.cut_back = false;
  releaseCutRecord(session);
  releaseArchiveLock(session.lock);
  forgetArchiveKeys(session);
  wipeBytes(&session.write_encryption, sizeof(session.write_encryption));
  wipeBytes(&session.read_decryption, sizeof(session.read_decryption));
}

}  // namespace zok
