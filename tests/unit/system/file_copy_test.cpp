/*
 * Exercises CopyOrMoveFile on files in a scratch directory: plain copy, move by rename, move by
 * copy and delete, and several failures. A fault plan set before the call forces the less common
 * paths; the outcome is then read from the return value, the files left behind and the memory
 * budget. Faults, RunState and MemoryBudget are shared between tests, so the fixture puts them in
 * order around each one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "console/catalog.h"
#include "driver/run_state.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"
#include "system/files.h"
#include "system/memory.h"

namespace zok {
namespace {

// Copying needs the memory budget and a clear run state.
class Copy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalog block is taken at start-up, before any measured work: an
    // error box shown by a test must not charge the budget it checks.
    (void)Msg(0);
    BuildBitLengthTable();
    SetupMemoryBudget();
    RunState = StateOk;
  }
  // Some tests end with a fault plan still set, and it would make the next test fail for no
  // visible reason.
  void TearDown() override {
    platform::ClearFaults();
    RunState = StateOk;
  }
  // gtest builds a new fixture for each test, so names like arc.zok can be reused. The member is
  // destroyed after TearDown, when the faults are already cleared.
  zoktest::ScratchDir dir;
};

TEST_F(Copy, CopyKeepsSourceAndTime) {
  const std::string data = zoktest::generateData(3, 700000);  // several buffers' worth
  std::string src = dir.write("src.zok", data);
  // Fixed in advance, so that a destination merely stamped with the current time cannot pass the
  // check below.
  ASSERT_EQ(platform::SetNameTime(src.c_str(), 0x2C215A6Bu), 0);
  std::string dst = dir.at("dst.zok");
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), false), 0);
  EXPECT_EQ(dir.read("dst.zok"), data);
  EXPECT_EQ(dir.read("src.zok"), data);
  EXPECT_EQ(FileTime(dst.c_str()), 0x2C215A6Bu);
  EXPECT_EQ(MemoryBudget, kMemoryBudgetBytes);
}

TEST_F(Copy, MoveOnOneFileSystemRenamesOverTheDestination) {
  std::string src = dir.write("new.tmp", "new archive");
  std::string dst = dir.write("arc.zok", "old archive");
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), true), 0);
  EXPECT_EQ(dir.read("arc.zok"), "new archive");
  EXPECT_FALSE(dir.exists("new.tmp"));
}

TEST_F(Copy, MoveAcrossFileSystemsCopiesThenDeletesTheSource) {
  std::string src = dir.write("new.tmp", "moved bytes");
  std::string dst = dir.at("arc.zok");
  platform::FaultPlan plan;
  plan.rename_fails = true;  // as between two file systems
  platform::SetFaults(plan);
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), true), 0);
  EXPECT_EQ(dir.read("arc.zok"), "moved bytes");
  EXPECT_FALSE(dir.exists("new.tmp"));
}

TEST_F(Copy, FailedCopyDeletesDestinationAndKeepsSource) {
  const std::string data = zoktest::generateData(4, 300000);
  std::string src = dir.write("new.tmp", data);
  std::string dst = dir.at("arc.zok");
  const struct {
    const char* what;
    platform::FaultPlan plan;
  } faults[] = {
      {"disk full", {.write_bytes = 100000}},
      {"read error", {.read_bytes = 50000}},
      {"destination cannot be created", {.open_fail_after = 1}},
  };
  for (const auto& f : faults) {
    platform::FaultPlan plan = f.plan;
    // If rename worked, the move would need no copying and the planned fault would not be reached.
    plan.rename_fails = true;
    platform::SetFaults(plan);
    int result = CopyOrMoveFile(dst.c_str(), src.c_str(), true);
    // Cleared before the checks, so that a leftover read limit cannot affect the test's own
    // reading of new.tmp.
    platform::ClearFaults();
    EXPECT_NE(result, 0) << f.what;
    EXPECT_FALSE(dir.exists("arc.zok")) << f.what;
    EXPECT_EQ(dir.read("new.tmp"), data) << f.what;
  }
  platform::FaultPlan full;
  full.write_bytes = 10;
  platform::SetFaults(full);
  // The loop accepts any nonzero result; here the exact error number is required, and the failure
  // path must also give back its memory.
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), false), ENOSPC);
  EXPECT_EQ(MemoryBudget, kMemoryBudgetBytes);
}

TEST_F(Copy, TooLittleSpaceTouchesNothing) {
  std::string src = dir.write("new.tmp", std::string(5000, 's'));
  std::string dst = dir.write("arc.zok", std::string(1000, 'd'));
  platform::FaultPlan plan;
  plan.rename_fails = true;
  plan.free_space = 3999;  // with the 1000 bytes of the old file: one byte short
  platform::SetFaults(plan);
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), true), kCopyNoSpace);
  EXPECT_EQ(dir.read("arc.zok"), std::string(1000, 'd'));
  EXPECT_EQ(dir.read("new.tmp"), std::string(5000, 's'));
  // 4000 free plus the 1000 bytes of the old arc.zok make the 5000 needed. The refused attempt
  // left both files whole, so the same pair serves again.
  plan.free_space = 4000;  // exactly enough
  platform::SetFaults(plan);
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), true), 0);
  EXPECT_EQ(dir.read("arc.zok"), std::string(5000, 's'));
  EXPECT_FALSE(dir.exists("new.tmp"));
}

TEST_F(Copy, SameFileUnderTwoNamesIsLeftAlone) {
  std::string src = dir.write("arc.zok", "precious");
  // The texts differ but both lead to one file. Opening it as a fresh destination would empty the
  // source before it was read, so success here means that nothing was written.
  std::string other = dir.path() + "/./arc.zok";
  EXPECT_EQ(CopyOrMoveFile(other.c_str(), src.c_str(), false), 0);
  EXPECT_EQ(dir.read("arc.zok"), "precious");
}

}  // namespace
}  // namespace zok
