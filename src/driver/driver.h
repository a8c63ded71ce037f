// The program driver: start-up, routing by the number of arguments, the run
// over the selected archives, the dispatch of the command, the summary and
// the end of the run.
#pragma once
#include "options/settings.h"

namespace zok {

// The directory of the program file, where "ZOK.MSG" is looked for, and
// "zok.cfg" when the user's configuration directory has none. No trailing
// '/' except for the root.
extern char ProgramDir[kPathBuffer];
// The current directory when the program started. Every archive operation
// runs in its source panel's directory; the driver returns here after each
// archive and at the end of the run.
extern char StartDir[kPathBuffer];

// Runs one invocation of the program and returns its exit code: RunState
// when it is nonzero, else 255 after a command-line error, else
// CrcErrorState when it is nonzero, else LeftOutState.
int runProgram(int argc, char** argv);

}  // namespace zok
