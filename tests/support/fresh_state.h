// A fresh run for every test. The layers share process-wide records: the
// settings and the per-archive options, the two panels, the run state and
// the side results folded into the exit code, the run's totals, the
// console's line and progress state. A fixture holds one FreshState: it
// starts the test with the results as a new process has them and with an
// archive session of its own (session()), fresh as the driver makes one for
// each archive, and puts back whatever the test changed when it ends, so no
// test sees what another left behind and no fixture resets these records by
// hand.
//
// Header-only, so every unit and command-line test can use it.
#pragma once
#include <memory>

#include "archive/archive.h"
#include "archive/archive_session.h"
#include "base/run_state.h"
#include "console/console.h"
#include "console/run_totals.h"
#include "operations/engine.h"
#include "options/settings.h"

namespace zoktest {

// The run's result, its side results and totals and the console's line and
// progress state, as a new process starts them. Settings and panels are
// left alone.
inline void resetRunResults() {
  zok::RunState.reset();
  zok::BreakSignal.store(0);
  zok::runTotals = zok::RunTotals();
  zok::consoleState.LineCount = 0;
  zok::consoleState.NoLeadingNewline = false;
  zok::consoleState.ProgressShown = false;
  zok::consoleState.LastKey = 0;
  zok::consoleState.progress = zok::ProgressCounters();
}

class FreshState {
 public:
  FreshState()
      : settings_(zok::settings),
        write_options_(zok::WriteOptions),
        read_options_(zok::ReadOptions),
        source_(zok::SourcePanel),
        second_(zok::SecondPanel) {
    resetRunResults();
  }
  ~FreshState() { restore(); }
  FreshState(const FreshState&) = delete;
  FreshState& operator=(const FreshState&) = delete;

  // The test's archive session: what the driver hands to the archive
  // routines and operations for one archive.
  zok::ArchiveSession& session() { return *session_; }

  // Puts the saved settings, options and panels back and resets the
  // results and the archive state: the state the test began with. For
  // fixtures that run several cases in one test.
  void restore() {
    zok::settings = settings_;
    zok::WriteOptions = write_options_;
    zok::ReadOptions = read_options_;
    zok::SourcePanel = source_;
    zok::SecondPanel = second_;
    resetRunResults();
    session_->state = zok::OpenArchiveState{};
  }

 private:
  zok::Settings settings_;
  zok::ArchiveOptions write_options_;
  zok::ArchiveOptions read_options_;
  zok::Panel source_;
  zok::Panel second_;
  std::unique_ptr<zok::ArchiveSession> session_ = std::make_unique<zok::ArchiveSession>();
};

}  // namespace zoktest
