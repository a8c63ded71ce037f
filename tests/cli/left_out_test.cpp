// What adding takes and what it leaves out, through the real binary: names
// beginning with a dot are ordinary files; a file that cannot be added is
// named, the others go on, and the exit code says something was left out;
// an archived entry is never given up for a file that cannot replace it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;
namespace fs = std::filesystem;

namespace {

constexpr time_t kEarlier = 1577872800;  // 2020-01-01
constexpr time_t kLater = 1583056800;    // 2020-03-01
// A file past the format's 32-bit sizes; sparse, so it takes no room.
constexpr uintmax_t kPast4GiB = uintmax_t{5} << 30;
// Runs that must not read the large file get a file-size limit far below
// it: should they try to store it, they fail instead of filling the disk.
constexpr long long kNoLargeWrites = 64LL << 20;

void setTime(const std::string& path, time_t when) {
  struct utimbuf times = {when, when};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// Turns `path` into a sparse file of `size` bytes. False when the file
// system here cannot hold one.
bool makeSparse(const std::string& path, uintmax_t size) {
  std::error_code ec;
  fs::remove(path, ec);
  writeFile(path, "");
  fs::resize_file(path, size, ec);
  return !ec;
}

// A file no one can open for reading, not even the superuser: the
// platform's fault plan refuses every open of its name (a named pipe or a
// dangling link no longer serves: both are stored as what they are).
void makeUnopenable(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  writeFile(path, "unreadable");
}

// The fault plan that makes names left by makeUnopenable fail to open.
void refuseOpening(RunOptions& options, const std::string& leaf) {
  options.env["ZOK_TEST_FAULTS"] = "open_fail_name=" + leaf;
}

class LeftOut : public ::testing::Test {
 protected:
  RunResult zok(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir.at("src");
    return runZokIn(dir, args, options);
  }

  // Extracts `archive` into a fresh directory and returns its path.
  std::string extracted(const std::string& archive, const std::string& into) {
    const std::string out = dir.at(into);
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = zok({"x", archive, out + "/"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return out;
  }

  ScratchDir dir;
};

TEST_F(LeftOut, NamesBeginningWithADotAreAddedLikeAnyOther) {
  dir.write("src/docs/.gitignore", "*.o\n");
  dir.write("src/docs/.config/settings", "colour=on\n");
  dir.write("src/docs/.config/.deeper/key", "k");
  dir.write("src/docs/readme.txt", "read me\n");
  dir.write("src/docs/sub/.hidden", "h");
  fs::create_directories(dir.at("src/docs/.empty"));
  const std::string archive = dir.at("docs.zok");
  RunResult r = zok({"a", "-r", archive, "docs"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("added: 5 files"), std::string::npos) << r.out;
  const std::string out = extracted(archive, "out");
  EXPECT_EQ(treeOf(out + "/docs"), treeOf(dir.at("src/docs")));
  EXPECT_EQ(readFile(out + "/docs/.config/.deeper/key"), "k");

  // A wildcard takes them too, as any other name.
  r = zok({"a", dir.at("dots.zok"), "docs/.*"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  r = zok({"l", dir.at("dots.zok")});
  EXPECT_NE(r.out.find(".gitignore"), std::string::npos) << r.out;
}

// Each kind of file that cannot be added, beside two that can: it is named,
// the others are added and the archive is kept, and only the exit code at
// the end (5 for a file that cannot be opened, 10 for a refusal) tells.
TEST_F(LeftOut, AFileThatCannotBeAddedIsNamedAndTheRunGoesOn) {
  struct Case {
    const char* label;
    std::string name;
    std::function<bool(const std::string&)> make;  // false: not possible here
    std::string line;                              // what names it
    int exit_code;
  };
  const Case cases[] = {
      {"larger than 4 GiB", "huge.bin", [](const std::string& p) { return makeSparse(p, kPast4GiB); },
       "\nhuge.bin: file is larger than 4 GB and cannot be stored", 10},
      {"cannot be opened", "pipe",
       [](const std::string& p) {
         makeUnopenable(p);
         return true;
       },
       "\nError: Error opening file.\n pipe", 5},
      {"a name with a line break", "new\nline",
       [](const std::string& p) {
         writeFile(p, "x");
         return true;
       },
       "\nnew?line: a name with a line break cannot be handled, left out", 10},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string src = "src" + std::to_string(n);
    dir.write(src + "/a.txt", "first");
    dir.write(src + "/z.txt", "last");
    if (!c.make(dir.at(src + "/" + c.name))) GTEST_SKIP() << c.label << " cannot be made here";
    const std::string archive = dir.at("arc" + std::to_string(n) + ".zok");
    RunOptions options;
    options.cwd = dir.at(src);
    options.rlimit_fsize = kNoLargeWrites;
    refuseOpening(options, "pipe");
    RunResult r = zok({"a", archive}, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("added: 2 files"), std::string::npos) << r.out;
    const std::string out = extracted(archive, "out" + std::to_string(n++));
    EXPECT_EQ(treeOf(out), (std::vector<std::string>{"a.txt", "z.txt"}));
  }
}

// A new archive from which every file was refused holds nothing: it is not
// left behind as a bare header, solid or not, and the exit code is that of
// the refusals. An archive that was there before stays as it was.
TEST_F(LeftOut, ANewArchiveOfRefusedFilesOnlyIsNotLeftBehind) {
  dir.write("src/huge.bin", "");
  dir.write("src/huge2.bin", "");
  if (!makeSparse(dir.at("src/huge.bin"), kPast4GiB) || !makeSparse(dir.at("src/huge2.bin"), kPast4GiB)) {
    GTEST_SKIP() << "no sparse files here";
  }
  RunOptions options;
  options.rlimit_fsize = kNoLargeWrites;
  const std::vector<std::vector<std::string>> commands = {
      {"a", "-y"}, {"a", "-y", "-s"}, {"m", "-y"}, {"a", "-y", "-rr"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    std::vector<std::string> args = command;
    args.insert(args.end(), {dir.at("new.zok"), "huge.bin", "huge2.bin"});
    RunResult r = zok(args, options);
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("huge.bin: file is larger than 4 GB"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.at("new.zok"))) << r.out;
    EXPECT_TRUE(fs::exists(dir.at("src/huge.bin")));
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
  }
  dir.write("src/a.txt", "a");
  ASSERT_EQ(zok({"a", "-y", dir.at("old.zok"), "a.txt"}).exit_code, 0);
  const std::string before = readFile(dir.at("old.zok"));
  EXPECT_EQ(zok({"a", "-y", dir.at("old.zok"), "huge.bin"}, options).exit_code, 10);
  EXPECT_EQ(readFile(dir.at("old.zok")), before);
}

// A file where the archive holds a directory of that name is not added (a
// directory entry is never replaced): the refusal is named, the other file
// is added, and the exit code says something was left out.
TEST_F(LeftOut, AFileBlockedByADirectoryEntryIsARefusal) {
  dir.write("src/x/in.txt", "in");
  const std::string archive = dir.at("arc.zok");
  ASSERT_EQ(zok({"a", "-r", archive, "x"}).exit_code, 0);
  fs::remove_all(dir.at("src/x"));
  dir.write("src/x", "a file now");
  dir.write("src/new.txt", "new");
  RunResult r = zok({"a", "-y", archive, "x", "new.txt"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_NE(r.out.find("\nError: Tried to overwrite directory with file.\n Delete directory first: x"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("added: 1 files"), std::string::npos) << r.out;
  const std::string out = extracted(archive, "out");
  EXPECT_EQ(treeOf(out), (std::vector<std::string>{"new.txt", "x/", "x/in.txt"}));
}

// u, f and a -y on an archive whose file has since grown past 4 GiB or
// become unreadable: the archived copy stays, with the refusal and a
// warning naming the file, the other changed file is still updated, and the
// exit code is not 0.
TEST_F(LeftOut, AnArchivedEntryStaysWhenItsFileCannotReplaceIt) {
  struct Case {
    std::vector<std::string> command;
    const char* change;  // what became of the file
    int exit_code;
  };
  const Case cases[] = {
      {{"u"}, "grown", 10},        {{"f"}, "grown", 10},        {{"a", "-y"}, "grown", 10},
      {{"u"}, "unopenable", 5},    {{"f"}, "unopenable", 5},    {{"a", "-y"}, "unopenable", 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + (c.command.size() > 1 ? " " + c.command[1] : "") + " " + c.change);
    const std::string src = "src" + std::to_string(n);
    const std::string archive = dir.at("arc" + std::to_string(n) + ".zok");
    dir.write(src + "/data.bin", "the only copy");
    dir.write(src + "/other.txt", "old other");
    setTime(dir.at(src + "/data.bin"), kEarlier);
    setTime(dir.at(src + "/other.txt"), kEarlier);
    RunOptions options;
    options.cwd = dir.at(src);
    ASSERT_EQ(zok({"a", archive}, options).exit_code, 0);

    const std::string data = dir.at(src + "/data.bin");
    if (std::string(c.change) == "grown") {
      if (!makeSparse(data, kPast4GiB)) GTEST_SKIP() << "no sparse files here";
      setTime(data, kLater);
    } else {
      makeUnopenable(data);
      setTime(data, kLater);
    }
    dir.write(src + "/other.txt", "new other");
    setTime(dir.at(src + "/other.txt"), kLater);

    std::vector<std::string> args = c.command;
    args.push_back(archive);
    options.rlimit_fsize = kNoLargeWrites;
    refuseOpening(options, "data.bin");
    RunResult r = zok(args, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find("\nWarning: data.bin was not replaced, the archive keeps its old entry"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("deleting data.bin"), std::string::npos) << r.out;

    const std::string out = extracted(archive, "out" + std::to_string(n++));
    EXPECT_EQ(readFile(out + "/data.bin"), "the only copy");
    EXPECT_EQ(readFile(out + "/other.txt"), "new other");
  }
}

}  // namespace
