// A fresh run for every test. The layers share process-wide records: the
// settings and the per-archive options, the two panels, the run state and
// the side results folded into the exit code, the run's totals, the
// console's line and progress state and the open archive's state (of the
// test's own session, tests/support/session_per_test.cpp). A fixture holds one FreshState: it starts the test with
// the results and the archive state as a new process has them, and puts
// back whatever the test changed when it ends, so no test sees what another
// left behind and no fixture resets these records by hand.
//
// Header-only, so every unit and command-line test can use it.
#pragma once
#include "archive/archive.h"
#include "archive/archive_session.h"
#include "base/run_state.h"
#include "console/console.h"
#include "console/run_totals.h"
#include "operations/engine.h"
#include "options/settings.h"

namespace zoktest {

// The run's result, its side results and totals, the console's line and
// progress state and the open archive's state, as a new process starts
// them. Settings and panels are left alone.
inline void resetRunResults() {
  zok::RunState = 0;
  zok::CommandLineError = 0;
  zok::CrcErrorState = 0;
  zok::LeftOutState = 0;
  zok::runTotals = zok::RunTotals();
  zok::consoleState.LineCount = 0;
  zok::consoleState.NoLeadingNewline = false;
  zok::consoleState.ProgressShown = false;
  zok::consoleState.LastKey = 0;
  zok::consoleState.progress = zok::ProgressCounters();
  zok::currentArchive().state = zok::OpenArchiveState{};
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

  // Puts the saved settings, options and panels back and resets the
  // results: the state the test began with. For fixtures that run several
  // cases in one test.
  void restore() {
    zok::settings = settings_;
    zok::WriteOptions = write_options_;
    zok::ReadOptions = read_options_;
    zok::SourcePanel = source_;
    zok::SecondPanel = second_;
    resetRunResults();
  }

 private:
  zok::Settings settings_;
  zok::ArchiveOptions write_options_;
  zok::ArchiveOptions read_options_;
  zok::Panel source_;
  zok::Panel second_;
};

}  // namespace zoktest
