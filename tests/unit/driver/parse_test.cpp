// The parse of whole command lines into the settings, in process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/out_of_memory.h"
#include "driver/command_line.h"
#include "driver/driver.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "operations/list_file.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "system/files.h"
#include "system/memory.h"

namespace zok {
namespace {

// Checks how a command line, given as a list of strings, ends up in the shared settings. parse()
// turns the strings into an argument vector and hands it to buildArgumentTable and
// parseCommandLine together with the ProgramRun of the case; the tests then compare settings,
// commandLineError() and RunState. Because that state outlives a single parse, SetUp and TearDown
// rebuild it, and tests that go through several cases call the pair themselves between cases. The
// table of switches is checked by taking a snapshot of the fields before and after one parse and
// listing the differences.
class Parse : public ::testing::Test {
 protected:
  // Some tests move to a scratch directory. The directory is noted once per test object, before
  // any of them can change it, so that TearDown has a place to return to.
  Parse() { CurrentDir(home_, sizeof(home_)); }

  void SetUp() override {
    // Tests that run several cases call SetUp again: release the lists first.
    TrackedFree(settings.FileMaskList.data);
    TrackedFree(settings.ExcludeList.data);
    // The assignment overwrites both list pointers, so the buffers have to be released before it;
    // afterwards nothing would refer to them any more.
    settings = Settings{};
    run_ = std::make_unique<ProgramRun>();
    zoktest::resetRunResults();
    CurrentDir(run_->StartDir, sizeof(run_->StartDir));
    size_t capacity = 0;
    // ExcludeList gets a buffer before parsing starts, while FileMaskList is left without one.
    // CommandsWithoutFileArgumentsLeaveThemOver relies on that difference when it expects
    // FileMaskList.data to be null.
    settings.ExcludeList.data = static_cast<char*>(AllocBuffer(capacity, 1));
    settings.ExcludeList.capacity = capacity;
  }
  void TearDown() override {
    TrackedFree(settings.FileMaskList.data);
    TrackedFree(settings.ExcludeList.data);
    platform::ChangeDir(home_);
    closeCommandLineLogs(*run_);
    // Also drops the pointers freed above. A test that calls TearDown itself gets a second one
    // from gtest at its end, and that one must not release the same buffers again.
    settings = Settings{};
    zoktest::resetRunResults();
  }

  // Parses `args` (without the program name) as the driver does.
  void parse(const std::vector<std::string>& args) {
    storage_ = args;
    // The program name has to go in before the addresses are taken: inserting moves the strings,
    // and the text of a short string can lie inside the string object itself. Both vectors are
    // members, so the pointers stay valid after parse() returns, until the next call.
    storage_.insert(storage_.begin(), "zok");
    argv_.clear();
    for (std::string& s : storage_) argv_.push_back(s.data());
    buildArgumentTable(*run_, static_cast<int>(argv_.size()), argv_.data());
    parseCommandLine(*run_);
  }

  // A MaskList keeps its names end to end, each closed by a zero, and `used` counts the zeros too.
  // For "a" and "bc" it holds 5 bytes: the loop reads at 0, steps by 2, reads at 2, steps by 3 and
  // stops at 5.
  static std::vector<std::string> masks(const MaskList& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.used; i += std::strlen(list.data + i) + 1) out.emplace_back(list.data + i);
    return out;
  }

  std::string cwd() {
    char buffer[kPathBuffer];
    return CurrentDir(buffer, sizeof(buffer));
  }

  // The run the command line belongs to (fresh for every case).
  std::unique_ptr<ProgramRun> run_;

 private:
  char home_[kPathBuffer] = {};
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

// Switches stand before the command, between command and archive, and behind the archive, and all
// three places count.
TEST_F(Parse, CommandArchiveAndDefaultMask) {
  parse({"-s-", "L", "-r", "arc", "-f"});
  EXPECT_EQ(commandLineError(), 0);
  EXPECT_EQ(settings.Command, CmdL);
  // A name without an extension gets ".zok", and a relative one gets the current directory in
  // front. SwitchValues has the counterpart: "/w/arc.ZIP" is absolute, has an extension and stays
  // as typed.
  EXPECT_EQ(std::string(settings.ArchiveName), cwd() + "/arc.zok");
  EXPECT_EQ(settings.Archive.CreatSolid, 0);
  EXPECT_EQ(settings.Recurse, 1);
  EXPECT_EQ(settings.FullPathMatch, 1);
  EXPECT_EQ(masks(settings.FileMaskList), std::vector<std::string>{"*.*"});
  // The four bytes are the three characters of "*.*" and the closing zero.
  EXPECT_EQ(settings.FileMaskList.capacity, 4u);  // shrunk to its use
  EXPECT_EQ(run_->Arguments.cursor, run_->Arguments.count);
}

TEST_F(Parse, SwitchValues) {
  // The return to the defaults comes first on the line, so it cannot undo the switches behind it.
  parse({"-cfg-", "-d512", "-m0", "-v65", "-rr", "-k", "-av", "-cm", "-c-", "-ep", "-o", "-zNOTE.TXT",
         "-pSecret", "-bw", "a", "/w/arc.ZIP"});
  ASSERT_EQ(commandLineError(), 0);
  const ArchiveOptions& a = settings.Archive;
  // The size is given in KB and kept as a power of two in bytes: 512 KB is 2 to the 19th. In the
  // same way 32 gives 15 and 1024 gives 20.
  EXPECT_EQ(a.ComprDict, 19);
  EXPECT_EQ(a.ComprLevel, 0);
  EXPECT_EQ(a.VolumeSize, 65000);
  EXPECT_EQ(a.AddRecRec, 1);
  EXPECT_EQ(a.LockArcs, 1);
  EXPECT_EQ(a.AddAV, 1);
  // Both -cm and -z set this field, so the check holds if either of them works; EverySwitchForm
  // tests them apart.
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
  // Set away from its default of 1, so that the check below shows the switch really writing it.
  settings.ViewCmts = 0;
  parse({"-m5", "-s-", "-cfg-", "-k", "a", "arc"});
  ASSERT_EQ(commandLineError(), 0);
  // The 5 of -m5 and the 0 of -s- were written before -cfg- and are gone, while -k came after it
  // and stays.
  EXPECT_EQ(settings.Archive.ComprLevel, 3);
  EXPECT_EQ(settings.Archive.CreatSolid, 1);
  EXPECT_EQ(settings.ViewCmts, 1);
  EXPECT_EQ(settings.Archive.LockArcs, 1);
  EXPECT_STREQ(settings.TempDir, "/var/tmp");
}

TEST_F(Parse, VolumeSizes) {
  // The number is multiplied by 1000. 2147483 is the largest that fits, since 2147483000 is still
  // below the 32-bit limit of 2147483647 and 2147484000 is not; at the lower end 65 is accepted
  // and 64 is refused. The bare switch and the minus form have the negative values -2 and -1.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"-v", -2}, {"-v-", -1}, {"-v65", 65000}, {"-v1457", 1457000}, {"-v2147483", 2147483000}};
  for (const auto& [sw, size] : cases) {
    SetUp();
    parse({"a", sw, "arc"});
    EXPECT_EQ(commandLineError(), 0) << sw;
    EXPECT_EQ(settings.Archive.VolumeSize, size) << sw;
    TearDown();
  }
  for (const char* refused : {"-v64", "-v0", "-v2147484"}) {
    SetUp();
    parse({"a", refused, "arc"});
    EXPECT_EQ(commandLineError(), 1) << refused;
    // A well-formed number outside the range only raises the command line error. A text that is no
    // number also sets StateRefused, as BadNumberStopsWithStateRefused shows.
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
  // The minus form clears both fields, including the module type that the switch before it had set
  // to 1.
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
  // The minus form clears only its own field. Had it also behaved like -tl, it would have taken
  // back the KeepArcTime that -tk had just set.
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
  // The first two cases start from values that -std must change and -y must half change:
  // ConsoleOutput 1 and StdOutput 0. The minus forms end with exactly these starting values, so
  // here they only show that nothing else happens; EverySwitchForm sees their writes.
  for (const Case& c : {Case{"-y", 1, 1}, Case{"-std", 0, 1}, Case{"-std-", 1, 0}, Case{"-y-", 1, 0}}) {
    SetUp();
    settings.ConsoleOutput = 1;  // as on a terminal
    settings.StdOutput = 0;
    parse({"l", c.sw, "arc"});
    EXPECT_EQ(settings.ConsoleOutput, c.console) << c.sw;
    EXPECT_EQ(settings.StdOutput, c.stdOutput) << c.sw;
    // Tells -y from -y-, as both pass the test of the second character below: the plain form
    // expects 1 in the five answers, the minus form 0.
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
  EXPECT_EQ(commandLineError(), 1);
  EXPECT_EQ(settings.Archive.CreatSolid, 1);
  // The command stands before the bad switch and was already taken; the archive name behind it was
  // never reached.
  EXPECT_EQ(settings.Command, CmdA);
  EXPECT_STREQ(settings.ArchiveName, "");  // parsing stopped at the error
}

TEST_F(Parse, BadNumberStopsWithStateRefused) {
  parse({"a", "-m1x", "arc"});
  EXPECT_EQ(commandLineError(), 1);
  EXPECT_EQ(RunState, StateRefused);
  // The leading 1 of "1x" is not taken as a partial result: the level remains at its starting
  // value of 3.
  EXPECT_EQ(settings.Archive.ComprLevel, 3);
}

TEST_F(Parse, FileArgumentsSplitAndKeepTheirCase) {
  // A semicolon separates masks inside one argument, and a closing slash is dropped, so "sub/"
  // becomes "sub". The -r at the end is still read as a switch, not as a file.
  parse({"a", "arc", "a;b;c", "sub/", "Docs/*.Txt", "/abs/File", "-r"});
  ASSERT_EQ(commandLineError(), 0);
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
    EXPECT_EQ(commandLineError(), 0);
    EXPECT_TRUE(settings.HasDestDir);
    EXPECT_EQ(std::string(settings.DestDir), c.dest);
    EXPECT_EQ(masks(settings.FileMaskList), c.masks);
    TearDown();
  }
}

TEST_F(Parse, CommandsWithoutFileArgumentsLeaveThemOver) {
  parse({"t", "arc", "extra"});
  EXPECT_EQ(commandLineError(), 0);
  // The table begins with the program name, so "t" is 1, "arc" is 2 and the cursor rests on
  // "extra" at 3. The mask list is not even allocated.
  EXPECT_EQ(run_->Arguments.cursor, 3);
  EXPECT_EQ(settings.FileMaskList.data, nullptr);
}

TEST_F(Parse, ListFilesAndExclusions) {
  zoktest::ScratchDir dir;
  // Covers each way a line can end: CR LF, an empty line that adds no name, and a last line
  // without any end. A semicolon inside a line separates names, just as it does on the command
  // line.
  dir.write("names.lst", "first.txt\r\nsecond;third\r\n\r\nlast-without-line-end");
  dir.write("more.lst", "more\n");
  dir.write("skip.lst", "*.bak\r\n");
  ASSERT_EQ(platform::ChangeDir(dir.path().c_str()), 0);
  // One @ covers both files of the semicolon list, so "more" comes from more.lst. The exclusions
  // stand at both ends of the line and are gathered in the order given.
  parse({"a", "-x@skip.lst", "arc", "@names.lst;more.lst", "plain", "-x*.tmp;*.old"});
  ASSERT_EQ(commandLineError(), 0);
  EXPECT_EQ(RunState, 0);
  EXPECT_EQ(masks(settings.FileMaskList),
            (std::vector<std::string>{"first.txt", "second", "third", "last-without-line-end", "more", "plain"}));
  EXPECT_EQ(masks(settings.ExcludeList), (std::vector<std::string>{"*.bak", "*.tmp", "*.old"}));
}

TEST_F(Parse, LongListLinesAreOneNameEach) {
  zoktest::ScratchDir dir;
  // The two lengths show that a line is not cut into pieces at some buffer size: 300 and 5000
  // characters each have to come back as one name.
  const std::string longName(300, 'x');
  const std::string longerName(5000, 'y');
  dir.write("long.lst", longName + "\r\n" + longerName + "\nz\n");
  ASSERT_EQ(platform::ChangeDir(dir.path().c_str()), 0);
  parse({"a", "arc", "@long.lst"});
  ASSERT_EQ(commandLineError(), 0);
  EXPECT_EQ(masks(settings.FileMaskList), (std::vector<std::string>{longName, longerName, "z"}));
}

TEST_F(Parse, TempDirIsMadeAbsoluteAndTheDirectoryRestored) {
  zoktest::ScratchDir dir;
  // Puts a file into tmp so that the directory exists; -t with a missing directory is refused, as
  // EverySwitchForm shows with "-tmissing".
  dir.write("tmp/keep", "");
  ASSERT_EQ(platform::ChangeDir(dir.path().c_str()), 0);
  // SetUp noted the start directory before the change above, so it has to be noted again. The last
  // check compares with it.
  CurrentDir(run_->StartDir, sizeof(run_->StartDir));
  parse({"a", "-ttmp", "arc"});
  EXPECT_EQ(commandLineError(), 0);
  EXPECT_EQ(std::string(settings.TempDir), cwd() + "/tmp");
  EXPECT_EQ(cwd(), std::string(run_->StartDir));
}

// Every field a switch may write, as "Name=value" in a fixed order, so that
// two snapshots can be compared field by field.
std::vector<std::pair<std::string, std::string>> switchFields(const KeptOptions& k) {
  const Settings& s = settings;
  const ArchiveOptions& a = s.Archive;
  std::string excluded;
  // The names are joined with "|", so that two exclusions can be told from one in the expected
  // text.
  for (size_t i = 0; i < s.ExcludeList.used; i += std::strlen(s.ExcludeList.data + i) + 1) {
    excluded += (excluded.empty() ? "" : "|") + std::string(s.ExcludeList.data + i);
  }
  const auto n = [](int32_t v) { return std::to_string(v); };
  // Both logs are reduced to "open" or "none", because the value of a stream pointer differs from
  // run to run and could not stand in a table.
  return {
      {"AddAV", n(a.AddAV)},           {"AddMainCmt", n(a.AddMainCmt)},
      {"AddRecRec", n(a.AddRecRec)},   {"AddSFX", n(a.AddSFX)},
      {"ComprDict", n(a.ComprDict)},   {"ComprLevel", n(a.ComprLevel)},
      {"CreatSolid", n(a.CreatSolid)}, {"LockArcs", n(a.LockArcs)},
      {"Password", a.Password},        {"Reserved", n(k.Reserved)},
      {"VolumeSize", n(a.VolumeSize)},
      {"ArangeArcs", n(k.ArangeArcs)}, {"ArcInfo", n(k.ArcInfo)},
      {"ArcTimeLast", n(s.ArcTimeLast)}, {"ColMode", n(k.ColMode)},
      {"CommentFileGiven", n(s.CommentFileGiven)}, {"ConsoleOutput", n(s.ConsoleOutput)},
      {"DefCmtFile", s.DefCmtFile},    {"DeleteReadOnly", n(s.DeleteReadOnly)},
      {"DetectArcs", n(k.DetectArcs)}, {"EgaMode", n(k.EgaMode)},
      {"ErrorLog", s.ErrorLog ? "open" : "none"}, {"ExcludeList", excluded},
      {"ExcludePaths", n(s.ExcludePaths)}, {"ExternalEnterCount", n(k.ExternalEnterCount)},
      {"ExternalF3Count", n(k.ExternalF3Count)}, {"FullPathMatch", n(s.FullPathMatch)},
      {"HiLiteArcs", n(k.HiLiteArcs)}, {"KeepArcTime", n(s.KeepArcTime)},
      {"ListWidth", n(k.ListWidth)},   {"LogFile", s.LogFile},
      {"NextVolume", n(s.NextVolume)}, {"OutputLog", s.OutputLog ? "open" : "none"},
      {"Overwrite", n(s.Overwrite)},   {"OverwriteArchive", n(s.OverwriteArchive)},
      {"Recurse", n(s.Recurse)},       {"SFXType", n(s.SFXType)},
      {"SortCrit", n(k.SortCrit)},     {"StdOutput", n(s.StdOutput)},
      {"StoreArcs", n(s.StoreArcs)},   {"TempDir", s.TempDir},
      {"TestAfter", n(s.TestAfter)},   {"UseCurPswd", n(s.UseCurPswd)},
      {"UsePassword", n(s.UsePassword)}, {"ViewCmts", n(s.ViewCmts)},
  };
}

// Every field gets a value that no switch writes, so that each write shows.
void fillWithMarkers(KeptOptions& k) {
  Settings& s = settings;
  ArchiveOptions& a = s.Archive;
  for (int32_t* field : {&a.AddAV, &a.AddMainCmt, &a.AddRecRec, &a.AddSFX, &a.ComprDict, &a.ComprLevel,
                         &a.CreatSolid, &a.LockArcs, &k.Reserved, &a.VolumeSize, &k.ArangeArcs, &k.ArcInfo,
                         &s.ArcTimeLast, &k.ColMode, &s.CommentFileGiven, &s.ConsoleOutput,
                         &s.DeleteReadOnly, &k.DetectArcs, &k.EgaMode, &s.ExcludePaths,
                         &k.ExternalEnterCount, &k.ExternalF3Count, &s.FullPathMatch,
                         &k.HiLiteArcs, &s.KeepArcTime, &k.ListWidth, &s.NextVolume, &s.Overwrite,
                         &s.OverwriteArchive, &s.Recurse, &s.SFXType, &k.SortCrit, &s.StdOutput,
                         &s.StoreArcs, &s.TestAfter, &s.UseCurPswd, &s.UsePassword, &s.ViewCmts}) {
    *field = 7;
  }
  // The texts are not empty, so a switch that writes an empty text shows up: "-P" is expected as
  // "Password=" with nothing behind it.
  std::strcpy(a.Password, "old");
  std::strcpy(s.DefCmtFile, "old.cmt");
  std::strcpy(s.LogFile, "old.log");
  std::strcpy(s.TempDir, "/old");
}

// The fields whose value differs between two snapshots, as "Name=new"
// joined by blanks.
std::string changedFields(const std::vector<std::pair<std::string, std::string>>& before,
                          const std::vector<std::pair<std::string, std::string>>& after) {
  std::string out;
  // Fields are paired by position, which works because both snapshots come from switchFields and
  // so have the same order.
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i].second != before[i].second) {
      out += (out.empty() ? "" : " ") + after[i].first + "=" + after[i].second;
    }
  }
  return out;
}

// Every switch in each of its forms: exactly which fields it writes, and
// whether it is refused (commandLineError()) and with which run state. A
// refused switch writes nothing.
TEST_F(Parse, EverySwitchForm) {
  zoktest::ScratchDir dir;
  // The closing slash of "old/" is there on purpose: a name read from a list file keeps it, while
  // "-xsub/" loses it.
  dir.write("skip.lst", "*.bak\r\nold/\r\n");
  dir.write("sub/keep", "");
  const std::string log = dir.at("zok.log");
  // As many characters as the buffer has bytes, which leaves no room for the closing zero: the
  // shortest name that must be refused.
  const std::string tooLong(kPathBuffer, 'n');
  const std::string longest(kPasswordBuffer - 1, 's');  // the longest password that fits
  // What the return to the built-in defaults writes over the markers.
  const std::string defaults =
      "AddAV=0 AddMainCmt=0 AddRecRec=0 AddSFX=0 ComprDict=20 ComprLevel=3 CreatSolid=1 LockArcs=0 "
      "Reserved=0 VolumeSize=-1 ArangeArcs=1 ArcInfo=1 ColMode=1 DefCmtFile= DetectArcs=1 EgaMode=0 "
      "ExternalEnterCount=1 ExternalF3Count=2 HiLiteArcs=1 ListWidth=12 LogFile= SFXType=0 SortCrit=0 "
      "StoreArcs=0 TestAfter=0 UseCurPswd=0 ViewCmts=1";
  struct Case {
    std::string sw;
    std::string changes;  // "" when nothing changes
    int error;            // commandLineError()
    int state;            // RunState
  };
  const std::vector<Case> cases = {
      // Plain flags: "" and "+" set, "-" clears, anything else is refused.
      {"-av", "AddAV=1", 0, 0},           {"-AV+", "AddAV=1", 0, 0},
      {"-av-", "AddAV=0", 0, 0},          {"-avx", "", 1, 0},
      {"-rr", "AddRecRec=1", 0, 0},       {"-rr-", "AddRecRec=0", 0, 0},
      {"-rr+-", "", 1, 0},
      {"-r", "Recurse=1", 0, 0},          {"-R-", "Recurse=0", 0, 0},
      {"-r1", "", 1, 0},
      {"-ep", "ExcludePaths=1", 0, 0},    {"-ep-", "ExcludePaths=0", 0, 0},
      {"-ep--", "", 1, 0},
      {"-cm", "AddMainCmt=1", 0, 0},      {"-cm-", "AddMainCmt=0", 0, 0},
      {"-cmx", "", 1, 0},
      {"-c", "ViewCmts=1", 0, 0},         {"-c-", "ViewCmts=0", 0, 0},
      {"-c+", "ViewCmts=1", 0, 0},        {"-cx", "", 1, 0},
      {"-k", "LockArcs=1", 0, 0},         {"-k-", "LockArcs=0", 0, 0},
      {"-kk", "", 1, 0},
      {"-o", "Overwrite=1", 0, 0},        {"-o-", "Overwrite=0", 0, 0},
      {"-o1", "", 1, 0},
      {"-s", "CreatSolid=1", 0, 0},       {"-s-", "CreatSolid=0", 0, 0},
      {"-S+", "CreatSolid=1", 0, 0},      {"-s+x", "", 1, 0},
      {"-f", "FullPathMatch=1", 0, 0},    {"-f-", "FullPathMatch=0", 0, 0},
      {"-fx", "", 1, 0},
      // Flags that write more than their own field.
      {"-sfx", "AddSFX=1 SFXType=0", 0, 0},  {"-sfx-", "AddSFX=0 SFXType=0", 0, 0},
      {"-sfx+", "AddSFX=1 SFXType=0", 0, 0}, {"-sfxjr", "AddSFX=1 SFXType=1", 0, 0},
      {"-SFXJR", "AddSFX=1 SFXType=1", 0, 0}, {"-sfxjr+", "", 1, 0},
      {"-tk", "ArcTimeLast=0 KeepArcTime=1", 0, 0}, {"-tk-", "KeepArcTime=0", 0, 0},
      {"-tkx", "", 1, 0},
      {"-tl", "ArcTimeLast=1 KeepArcTime=0", 0, 0}, {"-tl-", "ArcTimeLast=0", 0, 0},
      {"-tlx", "", 1, 0},
      {"-std", "ConsoleOutput=0 StdOutput=1", 0, 0}, {"-std-", "ConsoleOutput=1 StdOutput=0", 0, 0},
      {"-stdx", "", 1, 0},
      {"-y",
       "DeleteReadOnly=1 NextVolume=1 Overwrite=1 OverwriteArchive=1 StdOutput=1 UsePassword=1", 0, 0},
      {"-y-",
       "DeleteReadOnly=0 NextVolume=0 Overwrite=0 OverwriteArchive=0 StdOutput=0 UsePassword=0", 0, 0},
      {"-yes", "", 1, 0},
      // Numbers.
      {"-d32", "ComprDict=15", 0, 0},     {"-d64", "ComprDict=16", 0, 0},
      {"-d128", "ComprDict=17", 0, 0},    {"-d256", "ComprDict=18", 0, 0},
      {"-D512", "ComprDict=19", 0, 0},    {"-d1024", "ComprDict=20", 0, 0},
      {"-d999", "", 1, 0},                {"-d16", "", 1, 0},
      {"-d2048", "", 1, 0},               {"-d", "", 1, 0},
      {"-dx", "", 1, StateRefused},       {"-d1234567890", "", 1, StateRefused},
      {"-m0", "ComprLevel=0", 0, 0},      {"-m1", "ComprLevel=1", 0, 0},
      {"-m5", "ComprLevel=5", 0, 0},      {"-m", "ComprLevel=0", 0, 0},
      {"-m6", "", 1, 0},                  {"-m-1", "", 1, StateRefused},
      {"-v", "VolumeSize=-2", 0, 0},      {"-v-", "VolumeSize=-1", 0, 0},
      {"-v65", "VolumeSize=65000", 0, 0}, {"-v2147483", "VolumeSize=2147483000", 0, 0},
      {"-v64", "", 1, 0},                 {"-v2147484", "", 1, 0},
      {"-v+", "", 1, StateRefused},       {"-v--", "", 1, StateRefused},
      // Names and texts.
      {"-zNOTE.TXT", "AddMainCmt=1 CommentFileGiven=1 DefCmtFile=NOTE.TXT", 0, 0},
      {"-z", "AddMainCmt=1 CommentFileGiven=1 DefCmtFile=", 0, 0},
      {"-z" + tooLong, "", 1, 0},
      {"-pSecret", "Password=Secret UsePassword=1", 0, 0},
      {"-P", "Password= UsePassword=1", 0, 0},
      {"-p" + longest, "Password=" + longest + " UsePassword=1", 0, 0},
      {"-p" + longest + "s", "", 1, 0},
      {"-x*.tmp", "ExcludeList=*.tmp", 0, 0},
      {"-x*.tmp;;*.OLD", "ExcludeList=*.tmp|*.OLD", 0, 0},
      {"-xsub/", "ExcludeList=sub", 0, 0},
      {"-x@skip.lst", "ExcludeList=*.bak|old/", 0, 0},
      {"-x@missing.lst", "", 1, 0},
      {"-tsub", "TempDir=" + dir.at("sub"), 0, 0},
      {"-t" + dir.path(), "TempDir=" + dir.path(), 0, 0},
      {"-tmissing", "", 1, 0},
      {"-out" + log, "OutputLog=open", 0, 0},
      {"-out" + dir.at("none/zok.log"), "", 1, 0},
      {"-err" + log, "ErrorLog=open", 0, 0},
      {"-err" + dir.at("none/zok.log"), "", 1, 0},
      // Switches without a value of their own.
      {"-cfg-", defaults, 0, 0},
      {"-CFG-", defaults, 0, 0},
      {"-cfg", "", 1, 0},  // C with the value "fg"
      {"-sf", "", 1, 0},   // S with the value "f"
      {"-bw", "", 0, 0},   {"-bw-", "", 0, 0},  {"-BWanything", "", 0, 0},
      // Unknown switches.
      {"-", "", 1, 0},     {"-qq", "", 1, 0},   {"-e", "", 1, 0},  {"-?", "", 1, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(platform::ChangeDir(dir.path().c_str()), 0);
    CurrentDir(run_->StartDir, sizeof(run_->StartDir));
    // Has to follow SetUp, which resets the settings, and to come before the snapshot, or the
    // markers themselves would be reported as changes.
    fillWithMarkers(run_->keptOptions);
    const auto before = switchFields(run_->keptOptions);
    // The switch stands between command and archive, so ArchiveName tells whether parsing went on
    // behind it.
    parse({"a", c.sw, "arc"});
    EXPECT_EQ(changedFields(before, switchFields(run_->keptOptions)), c.changes) << c.sw;
    EXPECT_EQ(commandLineError(), c.error) << c.sw;
    EXPECT_EQ(RunState, c.state) << c.sw;
    // Parsing goes on behind an accepted switch and stops at a refused one.
    EXPECT_STREQ(settings.ArchiveName, c.error ? "" : (dir.at("arc.zok")).c_str()) << c.sw;
    closeCommandLineLogs(*run_);
    // TearDown calls closeCommandLineLogs again; by then settings must no longer hold the streams
    // that were closed above.
    settings.OutputLog = settings.ErrorLog = nullptr;
    TearDown();
  }
}

TEST_F(Parse, OverlongNamesAreRefusedNotCut) {
  parse({"a", std::string(kPathBuffer + 40, 'n'), "x"});
  EXPECT_EQ(commandLineError(), 1);
  // Only the overlong archive name is checked for a run state as well; for the destination and the
  // comment file the test looks at the command line error alone.
  EXPECT_EQ(RunState, StateOpenError);
  TearDown();
  SetUp();
  parse({"x", "arc", "/" + std::string(kPathBuffer + 40, 'd')});
  EXPECT_EQ(commandLineError(), 1);
  TearDown();
  SetUp();
  parse({"a", "-z" + std::string(kPathBuffer + 40, 'z'), "arc"});
  EXPECT_EQ(commandLineError(), 1);
}

}  // namespace
}  // namespace zok
