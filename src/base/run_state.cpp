/*
 * Holds the run's two globals; the functions work on whichever result RunState names at the moment
 * of the call.
 */
#include "base/run_state.h"

namespace zok {

std::atomic<int32_t> BreakSignal{0};
RunStateCell RunState;

void noteCommandLineError() { RunState.result().noteCommandLineError(); }
int commandLineError() { return RunState.result().commandLineError() ? 1 : 0; }
void noteCrcError() { RunState.result().noteCrcError(); }
// Read from the result itself, so a pending break does not replace it.
int32_t crcErrorState() { return RunState.result().crcError(); }
void noteLeftOut(int32_t state) { RunState.result().noteLeftOut(state); }
int32_t leftOutState() { return RunState.result().leftOut(); }

}  // namespace zok
