// What one invocation of the program owns: its arguments, the places it
// started from, the logs it opened and the configuration options it keeps.
// runProgram makes one ProgramRun and hands it by reference to the start-up,
// the command-line parse and the archive loop; nothing of it is global.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "options/answers.h"
#include "base/limits.h"
#include "base/run_state.h"
#include "config/config.h"

namespace zok {

// The program name followed by the arguments, after the words of ZOK were
// inserted. The entries point into argv or into the run's own copy of the
// ZOK value; they stay valid for the whole run. The table grows with the
// command line: there is no limit on the number of arguments.
struct ArgumentTable {
  std::vector<const char*> entry;
  int count = 0;   // entries in use (entry.size()), program name included
  int cursor = 1;  // index of the next argument to read
};

struct ProgramRun {
  ArgumentTable Arguments;
  // Storage of the words of ZOK: the table's entries point into it.
  std::string environmentCopy;
  // The value of ZOK, read in the second start-up phase (nullptr when unset).
  const char* zokVariable = nullptr;
  // The directory of the program file, where "ZOK.MSG" is looked for, and
  // "zok.cfg" when the user's configuration directory has none. No trailing
  // '/' except for the root.
  char ProgramDir[kPathBuffer] = {};
  // The current directory when the program started. Every archive operation
  // runs in its source panel's directory; the driver returns here after each
  // archive and at the end of the run.
  char StartDir[kPathBuffer] = {};
  // The configuration's options that no command uses, kept beside the
  // settings: written by LoadSettings at start-up and by -cfg-.
  KeptOptions keptOptions;
  // The log named by the configuration (LogFile), closed at the end.
  std::FILE* configLog = nullptr;
  // Every log opened by -out and -err; a replaced log stays open until the
  // end of the run, when closeCommandLineLogs closes them all.
  std::vector<std::FILE*> openedLogs;
  // Set when a break came after an archive's change was saved: the run ends
  // before the next archive, as a break.
  bool breakAfterSave = false;
  // The run's remembered answers, started from the switches: an "Always"
  // given for one archive holds for the ones after it. Each archive's
  // session refers to it.
  RememberedAnswers answers;
  // The run's result: RunState writes it (runProgram names it with a
  // ResultScope) outside an archive's operation; after each archive the
  // session's result becomes it. The exit code is made from it.
  RunResult result;
};

}  // namespace zok
