// The run's global state: what went wrong so far, and the exit code it becomes.
#pragma once
#include <atomic>
#include <cstdint>

namespace zok {

// Values of RunState. Any module stores one of these when an operation fails
// or is cancelled.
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

// The result of a run or of one archive's operation: StateOk while all is
// well, else the State* value of what went wrong, which becomes the exit
// code. A plain value: the break is not part of it (see BreakSignal).
class RunResult {
 public:
  int32_t value() const { return state_; }
  bool ok() const { return state_ == StateOk; }
  void set(int32_t state) { state_ = state; }
  // Keeps the first failure: `state` is taken only while all is well.
  void setIfOk(int32_t state) {
    if (state_ == StateOk) state_ = state;
  }

  // The side results, folded into the exit code when the state is clear.
  // StateDamaged once a CRC mismatch was found while extracting or testing.
  int32_t crcError() const { return crc_error_; }
  void noteCrcError() { crc_error_ = StateDamaged; }
  // Set when a file or entry was left out while the run went on with the
  // others: StateOpenError when it could not be opened or created,
  // StateRefused when it was refused (too large, a name that cannot be
  // kept), StateDamaged when its data could not be read whole (it continues
  // from a volume that is missing). The first one noted stays. It becomes
  // the exit code when nothing else went wrong, so that exit code 0 always
  // means that nothing was left out.
  int32_t leftOut() const { return left_out_; }
  void noteLeftOut(int32_t state) {
    if (left_out_ == StateOk) left_out_ = state;
  }
  // Set by every command-line error; leads to exit code 255.
  bool commandLineError() const { return command_line_error_; }
  void noteCommandLineError() { command_line_error_ = true; }
  // Notes the side results of `other` here as well; the first of each stays.
  void addSideResults(const RunResult& other) {
    if (crc_error_ == StateOk) crc_error_ = other.crc_error_;
    noteLeftOut(other.left_out_);
    command_line_error_ = command_line_error_ || other.command_line_error_;
  }

 private:
  bool command_line_error_ = false;
  int32_t state_ = StateOk;
  int32_t crc_error_ = StateOk;
  int32_t left_out_ = StateOk;
};

// Set to StateBreak by the break-signal handler, and never cleared.
// Process-wide, as the signal is; the handler (platform::installBreakHandlers)
// is its one writer. Lock-free, so the handler may store it and worker
// threads may read it: it is the only state of the run a worker looks at.
extern std::atomic<int32_t> BreakSignal;
static_assert(std::atomic<int32_t>::is_always_lock_free);

// The run's state as the thread that runs the command sees it: the result
// now being written, with the break counted in. Every read gives StateBreak
// once BreakSignal is set, so every long loop that stops on a nonzero state
// stops on a break as well, unless a change saved while the breaks were
// held has taken the break over (keepThroughBreak). Writes go to the result
// now being written: the cell's own until a ResultScope names another (the
// driver's run result, an archive's, a test's). Belongs to the thread that
// runs the command; workers read BreakSignal only.
class RunStateCell {
 public:
  int32_t value() const {
    if (!break_taken_ && BreakSignal.load(std::memory_order_relaxed) != 0) return StateBreak;
    return current_->value();
  }
  operator int32_t() const { return value(); }
  RunStateCell& operator=(int32_t state) {
    current_->set(state);
    return *this;
  }
  // The break that came is answered by ending the run, not by this result:
  // from now on the reads give `state`.
  void keepThroughBreak(int32_t state) {
    current_->set(state);
    break_taken_ = true;
  }
  // The result now being written.
  RunResult& result() { return *current_; }
  // A new run: no result, none named, no break taken over.
  void reset() {
    own_ = RunResult();
    current_ = &own_;
    break_taken_ = false;
  }

 private:
  friend class ResultScope;
  RunResult own_;
  RunResult* current_ = &own_;
  bool break_taken_ = false;
};

// The run's state (StateOk or a State* value); every long loop stops once it
// is nonzero.
extern RunStateCell RunState;

// While it lives, RunState writes into `result` and reads it; the result
// named before comes back at its end, as it was. The owner of `result`
// folds it into its own afterwards.
class ResultScope {
 public:
  explicit ResultScope(RunResult& result) : previous_(RunState.current_) { RunState.current_ = &result; }
  ~ResultScope() { RunState.current_ = previous_; }
  ResultScope(const ResultScope&) = delete;
  ResultScope& operator=(const ResultScope&) = delete;

 private:
  RunResult* previous_;
};

// The side results of the result now being written (RunResult).
// A command-line error was reported: 1 once one was noted, else 0.
void noteCommandLineError();
int commandLineError();
// A CRC mismatch was found: noted as StateDamaged.
void noteCrcError();
int32_t crcErrorState();
// A file or entry was left out for `state`; the caller has shown the line
// naming it. The first one noted stays.
void noteLeftOut(int32_t state);
int32_t leftOutState();

}  // namespace zok
