// Extracting (e, x) and testing (t) through the real binary: what lands
// where, with which bytes and times, the overwrite questions, a full disk,
// damaged data, and stored names that try to leave the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::Input;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZok;
using zoktest::ScratchDir;

namespace fs = std::filesystem;

using zoktest::countOf;

// A local time with even seconds, as a DOS time can hold it.
time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = {};
  // std::tm counts years from 1900 and months from zero, so 4 May 2019 is stored as year 119,
  // month 4, day 4.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date. A fixed 0
  // would put summer times an hour off in zones that have it.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Sets access and modification time alike. The ASSERT returns from this helper, not from the test
// that called it: the failure is recorded and the test runs on.
void setTime(const std::string& path, time_t t) {
  struct utimbuf times = {t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// A failed stat gives -1, so two missing files would compare as equal. The byte-for-byte test
// therefore compares the whole tree before it looks at times.
time_t modificationTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

using zoktest::treeOf;

// Chooses where zok runs, and with it how relative arguments resolve: from src, "../arc.zok" lands
// in the scratch directory and "*" matches names without a src/ prefix. An empty `sub` means the
// scratch directory itself.
RunOptions in(const ScratchDir& dir, const std::string& sub = "") {
  RunOptions o;
  o.cwd = sub.empty() ? dir.path() : dir.at(sub);
  return o;
}

class Extract : public ::testing::Test {
 protected:
  // Runs zok in the scratch directory and expects it to end with `code`.
  RunResult zok(const std::vector<std::string>& args, int code = 0, RunOptions o = {}) {
    return zoktest::runZokIn(dir, args, code, o);
  }

  // src/ with a small tree; every file has a known, even-second time.
  void makeSourceTree() {
    // The five sizes all differ (3000, 70000, 12345, 50000 and 0 bytes), so contents that ended up
    // under the wrong name cannot pass a comparison. The empty file covers an entry without data.
    dir.write("src/readme.txt", zoktest::generateData(1, 3000, 0.6));
    dir.write("src/docs/guide.txt", zoktest::generateData(2, 70000, 0.5));
    dir.write("src/docs/deep/notes.txt", zoktest::generateData(3, 12345, 0.3));
    dir.write("src/data/random.bin", zoktest::randomBytes(4, 50000));
    dir.write("src/empty.txt", "");
    const char* files[] = {"readme.txt", "docs/guide.txt", "docs/deep/notes.txt", "data/random.bin", "empty.txt"};
    int minute = 0;
    // Each file gets its own minute, from 10:00:30 for readme.txt to 10:04:30 for empty.txt, so a
    // time restored to the wrong file shows. Times are set after the writes, which would change
    // them again.
    for (const char* f : files) setTime(dir.at(std::string("src/") + f), localTime(2019, 5, 4, 10, minute++, 30));
  }

  // solid.zok of src/a1.txt, b1.txt and c1.txt, where the third file repeats
  // the first two: packed, it refers back to them. Returns {a, b}.
  std::pair<std::string, std::string> makeSolidTriple(int seed) {
    // Neighbouring seeds make the two halves, so a caller that uses this twice should keep its
    // seeds more than one apart. The tests here pass 11 and 41.
    std::pair<std::string, std::string> ab = {zoktest::generateData(seed, 40000, 0.5),
                                              zoktest::generateData(seed + 1, 40000, 0.5)};
    dir.write("src/a1.txt", ab.first);
    dir.write("src/b1.txt", ab.second);
    // The halves are swapped, b before a, so the third file equals neither a prefix of the solid
    // stream nor either file alone. Tests rebuild the expected 80000 bytes as b + a from the
    // returned pair.
    dir.write("src/c1.txt", ab.second + ab.first);
    // c1.txt is named last because its data can refer back only to what was packed before it.
    zok({"a", "-s", "../solid.zok", "a1.txt", "b1.txt", "c1.txt"}, 0, in(dir, "src"));
    return ab;
  }

  // googletest builds a new fixture object for every test, so each one starts with its own scratch
  // directory and can reuse names such as arc.zok and out.
  ScratchDir dir;
};

TEST_F(Extract, XRestoresEveryFileByteForByteWithItsTime) {
  makeSourceTree();
  zok({"a", "-r", "../arc.zok", "*"}, 0, in(dir, "src"));
  const RunResult r = zok({"x", "arc.zok", dir.at("out")});
  EXPECT_NE(r.out.find("extracted: 5 files"), std::string::npos) << r.out;
  // Directories carry a trailing slash and the list is in sorted order. Three of these eight lines
  // are directories, which is why the summary above counts 5 files.
  const std::vector<std::string> expected = {"data/", "data/random.bin", "docs/", "docs/deep/", "docs/deep/notes.txt",
                                             "docs/guide.txt", "empty.txt", "readme.txt"};
  EXPECT_EQ(treeOf(dir.at("out")), expected);
  for (const char* f : {"readme.txt", "docs/guide.txt", "docs/deep/notes.txt", "data/random.bin", "empty.txt"}) {
    const std::string name = f;
    EXPECT_EQ(dir.read("out/" + name), dir.read("src/" + name)) << name;
    // An exact comparison works because the source times have even seconds: a DOS time counts in
    // steps of two, so an odd second could not come back unchanged.
    EXPECT_EQ(modificationTime(dir.at("out/" + name)), modificationTime(dir.at("src/" + name))) << name;
  }
  // The archive's directory is not the destination.
  EXPECT_FALSE(dir.exists("readme.txt"));
}

TEST_F(Extract, XWithoutDestinationUsesTheCurrentDirectoryAndCreatesAGivenOne) {
  makeSourceTree();
  zok({"a", "-r", "../arc.zok", "*"}, 0, in(dir, "src"));
  // The next run uses this as its working directory, so it has to exist before zok starts.
  fs::create_directories(dir.at("here"));
  zok({"x", "../arc.zok", "docs/guide.txt"}, 0, in(dir, "here"));
  EXPECT_EQ(treeOf(dir.at("here")), (std::vector<std::string>{"docs/", "docs/guide.txt"}));
  // A relative destination ending in '/' is created with its parents.
  zok({"x", "arc.zok", "new/deeper/", "readme.txt"});
  EXPECT_EQ(dir.read("new/deeper/readme.txt"), dir.read("src/readme.txt"));
}

TEST_F(Extract, ADirectoryEntryAfterItsFilesAndARestoredReadOnlyFile) {
  // The directory's own entry comes after the file inside it: the file's
  // path creates it, its entry then finds it there. Directories are not counted.
  zoktest::writeArchiveBytes(dir.at("late.zok"), {{"dir/inner.txt", "inner", "", false, 0x20},
                                                   {"dir", "", "", false, 0x10},
                                                   {"locked.txt", "read only", "", false, 0x21}});
  // The last number of each entry is its attribute value. The checks below show its effect: the
  // entry with 0x21 comes out without write permission, the one with 0x20 stays writable.
  const RunResult r = zok({"x", "late.zok", dir.at("out")});
  EXPECT_EQ(treeOf(dir.at("out")), (std::vector<std::string>{"dir/", "dir/inner.txt", "locked.txt"}));
  EXPECT_EQ(dir.read("out/dir/inner.txt"), "inner");
  // 14 is "inner" (5) plus "read only" (9). Both sizes agree because the builder stores the data
  // unpacked.
  EXPECT_NE(r.out.find("extracted: 2 files, totaling 14 bytes (compressed 14)"), std::string::npos) << r.out;
  struct stat st;
  ASSERT_EQ(stat(dir.at("out/locked.txt").c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others, and none may be left. For inner.txt
  // only the owner's bit is checked, since the umask may take away the other two.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat(dir.at("out/dir/inner.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  // The entries' time, 3 Feb 2001 04:05:06.
  EXPECT_EQ(modificationTime(dir.at("out/locked.txt")), localTime(2001, 2, 3, 4, 5, 6));
}

TEST_F(Extract, EPutsFilesFlatAndMakesNoDirectories) {
  makeSourceTree();
  zok({"a", "-r", "../arc.zok", "*"}, 0, in(dir, "src"));
  const RunResult r = zok({"e", "arc.zok", dir.at("flat")});
  // The five base names are all different, so flattening data/, docs/ and docs/deep/ into one
  // directory raises no overwrite question.
  EXPECT_EQ(treeOf(dir.at("flat")),
            (std::vector<std::string>{"empty.txt", "guide.txt", "notes.txt", "random.bin", "readme.txt"}));
  EXPECT_EQ(dir.read("flat/notes.txt"), dir.read("src/docs/deep/notes.txt"));
  EXPECT_NE(r.out.find("extracted: 5 files"), std::string::npos) << r.out;
}

TEST_F(Extract, OneEntryOfASolidArchiveDecodesTheOnesBeforeItWithoutFiles) {
  const auto [a, b] = makeSolidTriple(11);
  const RunResult r = zok({"x", "solid.zok", "c1.txt", dir.at("out") + "/"});
  EXPECT_EQ(treeOf(dir.at("out")), (std::vector<std::string>{"c1.txt"}));
  EXPECT_EQ(dir.read("out/c1.txt"), b + a);
  EXPECT_NE(r.out.find("  analyzing a1.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  analyzing b1.txt"), std::string::npos) << r.out;
  // The two counts separate decoding from writing: a1.txt and b1.txt are decoded just to reach
  // c1.txt, the single entry that is extracted.
  EXPECT_EQ(countOf(r.out, "analyzing"), 2u) << r.out;
  EXPECT_EQ(countOf(r.out, "extracting"), 1u) << r.out;
  EXPECT_NE(r.out.find("extracted: 1 files"), std::string::npos) << r.out;
  // The packed archive really is smaller than its three files: the third
  // entry can only be decoded from the two before it.
  EXPECT_LT(fs::file_size(dir.at("solid.zok")), a.size() + b.size() + 1000);
}

TEST_F(Extract, AnExistingFileAnsweredNoIsKeptAndNotCounted) {
  dir.write("src/a.txt", "new a");
  dir.write("src/b.txt", "new b");
  zok({"a", "../arc.zok", "*.txt"}, 0, in(dir, "src"));
  for (Input input : {Input::Pipe, Input::Terminal}) {
    SCOPED_TRACE(input == Input::Pipe ? "pipe" : "terminal");
    dir.write("out/a.txt", "old a");
    // The first pass extracts b.txt. Left in place, it would raise a second question in the next
    // pass, where the input holds a single "n". On the first pass there is nothing to remove,
    // which fs::remove reports by returning false, not by an error.
    fs::remove(dir.at("out/b.txt"));
    RunOptions o;
    o.input = input;
    o.stdin_text = "n";
    // A key typed at a terminal while the program works is drained, never
    // an answer: type only once the question stands (it waits ten seconds).
    o.key_delay_ms = 2000;
    // Declining an overwrite is not a failure, so the run still ends with 0. Only b.txt counts as
    // extracted.
    const RunResult r = zok({"x", "arc.zok", dir.at("out")}, 0, o);
    EXPECT_EQ(dir.read("out/a.txt"), "old a");
    EXPECT_EQ(dir.read("out/b.txt"), "new b");
    EXPECT_NE(r.out.find("File already exists: a.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("extracted: 1 files"), std::string::npos) << r.out;
  }
}

TEST_F(Extract, AFileKeptInASolidArchiveIsStillDecodedForTheOnesAfterIt) {
  const auto [a, b] = makeSolidTriple(41);
  dir.write("out/a1.txt", "old");
  RunOptions o;
  o.input = Input::Pipe;
  o.stdin_text = "n";
  const RunResult r = zok({"x", "solid.zok", dir.at("out")}, 0, o);
  EXPECT_EQ(dir.read("out/a1.txt"), "old");
  EXPECT_EQ(dir.read("out/b1.txt"), b);
  EXPECT_EQ(dir.read("out/c1.txt"), b + a);
  EXPECT_NE(r.out.find("\nNo"), std::string::npos) << r.out;
  // After the No, a1.txt is decoded without being written. c1.txt is b followed by a, so dropping
  // a1.txt's data would leave its back-references without their source and its CRC would fail.
  EXPECT_NE(r.out.find("\n  analyzing a1.txt"), std::string::npos) << r.out;
  EXPECT_EQ(countOf(r.out, "CRC-check error"), 0u) << r.out;
  EXPECT_NE(r.out.find("extracted: 2 files"), std::string::npos) << r.out;
}

TEST_F(Extract, AnUnansweredOverwriteQuestionIsABreak) {
  dir.write("src/a.txt", "new a");
  dir.write("src/b.txt", "new b");
  zok({"a", "../arc.zok", "a.txt", "b.txt"}, 0, in(dir, "src"));
  dir.write("out/a.txt", "old a");
  // Standard input at its end: the question gives up at once.
  const RunResult r = zok({"x", "arc.zok", dir.at("out")}, 255);
  EXPECT_NE(r.out.find("Copy:\n  File already exists: a.txt\n  Overwrite?\n  (Yes, Always, No, Cancel)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nTime-out error!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nUser break"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("extracted:"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("out/a.txt"), "old a");
  // Nothing stood in the way of b.txt, so its absence shows that the run ended at the question
  // instead of skipping a.txt.
  EXPECT_FALSE(dir.exists("out/b.txt"));
}

TEST_F(Extract, AFileWhereADirectoryGoesStopsTheRunWithFive) {
  dir.write("src/sub/inner.txt", "inner");
  zok({"a", "-r", "../arc.zok", "*"}, 0, in(dir, "src"));
  // The entry sub/inner.txt needs a directory of this name. The file in its place must survive
  // unchanged, and the missing summary line shows that the run stopped there.
  dir.write("out/sub", "a file");
  const RunResult r = zok({"x", "arc.zok", dir.at("out")}, 5);
  EXPECT_NE(r.out.find("\nError: Could not create directory:\n Name is used by a file."), std::string::npos)
      << r.out;
  EXPECT_EQ(dir.read("out/sub"), "a file");
  EXPECT_EQ(r.out.find("extracted:"), std::string::npos) << r.out;
}

TEST_F(Extract, AlwaysAtTheFirstQuestionReplacesTheRestWithoutAsking) {
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) {
    dir.write(std::string("src/") + f, std::string("new ") + f);
    dir.write(std::string("out/") + f, "old");
  }
  zok({"a", "../arc.zok", "*.txt"}, 0, in(dir, "src"));
  RunOptions o;
  o.input = Input::Pipe;
  o.stdin_text = "a";
  const RunResult r = zok({"x", "arc.zok", dir.at("out")}, 0, o);
  EXPECT_EQ(countOf(r.out, "File already exists"), 1u) << r.out;
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(dir.read(std::string("out/") + f), std::string("new ") + f);
  EXPECT_NE(r.out.find("extracted: 3 files"), std::string::npos) << r.out;
  // -o answers before the question is asked.
  dir.write("out/a.txt", "old");
  // No answer is supplied here. If -o failed to suppress the question, the run would end with 255,
  // as in the unanswered case above, and not with the expected 0.
  const RunResult quiet = zok({"x", "-o", "arc.zok", dir.at("out")});
  EXPECT_EQ(countOf(quiet.out, "File already exists"), 0u);
  EXPECT_EQ(dir.read("out/a.txt"), "new a.txt");
}

TEST_F(Extract, ADamagedEntryIsWrittenReportedAndEndsTheRunWithNine) {
  const std::string damaged = "BEGIN" + zoktest::generateData(21, 5000, 0.2) + "END";
  dir.write("src/first.txt", zoktest::generateData(20, 4000, 0.5));
  dir.write("src/second.txt", damaged);
  dir.write("src/third.txt", zoktest::generateData(22, 3000, 0.5));
  // -m0 puts the bytes into the archive as they are, which lets the search below find second.txt's
  // data and damage it in place.
  zok({"a", "-m0", "../arc.zok", "*.txt"}, 0, in(dir, "src"));
  std::string bytes = dir.read("arc.zok");
  const size_t at = bytes.find(damaged);
  ASSERT_NE(at, std::string::npos);
  // Flips one bit 2000 bytes into second.txt's data, well inside its 5008 bytes (5 + 5000 + 3). No
  // length changes, so the headers and third.txt stay readable.
  bytes[at + 2000] ^= 0x20;
  zoktest::writeFile(dir.at("arc.zok"), bytes);

  const RunResult x = zok({"x", "arc.zok", dir.at("out")}, 9);
  EXPECT_NE(x.out.find("CRC-check error on second.txt"), std::string::npos) << x.out;
  // The damaged file is counted among the three, since it was written despite its CRC error.
  EXPECT_NE(x.out.find("extracted: 3 files"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("Got CRC check errors on 1 file."), std::string::npos) << x.out;
  // The bytes as decoded are kept; the others are intact.
  std::string expected = damaged;
  expected[2000] ^= 0x20;
  EXPECT_EQ(dir.read("out/second.txt"), expected);
  EXPECT_EQ(dir.read("out/third.txt"), dir.read("src/third.txt"));
}

TEST_F(Extract, AFullDiskStopsWithMessageAndLeavesNoPartialFile) {
  dir.write("src/big.bin", zoktest::randomBytes(31, 400000));
  dir.write("src/small.txt", "small");
  zok({"a", "-m0", "../arc.zok", "big.bin", "small.txt"}, 0, in(dir, "src"));
  RunOptions o;
  // A limit on the size of a written file stands in for the full disk: big.bin needs 400000 bytes
  // and fails partway. The archive was made without the limit, and reading it is not affected.
  o.rlimit_fsize = 100000;
  const RunResult r = zok({"x", "arc.zok", dir.at("out")}, 4, o);
  EXPECT_NE(r.out.find("Not enough space on destination drive to extract"), std::string::npos) << r.out;
  EXPECT_EQ(countOf(r.out, "Not enough space"), 1u) << r.out;
  EXPECT_FALSE(dir.exists("out/big.bin"));
  // At 5 bytes small.txt would fit under the limit, so it is missing because of the stop and not
  // for lack of room.
  EXPECT_FALSE(dir.exists("out/small.txt"));  // the walk stops at the failure
  EXPECT_EQ(r.out.find("extracted:"), std::string::npos) << r.out;
}

TEST_F(Extract, HostileStoredNamesLandInsideTheDestination) {
  zoktest::writeArchiveBytes(dir.at("evil.zok"), {
                                             {"../../up2.txt", "one"},
                                             {"../up1.txt", "two"},
                                             {"/etc/rooted.txt", "three"},
                                             {"C:/drive.txt", "four"},
                                             {"sub/./../sub/../../dots.txt", "five"},
                                         });
  // The stored names hold backslashes, as the format says.
  EXPECT_NE(dir.read("evil.zok").find("..\\..\\up2.txt"), std::string::npos);
  // The destination lies two levels below a/, so a followed "../../up2.txt" would land at
  // a/up2.txt and "../up1.txt" at a/b/up1.txt, both inside the tree compared next.
  fs::create_directories(dir.at("a/b/dest"));
  const RunResult r = zok({"x", "evil.zok", dir.at("a/b/dest")});
  // Leading slashes, the drive and the dot components are dropped, not resolved:
  // "sub/./../sub/../../dots.txt" keeps both of its sub parts and becomes sub/sub/dots.txt.
  EXPECT_EQ(treeOf(dir.at("a")),
            (std::vector<std::string>{"b/", "b/dest/", "b/dest/drive.txt", "b/dest/etc/", "b/dest/etc/rooted.txt",
                                      "b/dest/sub/", "b/dest/sub/sub/", "b/dest/sub/sub/dots.txt",
                                      "b/dest/up1.txt", "b/dest/up2.txt"}))
      << r.out;
  EXPECT_EQ(dir.read("a/b/dest/up2.txt"), "one");
  EXPECT_EQ(dir.read("a/b/dest/etc/rooted.txt"), "three");
  EXPECT_FALSE(fs::exists("/etc/rooted.txt"));
  // The tree of a/ has 10 lines, so the whole scratch directory must have 12. This has to come
  // before the run with e, which adds flat/.
  EXPECT_EQ(treeOf(dir.path()).size(), treeOf(dir.at("a")).size() + 2);  // a/ and evil.zok beside it
  // With e only the last component is used.
  const RunResult e = zok({"e", "evil.zok", dir.at("flat")});
  EXPECT_EQ(treeOf(dir.at("flat")),
            (std::vector<std::string>{"dots.txt", "drive.txt", "rooted.txt", "up1.txt", "up2.txt"}));
}

}  // namespace
