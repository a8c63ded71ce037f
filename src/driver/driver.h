// The program driver: start-up, routing by the number of arguments, the run
// over the selected archives, the dispatch of the command, the summary and
// the end of the run.
#pragma once
#include "options/settings.h"

namespace zok {

// Runs one invocation of the program and returns its exit code: RunState
// when it is nonzero, else 255 after a command-line error, else
// crcErrorState() when it is nonzero, else leftOutState(). What the invocation
// owns lives in its ProgramRun (driver/program_run.h), made here.
int runProgram(int argc, char** argv);

}  // namespace zok
