// CheckBreak: the poll that every long loop makes once per step.
#include "base/run_state.h"
#include "console/console.h"
#include "system/platform.h"

namespace zok {

int32_t CheckBreak() {
  // Keys typed during an operation must not answer a later question. Piped
  // input is left alone: its bytes are the scripted answers.
  if (platform::inputIsConsole()) {
    while (platform::keyWaiting()) {
      const int key = platform::readKey();
      if (key < 0) break;
      consoleState.LastKey = key;
    }
  }
  return RunState;
}

}  // namespace zok
