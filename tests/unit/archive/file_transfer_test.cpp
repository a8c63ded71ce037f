#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "archive/save_step.h"
#include "console/catalog.h"
#include "base/run_state.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"
#include "archive/file_transfer.h"
#include "archive/save_step.h"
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
    (void)Msg(MsgId::Yes);
    setupMemoryBudget();
  }
  void TearDown() override { platform::clearFaults(); }
  zoktest::FreshState fresh;
  zoktest::ScratchDir dir;
  SaveStep save_step;
};

TEST_F(Copy, CopyKeepsSourceAndTime) {
  const std::string data = zoktest::generateData(3, 700000);  // several buffers' worth
  std::string src = dir.write("src.zok", data);
  ASSERT_EQ(platform::setNameTime(src.c_str(), 0x2C215A6Bu), 0);
  std::string dst = dir.at("dst.zok");
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), false), 0);
  EXPECT_EQ(dir.read("dst.zok"), data);
  EXPECT_EQ(dir.read("src.zok"), data);
  EXPECT_EQ(platform::getNameTime(dst.c_str()), 0x2C215A6Bu);
  EXPECT_EQ(memoryAccount.MemoryBudget, kMemoryBudgetBytes);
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
  platform::setFaults(plan);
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
    plan.rename_fails = true;
    platform::setFaults(plan);
    int result = CopyOrMoveFile(dst.c_str(), src.c_str(), true);
    platform::clearFaults();
    EXPECT_NE(result, 0) << f.what;
    EXPECT_FALSE(dir.exists("arc.zok")) << f.what;
    EXPECT_EQ(dir.read("new.tmp"), data) << f.what;
  }
  platform::FaultPlan full;
  full.write_bytes = 10;
  platform::setFaults(full);
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), false), ENOSPC);
  EXPECT_EQ(memoryAccount.MemoryBudget, kMemoryBudgetBytes);
}

TEST_F(Copy, TooLittleSpaceTouchesNothing) {
  std::string src = dir.write("new.tmp", std::string(5000, 's'));
  std::string dst = dir.write("arc.zok", std::string(1000, 'd'));
  platform::FaultPlan plan;
  plan.rename_fails = true;
  plan.free_space = 3999;  // with the 1000 bytes of the old file: one byte short
  platform::setFaults(plan);
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), true), kCopyNoSpace);
  EXPECT_EQ(dir.read("arc.zok"), std::string(1000, 'd'));
  EXPECT_EQ(dir.read("new.tmp"), std::string(5000, 's'));
  plan.free_space = 4000;  // exactly enough
  platform::setFaults(plan);
  EXPECT_EQ(CopyOrMoveFile(dst.c_str(), src.c_str(), true), 0);
  EXPECT_EQ(dir.read("arc.zok"), std::string(5000, 's'));
  EXPECT_FALSE(dir.exists("new.tmp"));
}

TEST_F(Copy, SameFileUnderTwoNamesIsLeftAlone) {
  std::string src = dir.write("arc.zok", "precious");
  std::string other = dir.path() + "/./arc.zok";
  EXPECT_EQ(CopyOrMoveFile(other.c_str(), src.c_str(), false), 0);
  EXPECT_EQ(dir.read("arc.zok"), "precious");
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Replacing an archive: on one file system by a rename, across file systems
// by a copy made beside the old file. The new file gets the old one's
// permissions (a new file's when there was none), a link stays a link and
// the file it leads to is replaced, the source goes, and no copy stays.
TEST_F(Copy, ReplaceKeepsPermissionsAndFollowsLinks) {
  enum class Destination { Existing, Link, Missing };
  int n = 0;
  for (const bool across : {false, true}) {
    for (const Destination kind : {Destination::Existing, Destination::Link, Destination::Missing}) {
      const std::string base = "case" + std::to_string(n++);
      SCOPED_TRACE(base);
      const std::string source = dir.write(base + "/tmp/$$$ZOK0.TMP", "the new archive");
      ASSERT_EQ(chmod(source.c_str(), 0600), 0);
      std::string destination = dir.at(base + "/arc/arc.zok");
      std::string real = destination;
      mode_t expected = platform::newFileAccess().mode;
      if (kind == Destination::Link) {
        real = dir.write(base + "/real/arc.zok", "the old archive");
        std::filesystem::create_directories(dir.at(base + "/arc"));
        std::filesystem::create_symlink(real, destination);
      } else if (kind == Destination::Existing) {
        dir.write(base + "/arc/arc.zok", "the old archive");
      } else {
        std::filesystem::create_directories(dir.at(base + "/arc"));
      }
      if (kind != Destination::Missing) {
        expected = kind == Destination::Link ? 0604 : 0640;
        ASSERT_EQ(chmod(real.c_str(), expected), 0);
      }
      platform::FaultPlan plan;
      plan.cross_directory_rename_fails = across;
      platform::setFaults(plan);
      EXPECT_EQ(replaceFile(save_step, destination.c_str(), source.c_str()), 0);
      platform::clearFaults();
      EXPECT_EQ(zoktest::readFile(real), "the new archive");
      EXPECT_EQ(modeOf(real), expected);
      EXPECT_EQ(std::filesystem::is_symlink(destination), kind == Destination::Link);
      EXPECT_FALSE(std::filesystem::exists(source));
      EXPECT_TRUE(zoktest::temporaryFiles(dir.at(base)).empty());
    }
  }
  EXPECT_EQ(memoryAccount.MemoryBudget, kMemoryBudgetBytes);
}

// A replacement across file systems that fails (disk full, too little room
// beside the old file, a break) leaves the old file as it was, keeps the
// source and leaves no copy behind.
TEST_F(Copy, AFailedReplacementLeavesTheOldFileAndNoCopy) {
  const std::string data = zoktest::generateData(5, 300000);
  const struct {
    const char* what;
    platform::FaultPlan plan;
    int32_t state;  // RunState when the replacement starts
    int result;
  } cases[] = {
      {"disk full", {.write_bytes = 100000, .cross_directory_rename_fails = true}, StateOk, ENOSPC},
      {"too little room", {.cross_directory_rename_fails = true, .free_space = 299999}, StateOk, kCopyNoSpace},
      {"break", {.cross_directory_rename_fails = true}, StateBreak, EINTR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = dir.write("tmp/$$$ZOK0.TMP", data);
    const std::string destination = dir.write("arc/arc.zok", "the old archive");
    platform::setFaults(c.plan);
    RunState = c.state;
    EXPECT_EQ(replaceFile(save_step, destination.c_str(), source.c_str()), c.result);
    RunState = StateOk;
    platform::clearFaults();
    EXPECT_EQ(dir.read("arc/arc.zok"), "the old archive");
    EXPECT_EQ(dir.read("tmp/$$$ZOK0.TMP"), data);
    EXPECT_TRUE(zoktest::temporaryFiles(dir.at("arc")).empty());
  }
  EXPECT_EQ(memoryAccount.MemoryBudget, kMemoryBudgetBytes);
}

}  // namespace
}  // namespace zok
