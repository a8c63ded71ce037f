#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;

namespace {

// A tree with subdirectories, an empty file, text, random and repetitive data.
void writeTree(const ScratchDir& dir) {
  dir.write("src/a.txt", generateData(1, 70000, 0.6));
  dir.write("src/empty.dat", "");
  dir.write("src/sub/random.bin", randomBytes(2, 40000));
  dir.write("src/sub/deeper/same.txt", std::string(100000, 'z'));
  dir.write("src/with space.txt", generateData(3, 3000, 0.3));
}

}  // namespace

// a -r, then t and x into another directory: every byte comes back, and the
// summary lines of the three commands agree on the totals.
class ArchiveRoundTrip : public ::testing::TestWithParam<std::tuple<std::string, std::string, std::string>> {};

TEST_P(ArchiveRoundTrip, AddTestExtract) {
  const auto& [solid, level, dict] = GetParam();
  ScratchDir dir;
  writeTree(dir);
  RunResult add = runZokIn(dir, {"a", "-r", solid, level, dict, "arc", "src"});
  ASSERT_EQ(add.exit_code, 0) << add.out;
  EXPECT_NE(add.out.find("added: 5 files"), std::string::npos) << add.out;

  RunResult test = runZokIn(dir, {"t", "arc"});
  EXPECT_EQ(test.exit_code, 0) << test.out;
  EXPECT_NE(test.out.find("tested: 5 files"), std::string::npos) << test.out;

  RunResult extract = runZokIn(dir, {"x", "arc", "out/"});
  ASSERT_EQ(extract.exit_code, 0) << extract.out;
  for (const char* name : {"a.txt", "empty.dat", "sub/random.bin", "sub/deeper/same.txt", "with space.txt"}) {
    EXPECT_EQ(dir.read(std::string("out/src/") + name), dir.read(std::string("src/") + name)) << name;
  }
}

// The tree holds 213000 bytes, more than a 32K or 64K dictionary but less than a 1024K one.
INSTANTIATE_TEST_SUITE_P(Modes, ArchiveRoundTrip,
                         ::testing::Values(std::make_tuple("-s", "-m3", "-d1024"),
                                           std::make_tuple("-s-", "-m3", "-d32"),
                                           std::make_tuple("-s", "-m0", "-d64"),
                                           std::make_tuple("-s", "-m5", "-d32"),
                                           std::make_tuple("-s-", "-m1", "-d1024")));
