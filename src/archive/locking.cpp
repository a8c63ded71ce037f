#include "archive/locking.h"

#include "archive/reader.h"
#include "console/catalog.h"
#include "console/console.h"
#include "archive/archive.h"
#include "base/run_state.h"

namespace zok {

namespace {

// Extract version 1.2, the newest this writer may change (major * 256 + minor).
constexpr int kNewestModifiableVersion = 1 * 256 + 2;

}  // namespace

bool checkModifiable(const char* archive_file) {
  if (archive_file == nullptr || ArchiveCreated) return false;
  ArchiveInfo info;
  // No archive there yet: nothing to protect. A read error while looking
  // has been reported and stops the change.
  if (!detectArchive(archive_file, kDetectBlockLimit, info)) return RunState != 0;
  MsgId reason;
  MsgId advice;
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
    reason = MsgId::ModifyOfArchiveRequiresHigherVersion;
    advice = MsgId::CallTechnicalSupportOrUseGiven;
  } else {
    return false;
  }
  ErrorBox(Msg(reason), Msg(advice));
  RunState = StateRefused;
  return true;
}

}  // namespace zok
