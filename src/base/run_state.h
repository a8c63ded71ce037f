// The run's global state: what went wrong so far, and the exit code it becomes.
#pragma once
#include <atomic>
#include <cstdint>

namespace zok {

// Values of RunState. Any module stores one of these when an operation fails
// or is cancelled; every long loop stops once RunState is nonzero.
enum : int32_t {
  StateOk = 0,
  StateNoMemory = 1,
  StateNotFound = 3,
  StateDiskFull = 4,
  StateOpenError = 5,
  StateReadError = 6,
  StateWriteError = 7,
  StateBadName = 8,
  StateDamaged = 9,
  StateRefused = 10,
  StateBreak = 255,
};

// Written by the break-signal handler, so every read must go to memory.
extern volatile int32_t RunState;
// Set to StateBreak by the break-signal handler together with RunState, and
// never cleared. Process-wide, as the signal is; the handler
// (platform::installBreakHandlers) is its one writer. Lock-free, so the handler may store it and worker threads
// may read it: it is the only state of the run a worker looks at (RunState
// belongs to the thread that runs the command).
extern std::atomic<int32_t> BreakSignal;
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Set by every command-line error; leads to exit code 255.
extern int CommandLineError;
// 9 once a CRC mismatch was found while extracting or testing.
extern int32_t CrcErrorState;
// Set when a file or entry was left out while the run went on with the
// others: StateOpenError when it could not be opened or created,
// StateRefused when it was refused (too large, a name that cannot be kept),
// StateDamaged when its data could not be read whole (it continues from a
// volume that is missing).
// The first one noted stays. It becomes the exit code when nothing else
// went wrong, so that exit code 0 always means that nothing was left out.
extern int32_t LeftOutState;

// Notes that a file or entry was left out for `state` (see LeftOutState).
// The caller has shown the line naming it.
void noteLeftOut(int32_t state);

}  // namespace zok
