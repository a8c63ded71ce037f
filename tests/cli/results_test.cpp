// Exit codes a script can trust: names that select nothing, a comment file
// that cannot be read, and a moved source that could not be deleted each end
// non-zero with their line, and leave the archive as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;
namespace fs = std::filesystem;

namespace {

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two archives of the same three files: n.zok normal, s.zok solid, each with
// a main comment.
void makeArchives(const ScratchDir& dir) {
  dir.write("in/a.txt", generateData(1, 3000));
  dir.write("in/b.txt", generateData(2, 2000));
  dir.write("in/sub/c.txt", generateData(3, 1000));
  dir.write("main.cmt", "main text");
  runZokIn(dir, {"a", "-r", "-zmain.cmt", "n.zok", "in"}, 0);
  runZokIn(dir, {"a", "-r", "-s", "-zmain.cmt", "s.zok", "in"}, 0);
}

TEST(Results, NamesThatSelectNothingEndWithTenAndLeaveTheArchiveAlone) {
  ScratchDir dir;
  makeArchives(dir);
  struct Case {
    std::vector<std::string> args;  // the archive is appended, then "nosuch*"
    const char* line;
  } const cases[] = {
      {{"x", "-y"}, "Nothing to extract: no entry matches the names given"},
      {{"e", "-y"}, "Nothing to extract: no entry matches the names given"},
      {{"d"}, "Nothing to delete: no entry matches the names given"},
      {{"cf", "-zmain.cmt"}, "Nothing to comment: no file entry matches the names given"},
  };
  for (const char* archive : {"n.zok", "s.zok"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {archive, "nosuch*", "in/none.txt"});
      SCOPED_TRACE(args[0] + " " + archive);
      const std::string before = dir.read(archive);
      const ino_t inode = inodeOf(dir.at(archive));
      const RunResult r = runZokIn(dir, args, 10);
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
      EXPECT_EQ(dir.read(archive), before);
      // Not rebuilt: the same file, no repacking, no temporary archive.
      EXPECT_EQ(inodeOf(dir.at(archive)), inode);
      EXPECT_EQ(r.out.find("analyzing"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("temporary archive"), std::string::npos) << r.out;
      EXPECT_TRUE(temporaryFiles(dir.path()).empty());
      EXPECT_FALSE(dir.exists("a.txt"));
      EXPECT_FALSE(dir.exists("in/a.txt.x"));
    }
  }
  // A name that selects something keeps the command's usual result.
  const RunResult some = runZokIn(dir, {"x", "-y", "n.zok", "nosuch", "a.txt", "out/"}, 0);
  EXPECT_EQ(dir.read("out/in/a.txt"), generateData(1, 3000));
  EXPECT_EQ(some.out.find("Nothing to"), std::string::npos);
  const RunResult named = runZokIn(dir, {"d", "n.zok", "nosuch", "b.txt"}, 0);
  EXPECT_NE(named.out.find("deleting"), std::string::npos) << named.out;
}

TEST(Results, ACommentFileThatCannotBeReadEndsWithFiveAndWritesNothing) {
  ScratchDir dir;
  makeArchives(dir);
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  fs::create_directories(dir.at("adir"));
  // (A comment file that does not exist gives an empty comment, as ever.)
  std::vector<std::string> unreadable = {"fifo", "adir"};
  if (geteuid() != 0) {
    dir.write("locked.cmt", "secret");
    ASSERT_EQ(chmod(dir.at("locked.cmt").c_str(), 0), 0);
    unreadable.push_back("locked.cmt");
  }
  for (const std::string& file : unreadable) {
    SCOPED_TRACE(file);
    const std::string z = "-z" + file;
    const std::string before = dir.read("n.zok");
    struct Case {
      std::vector<std::string> args;
    } const cases[] = {
        {{"a", z, "new.zok", "in/a.txt"}},  // a new archive's main comment
        {{"cf", z, "n.zok", "a.txt"}},
        {{"cm", z, "n.zok"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0]);
      RunOptions o;
      o.timeout_ms = 15000;  // a FIFO without a writer must not hold the run
      const RunResult r = runZokIn(dir, c.args, 5, o);
      EXPECT_FALSE(r.timed_out);
      EXPECT_NE(r.out.find("Could not open file: " + dir.at(file)), std::string::npos) << r.out;
      EXPECT_FALSE(dir.exists("new.zok"));
      EXPECT_EQ(dir.read("n.zok"), before);
      EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    }
  }
}

// A command started while another process appends to the archive (holds
// its lock, the archive cut in the middle of a new entry) waits for the
// writer instead of reading the half-written archive: it sees the archive
// as the writer leaves it and ends normally.
TEST(Results, ACommandStartedWhileAWriterAppendsWaitsForIt) {
  ScratchDir dir;
  dir.write("one.txt", generateData(11, 20000, 0.0));
  dir.write("two.txt", generateData(12, 20000, 0.0));
  runZokIn(dir, {"a", "whole.zok", "one.txt", "two.txt"}, 0);
  runZokIn(dir, {"a", "first.zok", "one.txt"}, 0);
  const std::string whole = dir.read("whole.zok");
  // Half appended: the first entry whole, the second's header and a part of
  // its data.
  const std::string half = whole.substr(0, dir.read("first.zok").size() + 5000);
  struct Case {
    std::vector<std::string> args;
    const char* shows;  // a line only a whole archive gives
  } const cases[] = {
      {{"l", "arc.zok"}, "two.txt"},
      {{"v", "arc.zok"}, "two.txt"},
      {{"t", "arc.zok"}, "testing two.txt"},
      {{"x", "-y", "arc.zok", "out/"}, "extracting two.txt"},
      {{"e", "-y", "arc.zok", "two.txt", "out2/"}, "extracting two.txt"},
      {{"d", "arc.zok", "one.txt"}, "deleting one.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    dir.write("arc.zok", half);
    const int writer = open(dir.at("arc.zok").c_str(), O_RDWR | O_CLOEXEC);  // not for the child
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    std::thread finish([&] {
      // Well within the time a command waits for a writer.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      ASSERT_EQ(pwrite(writer, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
      close(writer);
    });
    const RunResult r = runZokIn(dir, c.args, 0);
    finish.join();
    EXPECT_EQ(r.out.find("broken"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
  }
  EXPECT_EQ(dir.read("out/two.txt"), generateData(12, 20000, 0.0));
}

// A directory whose entries cannot be deleted: write permission taken away,
// or, for root (whom permissions do not stop), a tmpfs mounted read-only.
class UndeletableDir {
 public:
  UndeletableDir(const std::string& path, const std::string& file, const std::string& bytes) : path_(path) {
    fs::create_directories(path);
    if (geteuid() == 0) {
      mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
      if (!mounted_) return;
    }
    writeFile(path + "/" + file, bytes);
    ready_ = mounted_ ? mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0
                      : chmod(path.c_str(), 0555) == 0;
  }
  ~UndeletableDir() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    else chmod(path_.c_str(), 0755);
  }
  UndeletableDir(const UndeletableDir&) = delete;
  UndeletableDir& operator=(const UndeletableDir&) = delete;
  bool ready() const { return ready_; }

 private:
  std::string path_;
  bool mounted_ = false;
  bool ready_ = false;
};

TEST(Results, AMovedSourceThatCannotBeDeletedEndsWithTen) {
  ScratchDir dir;
  dir.write("free/b.txt", "b data");
  const UndeletableDir locked(dir.at("locked"), "a.txt", "a data");
  if (!locked.ready()) GTEST_SKIP() << "no undeletable directory can be made here";
  const RunResult r = runZokIn(dir, {"m", "arc.zok", "locked/a.txt", "free/b.txt"}, 10);
  EXPECT_NE(r.out.find("Could not delete file or directory."), std::string::npos) << r.out;
  // Nothing is lost: both files are in the archive, the undeletable one
  // stays where it was, the other was moved.
  EXPECT_EQ(dir.read("locked/a.txt"), "a data");
  EXPECT_FALSE(dir.exists("free/b.txt"));
  runZokIn(dir, {"x", "-y", "arc.zok", "out/"}, 0);
  EXPECT_EQ(dir.read("out/locked/a.txt"), "a data");
  EXPECT_EQ(dir.read("out/free/b.txt"), "b data");
}

}  // namespace
