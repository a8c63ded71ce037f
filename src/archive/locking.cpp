/*
 * Guards archives against changes and flips flag bits in a main header. The check and the edit
 * both find the archive by running the detector on the file name, so data in front of the main
 * header is allowed for. The check turns the detected properties into a yes or no plus a message
 * pair. The edit rewrites one header through its own handle and reports failure through RunState
 * as well as its result.
 */
#include "archive/locking.h"

#include <cstdio>
#include <memory>

#include "archive/archive_session.h"
#include "archive/reader.h"
#include "console/catalog.h"
#include "console/console.h"
#include "archive/archive.h"
#include "base/run_state.h"
#include "system/platform.h"

namespace zok {

namespace {

// Columns of the file name in the write-error message.
constexpr size_t kFlagErrorNameColumns = 38;

// Extract version 1.2, the newest this writer may change (major * 256 + minor).
constexpr int kNewestModifiableVersion = 1 * 256 + 2;

}  // namespace

bool refusesChange(ArchiveSession& session, const char* archive_file) {
  if (archive_file == nullptr || session.created) return false;
  ArchiveInfo info;
  // No archive there yet: nothing to protect. A read error while looking
  // has been reported and stops the change.
  if (!detectArchive(archive_file, kDetectBlockLimit, info)) return RunState != 0;
  MsgId reason;
  MsgId advice;
  // The first match wins, so a locked volume gets the volume message. This test and the next apply
  // to foreign formats too.
  if (info.volume) {
    reason = MsgId::ModifyOfVolumesImpossible;
    advice = MsgId::ChangeArchiveOptionsFirst;
  } else if (info.locked) {
    reason = MsgId::ModifyOfLockedArchivesImpossible;
    advice = MsgId::CreateNewArchiveToDoSo;
  } else if (info.own_format && !info.av_is_users) {
    reason = MsgId::AuthenticityVerificationCheckError;
    advice = MsgId::AvHasBeenManipulatedOrDoes;
  } else if (info.own_format && info.extract_version > kNewestModifiableVersion) {
    // Version 1.2 is 258 and passes; 1.3 is 259 and is refused.
    reason = MsgId::ModifyOfArchiveRequiresHigherVersion;
    advice = MsgId::CallTechnicalSupportOrUseGiven;
  } else {
    return false;
  }
  ErrorBox(Msg(reason), Msg(advice));
  RunState = StateRefused;
  return true;
}

bool setMainFlag(const char* name, uint16_t mask, bool set) {
  auto header = std::make_unique<HeaderBuffer>();
  ArchiveInfo info;
  const int handle = platform::openFile(name, platform::kReadWrite);
  // Read before the write below can alter it; 0 means there is no time to restore.
  const uint32_t time = handle >= 0 ? platform::getHandleTime(handle) : 0;
  const int32_t state_before = RunState;
  bool ok = handle >= 0 && detectArchive(name, kDetectBlockLimit, info) && info.own_format;
  const auto at = static_cast<int64_t>(info.start);
  // The chain stops at the first failure, so the size field is checked before it serves as a read
  // length.
  ok = ok && platform::seekFile(handle, at, SEEK_SET) == at &&
       platform::readFile(handle, header->bytes, kHeaderPrefixSize) == static_cast<int64_t>(kHeaderPrefixSize) &&
       checkHeaderSize(header->headerSize()) == HeaderStatus::Ok &&
       platform::readFile(handle, header->bytes + kHeaderPrefixSize, header->headerSize()) ==
           static_cast<int64_t>(header->headerSize());
  if (ok) {
    const uint16_t flags = header->blockFlags();
    // Other bits survive: clearing mask 4 in flags 5 leaves 1.
    header->set16(kOffBlockFlags, static_cast<uint16_t>(set ? flags | mask : flags & ~mask));
    // Must follow the flag change, since the checksum covers the flags.
    sealHeader(*header);
    // Reading moved the file position; the header keeps its size, so the following data stays put.
    ok = platform::seekFile(handle, at, SEEK_SET) == at &&
         platform::writeFile(handle, header->bytes, header->totalSize()) ==
             static_cast<int64_t>(header->totalSize());
  }
  if (ok && (settings.KeepArcTime != 0 || settings.ArcTimeLast != 0) && time != 0) {
    platform::setHandleTime(handle, time);
  }
  // A failed close counts as a failed write.
  if (handle >= 0 && platform::closeFile(handle) != 0) ok = false;
  if (!ok) {
    // A read error found by the detector has been reported already.
    if (RunState == state_before) {
      ErrorBox(Msg(MsgId::ErrorWhileWriting), ShownName(name, kFlagErrorNameColumns).text);
    }
    RunState = StateWriteError;
  }
  return ok;
}

}  // namespace zok
