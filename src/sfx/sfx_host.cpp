// The host build of a self-extracting module: the module's code as an
// ordinary program of this system, for the tests.
#include "sfx/sfx_system.h"

int main(int argc, char** argv, char** envp) { return zok::sfx::runModule(argc, argv, envp); }
