#include <gtest/gtest.h>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;

// The harness itself: the binary runs in the scratch directory and its exit
// code comes back.
TEST(Harness, RunsBinary) {
  ScratchDir dir;
  RunResult r = runZokIn(dir, {"-?"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_GE(r.exit_code, 0);
}
