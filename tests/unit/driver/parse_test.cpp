// The parse of whole command lines into the settings, in process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "driver/settings.h"
#include "operations/list_file.h"
#include "support/scratch_dir.h"
#include "system/files.h"
#include "system/memory.h"

namespace zok {
namespace {

class Parse : public ::testing::Test {
 protected:
  Parse() { CurrentDir(home_, sizeof(home_)); }

  void SetUp() override {
    // Tests that run several cases call SetUp again: release the lists first.
    TrackedFree(settings.FileMaskList.data);
    TrackedFree(settings.ExcludeList.data);
    settings = Settings{};
    RunState = 0;
    CommandLineError = 0;
    CurrentDir(StartDir, sizeof(StartDir));
    size_t capacity = 0;
    settings.ExcludeList.data = static_cast<char*>(AllocBuffer(capacity, 1));
    settings.ExcludeList.capacity = capacity;
  }
  void TearDown() override {
    TrackedFree(settings.FileMaskList.data);
    TrackedFree(settings.ExcludeList.data);
    ChangeDir(home_);
    settings = Settings{};
    RunState = 0;
    CommandLineError = 0;
  }

  // Parses `args` (without the program name) as the driver does.
  void parse(const std::vector<std::string>& args) {
    storage_ = args;
    storage_.insert(storage_.begin(), "zok");
    argv_.clear();
    for (std::string& s : storage_) argv_.push_back(s.data());
    BuildArgumentTable(static_cast<int>(argv_.size()), argv_.data());
    ParseCommandLine();
  }

  static std::vector<std::string> masks(const MaskList& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.used; i += std::strlen(list.data + i) + 1) out.emplace_back(list.data + i);
    return out;
  }

  std::string cwd() {
    char buffer[kPathBuffer];
    return CurrentDir(buffer, sizeof(buffer));
  }

 private:
  char home_[kPathBuffer] = {};
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

TEST_F(Parse, CommandArchiveAndDefaultMask) {
  parse({"-s-", "L", "-r", "arc", "-f"});
  EXPECT_EQ(CommandLineError, 0);
  EXPECT_EQ(settings.Command, CmdL);
  EXPECT_EQ(std::string(settings.ArchiveName), cwd() + "/arc.zok");
  EXPECT_EQ(settings.Archive.CreatSolid, 0);
  EXPECT_EQ(settings.Recurse, 1);
  EXPECT_EQ(settings.FullPathMatch, 1);
  EXPECT_EQ(masks(settings.FileMaskList), std::vector<std::string>{"*.*"});
  EXPECT_EQ(settings.FileMaskList.capacity, 4u);  // shrunk to its use
  EXPECT_EQ(Arguments.cursor, Arguments.count);
}

TEST_F(Parse, SwitchValues) {
  parse({"-cfg-", "-d512", "-m0", "-v65", "-rr", "-k", "-av", "-cm", "-c-", "-ep", "-o", "-zNOTE.TXT",
         "-pSecret", "-bw", "a", "/w/arc.ZIP"});
  ASSERT_EQ(CommandLineError, 0);
  const ArchiveOptions& a = settings.Archive;
  EXPECT_EQ(a.ComprDict, 19);
  EXPECT_EQ(a.ComprLevel, 0);
  EXPECT_EQ(a.VolumeSize, 65000);
  EXPECT_EQ(a.AddRecRec, 1);
  EXPECT_EQ(a.LockArcs, 1);
  EXPECT_EQ(a.AddAV, 1);
  EXPECT_EQ(a.AddMainCmt, 1);
  EXPECT_EQ(settings.ViewCmts, 0);
  EXPECT_EQ(settings.ExcludePaths, 1);
  EXPECT_EQ(settings.Overwrite, 1);
  EXPECT_STREQ(settings.DefCmtFile, "NOTE.TXT");
  EXPECT_EQ(settings.CommentFileGiven, 1);
  EXPECT_STREQ(a.Password, "Secret");
  EXPECT_EQ(settings.UsePassword, 1);
  EXPECT_STREQ(settings.ArchiveName, "/w/arc.ZIP");
}

// -cfg- returns the configured options to the built-in defaults, but keeps
// the temporary directory and what the command line set after it.
TEST_F(Parse, DefaultsSwitch) {
  std::strcpy(settings.TempDir, "/var/tmp");
  settings.ViewCmts = 0;
  parse({"-m5", "-s-", "-cfg-", "-k", "a", "arc"});
  ASSERT_EQ(CommandLineError, 0);
  EXPECT_EQ(settings.Archive.ComprLevel, 3);
  EXPECT_EQ(settings.Archive.CreatSolid, 1);
  EXPECT_EQ(settings.ViewCmts, 1);
  EXPECT_EQ(settings.Archive.LockArcs, 1);
  EXPECT_STREQ(settings.TempDir, "/var/tmp");
}

TEST_F(Parse, VolumeSizes) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"-v", -2}, {"-v-", -1}, {"-v65", 65000}, {"-v1457", 1457000}, {"-v2147483", 2147483000}};
  for (const auto& [sw, size] : cases) {
    SetUp();
    parse({"a", sw, "arc"});
    EXPECT_EQ(CommandLineError, 0) << sw;
    EXPECT_EQ(settings.Archive.VolumeSize, size) << sw;
    TearDown();
  }
  for (const char* refused : {"-v64", "-v0", "-v2147484"}) {
    SetUp();
    parse({"a", refused, "arc"});
    EXPECT_EQ(CommandLineError, 1) << refused;
    EXPECT_EQ(RunState, 0) << refused;
    EXPECT_EQ(settings.Archive.VolumeSize, -1) << refused;
    TearDown();
  }
}

TEST_F(Parse, SfxModules) {
  parse({"a", "-sfxjr", "arc"});
  EXPECT_EQ(settings.Archive.AddSFX, 1);
  EXPECT_EQ(settings.SFXType, 1);
  TearDown();
  SetUp();
  parse({"a", "-sfxjr", "-sfx-", "arc"});
  EXPECT_EQ(settings.Archive.AddSFX, 0);
  EXPECT_EQ(settings.SFXType, 0);  // the senior module in every case
}

TEST_F(Parse, ArchiveTimeSwitchesExcludeEachOther) {
  parse({"a", "-tl", "-tk", "arc"});
  EXPECT_EQ(settings.KeepArcTime, 1);
  EXPECT_EQ(settings.ArcTimeLast, 0);
  TearDown();
  SetUp();
  parse({"a", "-tk", "-tl", "arc"});
  EXPECT_EQ(settings.KeepArcTime, 0);
  EXPECT_EQ(settings.ArcTimeLast, 1);
  TearDown();
  SetUp();
  parse({"a", "-tk", "-tl-", "arc"});
  EXPECT_EQ(settings.KeepArcTime, 1);
  EXPECT_EQ(settings.ArcTimeLast, 0);
}

// -y answers every question and stops the pause, but leaves the console
// mode; -std leaves the console mode as well.
TEST_F(Parse, OutputModes) {
  struct Case {
    const char* sw;
    int console, stdOutput;
  };
  for (const Case& c : {Case{"-y", 1, 1}, Case{"-std", 0, 1}, Case{"-std-", 1, 0}, Case{"-y-", 1, 0}}) {
    SetUp();
    settings.ConsoleOutput = 1;  // as on a terminal
    settings.StdOutput = 0;
    parse({"l", c.sw, "arc"});
    EXPECT_EQ(settings.ConsoleOutput, c.console) << c.sw;
    EXPECT_EQ(settings.StdOutput, c.stdOutput) << c.sw;
    const int yes = std::strcmp(c.sw, "-y") == 0;
    if (c.sw[1] == 'y') {
      EXPECT_EQ(settings.Overwrite, yes);
      EXPECT_EQ(settings.OverwriteArchive, yes);
      EXPECT_EQ(settings.DeleteReadOnly, yes);
      EXPECT_EQ(settings.NextVolume, yes);
      EXPECT_EQ(settings.UsePassword, yes);
    }
    TearDown();
  }
}

TEST_F(Parse, BadFlagKeepsThePreviousValue) {
  settings.Archive.CreatSolid = 1;
  parse({"a", "-s+x", "arc"});
  EXPECT_EQ(CommandLineError, 1);
  EXPECT_EQ(settings.Archive.CreatSolid, 1);
  EXPECT_EQ(settings.Command, CmdA);
  EXPECT_STREQ(settings.ArchiveName, "");  // parsing stopped at the error
}

TEST_F(Parse, BadNumberStopsWithStateRefused) {
  parse({"a", "-m1x", "arc"});
  EXPECT_EQ(CommandLineError, 1);
  EXPECT_EQ(RunState, StateRefused);
  EXPECT_EQ(settings.Archive.ComprLevel, 3);
}

TEST_F(Parse, FileArgumentsSplitAndKeepTheirCase) {
  parse({"a", "arc", "a;b;c", "sub/", "Docs/*.Txt", "/abs/File", "-r"});
  ASSERT_EQ(CommandLineError, 0);
  EXPECT_EQ(masks(settings.FileMaskList),
            (std::vector<std::string>{"a", "b", "c", "sub", "Docs/*.Txt", "/abs/File"}));
  EXPECT_FALSE(settings.HasDestDir);
  EXPECT_EQ(settings.Recurse, 1);
}

TEST_F(Parse, DestinationDirectoryOfExtraction) {
  struct Case {
    std::vector<std::string> args;
    std::string dest;
    std::vector<std::string> masks;
  };
  const std::vector<Case> cases = {
      {{"x", "arc", "/"}, "/", {"*.*"}},
      {{"x", "arc", "out/"}, "out", {"*.*"}},
      {{"e", "arc", "/tmp/out/", "*.txt"}, "/tmp/out", {"*.txt"}},
      {{"x", "arc", "/dir/*.txt"}, "/dir/*.txt", {"*.*"}},
      {{"x", "arc", "a/", "b/"}, "b", {"*.*"}},
      {{"x", "arc", ""}, "", {"*.*"}},
  };
  for (const Case& c : cases) {
    SetUp();
    parse(c.args);
    EXPECT_EQ(CommandLineError, 0);
    EXPECT_TRUE(settings.HasDestDir);
    EXPECT_EQ(std::string(settings.DestDir), c.dest);
    EXPECT_EQ(masks(settings.FileMaskList), c.masks);
    TearDown();
  }
}

TEST_F(Parse, CommandsWithoutFileArgumentsLeaveThemOver) {
  parse({"t", "arc", "extra"});
  EXPECT_EQ(CommandLineError, 0);
  EXPECT_EQ(Arguments.cursor, 3);
  EXPECT_EQ(settings.FileMaskList.data, nullptr);
}

TEST_F(Parse, ListFilesAndExclusions) {
  zoktest::ScratchDir dir;
  dir.write("names.lst", "first.txt\r\nsecond;third\r\n\r\nlast-without-line-end");
  dir.write("more.lst", "more\n");
  dir.write("skip.lst", "*.bak\r\n");
  ASSERT_EQ(ChangeDir(dir.path().c_str()), 0);
  parse({"a", "-x@skip.lst", "arc", "@names.lst;more.lst", "plain", "-x*.tmp;*.old"});
  ASSERT_EQ(CommandLineError, 0);
  EXPECT_EQ(RunState, 0);
  EXPECT_EQ(masks(settings.FileMaskList),
            (std::vector<std::string>{"first.txt", "second", "third", "last-without-line-end", "more", "plain"}));
  EXPECT_EQ(masks(settings.ExcludeList), (std::vector<std::string>{"*.bak", "*.tmp", "*.old"}));
}

TEST_F(Parse, LongListLinesAreSplit) {
  zoktest::ScratchDir dir;
  const std::string longName(300, 'x');
  dir.write("long.lst", longName + "\r\n");
  ASSERT_EQ(ChangeDir(dir.path().c_str()), 0);
  parse({"a", "arc", "@long.lst"});
  ASSERT_EQ(CommandLineError, 0);
  EXPECT_EQ(masks(settings.FileMaskList), (std::vector<std::string>{std::string(kListLineBytes, 'x'), std::string(300 - kListLineBytes, 'x')}));
}

TEST_F(Parse, TempDirIsMadeAbsoluteAndTheDirectoryRestored) {
  zoktest::ScratchDir dir;
  dir.write("tmp/keep", "");
  ASSERT_EQ(ChangeDir(dir.path().c_str()), 0);
  CurrentDir(StartDir, sizeof(StartDir));
  parse({"a", "-ttmp", "arc"});
  EXPECT_EQ(CommandLineError, 0);
  EXPECT_EQ(std::string(settings.TempDir), cwd() + "/tmp");
  EXPECT_EQ(cwd(), std::string(StartDir));
}

TEST_F(Parse, OverlongNamesAreRefusedNotCut) {
  parse({"a", std::string(300, 'n'), "x"});
  EXPECT_EQ(CommandLineError, 1);
  EXPECT_EQ(RunState, StateOpenError);
  TearDown();
  SetUp();
  parse({"x", "arc", "/" + std::string(300, 'd')});
  EXPECT_EQ(CommandLineError, 1);
  TearDown();
  SetUp();
  parse({"a", "-z" + std::string(300, 'z'), "arc"});
  EXPECT_EQ(CommandLineError, 1);
}

}  // namespace
}  // namespace zok
