// Files zok creates under names it makes itself (REPAIRED.ZOK, volumes, the
// program of -sfx and s, the file of cw, logs), through the real binary: a
// symbolic link planted at such a name, dangling or leading to a file
// outside, is replaced or left standing, but never written through. And a
// log that is a FIFO without a reader ends the run at once instead of
// keeping zok waiting in open().
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;

namespace {

constexpr const char* kVictimBytes = "the victim's own bytes\n";

// What a link planted at the name leads to.
enum class Planted { Dangling, ToVictim };

// What stands at the planted name after the run.
enum class After {
  Replaced,  // a regular file of zok's own
  LinkKept,  // the link, untouched
};

struct Outcome {
  int exit_code;
  After after;
};

struct DerivedNameCase {
  const char* what;
  const char* name;  // the name zok makes, relative to the working directory
  std::vector<std::string> args;
  Outcome dangling;
  Outcome to_victim;
  const char* config = nullptr;  // a setup file's text, when the case needs one
};

// The working directory w/ holds f.txt, big.bin (three volumes at -v70),
// arc.zok (no recovery record, with a main comment), rr.zok (damaged, with
// a recovery record) and cmt.txt; outside/ holds the victim.
class DerivedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("w/f.txt", "hello\n");
    dir.write("w/big.bin", generateData(7, 200000, 0.0));
    dir.write("w/cmt.txt", "a main comment\n");
    dir.write("outside/victim", kVictimBytes);
    ASSERT_EQ(runZokIn(dir, {"a", "-y", "-zcmt.txt", "arc.zok", "f.txt"}, 0, inW()).exit_code, 0);
    // rr.zok: one damaged sector that its recovery record mends.
    ASSERT_EQ(runZokIn(dir, {"a", "-y", "-rr", "rr.zok", "big.bin"}, 0, inW()).exit_code, 0);
    std::string bytes = dir.read("w/rr.zok");
    for (size_t i = 2000; i < 2004; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    dir.write("w/rr.zok", bytes);
  }

  RunOptions inW() const {
    RunOptions options;
    options.cwd = dir.at("w");
    options.env["XDG_CONFIG_HOME"] = dir.at("xdg");
    return options;
  }

  ScratchDir dir;
};

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST_F(DerivedNames, ALinkPlantedAtTheNameIsNeverWrittenThrough) {
  const std::vector<DerivedNameCase> cases = {
      // Repair by scanning writes a new archive under its fixed name.
      {"REPAIRED.ZOK of r", "REPAIRED.ZOK", {"r", "-y", "arc.zok"}, {0, After::Replaced}, {0, After::Replaced}},
      {"REPAIRED.ZOK of r by the recovery record", "REPAIRED.ZOK", {"r", "-y", "rr.zok"},
       {0, After::Replaced}, {0, After::Replaced}},
      // The first volume after the set's own name.
      {"volume set.c00", "set.c00", {"a", "-y", "-m0", "-v70", "set.zok", "big.bin"},
       {0, After::Replaced}, {0, After::Replaced}},
      // A later volume.
      {"volume set.c01", "set.c01", {"a", "-y", "-m0", "-v70", "set.zok", "big.bin"},
       {0, After::Replaced}, {0, After::Replaced}},
      // A new self-extracting archive takes the .exe name; a name that leads
      // to a file is an archive to update, which that file is not.
      {"arc.exe of -sfx", "new.exe", {"a", "-y", "-sfx", "new.zok", "f.txt"}, {0, After::Replaced}, {5, After::LinkKept}},
      // s makes the program only where nothing stands.
      {"arc.exe of s", "arc.exe", {"s", "-y", "arc.zok"}, {10, After::LinkKept}, {10, After::LinkKept}},
      {"the file of cw", "note.txt", {"cw", "-y", "arc.zok", "note.txt"}, {0, After::Replaced}, {0, After::Replaced}},
      // A log is appended to, never through a link: such a log cannot be
      // opened, and the run ends as for any log that cannot be opened.
      {"the log of -out", "out.log", {"l", "-outout.log", "arc.zok"}, {255, After::LinkKept}, {255, After::LinkKept}},
      {"the log of -err", "err.log", {"l", "-errerr.log", "arc.zok"}, {255, After::LinkKept}, {255, After::LinkKept}},
      {"LogFile of the setup", "cfg.log", {"l", "arc.zok"}, {255, After::LinkKept}, {255, After::LinkKept},
       "LogFile = cfg.log\n"},
  };
  for (const DerivedNameCase& c : cases) {
    for (const Planted planted : {Planted::Dangling, Planted::ToVictim}) {
      const bool dangling = planted == Planted::Dangling;
      SCOPED_TRACE(std::string(c.what) + (dangling ? ", dangling link" : ", link to a file outside"));
      dir.write("outside/victim", kVictimBytes);
      unlink(dir.at("outside/absent").c_str());
      const std::string name = dir.at(std::string("w/") + c.name);
      const std::string target = dir.at(dangling ? "outside/absent" : "outside/victim");
      ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
      if (c.config != nullptr) dir.write("xdg/zok/zok.cfg", c.config);
      const Outcome expected = dangling ? c.dangling : c.to_victim;
      const RunResult r = runZokIn(dir, c.args, expected.exit_code, inW());

      // Compared as a whole: a volume written through would fill the report.
      EXPECT_TRUE(dir.read("outside/victim") == kVictimBytes) << "the victim was written to";
      EXPECT_FALSE(dir.exists("outside/absent")) << "the dangling link's target was created";
      if (expected.after == After::Replaced) {
        EXPECT_TRUE(isRegularFile(name)) << "no file of zok's own at the name";
        EXPECT_GT(dir.read("w/" + std::string(c.name)).size(), 0u);
      } else {
        EXPECT_TRUE(isLink(name)) << "the link is gone";
      }
      if (expected.exit_code == 255) {
        EXPECT_NE(r.out.find("Error opening output file " + std::string(c.name)), std::string::npos) << r.out;
      }
      for (const char* made : {"set.zok", "set.c00", "set.c01", "set.c02", "new.zok", "new.exe", "REPAIRED.ZOK",
                               "arc.exe", "note.txt", "out.log", "err.log", "cfg.log"}) {
        unlink(dir.at(std::string("w/") + made).c_str());
      }
      unlink(dir.at("xdg/zok/zok.cfg").c_str());
    }
  }
}

// A FIFO nobody reads, named as a log: zok does not wait for a reader that
// may never come (a break could not end that wait); the log cannot be
// opened, which is named and ends the run with 255 before anything is done.
TEST_F(DerivedNames, ALogThatIsAFifoWithoutAReaderEndsTheRunAtOnce) {
  struct FifoCase {
    const char* what;
    std::vector<std::string> args;
    const char* config;
  };
  const std::vector<FifoCase> cases = {
      {"-out", {"a", "-y", "-outlog.fifo", "more.zok", "f.txt"}, nullptr},
      {"-err", {"a", "-y", "-errlog.fifo", "more.zok", "f.txt"}, nullptr},
      {"LogFile", {"a", "-y", "more.zok", "f.txt"}, "LogFile = log.fifo\n"},
  };
  ASSERT_EQ(mkfifo(dir.at("w/log.fifo").c_str(), 0600), 0);
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.config != nullptr) dir.write("xdg/zok/zok.cfg", c.config);
    RunOptions options = inW();
    options.timeout_ms = 10000;
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runZokIn(dir, c.args, 255, options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(r.out.find("Error opening output file log.fifo"), std::string::npos) << r.out;
    EXPECT_FALSE(dir.exists("w/more.zok"));
    unlink(dir.at("xdg/zok/zok.cfg").c_str());
  }
}

}  // namespace

// The question whether an existing file may be replaced waits for a key on
// the terminal; a break ends it at once, as a break, and nothing is
// replaced.
TEST_F(DerivedNames, ABreakDuringTheReplaceQuestionEndsTheRunAsABreak) {
  dir.write("w/REPAIRED.ZOK", "an older repair");
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    RunOptions options = inW();
    options.input = Input::Terminal;
    options.signal_after_ms = 500;
    options.signal_number = signal_number;
    options.timeout_ms = 20000;
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runZok({"r", "arc.zok"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.exit_code, 255) << r.out;
    EXPECT_NE(r.out.find("Found existing archive-file, overwrite"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("User break"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("w/REPAIRED.ZOK"), "an older repair");
  }
}

// The self-extracting program opens the next volume by a name it derives:
// a FIFO standing there is no volume, and opening it must not wait for a
// writer.
TEST_F(DerivedNames, AFifoAtTheNextVolumeOfASelfExtractingSetIsNoVolume) {
  runZokIn(dir, {"a", "-y", "-m0", "-v70", "-sfx", "set.zok", "big.bin"}, 0, inW());
  ASSERT_TRUE(isRegularFile(dir.at("w/set.c00")));
  ASSERT_EQ(unlink(dir.at("w/set.c00").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.at("w/set.c00").c_str(), 0600), 0);
  RunOptions options = inW();
  options.binary = dir.at("w/set.exe");
  options.timeout_ms = 10000;
  const RunResult r = runZokIn(dir, {"-y", "out/"}, 5, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.out.find("Could not open file: " + dir.at("w/set.c00")), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("w/out/big.bin"));
}
