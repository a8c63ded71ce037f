#include "archive/save_step.h"

#include <cstdint>

#include "base/run_state.h"
#include "system/platform.h"

namespace zok {
namespace {

// Set between a saved change and finishSavedChange.
bool changeSaved = false;

}  // namespace

bool beginSaveStep() {
  platform::breakAtSave(platform::SaveMoment::Before);
  platform::holdBreaks();
  if (RunState == 0) return true;
  if (!changeSaved) platform::releaseBreaks();
  return false;
}

void endSaveStep(bool saved) {
  if (saved) {
    changeSaved = true;
    platform::breakAtSave(platform::SaveMoment::After);
  } else if (!changeSaved) {
    platform::releaseBreaks();
  }
}

bool finishSavedChange() {
  const bool saved = changeSaved;
  changeSaved = false;
  const int32_t result = RunState;
  platform::releaseBreaks();
  if (!saved || RunState == result) return false;
  RunState = result;
  return true;
}

}  // namespace zok
