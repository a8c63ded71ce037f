// Adding, updating, freshening, moving and deleting through the real binary:
// archives are listed, tested and extracted again and compared with the
// files they were made from; breaks and failures must leave no archive (a
// new one) or the archive exactly as it was (an existing one).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;
namespace fs = std::filesystem;

namespace {

// Seconds since the epoch of a few moments (even seconds, as archives keep).
constexpr time_t kOld = 1577872800;  // 2020-01-01
constexpr time_t kMid = 1580551200;  // 2020-02-01
constexpr time_t kNew = 1583056800;  // 2020-03-01

void setTime(const std::string& path, time_t when) {
  struct utimbuf times = {when, when};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

time_t modified(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives every file and directory below `root` its permissions back, so the
// scratch directory can be removed.
void unlockAll(const std::string& root) {
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(root, ec)) {
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

class AddingCli : public ::testing::Test {
 protected:
  void TearDown() override { unlockAll(dir.path()); }

  RunResult zok(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir.at("src");
    return runZokIn(dir, args, options);
  }

  // The tree of the round trip: subdirectories, an empty file, an empty
  // directory, a read-only file, names with blanks and non-ASCII letters,
  // text and incompressible data.
  void makeTree() {
    dir.write("src/readme.txt", generateData(1, 30000, 0.6));
    dir.write("src/docs/guide with blanks.txt", generateData(2, 150000, 0.7));
    dir.write("src/docs/deep/\xC3\x9C" "bersicht.txt", generateData(3, 4000, 0.5));  // Übersicht
    dir.write("src/docs/deep/\xE6\x97\xA5\xE6\x9C\xAC.txt", generateData(4, 4000, 0.5));
    dir.write("src/noise.bin", randomBytes(5, 80000));
    dir.write("src/empty.txt", "");
    dir.write("src/locked.txt", generateData(6, 5000, 0.5));
    fs::create_directories(dir.at("src/nothing/inside"));
    setTime(dir.at("src/readme.txt"), kOld);
    setTime(dir.at("src/docs/guide with blanks.txt"), kMid);
    ASSERT_EQ(chmod(dir.at("src/locked.txt").c_str(), 0444), 0);
  }

  // The extracted tree equals the source tree: names, bytes, times and the
  // read-only mark.
  void expectSameTree(const std::string& from, const std::string& to) {
    ASSERT_EQ(zoktest::treeOf(from), zoktest::treeOf(to));
    for (const std::string& name : zoktest::treeOf(from)) {
      const std::string a = from + "/" + name;
      const std::string b = to + "/" + name;
      if (fs::is_directory(a)) {
        EXPECT_TRUE(fs::is_directory(b)) << name;
        continue;
      }
      EXPECT_EQ(readFile(a), readFile(b)) << name;
      // Archives keep times in steps of two seconds.
      EXPECT_EQ(modified(a) / 2 * 2, modified(b)) << name;
      const bool a_locked = (fs::status(a).permissions() & fs::perms::owner_write) == fs::perms::none;
      const bool b_locked = (fs::status(b).permissions() & fs::perms::owner_write) == fs::perms::none;
      EXPECT_EQ(a_locked, b_locked) << name;
    }
  }

  ScratchDir dir;
};

TEST_F(AddingCli, ATreeComesBackWholeAtEveryLevelAndDictionary) {
  makeTree();
  const std::vector<std::vector<std::string>> switch_sets = {
      {"-s"}, {"-s-"}, {"-m0"}, {"-m3", "-d32", "-s"}, {"-m5", "-d1024", "-s-"},
  };
  int n = 0;
  for (const auto& switches : switch_sets) {
    const std::string archive = dir.at("arc" + std::to_string(n) + ".zok");
    const std::string out = dir.at("out" + std::to_string(n++));
    SCOPED_TRACE(archive + " " + switches[0]);
    std::vector<std::string> args = {"a", "-r"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(archive);
    RunResult r = zok(args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("added: 7 files"), std::string::npos) << r.out;

    r = zok({"l", archive});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("guide with blanks.txt"), std::string::npos) << r.out;
    r = zok({"t", archive});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("tested: 7 files"), std::string::npos) << r.out;
    r = zok({"x", archive, out + "/"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    expectSameTree(dir.at("src"), out);
  }
}

TEST_F(AddingCli, UpdateAndFreshTakeOnlyNewerFiles) {
  for (const char* name : {"older.txt", "equal.txt", "newer.txt"}) {
    dir.write(std::string("src/") + name, std::string("first ") + name);
    setTime(dir.at(std::string("src/") + name), kMid);
  }
  const std::string archive = dir.at("arc.zok");
  RunResult r = zok({"a", archive});
  ASSERT_EQ(r.exit_code, 0);
  // A new archive is announced as created, an existing one as updated
  // (a, m and u) or processed (f), at the start of a line.
  EXPECT_NE(r.out.find("\n  creating archive "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("updating archive"), std::string::npos) << r.out;

  for (const char* name : {"older.txt", "equal.txt", "newer.txt", "added.txt"}) {
    dir.write(std::string("src/") + name, std::string("second ") + name);
  }
  setTime(dir.at("src/older.txt"), kOld);
  setTime(dir.at("src/equal.txt"), kMid);
  setTime(dir.at("src/newer.txt"), kNew);

  // Fresh: only the newer file; the file the archive lacks is not added.
  r = zok({"f", archive});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\nprocessing archive "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("added: 1 files"), std::string::npos) << r.out;
  ASSERT_EQ(zok({"x", archive, dir.at("fresh") + "/"}).exit_code, 0);
  EXPECT_EQ(readFile(dir.at("fresh/newer.txt")), "second newer.txt");
  EXPECT_EQ(readFile(dir.at("fresh/equal.txt")), "first equal.txt");
  EXPECT_EQ(readFile(dir.at("fresh/older.txt")), "first older.txt");
  EXPECT_FALSE(fs::exists(dir.at("fresh/added.txt")));

  // Fresh of a file that is not in the archive adds nothing.
  const std::string before = readFile(archive);
  r = zok({"f", archive, "added.txt"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_EQ(readFile(archive), before);

  // Update: the missing file comes in, the older and equal ones stay.
  r = zok({"u", archive});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\nupdating archive "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("creating archive "), std::string::npos) << r.out;
  ASSERT_EQ(zok({"x", archive, dir.at("update") + "/"}).exit_code, 0);
  EXPECT_EQ(readFile(dir.at("update/added.txt")), "second added.txt");
  EXPECT_EQ(readFile(dir.at("update/older.txt")), "first older.txt");
  EXPECT_EQ(readFile(dir.at("update/equal.txt")), "first equal.txt");
}

TEST_F(AddingCli, QuestionsTimeOutWithoutYesAndAreAnsweredByIt) {
  dir.write("src/a.txt", "one");
  const std::string archive = dir.at("arc.zok");
  ASSERT_EQ(zok({"a", archive}).exit_code, 0);
  const std::string before = readFile(archive);
  dir.write("src/a.txt", "two");
  // Standard input at its end: the overwrite question gives up at once,
  // and its Cancel ends the run as a break.
  RunResult r = zok({"a", archive});
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_NE(r.out.find("Time-out error!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nUser break"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(archive), before);
  // So does the read-only question of a delete.
  dir.write("src/ro.txt", "read-only");
  ASSERT_EQ(chmod(dir.at("src/ro.txt").c_str(), 0444), 0);
  ASSERT_EQ(zok({"a", "-y", archive}).exit_code, 0);
  const std::string withReadOnly = readFile(archive);
  r = zok({"d", archive, "ro.txt"});
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_NE(r.out.find("\nUser break"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(archive), withReadOnly);
  r = zok({"a", "-y", archive});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  ASSERT_EQ(zok({"x", "-y", archive, dir.at("out") + "/"}).exit_code, 0);
  EXPECT_EQ(readFile(dir.at("out/a.txt")), "two");
}

TEST_F(AddingCli, MoveDeletesTheSourcesButNotTheTreeHoldingTheArchive) {
  dir.write("src/a.txt", "a");
  dir.write("src/b.txt", "b");
  RunResult r = zok({"m", dir.at("arc.zok"), "*.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(fs::exists(dir.at("src/a.txt")));
  EXPECT_FALSE(fs::exists(dir.at("src/b.txt")));

  // The archive lies inside the tree that would be deleted.
  dir.write("src/tree/c.txt", "c");
  r = zok({"m", "-r", "tree/inner.zok", "tree"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_NE(r.out.find("Second directory is part of first directory."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Delete would effect copied files."), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir.at("src/tree/c.txt")));
}

TEST_F(AddingCli, AnUnopenableFileIsSkippedAndTheRestIsAdded) {
  dir.write("src/a.txt", "a");
  dir.write("src/b.txt", "b");
  dir.write("src/c.txt", "c");
  RunOptions refusing;
  refusing.env["ZOK_TEST_FAULTS"] = "open_fail_name=b.txt";
  RunResult r = zok({"a", dir.at("arc.zok")}, refusing);
  // Left out, named, and the exit code of an open error at the end.
  EXPECT_EQ(r.exit_code, 5) << r.out;
  EXPECT_NE(r.out.find("\nError: Error opening file.\n b.txt"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Could not open source file."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("added: 2 files"), std::string::npos) << r.out;
  ASSERT_EQ(zok({"x", dir.at("arc.zok"), dir.at("out") + "/"}).exit_code, 0);
  EXPECT_EQ(readFile(dir.at("out/a.txt")), "a");
  EXPECT_EQ(readFile(dir.at("out/c.txt")), "c");
  EXPECT_FALSE(fs::exists(dir.at("out/b.txt")));

  // A move with a skipped file deletes none of the sources.
  r = zok({"m", dir.at("moved.zok")}, refusing);
  EXPECT_EQ(r.exit_code, 5) << r.out;
  EXPECT_NE(r.out.find("Not all selected files copied."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Deleting will not happen."), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir.at("src/a.txt")));
  EXPECT_TRUE(fs::exists(dir.at("src/b.txt")));
}

// An archive of very many entries can still be updated: neither the lookup
// of the names nor the sizing of the solid decoder may depend on holding
// every entry of the archive at once.
TEST_F(AddingCli, ASolidArchiveOfVeryManyEntriesIsUpdated) {
  constexpr int kDirectories = 100;
  constexpr int kFiles = 400;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFiles; ++f) {
      dir.write("src/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", std::to_string(f % 7));
    }
  }
  const std::string archive = dir.at("arc.zok");
  RunResult r = zok({"a", "-r", "-s", archive});
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  dir.write("src/d50/f3.txt", "changed");
  setTime(dir.at("src/d50/f3.txt"), time(nullptr) + 60);
  r = zok({"u", "-r", archive});
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_NE(r.out.find("added: 1 files"), std::string::npos);
  EXPECT_EQ(occurrences(r.out, "Error"), 0u);
  r = zok({"l", archive});
  EXPECT_NE(r.out.find("listed: 40000 files"), std::string::npos);
}

TEST_F(AddingCli, DeletingFromASolidArchiveRepacksOnlyWhatFollows) {
  const std::string common = generateData(7, 40000, 0.5);
  for (int i = 1; i <= 4; ++i) {
    dir.write("src/f" + std::to_string(i) + ".txt", common + generateData(10 + i, 5000, 0.4));
  }
  struct Case {
    const char* name;
    size_t repacked;
  } cases[] = {{"f4.txt", 0}, {"f2.txt", 1}, {"f1.txt", 1}};
  const std::string archive = dir.at("arc.zok");
  ASSERT_EQ(zok({"a", "-s", archive}).exit_code, 0);
  for (const Case& c : cases) {
    RunResult r = zok({"d", archive, c.name});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(occurrences(r.out, "repacking"), c.repacked) << c.name << r.out;
    r = zok({"t", archive});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find(c.name), std::string::npos) << r.out;
  }
  // f3 is the only one left and comes back intact.
  ASSERT_EQ(zok({"x", archive, dir.at("out") + "/"}).exit_code, 0);
  EXPECT_EQ(readFile(dir.at("out/f3.txt")), readFile(dir.at("src/f3.txt")));
  EXPECT_FALSE(fs::exists(dir.at("out/f1.txt")));
}

TEST_F(AddingCli, ABreakDuringANewArchiveLeavesNothingBehind) {
  dir.write("src/big.txt", generateData(20, 24 << 20, 0.5));
  RunOptions options;
  options.signal_after_ms = 400;
  RunResult r = zok({"a", "-m5", dir.at("arc.zok")}, options);
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_NE(r.out.find("User break"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.at("arc.zok")));
  EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

TEST_F(AddingCli, ABreakOrAFailureLeavesAnExistingArchiveByteIdentical) {
  const std::string common = generateData(21, 1 << 20, 0.5);
  dir.write("src/first.txt", common);
  dir.write("src/second.txt", common + generateData(22, 12 << 20, 0.5));
  const std::string archive = dir.at("arc.zok");
  ASSERT_EQ(zok({"a", "-s", "-m1", archive}).exit_code, 0);
  const std::string before = readFile(archive);
  dir.write("src/big.txt", generateData(23, 24 << 20, 0.5));

  RunOptions interrupted;
  interrupted.signal_after_ms = 400;
  RunResult r = zok({"a", "-m5", archive, "big.txt"}, interrupted);
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_EQ(readFile(archive), before);

  // A write failure (file size limit) while appending.
  RunOptions limited;
  limited.rlimit_fsize = static_cast<long long>(before.size()) + 100000;
  r = zok({"a", "-m1", archive, "big.txt"}, limited);
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_EQ(readFile(archive), before);

  // A break while the large file behind the deleted one is repacked.
  r = zok({"d", "-m5", archive, "first.txt"}, interrupted);
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_EQ(readFile(archive), before);
  EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

}  // namespace
