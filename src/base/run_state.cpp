#include "base/run_state.h"

namespace zok {

std::atomic<int32_t> BreakSignal{0};
RunStateCell RunState;
int CommandLineError = 0;
int32_t CrcErrorState = 0;
int32_t LeftOutState = 0;

void noteLeftOut(int32_t state) {
  if (LeftOutState == 0) LeftOutState = state;
}

}  // namespace zok
