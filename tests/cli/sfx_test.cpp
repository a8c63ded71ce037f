// Self-extracting archives: made by a -sfx/-sfxjr and by s, run as programs.
// The modules extract a tree identical to the source, test, list, ask for a
// password and before overwriting, and stay inside their destination with
// hostile names, planted links and damaged archives. The hostile cases run
// both the real static module and the host build of its code (which the
// sanitizer build checks).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <string>
#include <vector>

#include "archive/format.h"
#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::Input;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZok;
using zoktest::runZokIn;
using zoktest::ScratchDir;
using zoktest::StoredEntry;
using zoktest::treeOf;

RunResult run(const ScratchDir& dir, const std::string& binary, const std::vector<std::string>& args,
              const std::string& input = "") {
  RunOptions o;
  o.binary = binary;
  if (!input.empty()) {
    o.input = Input::Pipe;
    o.stdin_text = input;
  }
  return runZokIn(dir, args, o);
}

RunResult zok(const ScratchDir& dir, const std::vector<std::string>& args) { return run(dir, "", args); }

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

uint16_t mainFlagsBehind(const std::string& bytes, size_t module_size) {
  return static_cast<uint16_t>(uint8_t(bytes[module_size + 5]) | uint8_t(bytes[module_size + 6]) << 8);
}

std::string moduleBytes(const char* kind) {
  return zoktest::readFile(std::string(ZOK_SFX_MODULE_DIR) + "/zok_sfx_" + kind);
}

// A tree with what a round trip must keep: names with spaces and non-ASCII
// characters, an empty file, an empty directory, a read-only file, a
// script, and data that compresses; every time an even second.
void makeTree(const ScratchDir& dir) {
  dir.write("src/plain.txt", "plain text\n");
  dir.write("src/with space/in a dir.txt", "spaces");
  dir.write("src/ünïcødé/naïve.txt", "non-ASCII");
  dir.write("src/empty.txt", "");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i % 97) + "\n";
  dir.write("src/big.txt", big);
  dir.write("src/run.sh", "#!/bin/sh\necho hi\n");
  ASSERT_EQ(mkdir(dir.at("src/empty dir").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.at("src/plain.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.at("src/run.sh").c_str(), 0755), 0);
  long stamp = 1200000000;
  for (const std::string& name : treeOf(dir.at("src"))) {
    struct utimbuf t {stamp, stamp};
    ASSERT_EQ(utime(dir.at("src/" + name).c_str(), &t), 0) << name;
    stamp += 86402;
  }
}

// The extracted tree equals the source: names, contents, times and modes
// (directory times only where asked: zok x leaves them at extraction time).
void expectSameTree(const ScratchDir& dir, const std::string& copy, bool directory_times = true) {
  const std::vector<std::string> names = treeOf(dir.at("src"));
  ASSERT_EQ(treeOf(dir.at(copy)), names);
  for (const std::string& name : names) {
    const struct stat a = statOf(dir.at("src/" + name));
    const struct stat b = statOf(dir.at(copy + "/" + name));
    if (directory_times || !S_ISDIR(a.st_mode)) {
      EXPECT_EQ(a.st_mtime, b.st_mtime) << name;
    }
    EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << name;
    if (S_ISREG(a.st_mode)) {
      EXPECT_EQ(dir.read("src/" + name), dir.read(copy + "/" + name)) << name;
    }
  }
}

struct Kind {
  const char* what;
  const char* switch_text;
  const char* module;
  bool junior;
};

class SfxRoundTrip : public ::testing::TestWithParam<Kind> {};

TEST_P(SfxRoundTrip, TheProgramExtractsTheTreeItWasMadeFrom) {
  const Kind& k = GetParam();
  ScratchDir dir;
  makeTree(dir);
  ASSERT_EQ(zok(dir, {"a", "-r", "-y", k.switch_text, "arc.zok", "src"}).exit_code, 0);
  ASSERT_FALSE(dir.exists("arc.zok"));
  const std::string program = dir.read("arc.exe");
  const std::string module = moduleBytes(k.module);
  ASSERT_GT(module.size(), 1000u);
  EXPECT_LT(module.size(), 61440u);
  EXPECT_TRUE(program.compare(0, module.size(), module) == 0);
  EXPECT_EQ(program.substr(0, 4), "\x7f" "ELF");
  EXPECT_EQ(mainFlagsBehind(program, module.size()) & (zok::SFX | zok::JUNIOR_SFX),
            zok::SFX | (k.junior ? zok::JUNIOR_SFX : 0));
  EXPECT_EQ(statOf(dir.at("arc.exe")).st_mode & 0111, 0111u);

  const RunResult x = run(dir, dir.at("arc.exe"), {"out/"});
  EXPECT_EQ(x.exit_code, 0) << x.out;
  expectSameTree(dir, "out/src");
  const RunResult t = run(dir, dir.at("arc.exe"), {"-t"});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  EXPECT_NE(t.out.find("src/ünïcødé/naïve.txt"), std::string::npos) << t.out;
  const RunResult l = run(dir, dir.at("arc.exe"), {"-l"});
  EXPECT_EQ(l.exit_code, 0);
  EXPECT_NE(l.out.find("src/with space/in a dir.txt"), std::string::npos) << l.out;
  // In the current directory when none is named.
  ASSERT_EQ(mkdir(dir.at("here").c_str(), 0755), 0);
  RunOptions o;
  o.cwd = dir.at("here");
  o.binary = dir.at("arc.exe");
  EXPECT_EQ(runZok({}, o).exit_code, 0);
  expectSameTree(dir, "here/src");
  // zok reads the same file.
  EXPECT_EQ(zok(dir, {"t", "arc.exe"}).exit_code, 0);
  EXPECT_EQ(zok(dir, {"x", "-y", "arc.exe", dir.at("byzok") + "/"}).exit_code, 0);
  expectSameTree(dir, "byzok/src");
}

// Names and patterns after the destination select what is extracted, with
// the masks of zok; with -t and -l every argument is one.
TEST_P(SfxRoundTrip, NamesAndPatternsSelectTheEntries) {
  const Kind& k = GetParam();
  ScratchDir dir;
  makeTree(dir);
  ASSERT_EQ(zok(dir, {"a", "-r", "-y", k.switch_text, "arc.zok", "src"}).exit_code, 0);
  const RunResult x = run(dir, dir.at("arc.exe"), {"out/", "*.txt", "run.s?"});
  EXPECT_EQ(x.exit_code, 0) << x.out;
  EXPECT_EQ(treeOf(dir.at("out")),
            (std::vector<std::string>{"src/", "src/big.txt", "src/empty.txt", "src/plain.txt", "src/run.sh",
                                      "src/with space/", "src/with space/in a dir.txt", "src/ünïcødé/",
                                      "src/ünïcødé/naïve.txt"}));
  const RunResult l = run(dir, dir.at("arc.exe"), {"-l", "[a-q]*.txt", "src/with space"});
  EXPECT_EQ(l.exit_code, 0) << l.out;
  for (const char* name : {"src/big.txt", "src/empty.txt", "src/plain.txt", "src/ünïcødé/naïve.txt",
                           "src/with space/in a dir.txt"}) {
    EXPECT_NE(l.out.find(name), std::string::npos) << name << "\n" << l.out;
  }
  EXPECT_EQ(l.out.find("run.sh"), std::string::npos) << l.out;
  const RunResult t = run(dir, dir.at("arc.exe"), {"-t", "RUN.SH"});
  EXPECT_EQ(t.exit_code, 10) << t.out;
  EXPECT_NE(t.out.find("Nothing to extract: no entry matches the names given"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("run.sh"), std::string::npos) << t.out;
}

INSTANTIATE_TEST_SUITE_P(Modules, SfxRoundTrip,
                         ::testing::Values(Kind{"junior", "-sfxjr", "junior", true},
                                           Kind{"senior", "-sfx", "senior", false}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.what); });

TEST(SfxPassword, TheSeniorModuleAsksAndAWrongPasswordIsACrcError) {
  ScratchDir dir;
  dir.write("secret.txt", std::string(3000, 's') + "end");
  // A password takes the senior module even when the junior one is asked for.
  ASSERT_EQ(zok(dir, {"a", "-y", "-sfxjr", "-pOpenUp", "arc.zok", "secret.txt"}).exit_code, 0);
  const std::string program = dir.read("arc.exe");
  const std::string senior = moduleBytes("senior");
  EXPECT_TRUE(program.compare(0, senior.size(), senior) == 0);
  EXPECT_EQ(mainFlagsBehind(program, senior.size()) & zok::JUNIOR_SFX, 0);

  const RunResult right = run(dir, dir.at("arc.exe"), {"out"}, "OpenUp\n");
  EXPECT_EQ(right.exit_code, 0) << right.out;
  EXPECT_EQ(dir.read("out/secret.txt"), dir.read("secret.txt"));
  EXPECT_EQ(right.out.find("OpenUp"), std::string::npos);
  const RunResult wrong = run(dir, dir.at("arc.exe"), {"-t"}, "Guess\n");
  EXPECT_EQ(wrong.exit_code, 9) << wrong.out;
  EXPECT_NE(wrong.out.find("CRC-check error on secret.txt"), std::string::npos) << wrong.out;
  EXPECT_EQ(run(dir, dir.at("arc.exe"), {"-t", "-pOpenUp"}).exit_code, 0);
}

// Ctrl+C while the password is typed without echo on a terminal ends the
// module as a break (255), with the terminal's echo given back, not by the
// signal's default death with echo left off.
TEST(SfxPassword, ABreakAtThePasswordQuestionEndsAsABreak) {
  ScratchDir dir;
  dir.write("secret.txt", "hidden");
  ASSERT_EQ(zok(dir, {"a", "-y", "-sfx", "-pOpenUp", "arc.zok", "secret.txt"}).exit_code, 0);
  RunOptions o;
  o.cwd = dir.path();
  o.binary = dir.at("arc.exe");
  o.input = Input::Terminal;
  o.stdin_text = "Open\x03";
  o.key_delay_ms = 500;
  const RunResult r = runZok({"out"}, o);
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_EQ(r.out.find("Open"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("out/secret.txt"));
}

TEST(SfxOverwrite, TheQuestionIsAnsweredThroughAPipe) {
  ScratchDir dir;
  dir.write("a.txt", "from the archive");
  ASSERT_EQ(zok(dir, {"a", "-y", "-sfxjr", "arc.zok", "a.txt"}).exit_code, 0);
  struct Case {
    const char* answer;
    std::vector<std::string> args;
    int code;
    const char* left;
  };
  const Case cases[] = {
      {"n\n", {"out"}, 0, "kept"},
      {"c\n", {"out"}, 255, "kept"},
      {"", {"out"}, 255, "kept"},  // no answer at all
      {"y\n", {"out"}, 0, "from the archive"},
      {"a\n", {"out"}, 0, "from the archive"},
      {"", {"-y", "out"}, 0, "from the archive"},
  };
  for (const Case& c : cases) {
    dir.write("out/a.txt", "kept");
    const RunResult r = run(dir, dir.at("arc.exe"), c.args, c.answer);
    EXPECT_EQ(r.exit_code, c.code) << c.answer << r.out;
    EXPECT_EQ(dir.read("out/a.txt"), c.left) << c.answer;
    if (c.args.size() == 1) {
      EXPECT_NE(r.out.find("File already exists: a.txt"), std::string::npos) << r.out;
    }
  }
}

// The hostile cases run both the static module and the host build of its
// code, each in front of the same archive.
const char* const kModulePrograms[] = {ZOK_SFX_HOST_SENIOR, ZOK_SFX_HOST_JUNIOR, "static senior", "static junior"};

class SfxHostile : public ::testing::TestWithParam<const char*> {
 protected:
  // Puts the module in front of `archive` and runs it with `args`.
  RunResult runOn(const std::string& archive, const std::vector<std::string>& args, const std::string& input = "") {
    const std::string which = GetParam();
    std::vector<std::string> full = args;
    if (which.rfind("static ", 0) == 0) {
      dir.write("arc.exe", moduleBytes(which.substr(7).c_str()) + archive);
      chmod(dir.at("arc.exe").c_str(), 0755);
      return run(dir, dir.at("arc.exe"), full, input);
    }
    dir.write("arc.bin", moduleBytes("senior") + archive);
    full.insert(full.begin(), "--a=" + dir.at("arc.bin"));
    return run(dir, which, full, input);
  }
  ScratchDir dir;
};

TEST_P(SfxHostile, HostileNamesLandInsideAndLinksAreNotFollowed) {
  ScratchDir outside;
  zoktest::writeArchiveBytes(dir.at("hostile.zok"), {{"../up.txt", "up"},
                                                      {"/abs/root.txt", "root"},
                                                      {"C:\\drive\\c.txt", "drive"},
                                                      {"link/through.txt", "through"},
                                                      {"leaf", "replaces the link, not its target"},
                                                      {"csi\xC2\x9B" "31m.txt", "a C1 control in the name"}});
  ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), dir.at("out/link").c_str()), 0);
  outside.write("victim.txt", "untouched");
  ASSERT_EQ(symlink(outside.at("victim.txt").c_str(), dir.at("out/leaf").c_str()), 0);
  const RunResult r = runOn(dir.read("hostile.zok"), {"-y", "out"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_NE(r.out.find("link/through.txt: not extracted, a symbolic link stands in its path"), std::string::npos)
      << r.out;
  EXPECT_EQ(dir.read("out/up.txt"), "up");
  EXPECT_EQ(dir.read("out/abs/root.txt"), "root");
  EXPECT_EQ(dir.read("out/drive/c.txt"), "drive");
  EXPECT_EQ(dir.read("out/leaf"), "replaces the link, not its target");
  EXPECT_EQ(treeOf(outside.path()), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(outside.read("victim.txt"), "untouched");
  EXPECT_FALSE(dir.exists("up.txt"));
  // A control character in a name is shown as '?', a C1 one too: the name
  // cannot send the terminal an escape sequence.
  EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("csi?31m.txt"), std::string::npos) << r.out;
}

TEST_P(SfxHostile, DamagedAndTruncatedArchivesEndWithExitCode9) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + (i * 7) % 26);
  zoktest::writeArchiveBytes(dir.at("good.zok"), {{"one.txt", data}, {"two.txt", "second"}});
  const std::string good = dir.read("good.zok");
  ASSERT_EQ(runOn(good, {"-t"}).exit_code, 0);
  std::string damaged_data = good;
  damaged_data[good.size() - 100] ^= 0x20;
  std::string damaged_header = good;
  damaged_header[40] ^= 0x01;
  const std::string cases[] = {good.substr(0, good.size() - 1), good.substr(0, good.size() / 2), good.substr(0, 40),
                               damaged_data, damaged_header};
  for (const std::string& archive : cases) {
    const RunResult r = runOn(archive, {"-y", "out"});
    EXPECT_EQ(r.exit_code, 9) << archive.size() << "\n" << r.out;
    EXPECT_EQ(runOn(archive, {"-t"}).exit_code, 9);
  }
  // A bad CRC is reported by name.
  EXPECT_NE(runOn(damaged_data, {"-t"}).out.find("CRC-check error on one.txt"), std::string::npos);
  // Nothing but a program: no archive is found.
  const RunResult none = runOn("", {"-t"});
  EXPECT_EQ(none.exit_code, 9);
  EXPECT_NE(none.out.find("Archive is broken."), std::string::npos) << none.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, SfxHostile, ::testing::ValuesIn(kModulePrograms),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           if (name.rfind("static ", 0) == 0) return "static_" + name.substr(7);
                           return std::string(name.find("junior") != std::string::npos ? "host_junior" : "host_senior");
                         });

TEST(SfxHelp, TheModulesExplainThemselves) {
  ScratchDir dir;
  for (const char* kind : {"junior", "senior"}) {
    dir.write("m.exe", moduleBytes(kind));
    chmod(dir.at("m.exe").c_str(), 0755);
    for (const char* option : {"-h", "--help"}) {
      const RunResult r = run(dir, dir.at("m.exe"), {option});
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("-p<password>") != std::string::npos, std::string(kind) == "senior") << r.out;
    }
    EXPECT_EQ(run(dir, dir.at("m.exe"), {"-q"}).exit_code, 255);
  }
}

TEST(SfxConvert, SMakesAnArchiveSelfExtractingOrRefuses) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i) + "\n";
  dir.write("a.txt", text);
  dir.write("b.txt", "bee");
  ASSERT_EQ(zok(dir, {"a", "-y", "-s", "-d1024", "-rr", "big.zok", "*.txt"}).exit_code, 0);
  // A 1 MB dictionary: the junior module gives way to the senior one.
  const RunResult s = zok(dir, {"s", "-sfxjr", "big.zok"});
  EXPECT_EQ(s.exit_code, 0) << s.out;
  EXPECT_NE(s.out.find("You wanted to use SFXJR on an archive with"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("a dictionary greater than 256k. Switching to SFXSR."), std::string::npos) << s.out;
  EXPECT_FALSE(dir.exists("big.zok"));
  const std::string program = dir.read("big.exe");
  const std::string senior = moduleBytes("senior");
  EXPECT_TRUE(program.compare(0, senior.size(), senior) == 0);
  EXPECT_EQ(mainFlagsBehind(program, senior.size()) & (zok::SFX | zok::JUNIOR_SFX | zok::SOLID),
            zok::SFX | zok::SOLID);
  EXPECT_EQ(statOf(dir.at("big.exe")).st_mode & 0100, 0100u);
  EXPECT_EQ(run(dir, dir.at("big.exe"), {"out"}).exit_code, 0);
  EXPECT_EQ(dir.read("out/a.txt"), text);
  // The renewed recovery record covers the archive behind the module.
  std::string damaged = program;
  damaged[senior.size() + 60] ^= 0x40;
  dir.write("damaged.exe", damaged);
  const RunResult repair = zok(dir, {"r", "damaged.exe"});
  EXPECT_EQ(repair.exit_code, 0) << repair.out;
  // The repaired archive is the archive without the program in front.
  EXPECT_TRUE(dir.read("REPAIRED.ZOK") == program.substr(senior.size()));

  // Refusals: a self-extracting archive, an existing .exe, a volume.
  const RunResult again = zok(dir, {"s", "big.exe"});
  EXPECT_EQ(again.exit_code, 10);
  EXPECT_NE(again.out.find("Archive is already self-extracting:"), std::string::npos) << again.out;
  ASSERT_EQ(zok(dir, {"a", "-y", "small.zok", "b.txt"}).exit_code, 0);
  dir.write("small.exe", "in the way");
  const std::string small = dir.read("small.zok");
  const RunResult exists = zok(dir, {"s", "small.zok"});
  EXPECT_EQ(exists.exit_code, 10);
  EXPECT_NE(exists.out.find("File already exists:"), std::string::npos) << exists.out;
  EXPECT_EQ(dir.read("small.zok"), small);
  EXPECT_EQ(dir.read("small.exe"), "in the way");
  // A link standing at the .exe name, even one that leads nowhere, is in the
  // way too: nothing is written through it.
  std::remove(dir.at("small.exe").c_str());
  ASSERT_EQ(symlink(dir.at("victim").c_str(), dir.at("small.exe").c_str()), 0);
  EXPECT_EQ(zok(dir, {"s", "small.zok"}).exit_code, 10);
  EXPECT_FALSE(dir.exists("victim"));
  EXPECT_EQ(dir.read("small.zok"), small);
  EXPECT_TRUE(zoktest::temporaryFiles(dir.path()).empty());
  zoktest::writeArchiveBytes(dir.at("vol.zok"), {{"v.txt", "volume"}}, zok::MULTI_VOLUME);
  const RunResult volume = zok(dir, {"s", "vol.zok"});
  EXPECT_EQ(volume.exit_code, 10);
  EXPECT_NE(volume.out.find("Adding SFX-module to multiple-volume archive impossible."), std::string::npos)
      << volume.out;
  EXPECT_FALSE(dir.exists("vol.exe"));
  // A file that begins with "MZ" is self-extracting already too.
  dir.write("mz.zok", "MZ" + std::string(100, '\0') + small);
  EXPECT_EQ(zok(dir, {"s", "mz.zok"}).exit_code, 10);
  // The junior module where it suffices.
  std::remove(dir.at("small.exe").c_str());
  ASSERT_EQ(zok(dir, {"s", "-sfxjr", "small.zok"}).exit_code, 0);
  const std::string junior = moduleBytes("junior");
  EXPECT_EQ(mainFlagsBehind(dir.read("small.exe"), junior.size()) & zok::JUNIOR_SFX, zok::JUNIOR_SFX);
  EXPECT_EQ(run(dir, dir.at("small.exe"), {"-t"}).exit_code, 0);
}

TEST(SfxJunior, EveryEntryStaysWithinTheJuniorModulesDictionary) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "entry " + std::to_string(i * 7919 % 10007) + "\n";
  dir.write("first.txt", text);
  dir.write("second.txt", text + "more");
  // A 1 MB dictionary asked for: a new junior archive, and one added to
  // later, are written with 256 KB, which the junior module reads.
  ASSERT_EQ(zok(dir, {"a", "-y", "-sfxjr", "-d1024", "arc.zok", "first.txt"}).exit_code, 0);
  ASSERT_EQ(zok(dir, {"a", "-y", "-d1024", "arc.exe", "second.txt"}).exit_code, 0);
  const RunResult t = run(dir, dir.at("arc.exe"), {"out"});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  EXPECT_EQ(dir.read("out/second.txt"), text + "more");
}

}  // namespace

// A full disk (here the file size limit) ends the run with 4 and the
// message, and the file being written is removed rather than left cut.
TEST(SfxFullDisk, AFullDiskEndsTheRunWithoutAPartialFile) {
  for (const char* sfx_switch : {"-sfx", "-sfxjr"}) {
    SCOPED_TRACE(sfx_switch);
    ScratchDir dir;
    dir.write("src/big.bin", zoktest::randomBytes(31, 400000));
    dir.write("src/small.txt", "small");
    RunOptions in_src;
    in_src.cwd = dir.at("src");
    ASSERT_EQ(runZok({"a", "-y", "-m0", sfx_switch, "../arc.zok", "big.bin", "small.txt"}, in_src).exit_code, 0);
    RunOptions o;
    o.cwd = dir.path();
    o.binary = dir.at("arc.exe");
    o.rlimit_fsize = 100000;
    const RunResult r = runZok({"out"}, o);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_NE(r.out.find("Not enough space on destination drive to extract big.bin"), std::string::npos) << r.out;
    EXPECT_FALSE(dir.exists("out/big.bin"));
    EXPECT_FALSE(dir.exists("out/small.txt"));  // the run stops at the failure
  }
}

// Volume sets: the senior module reads the set through from its own file
// (SAVE.exe) over SAVE.c00, SAVE.c01 ..., asking for each next volume.
class SfxVolumes : public ::testing::Test {
 protected:
  // A tree whose big file does not compress, so that it is cut across
  // several volumes of 70,000 bytes, with `extra` switches. With `in_order`
  // the files are named one by one, the big one first: the two others then
  // follow it in the last volume.
  void makeSet(const std::vector<std::string>& extra, const char* sfx_switch = "-sfx", bool in_order = false) {
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 300000; ++i) {
      x = x * 1103515245u + 12345u;
      noise += static_cast<char>(x >> 24);
    }
    dir.write("src/noise.bin", noise);
    dir.write("src/after/small.txt", "behind the cut file");
    dir.write("src/before.txt", std::string(5000, 'b'));
    std::vector<std::string> args = {"a", "-r", "-y", sfx_switch, "-v70"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("arc.zok");
    if (in_order) {
      args.insert(args.end(), {"src/noise.bin", "src/before.txt", "src/after/small.txt"});
    } else {
      args.push_back("src");
    }
    const RunResult made = run(dir, "", args);
    ASSERT_EQ(made.exit_code, 0) << made.out;
    ASSERT_TRUE(dir.exists("arc.exe"));
    ASSERT_TRUE(dir.exists("arc.c03"));
  }
  RunResult module(const std::vector<std::string>& args, const std::string& input = "") {
    return run(dir, dir.at("arc.exe"), args, input);
  }
  void expectExtracted(const std::string& out) {
    for (const char* name : {"noise.bin", "after/small.txt", "before.txt"}) {
      EXPECT_EQ(dir.read(out + "/src/" + name), dir.read(std::string("src/") + name)) << name;
    }
  }
  ScratchDir dir;
};

TEST_F(SfxVolumes, TheSetIsExtractedAndTestedThroughEveryVolume) {
  struct Case {
    const char* what;
    std::vector<std::string> made_with;
    std::vector<std::string> run_with;
  };
  const Case cases[] = {
      {"plain", {}, {}},
      {"solid, best", {"-s", "-m5"}, {}},
      {"encrypted", {"-pSecret"}, {"-pSecret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* old : {"arc.exe", "arc.c00", "arc.c01", "arc.c02", "arc.c03", "arc.c04", "arc.c05"}) {
      unlink(dir.at(old).c_str());
    }
    makeSet(c.made_with);
    std::vector<std::string> x = c.run_with;
    x.insert(x.end(), {"-y", "out"});
    const RunResult extracted = module(x);
    EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
    EXPECT_NE(extracted.out.find("processing " + dir.at("arc.c03")), std::string::npos) << extracted.out;
    expectExtracted("out");
    std::vector<std::string> t = c.run_with;
    t.insert(t.end(), {"-y", "-t"});
    const RunResult tested = module(t);
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
    EXPECT_NE(tested.out.find("tested: 3 files"), std::string::npos) << tested.out;
    // The host build of the module's code reads the same set (under the
    // sanitizers in that build).
    std::vector<std::string> host = {"--a=" + dir.at("arc.exe")};
    host.insert(host.end(), x.begin(), x.end());
    host.back() = "host";
    const RunResult by_host = run(dir, ZOK_SFX_HOST_SENIOR, host);
    EXPECT_EQ(by_host.exit_code, 0) << by_host.out;
    expectExtracted("host");
    ASSERT_EQ(system(("rm -rf '" + dir.at("out") + "' '" + dir.at("host") + "'").c_str()), 0);
  }
  // A wrong password: every file a CRC error, none left behind.
  const RunResult wrong = module({"-y", "-pWrong", "out"});
  EXPECT_EQ(wrong.exit_code, 9) << wrong.out;
  EXPECT_FALSE(dir.exists("out/src/noise.bin"));
  // The listing counts each file once, with the packed bytes of every part.
  const RunResult listed = module({"-y", "-l"});
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  EXPECT_EQ(zoktest::countOf(listed.out, "src/noise.bin"), 1u) << listed.out;
  EXPECT_NE(listed.out.find("listed: 3 files"), std::string::npos) << listed.out;
}

TEST_F(SfxVolumes, EachVolumeIsAskedForThroughAPipe) {
  makeSet({});
  // Yes to each: one question per volume after the first.
  std::string yes_to_each;
  for (int i = 0; i < 10; ++i) yes_to_each += "y\n";
  const RunResult yes = module({"out"}, yes_to_each);
  EXPECT_EQ(yes.exit_code, 0) << yes.out;
  EXPECT_EQ(zoktest::countOf(yes.out, "Ready to process " + dir.at("arc.c0")), zoktest::countOf(yes.out, "looking for")) << yes.out;
  EXPECT_GE(zoktest::countOf(yes.out, "Ready to process"), 4u) << yes.out;
  expectExtracted("out");
  // Always: asked once.
  const RunResult always = module({"again"}, "a\n");
  EXPECT_EQ(always.exit_code, 0) << always.out;
  EXPECT_EQ(zoktest::countOf(always.out, "Ready to process"), 1u) << always.out;
  expectExtracted("again");
  // Cancel, or no answer at all, ends the run as a break; the file cut
  // across the volumes is not left half written.
  for (const char* answer : {"c\n", ""}) {
    const RunResult cancelled = module({"cut"}, answer);
    EXPECT_EQ(cancelled.exit_code, 255) << cancelled.out;
    EXPECT_NE(cancelled.out.find("User break"), std::string::npos) << cancelled.out;
    EXPECT_FALSE(dir.exists("cut/src/noise.bin")) << answer;
  }
}

// zok writes the set the module reads: the senior module (also for
// -sfxjr) in front of the first volume only, SFX and MULTI_VOLUME in every
// volume's MainHeader, numbered from 0; and zok reads the set itself.
TEST_F(SfxVolumes, ZokWritesTheSetWithTheModuleInFrontOfTheFirstVolumeOnly) {
  makeSet({}, "-sfxjr");
  const std::string senior = moduleBytes("senior");
  const std::string first = dir.read("arc.exe");
  ASSERT_TRUE(first.compare(0, senior.size(), senior) == 0);
  EXPECT_EQ(mainFlagsBehind(first, senior.size()) & (zok::SFX | zok::JUNIOR_SFX | zok::MULTI_VOLUME),
            zok::SFX | zok::MULTI_VOLUME);
  for (int n = 0; n < 4; ++n) {
    const std::string volume = dir.read("arc.c0" + std::to_string(n));
    ASSERT_GT(volume.size(), 32u);
    EXPECT_EQ(volume.substr(7, 7), "**ZOK**") << n;
    EXPECT_EQ(mainFlagsBehind(volume, 0) & (zok::SFX | zok::JUNIOR_SFX | zok::MULTI_VOLUME),
              zok::SFX | zok::MULTI_VOLUME)
        << n;
    EXPECT_EQ(static_cast<uint8_t>(volume[zok::kOffVolumeNumber]), n + 1) << n;
  }
  const RunResult tested = run(dir, "", {"t", "-y", "arc.exe"});
  EXPECT_EQ(tested.exit_code, 0) << tested.out;
  const RunResult extracted = run(dir, "", {"x", "-y", "arc.exe", dir.at("byzok") + "/"});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
  expectExtracted("byzok");
}

// Ctrl+C while the program waits at a volume question, or a SIGTERM, ends
// the run as a break (255) without the half-written file, not by the
// signal's default death that would leave it.
TEST_F(SfxVolumes, AStopAtAQuestionEndsAsABreakAndLeavesNoPartialFile) {
  makeSet({});
  for (const int signal_number : {SIGINT, SIGTERM}) {
    RunOptions o;
    o.cwd = dir.path();
    o.binary = dir.at("arc.exe");
    o.input = Input::Terminal;
    o.signal_after_ms = 500;
    o.signal_number = signal_number;
    const RunResult r = runZok({"out"}, o);
    EXPECT_EQ(r.exit_code, 255) << signal_number << r.out;
    EXPECT_NE(r.out.find("Ready to process"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("User break"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists("out/src"));
    EXPECT_FALSE(dir.exists("out/src/noise.bin")) << signal_number;
  }
}

TEST_F(SfxVolumes, AMissingOrWrongVolumeIsLookedForAgain) {
  makeSet({});
  // A volume moved elsewhere: No, then the directory it is in. The rest
  // of the set is still looked for where the set began.
  ASSERT_EQ(mkdir(dir.at("moved").c_str(), 0755), 0);
  ASSERT_EQ(rename(dir.at("arc.c01").c_str(), dir.at("moved/arc.c01").c_str()), 0);
  const RunResult found = module({"out"}, "a\nn\n" + dir.at("moved") + "\na\n");
  EXPECT_EQ(found.exit_code, 0) << found.out;
  EXPECT_NE(found.out.find("processing " + dir.at("moved/arc.c01")), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("processing " + dir.at("arc.c02")), std::string::npos) << found.out;
  expectExtracted("out");
  // With -y a missing volume ends the run (5), leaving no partial file.
  const RunResult missing = module({"-y", "gone"});
  EXPECT_EQ(missing.exit_code, 5) << missing.out;
  EXPECT_NE(missing.out.find("Could not open file: " + dir.at("arc.c01")), std::string::npos) << missing.out;
  EXPECT_FALSE(dir.exists("gone/src/noise.bin"));
  ASSERT_EQ(rename(dir.at("moved/arc.c01").c_str(), dir.at("arc.c01").c_str()), 0);
  // Another volume under the name of the next one is not taken.
  const std::string c00 = dir.read("arc.c00");
  dir.write("arc.c00", dir.read("arc.c01"));
  const RunResult wrong = module({"wrong"}, "y\ny\n");
  EXPECT_EQ(wrong.exit_code, 255) << wrong.out;
  EXPECT_EQ(zoktest::countOf(wrong.out, "File not found or archive broken."), 2u) << wrong.out;
  EXPECT_FALSE(dir.exists("wrong/src/noise.bin"));
  EXPECT_EQ(module({"-y", "wrong"}).exit_code, 5);
  dir.write("arc.c00", c00);
  // A name differing elsewhere than in its extension is another file.
  ASSERT_EQ(rename(dir.at("arc.c02").c_str(), dir.at("Arc.c02").c_str()), 0);
  EXPECT_EQ(module({"-y", "other"}).exit_code, 5);
  // A set whose extensions changed case on the way is still found.
  ASSERT_EQ(rename(dir.at("Arc.c02").c_str(), dir.at("arc.C02").c_str()), 0);
  const RunResult upper = module({"-y", "upper"});
  EXPECT_EQ(upper.exit_code, 0) << upper.out;
  expectExtracted("upper");
}

// A volume read without the volumes before it, so that the entry it
// begins with cannot be had from its start: zok and the senior module name
// that entry, take the entries behind it (in that volume and the ones that
// follow) and end with 9. The volume alone under another name, a renamed
// run of volumes, a volume whose predecessor is another set's last volume,
// and the module in front of the last volume. (A solid set is read from
// its first volume, which is asked for.)
TEST_F(SfxVolumes, AnEntryWhoseStartIsMissingIsNamedAndTheRunFails) {
  makeSet({"-s-"}, "-sfx", true);
  const std::string missing = "src/noise.bin: continues from a missing volume, left out";
  dir.write("last.zok", dir.read("arc.c04"));
  dir.write("part.zok", dir.read("arc.c02"));
  dir.write("part.c00", dir.read("arc.c03"));
  dir.write("part.c01", dir.read("arc.c04"));
  ASSERT_EQ(mkdir(dir.at("other").c_str(), 0755), 0);
  dir.write("other/arc.c01", dir.read("arc.c04"));
  for (const char* n : {"arc.c02", "arc.c03", "arc.c04"}) dir.write(std::string("other/") + n, dir.read(n));
  dir.write("part.exe", moduleBytes("senior") + dir.read("arc.c04"));
  chmod(dir.at("part.exe").c_str(), 0755);
  struct Case {
    const char* what;
    std::string binary;  // "" for zok
    std::vector<std::string> args;
    const char* out;  // the directory extracted into, nullptr for a test
  };
  const Case cases[] = {
      {"zok t, the last volume alone", "", {"t", "-y", "last.zok"}, nullptr},
      {"zok x, the last volume alone", "", {"x", "-y", "last.zok", "x1/"}, "x1"},
      {"zok x, a renamed middle volume and its followers", "", {"x", "-y", "part.zok", "x2/"}, "x2"},
      {"zok t, the volume before is another's last", "", {"t", "-y", "other/arc.c02"}, nullptr},
      {"module -t", dir.at("part.exe"), {"-y", "-t"}, nullptr},
      {"module", dir.at("part.exe"), {"-y", "x3"}, "x3"},
      {"host build", ZOK_SFX_HOST_SENIOR, {"--a=" + dir.at("part.zok"), "-y", "x4"}, "x4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run(dir, c.binary, c.args);
    EXPECT_EQ(r.exit_code, 9) << r.out;
    EXPECT_EQ(zoktest::countOf(r.out, missing), 1u) << r.out;
    if (c.out == nullptr) {
      EXPECT_NE(r.out.find("before.txt"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("small.txt"), std::string::npos) << r.out;
      continue;
    }
    const std::string out = c.out;
    EXPECT_FALSE(dir.exists(out + "/src/noise.bin"));
    EXPECT_EQ(dir.read(out + "/src/before.txt"), dir.read("src/before.txt"));
    EXPECT_EQ(dir.read(out + "/src/after/small.txt"), dir.read("src/after/small.txt"));
  }
}

// A set whose names lead back to a volume read already (here a link in
// place of a volume, as a set written past .999 by earlier builds came
// round to its first names) is not followed round: zok and the senior
// module name the volume and end with 9, leaving no partial file.
TEST_F(SfxVolumes, AVolumeReadAlreadyEndsTheRun) {
  makeSet({});
  ASSERT_EQ(unlink(dir.at("arc.c02").c_str()), 0);
  ASSERT_EQ(symlink("arc.c01", dir.at("arc.c02").c_str()), 0);
  const std::string again = "arc.c02: this volume was read already; the set is read no further";
  struct Case {
    const char* what;
    std::string binary;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"zok t", "", {"t", "-y", "arc.exe"}},
      {"zok x", "", {"x", "-y", "arc.exe", "out/"}},
      {"module", dir.at("arc.exe"), {"-y", "out"}},
      {"host build", ZOK_SFX_HOST_SENIOR, {"--a=" + dir.at("arc.exe"), "-y", "out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run(dir, c.binary, c.args);
    EXPECT_EQ(r.exit_code, 9) << r.out;
    EXPECT_EQ(zoktest::countOf(r.out, again), 1u) << r.out;
    EXPECT_FALSE(dir.exists("out/src/noise.bin"));
  }
}

TEST(SfxJuniorVolumes, TheJuniorModuleRefusesAVolume) {
  ScratchDir dir;
  zoktest::writeArchiveBytes(dir.at("vol.zok"), {{"v.txt", "volume"}}, zok::MULTI_VOLUME);
  dir.write("arc.exe", moduleBytes("junior") + dir.read("vol.zok"));
  chmod(dir.at("arc.exe").c_str(), 0755);
  const RunResult r = run(dir, dir.at("arc.exe"), {"-y", "out"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_NE(r.out.find("split into volumes"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("out/v.txt"));
}
