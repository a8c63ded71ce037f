/*
 * Holds breaks around each save step and, once a change is saved, keeps them held until
 * allowBreaksAfterSave or finishSavedChange, so that a later break cannot replace the operation's
 * result.
 */
#include "archive/save_step.h"

#include <cstdint>

#include "base/run_state.h"
#include "system/platform.h"

namespace zok {

bool beginSaveStep(SaveStep& step) {
  platform::breakAtSave(platform::SaveMoment::Before);
  platform::holdBreaks();
  if (RunState == 0) return true;
  // After an earlier step has saved, a failure here leaves breaks held.
  if (!step.change_saved) platform::releaseBreaks();
  return false;
}

void endSaveStep(SaveStep& step, SaveOutcome outcome) {
  if (outcome == SaveOutcome::Saved) {
    step.change_saved = true;
    platform::breakAtSave(platform::SaveMoment::After);
  } else if (!step.change_saved) {
    platform::releaseBreaks();
  }
}

void allowBreaksAfterSave(SaveStep& step) {
  if (!step.change_saved || step.breaks_allowed) return;
  step.breaks_allowed = true;
  step.result_at_save = RunState;
  platform::releaseBreaks();
}

bool finishSavedChange(SaveStep& step) {
  const bool saved = step.change_saved;
  // Read before releaseBreaks: if RunState goes from 0 to StateBreak there, 0 is still the result
  // kept.
  const int32_t result = step.breaks_allowed ? step.result_at_save : RunState;
  step.change_saved = false;
  step.breaks_allowed = false;
  platform::releaseBreaks();
  if (!saved || RunState != StateBreak || result == StateBreak) return false;
  RunState.keepThroughBreak(result);
  return true;
}

}  // namespace zok
