#include "archive/save_step.h"

#include <cstdint>

#include "base/run_state.h"
#include "system/platform.h"

namespace zok {
namespace {

// Set between a saved change and finishSavedChange.
bool changeSaved = false;
// Set once allowBreaksAfterSave has let the breaks through again, with
// RunState as the change left it.
bool breaksAllowed = false;
int32_t resultAtSave = 0;

}  // namespace

bool beginSaveStep() {
  platform::breakAtSave(platform::SaveMoment::Before);
  platform::holdBreaks();
  if (RunState == 0) return true;
  if (!changeSaved) platform::releaseBreaks();
  return false;
}

void endSaveStep(SaveOutcome outcome) {
  if (outcome == SaveOutcome::Saved) {
    changeSaved = true;
    platform::breakAtSave(platform::SaveMoment::After);
  } else if (!changeSaved) {
    platform::releaseBreaks();
  }
}

void allowBreaksAfterSave() {
  if (!changeSaved || breaksAllowed) return;
  breaksAllowed = true;
  resultAtSave = RunState;
  platform::releaseBreaks();
}

bool finishSavedChange() {
  const bool saved = changeSaved;
  const int32_t result = breaksAllowed ? resultAtSave : RunState;
  changeSaved = false;
  breaksAllowed = false;
  platform::releaseBreaks();
  if (!saved || RunState != StateBreak || result == StateBreak) return false;
  RunState = result;
  return true;
}

}  // namespace zok
