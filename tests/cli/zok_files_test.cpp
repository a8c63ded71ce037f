// zok t on the small ZOK archives of tests/files/zok: every good one tests
// clean, every bad one fails at once with its message and exit code, and no
// archive is changed by being tested. The README of tests/files says what
// each file holds; every file there has a case here and a README line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;

namespace {

const std::string kFilesDir = std::string(ZOK_TEST_FILES_DIR) + "/zok/";

// Long enough for a slow sanitizer build, short against a hang: a bad
// archive must end the run by itself.
constexpr int kTimeoutMs = 20000;

struct FileCase {
  const char* file;
  std::vector<std::string> switches;  // besides -cfg-
  int exit_code;
  int entries_ok;                     // entries reported "CRC OK"
  std::vector<std::string> messages;  // each must be shown
};

const FileCase kGood[] = {
    {"stored.zok", {}, 0, 2, {"tested: 2 files, totaling 83 bytes (compressed 83)"}},
    {"packed.zok", {}, 0, 2, {"tested: 2 files, totaling 406 bytes (compressed 109)"}},
    {"solid.zok", {}, 0, 3, {"tested: 3 files, totaling 444 bytes"}},
    {"encrypted.zok", {"-pSecret"}, 0, 1, {"tested: 1 files, totaling 45 bytes"}},
    {"locked.zok", {}, 0, 1, {"tested: 1 files, totaling 45 bytes (compressed 45)"}},
};

const FileCase kBad[] = {
    {"encrypted.zok", {"-pWrong"}, 9, 0, {"CRC-check error on a.txt"}},
    {"crc_error.zok", {}, 9, 1, {"CRC-check error on a.txt", "Got CRC check errors on 1 file."}},
    {"cut.zok", {}, 9, 0, {"Error while reading archive.", "Archive is broken."}},
    {"broken_header.zok", {}, 9, 0, {"Error while reading archive.", "Archive is broken."}},
    {"broken_main_header.zok", {}, 10, 0, {"Is no ZOK archive:"}},
    {"not_an_archive.zok", {}, 10, 0, {"Is no ZOK archive:"}},
};

// Tests a copy of `c.file` in a scratch directory and checks the result.
void testFile(const FileCase& c) {
  SCOPED_TRACE(c.file);
  ScratchDir dir;
  const std::string bytes = readFile(kFilesDir + c.file);
  ASSERT_FALSE(bytes.empty());
  dir.write(c.file, bytes);
  std::vector<std::string> args = {"t", "-cfg-"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  args.push_back(c.file);
  RunOptions options;
  options.timeout_ms = kTimeoutMs;
  const RunResult r = runZokIn(dir, args, c.exit_code, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(countOf(r.out, "CRC OK"), size_t(c.entries_ok)) << r.out;
  for (const std::string& message : c.messages) EXPECT_NE(r.out.find(message), std::string::npos) << message << "\n" << r.out;
  if (c.exit_code != 0) {
    EXPECT_NE(r.err, "") << "a failure is told on standard error too";
  } else {
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(dir.read(c.file), bytes) << "testing changed the archive";
  EXPECT_EQ(treeOf(dir.path()), std::vector<std::string>{c.file}) << "testing left files behind";
}

TEST(ZokFiles, GoodArchivesTestClean) {
  for (const FileCase& c : kGood) testFile(c);
}

TEST(ZokFiles, BadArchivesFailAtOnceWithTheirMessageAndExitCode) {
  for (const FileCase& c : kBad) testFile(c);
}

// Every file of tests/files/zok has a case above and a line in the README.
TEST(ZokFiles, EveryFileHasACaseAndAReadmeLine) {
  std::set<std::string> covered;
  for (const FileCase& c : kGood) covered.insert(c.file);
  for (const FileCase& c : kBad) covered.insert(c.file);
  const std::string readme = readFile(std::string(ZOK_TEST_FILES_DIR) + "/README.md");
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(kFilesDir)) {
    const std::string name = entry.path().filename().string();
    present.insert(name);
    EXPECT_NE(readme.find("- zok/" + name + ":"), std::string::npos) << name << " has no README line";
  }
  EXPECT_EQ(present, covered);
}

}  // namespace
