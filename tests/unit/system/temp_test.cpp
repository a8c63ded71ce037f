#include "archive/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "archive/archive_session.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "system/platform.h"

namespace zok {
namespace {

// Keys for the questions: all available at once; the input ends after them.
std::deque<int> keys;
bool keyWaiting() { return !keys.empty(); }
int readKey() {
  if (keys.empty()) return -1;
  int k = keys.front();
  keys.pop_front();
  return k;
}
bool inputAtEnd() { return keys.empty(); }
bool notConsole() { return false; }
void noSleep(int) {}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string currentDir() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

class Temp : public ::testing::Test {
 protected:
  void SetUp() override {
    start_dir = currentDir();
    keys.clear();
    out = std::tmpfile();
    setConsoleDevice(ConsoleDevice{keyWaiting, readKey, inputAtEnd, notConsole, noSleep, out});
    settings.OutputLog = nullptr;
    settings.ErrorLog = nullptr;
    clearTempNames();
    setTempDir(dir.path());
  }
  void TearDown() override {
    CleanupTemp();
    resetConsoleDevice();
    std::fclose(out);
    ASSERT_EQ(chdir(start_dir.c_str()), 0);
  }
  void setTempDir(const std::string& path) {
    std::snprintf(settings.TempDir, sizeof settings.TempDir, "%s", path.c_str());
  }
  void type(const std::string& text) {
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
  }
  std::string name(int n) const { return dir.path() + "/$$$ZOK" + std::to_string(n) + ".TMP"; }
  std::string output() { return zoktest::readStream(out); }

  zoktest::FreshState fresh;
  ArchiveSession& session = fresh.session();
  zoktest::ScratchDir dir;
  std::string start_dir;
  std::FILE* out = nullptr;
};

TEST(TempName, Format) {
  char buffer[kPathBuffer];
  ASSERT_TRUE(formatTempName("/tmp", 0, buffer));
  EXPECT_STREQ(buffer, "/tmp/$$$ZOK0.TMP");
  ASSERT_TRUE(formatTempName("/work/My Temp/", 99, buffer));
  EXPECT_STREQ(buffer, "/work/My Temp/$$$ZOK99.TMP");
  ASSERT_TRUE(formatTempName("/", 7, buffer));
  EXPECT_STREQ(buffer, "/$$$ZOK7.TMP");
  // A directory that leaves no room for the name gives no name at all.
  std::string deep = "/" + std::string(kPathBuffer - 10, 'd');
  EXPECT_FALSE(formatTempName(deep.c_str(), 10, buffer));
  EXPECT_STREQ(buffer, "");
}

TEST(TempName, InitialDirectoryFromTheEnvironment) {
  std::string cwd = currentDir();
  struct Case {
    const char* temp;
    const char* tmp;
    const char* tmpdir;
    std::string expected;
  };
  const Case cases[] = {
      {"/var/Temp", "/x", "/y", "/var/Temp"},
      {nullptr, "/Tmp2", "/y", "/Tmp2"},
      {"", "", "/scratch/TMPDIR", "/scratch/TMPDIR"},
      {"/a/TEMP;/b/tmp", nullptr, nullptr, "/a/TEMP"},
      {"rel/Dir", nullptr, nullptr, cwd + "/rel/Dir"},
      {";/b", nullptr, "/c", "/c"},
      {nullptr, nullptr, nullptr, "/tmp"},
  };
  for (const Case& c : cases) {
    char out[kPathBuffer];
    chooseTempDir(c.temp, c.tmp, c.tmpdir, out);
    EXPECT_EQ(std::string(out), c.expected) << (c.temp ? c.temp : "(unset)");
  }
}

TEST_F(Temp, MakeTempNameTakesTheFirstFreeNumber) {
  for (int n = 0; n < 99; ++n) zoktest::writeFile(name(n), "taken");
  char buffer[kPathBuffer];
  ASSERT_TRUE(MakeTempName(buffer));
  EXPECT_EQ(std::string(buffer), name(99));
  // The name was proved writable and then deleted again.
  EXPECT_FALSE(exists(name(99)));
  EXPECT_EQ(RunState, 0);
}

TEST_F(Temp, NamesTakenInAnyFormArePassedOver) {
  // A directory and a dangling link hold names as well as files do; the
  // dangling link must not lead to a file being created where it points.
  ASSERT_EQ(mkdir(name(0).c_str(), 0700), 0);
  std::string target = dir.at("elsewhere");
  ASSERT_EQ(symlink(target.c_str(), name(1).c_str()), 0);
  ASSERT_TRUE(CreateTempFile(TempFile));
  EXPECT_EQ(std::string(TempFile.name), name(2));
  EXPECT_TRUE(TempFile.open);
  EXPECT_FALSE(exists(target));
  ASSERT_EQ(platform::writeFile(TempFile.handle, "abc", 3), 3);
  ASSERT_TRUE(CloseTemp(TempFile));
  EXPECT_FALSE(TempFile.open);
  EXPECT_EQ(zoktest::readFile(name(2)), "abc");
  ASSERT_TRUE(ReopenTemp(TempFile));
  char back[4] = {};
  EXPECT_EQ(platform::readFile(TempFile.handle, back, 3), 3);
  EXPECT_STREQ(back, "abc");
}

TEST_F(Temp, ANewTempFileReplacesThePreviousOne) {
  // The old file is deleted, so its name is free again and the new file,
  // created anew, is empty; no second file is left behind.
  ASSERT_TRUE(CreateTempFile(TempFile));
  ASSERT_EQ(platform::writeFile(TempFile.handle, "old", 3), 3);
  ASSERT_TRUE(CreateTempFile(TempFile));
  EXPECT_EQ(std::string(TempFile.name), name(0));
  EXPECT_EQ(zoktest::readFile(name(0)), "");
  EXPECT_FALSE(exists(name(1)));
}

TEST_F(Temp, AllNamesTakenAsksForAnotherDirectory) {
  for (int n = 0; n < kTempNameCount; ++n) zoktest::writeFile(name(n), "taken");
  zoktest::ScratchDir other;
  type("/no/such/dir\r");
  keys.push_back(kKeyEsc);  // the answer above is refused; Esc then gives up
  char buffer[kPathBuffer];
  EXPECT_FALSE(CreateTempArchive(session.temp_archive_name));
  EXPECT_EQ(RunState, StateBreak);
  EXPECT_STREQ(session.temp_archive_name, "");
  std::string text = output();
  EXPECT_NE(text.find("Could not create file in current temporary directory."), std::string::npos);
  EXPECT_NE(text.find("Disk is write-protected or directory does not exist."), std::string::npos);
  EXPECT_NE(text.find("Enter directory for temporary files"), std::string::npos);
  EXPECT_NE(text.find("Directory does not exist:"), std::string::npos);

  // With a usable answer the name is made in the new directory.
  RunState = 0;
  type(other.path() + "\r");
  // The question starts from the current directory: clear it first.
  std::string clear(std::strlen(settings.TempDir), '\b');
  keys.insert(keys.begin(), clear.begin(), clear.end());
  ASSERT_TRUE(MakeTempName(buffer));
  EXPECT_EQ(std::string(settings.TempDir), other.path());
  EXPECT_EQ(std::string(buffer), other.path() + "/$$$ZOK0.TMP");
  EXPECT_EQ(currentDir(), start_dir);
}

TEST_F(Temp, DirectoryWithoutWriteAccessLeadsToTheQuestion) {
  // Every creation is refused, as in a write-protected directory.
  platform::FaultPlan plan;
  plan.open_fail_after = 0;
  platform::setFaults(plan);
  char buffer[kPathBuffer];
  EXPECT_FALSE(MakeTempName(buffer));  // no key comes: the question times out
  platform::clearFaults();
  EXPECT_EQ(RunState, StateRefused);
  EXPECT_FALSE(exists(name(0)));
  std::string text = output();
  EXPECT_NE(text.find("Could not create file in current temporary directory."), std::string::npos);
  EXPECT_NE(text.find("Time-out error!"), std::string::npos);
}

TEST_F(Temp, ListFileArchiveAndDirectoryAreForTheOwnerOnly) {
  mode_t old_mask = umask(022);  // a usual umask would let others read
  ASSERT_TRUE(CreateTempFile(TempFile));
  ASSERT_TRUE(CreateTempArchive(session.temp_archive_name));
  ASSERT_EQ(MakeTempSubdir(session.temp_subdir), 0);
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(TempFile.name, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary archive holds what the archive holds; it gets the
  // archive's permissions only when it takes the archive's place.
  ASSERT_EQ(stat(session.temp_archive_name, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(session.temp_subdir.name, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Temp, TempArchiveIsCreatedEmptyAndClosed) {
  ASSERT_TRUE(CreateTempArchive(session.temp_archive_name));
  EXPECT_EQ(std::string(session.temp_archive_name), name(0));
  EXPECT_TRUE(exists(name(0)));
  EXPECT_EQ(zoktest::readFile(name(0)), "");
  // A second one gets a name of its own; the first stays for the writer,
  // which may move it there.
  zoktest::writeFile(name(0), "old");
  ASSERT_TRUE(CreateTempArchive(session.temp_archive_name));
  EXPECT_EQ(std::string(session.temp_archive_name), name(1));
  EXPECT_EQ(zoktest::readFile(name(0)), "old");
  EXPECT_EQ(zoktest::readFile(name(1)), "");
}

TEST_F(Temp, CleanupRemovesEverythingAndKeepsTheRunState) {
  ASSERT_TRUE(CreateTempArchive(session.temp_archive_name));
  std::string archive = session.temp_archive_name;
  ASSERT_TRUE(CreateTempFile(TempFile));
  std::string list = TempFile.name;
  ASSERT_EQ(MakeTempSubdir(session.temp_subdir), 0);
  std::string sub = session.temp_subdir.name;
  ASSERT_EQ(EnterTempSubdir(session.temp_subdir), 0);
  EXPECT_EQ(currentDir(), sub);
  // What an extraction leaves behind: nested directories, dot names, a
  // read-only file and a read-only directory.
  zoktest::writeFile(sub + "/a.txt", "a");
  zoktest::writeFile(sub + "/.hidden", "h");
  zoktest::writeFile(sub + "/d/e/deep.c", "d");
  zoktest::writeFile(sub + "/d/.dot/x", "x");
  zoktest::writeFile(sub + "/ro/file", "r");
  chmod((sub + "/a.txt").c_str(), 0400);
  chmod((sub + "/ro").c_str(), 0500);

  session.answers().delete_read_only = false;
  RunState = StateBreak;
  CleanupTemp(session);
  EXPECT_EQ(RunState, StateBreak);
  // The read-only files went without the answer that skips the question:
  // later questions are still asked.
  EXPECT_FALSE(session.answers().delete_read_only);
  EXPECT_FALSE(CleanupRunning);
  EXPECT_FALSE(exists(archive));
  EXPECT_FALSE(exists(list));
  EXPECT_FALSE(exists(sub));
  EXPECT_FALSE(TempFile.open);
  EXPECT_STREQ(TempFile.name, "");
  EXPECT_STREQ(session.temp_archive_name, "");
  EXPECT_STREQ(session.temp_subdir.name, "");
  EXPECT_EQ(currentDir(), start_dir);
  // Nothing else in the temporary directory was touched.
  zoktest::writeFile(dir.at("keep"), "k");
  CleanupTemp();
  EXPECT_TRUE(exists(dir.at("keep")));
  RunState = 0;
}

TEST_F(Temp, AskTempDirEscIsABreak) {
  keys.push_back(kKeyEsc);
  std::string before = settings.TempDir;
  AskTempDir();
  EXPECT_EQ(RunState, StateBreak);
  EXPECT_EQ(std::string(settings.TempDir), before);
}

}  // namespace
}  // namespace zok
