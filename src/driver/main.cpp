// Entry point: everything else lives in the core library.
#include "driver/driver.h"

int main(int argc, char** argv) { return zok::runProgram(argc, argv); }
