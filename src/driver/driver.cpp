#include "driver/driver.h"

#include <cstdio>

#include "driver/run_state.h"

namespace zok {

int runProgram(int, char**) {
  // The real driver replaces this: until then no command is available.
  std::fputs("zok: not built yet\n", stdout);
  return StateRefused;
}

}  // namespace zok
