// What a Linux user expects beyond the archive format itself: permission
// bits kept through an archive, the usual --help and --version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

namespace {

using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask keeps
// the permission bits with setuid, setgid and sticky. A node that cannot be read gives -1, which
// no masked mode can equal, so a missing file fails the comparison in the caller.
int modeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(Permissions, ModesComeBackAsTheyWereStored) {
  // The umask belongs to the whole process and stays set after the test. 022 clears only group and
  // other write, which no mode in the table has, so each mode can come back in full.
  umask(022);
  ScratchDir dir;
  struct Case {
    const char* name;
    bool directory;
    int mode;
  } const cases[] = {
      {"tree/private.txt", false, 0600}, {"tree/run.sh", false, 0755},   {"tree/readonly.txt", false, 0444},
      {"tree/.hidden", false, 0640},     {"tree/.dotdir/in.txt", false, 0644}, {"tree/.dotdir", true, 0750},
      {"tree/secret/inner.txt", false, 0600}, {"tree/secret", true, 0700}, {"tree/shut", true, 0555},
  };
  // Only files are written here; tree/.dotdir and tree/secret come into being as parents of their
  // files. tree/shut has no file in the table and is made separately.
  for (const Case& c : cases) {
    if (!c.directory) dir.write(c.name, std::string("data of ") + c.name);
  }
  std::filesystem::create_directories(dir.at("tree/shut"));
  // Must be written before the chmod loop: once tree/shut is 0555, an ordinary user can no longer
  // create a file in it.
  dir.write("tree/shut/kept.txt", "inside a directory without write permission");
  for (const Case& c : cases) ASSERT_EQ(chmod(dir.at(c.name).c_str(), c.mode), 0) << c.name;

  RunResult r = runZokIn(dir, {"a", "-r", "modes.zok", "tree"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::filesystem::create_directories(dir.at("out"));
  r = runZokIn(dir, {"x", "modes.zok", "out/"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const Case& c : cases) EXPECT_EQ(modeOf(dir.at(std::string("out/") + c.name)), c.mode) << c.name;
  // The same order matters on extraction: for an ordinary user the file can only arrive if
  // tree/shut is still writable at that moment, while the loop above demands that it ends as 0555.
  EXPECT_EQ(dir.read("out/tree/shut/kept.txt"), "inside a directory without write permission");
  // Let the scratch directory remove what it holds.
  for (const char* d : {"tree/shut", "out/tree/shut"}) chmod(dir.at(d).c_str(), 0755);
}

TEST(Permissions, TheUmaskAndTheSpecialBitsAreNotRestored) {
  umask(027);
  ScratchDir dir;
  dir.write("set.sh", "#!/bin/sh\n");
  // chmod is not subject to the umask, so the source file really carries setuid and 0777 when it
  // is archived.
  ASSERT_EQ(chmod(dir.at("set.sh").c_str(), 04777), 0);
  ASSERT_EQ(runZokIn(dir, {"a", "s.zok", "set.sh"}).exit_code, 0);
  std::filesystem::create_directories(dir.at("out"));
  RunResult r = runZokIn(dir, {"x", "s.zok", "out/"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // 04777 loses the setuid bit, and 0777 & ~027 leaves 0750: group write and all bits for others
  // are gone.
  EXPECT_EQ(modeOf(dir.at("out/set.sh")), 0750);
}

}  // namespace

namespace {

// The run without arguments is the reference: each help flag must print exactly the same text, and
// the usage line is looked for so that equal but wrong outputs do not pass.
TEST(ShellUse, HelpAndVersionAsAShellUserTypesThem) {
  ScratchDir dir;
  const RunResult bare = runZokIn(dir, {});
  for (const char* flag : {"--help", "-h", "-?"}) {
    const RunResult r = runZokIn(dir, {flag});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, bare.out) << flag;
    EXPECT_NE(r.out.find("Usage: ZOK <command>"), std::string::npos) << flag;
  }
  const RunResult v = runZokIn(dir, {"--version"});
  EXPECT_EQ(v.exit_code, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test. Together with the
  // next two checks it pins the output to a single line that ends in its only newline.
  EXPECT_EQ(v.out.rfind("ZOK v", 0), 0u) << v.out;
  EXPECT_EQ(zoktest::countOf(v.out, "\n"), 1u) << v.out;
  EXPECT_EQ(v.out.back(), '\n');
  // The flag must not have been taken as the name of an archive to create.
  EXPECT_FALSE(dir.exists("--version.zok"));
}

TEST(ShellUse, OutputOnATerminalEndsWithALineEnd) {
  ScratchDir dir;
  dir.write("docs/a.txt", "some text to add\n");
  ASSERT_EQ(runZokIn(dir, {"a", "-r", "setup.zok", "docs"}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } const cases[] = {
      {{"a", "new.zok", "docs/a.txt"}, 0}, {{"l", "setup.zok"}, 0},     {{"t", "setup.zok"}, 0},
      {{"x", "-y", "setup.zok", "out/"}, 0}, {{"d", "new.zok", "docs/a.txt"}, 0}, {{"l", "missing.zok"}, 3},
      {{"q", "setup.zok"}, 255},
  };
  // The cases share one directory and run in table order: the first creates new.zok, from which a
  // later one deletes the entry. setup.zok exists before the loop.
  for (const Case& c : cases) {
    RunOptions o;
    o.input = zoktest::Input::Terminal;
    const RunResult r = runZokIn(dir, c.args, o);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << r.out;
    // Stops the test before back() is called, which is undefined on an empty string.
    ASSERT_FALSE(r.out.empty()) << c.args[0];
    EXPECT_EQ(r.out.back(), '\n') << c.args[0] << ": " << r.out;
  }
  // Redirected too, the output is a text of whole lines.
  const RunResult piped = runZokIn(dir, {"l", "setup.zok"});
  ASSERT_FALSE(piped.out.empty());
  EXPECT_EQ(piped.out.back(), '\n');
  // Exactly one line end closes the listing, with no blank line after it.
  EXPECT_NE(piped.out.substr(piped.out.size() - 2), "\n\n");
}

}  // namespace

namespace {

TEST(DiskMasks, TheDiskIsSearchedWithShellPatterns) {
  struct Case {
    const char* mask;
    std::vector<std::string> listed;  // names that must be in the archive
    std::vector<std::string> absent;
  } const cases[] = {
      {"ab?.x", {"abc.x"}, {"ab.x", "abcd.x", "b.x", "Abc.x"}},
      {"ab??.x", {"abcd.x"}, {"ab.x", "abc.x", "b.x"}},
      {"a?c.x", {"abc.x"}, {"ab.x", "abcd.x", "Abc.x"}},
      {"*c*.x", {"abc.x", "abcd.x", "Abc.x"}, {"ab.x", "b.x"}},
      {"[A-Z]*", {"Abc.x"}, {"ab.x", "abc.x", "b.x"}},
      {"[!a]*.x", {"b.x", "Abc.x"}, {"ab.x", "abc.x"}},
      {"ABC.X", {}, {"ab.x", "abc.x", "Abc.x"}},
  };
  for (const Case& c : cases) {
    // A fresh directory for each mask, so m.zok holds only what this mask selected.
    ScratchDir dir;
    for (const char* name : {"ab.x", "abc.x", "abcd.x", "b.x", "Abc.x"}) dir.write(name, name);
    RunResult r = runZokIn(dir, {"a", "m.zok", c.mask});
    // A mask that matches nothing, such as ABC.X in the wrong case, ends with 10, and there is no
    // listing to check.
    ASSERT_EQ(r.exit_code, c.listed.empty() ? 10 : 0) << c.mask << r.out;
    if (c.listed.empty()) continue;
    r = runZokIn(dir, {"l", "m.zok"});
    // The blanks around the name matter: "b.x" is also the tail of "ab.x", and a plain search
    // would find it there.
    for (const std::string& name : c.listed) EXPECT_NE(r.out.find(" " + name + " "), std::string::npos) << c.mask << " " << name;
    for (const std::string& name : c.absent) EXPECT_EQ(r.out.find(" " + name + " "), std::string::npos) << c.mask << " " << name;
  }
}

}  // namespace

#include <regex>

#include "support/test_data.h"

namespace {

// The overall percentages "(x%)" of the progress field in a terminal's output.
std::vector<double> overallPercentages(const std::string& out) {
  std::vector<double> found;
  // "(45.3%)" and "(45%)" give 45.3 and 45. The regex is a named object because the iterators keep
  // a pointer to it.
  const std::regex field(R"(\((\d+(?:\.\d)?)%\))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), field); it != std::sregex_iterator(); ++it) {
    found.push_back(std::stod((*it)[1].str()));
  }
  return found;
}

TEST(Progress, TheOverallPercentageNeverPassesAHundred) {
  ScratchDir dir;
  // Data that does not pack: the file is stored again after the first pass.
  dir.write("noise.bin", zoktest::randomBytes(7, 3 << 20));
  // With 3 MiB of noise and 1 MiB of text the total is 4 MiB. Counting the noise twice would reach
  // 7 of 4 MiB, or 175%, which the limit below would catch.
  dir.write("text.txt", std::string(1 << 20, 'a'));
  RunOptions o;
  o.input = zoktest::Input::Terminal;
  const RunResult r = runZokIn(dir, {"a", "-s", "p.zok", "noise.bin", "text.txt"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<double> shown = overallPercentages(r.out);
  // Without this the loop would pass on an output that shows no percentage at all.
  ASSERT_FALSE(shown.empty()) << r.out;
  for (double value : shown) EXPECT_LE(value, 100.0) << r.out;
}

}  // namespace

namespace {

TEST(Progress, AnEntryBeingRepackedShowsItsOwnPercentage) {
  ScratchDir dir;
  dir.write("a.txt", zoktest::generateData(1, 200000));
  dir.write("b.txt", zoktest::generateData(2, 4 << 20));
  // In a solid archive b.txt is packed with a.txt as its history, so deleting a.txt forces b.txt
  // to be packed again. Its 4 MiB leave room for intermediate percentages.
  ASSERT_EQ(runZokIn(dir, {"a", "-s", "-m1", "r.zok", "a.txt", "b.txt"}).exit_code, 0);
  RunOptions o;
  o.input = zoktest::Input::Terminal;
  const RunResult r = runZokIn(dir, {"d", "r.zok", "a.txt"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const size_t repacking = r.out.find("repacking");
  ASSERT_NE(repacking, std::string::npos) << r.out;
  // A file percentage strictly between 0 and 100 in front of the overall one.
  const std::regex field(R"((\d+\.\d)% \()");
  bool moved = false;
  // Searches only from the first "repacking" onward, so percentages shown earlier do not count.
  const std::string after = r.out.substr(repacking);
  for (auto it = std::sregex_iterator(after.begin(), after.end(), field); it != std::sregex_iterator(); ++it) {
    const double value = std::stod((*it)[1].str());
    moved = moved || (value > 0.0 && value < 100.0);
  }
  EXPECT_TRUE(moved) << r.out;
}

}  // namespace

namespace {

TEST(Messages, TheCopyLineOfASaveAcrossFileSystemsNamesSourceAndDestination) {
  ScratchDir dir;
  dir.write("docs/a.txt", "first file");
  dir.write("docs/b.txt", "second file");
  std::filesystem::create_directories(dir.at("tmp"));
  ASSERT_EQ(runZokIn(dir, {"a", "-s", "arc.zok", "docs/a.txt", "docs/b.txt"}).exit_code, 0);
  RunOptions o;
  // The temporary archive goes to another directory than arc.zok, and the fault setting makes the
  // rename between them fail, so no second file system is needed to reach the copy.
  o.env["TEMP"] = dir.at("tmp");
  o.env["ZOK_TEST_FAULTS"] = "cross_directory_rename_fails";
  const RunResult r = runZokIn(dir, {"d", "arc.zok", "a.txt"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // "  copying <source cut to 26 characters> to <destination>"
  const std::regex line(R"(\n  copying (\S+) to (\S+) *(\n|$))");
  // The matches are iterators into r.out, which must outlive them.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
  EXPECT_LE(m[1].str().size(), 26u) << r.out;
  EXPECT_NE(m[1].str().find(".TMP"), std::string::npos) << r.out;  // the temporary archive's name survives
  EXPECT_EQ(m[2].str(), dir.at("arc.zok")) << r.out;
}

TEST(Messages, ADestinationThatCannotBeMadeIsNamedWithoutAPlaceholder) {
  ScratchDir dir;
  dir.write("f.txt", "data");
  ASSERT_EQ(runZokIn(dir, {"a", "arc.zok", "f.txt"}).exit_code, 0);
  // A regular file stands where the first directory of the destination path is needed, so
  // blocker/out/ cannot be created.
  dir.write("blocker", "a file where a directory should go");
  const RunResult r = runZokIn(dir, {"x", "arc.zok", "blocker/out/"});
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Error while creating destination file"), std::string::npos) << r.out;
  // The file names used here do not contain "t.t" themselves; a name such as out.txt would make
  // this check fail.
  EXPECT_EQ(r.out.find("t.t"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(Messages, ARunThatFindsNothingToDoSaysSo) {
  ScratchDir dir;
  dir.write("docs/a.txt", "text");
  // The directory must exist for the last case, where "out" without a slash is taken as an entry
  // name and earns the added hint.
  std::filesystem::create_directories(dir.at("out"));
  ASSERT_EQ(runZokIn(dir, {"a", "arc.zok", "docs/a.txt"}).exit_code, 0);
  const std::string kNothingToAdd = "\nNothing to add: no file was selected";
  const std::string kNothingToExtract = "\nNothing to extract: no entry matches the names given";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string line;  // the line the run must end with (trailing blanks aside)
  } const cases[] = {
      {{"a", "arc.zok", "none*.q"}, 10, kNothingToAdd},
      {{"f", "arc.zok", "none*.q"}, 10, kNothingToAdd},
      {{"u", "arc.zok", "docs/a.txt"}, 10, kNothingToAdd},  // up to date already
      {{"x", "arc.zok", "none.txt"}, 10, kNothingToExtract},
      {{"e", "arc.zok", "none.txt", "out/"}, 10, kNothingToExtract},
      {{"d", "arc.zok", "none.txt"}, 10, "\nNothing to delete: no entry matches the names given"},
      {{"cf", "arc.zok", "none.txt"}, 10, "\nNothing to comment: no file entry matches the names given"},
      {{"x", "arc.zok", "out"}, 10,
       kNothingToExtract + " (a destination directory is written with a trailing '/': out/)"},
  };
  for (const Case& c : cases) {
    const RunResult r = runZokIn(dir, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << r.out;
    std::string out = r.out;
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    // Guards the subtraction below: with a shorter output it would wrap round and substr would
    // throw.
    ASSERT_GE(out.size(), c.line.size()) << r.out;
    // Compares the end of the output. The leading newline in each expected text proves the message
    // starts its own line, and the none.txt extractions fail if the destination hint follows.
    EXPECT_EQ(out.substr(out.size() - c.line.size()), c.line) << c.args[0] << " " << c.args.back() << ": " << r.out;
  }
}

}  // namespace
