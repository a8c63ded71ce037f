// The program driver: start-up, routing, the archive loop and the end of run.
#pragma once

namespace zok {

// Runs one invocation of the program and returns its exit code.
int runProgram(int argc, char** argv);

}  // namespace zok
