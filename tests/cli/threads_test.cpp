// The number of threads never shows in an archive: non-solid archives made
// with -mt1, -mt2, -mt8 and the default are the same byte for byte (the main
// header's creation time aside) at every level and dictionary, encrypted
// and cut into volumes, and zok t reads them. The inputs mix small files,
// files that take the match finder's search budget to the next band row
// (past 256 KB and 512 KB), one larger than the smaller dictionaries, one
// that does not shrink (stored again) and an empty one, so the workers'
// results depend on the files before them. Testing on workers shows the
// same lines and exit codes as on one thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::generateData;
using zoktest::randomBytes;
using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;

const char* const kThreadSwitches[] = {"-mt1", "-mt2", "-mt8", ""};

// The input tree in src/: names in the order the walk takes them.
void writeInputs(const ScratchDir& dir) {
  dir.write("src/a_small.txt", generateData(1, 3000, 0.7));
  dir.write("src/b_300k.txt", generateData(2, 300000, 0.6));
  dir.write("src/c_small.txt", generateData(3, 9000, 0.5));
  dir.write("src/d_600k.txt", generateData(4, 600000, 0.6));
  dir.write("src/e_random.bin", randomBytes(5, 40000));
  dir.write("src/f_empty.txt", "");
  dir.write("src/g_small.txt", generateData(6, 20000, 0.8));
  dir.write("src/h_1100k.txt", generateData(7, 1100000, 0.7));
  for (int i = 0; i < 12; ++i) dir.write("src/many/" + std::to_string(i) + ".txt", generateData(10 + i, 1000 + 700 * i, 0.6));
  dir.write("src/z_last.txt", generateData(8, 70000, 0.6));
}

// The archive's bytes with the creation time of its main header and the
// three fields computed from it (header CRC, the two AV checks) zeroed.
std::string masked(std::string bytes) {
  for (const auto& [offset, size] : {std::pair{0, 2}, {18, 4}, {22, 2}, {24, 2}}) {
    if (bytes.size() >= static_cast<size_t>(offset + size)) std::fill_n(bytes.begin() + offset, size, '\0');
  }
  return bytes;
}

// The files of `directory` whose names begin with "arc.", sorted.
std::vector<std::string> volumeNames(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("arc.", 0) == 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An archive set made from src: every volume's name and masked bytes, and
// their creation times (a recovery record covers them, so two sets with a
// recovery record are the same only when made in the same two seconds).
struct MadeArchive {
  std::string volumes;
  std::string created;
};

// Makes out<tag><threads>/arc.zok from src with `switches` and the thread
// switch.
MadeArchive makeArchive(const ScratchDir& dir, const std::string& tag, std::vector<std::string> switches,
                        const char* threads) {
  const std::string out = "out" + tag + (threads[0] != '\0' ? threads : "-default");
  std::vector<std::string> args = {"a", "-r", "-s-", "-y"};
  args.insert(args.end(), switches.begin(), switches.end());
  if (threads[0] != '\0') args.push_back(threads);
  args.push_back(dir.at(out + "/arc.zok"));
  args.push_back(".");
  zoktest::RunOptions options;
  options.cwd = dir.at("src");
  // One creation time for every run: a recovery record covers it, so runs
  // that fall into different two-second steps (a slow sanitizer build)
  // would otherwise differ there.
  options.env["ZOK_TEST_FAULTS"] = "clock=1700000000";
  dir.write(out + "/.keep", "");
  std::remove(dir.at(out + "/arc.zok").c_str());
  runZokIn(dir, args, 0, options);
  MadeArchive made;
  for (const std::string& name : volumeNames(dir.at(out))) {
    const std::string bytes = dir.read(out + "/" + name);
    made.volumes += name + "\n" + masked(bytes);
    made.created += bytes.substr(18, 4);
  }
  return made;
}

struct Setting {
  std::string tag;
  std::vector<std::string> switches;
};

void expectSameForEveryThreadCount(const ScratchDir& dir, const Setting& s) {
  SCOPED_TRACE(s.tag);
  MadeArchive one = makeArchive(dir, s.tag, s.switches, kThreadSwitches[0]);
  ASSERT_GT(one.volumes.size(), 1000u);
  for (const char* threads : kThreadSwitches) {
    if (threads == kThreadSwitches[0]) continue;
    MadeArchive other = makeArchive(dir, s.tag, s.switches, threads);
    // Both made again when the clock moved on between the two.
    for (int attempt = 0; attempt < 2 && other.created != one.created; ++attempt) {
      one = makeArchive(dir, s.tag, s.switches, kThreadSwitches[0]);
      other = makeArchive(dir, s.tag, s.switches, threads);
    }
    EXPECT_TRUE(other.volumes == one.volumes) << "differs with " << threads;
  }
  std::vector<std::string> test = {"t", "-y"};
  for (const std::string& sw : s.switches) {
    if (sw.rfind("-p", 0) == 0) test.push_back(sw);
  }
  test.push_back(dir.at("out" + s.tag + "-mt8/arc.zok"));
  const RunResult r = runZokIn(dir, test, 0);
  // Every file entry (21 files and a directory) checks out.
  EXPECT_EQ(zoktest::countOf(r.out, "CRC OK"), 22u) << r.out;
}

// The sanitizer build runs many times slower: there the grid's corners and
// middle stand for it, so the stage stays within its time on two cores.
#ifdef __SANITIZE_ADDRESS__
constexpr int kGridLevels[] = {1, 3, 5};
constexpr const char* kGridDictionaries[] = {"64", "1024"};
#else
constexpr int kGridLevels[] = {1, 2, 3, 4, 5};
constexpr const char* kGridDictionaries[] = {"64", "128", "256", "512", "1024"};
#endif

TEST(Threads, NonSolidArchivesAreTheSameAtEveryLevelAndDictionary) {
  ScratchDir dir;
  writeInputs(dir);
  for (const int level : kGridLevels) {
    for (const char* dictionary : kGridDictionaries) {
      const std::string tag = "-m" + std::to_string(level) + "-d" + dictionary;
      expectSameForEveryThreadCount(dir, {tag, {"-m" + std::to_string(level), std::string("-d") + dictionary}});
    }
  }
}

TEST(Threads, EncryptedArchivesAndVolumesAreTheSame) {
  ScratchDir dir;
  writeInputs(dir);
  expectSameForEveryThreadCount(dir, {"-crypt", {"-m2", "-pThreads9"}});
  expectSameForEveryThreadCount(dir, {"-volumes", {"-m3", "-v300"}});
  expectSameForEveryThreadCount(dir, {"-both", {"-m1", "-d256", "-pThreads9", "-v200"}});
}

// A recovery record covers the creation time of its archive, so the two
// archives compared must be made within the same two seconds: one archive,
// no volumes (each volume has a time of its own), made again when the
// clock moved on. (Too slow for this under a sanitizer that slows the
// program down many times.)
TEST(Threads, ARecoveryRecordIsTheSame) {
  ScratchDir dir;
  writeInputs(dir);
  expectSameForEveryThreadCount(dir, {"-record", {"-m1", "-d256", "-pThreads9", "-rr"}});
}

// Adding to an archive that exists: the entries the new files replace are
// dropped (the archive is rebuilt in a temporary one), and files that are
// stored (one that does not shrink, an empty one) sit between the files
// the workers compress.
TEST(Threads, AddingToAnExistingArchiveIsTheSame) {
  ScratchDir dir;
  writeInputs(dir);
  std::string reference;
  for (const char* threads : kThreadSwitches) {
    SCOPED_TRACE(threads);
    const std::string out = std::string("out-existing") + threads;
    zoktest::RunOptions options;
    options.cwd = dir.at("src");
    dir.write(out + "/.keep", "");
    runZokIn(dir, {"a", "-s-", "-m2", dir.at(out + "/arc.zok"), "a_small.txt", "d_600k.txt"}, 0, options);
    std::vector<std::string> again = {"a", "-r", "-y", "-m2", dir.at(out + "/arc.zok"), "."};
    if (threads[0] != '\0') again.push_back(threads);
    const RunResult r = runZokIn(dir, again, 0, options);
    EXPECT_NE(r.out.find("deleting d_600k.txt"), std::string::npos) << r.out;
    const std::string bytes = masked(dir.read(out + "/arc.zok"));
    if (reference.empty()) {
      reference = bytes;
    } else {
      EXPECT_TRUE(bytes == reference);
    }
  }
}

}  // namespace

namespace {

// `zok t` of `archive` with `threads`: the whole output and the exit code.
std::pair<std::string, int> testOutput(const ScratchDir& dir, const std::string& archive, const char* threads,
                                       const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"t", threads};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(archive);
  zoktest::RunOptions options;
  options.cwd = dir.path();
  const RunResult r = zoktest::runZok(args, options);
  return {r.out, r.exit_code};
}

}  // namespace

// Testing on workers shows the same lines and ends with the same exit code
// as on one thread: for an intact archive, one with damaged entries, one cut
// short, one with encrypted entries (decrypted by the workers) tested with
// its password and with a wrong one, and a solid one.
TEST(Threads, TestingShowsTheSameLinesAndExitCode) {
  ScratchDir dir;
  writeInputs(dir);
  zoktest::RunOptions options;
  options.cwd = dir.at("src");
  runZokIn(dir, {"a", "-r", "-s-", "-m3", dir.at("plain.zok"), "."}, 0, options);
  runZokIn(dir, {"a", "-r", "-s-", "-m3", "-pThreads9", dir.at("crypt.zok"), "."}, 0, options);
  // Each CRC error pauses the run: a wrong password is tried on two entries.
  runZokIn(dir, {"a", "-s-", "-m3", "-pThreads9", dir.at("crypt2.zok"), "b_300k.txt", "c_small.txt"}, 0, options);
  runZokIn(dir, {"a", "-r", "-s", "-m3", dir.at("solid.zok"), "."}, 0, options);
  std::string damaged = dir.read("plain.zok");
  for (const size_t at : {damaged.size() / 5, damaged.size() / 2, damaged.size() * 4 / 5}) damaged[at] ^= 0x55;
  dir.write("damaged.zok", damaged);
  dir.write("short.zok", dir.read("plain.zok").substr(0, dir.read("plain.zok").size() * 2 / 3));
  const struct {
    const char* archive;
    std::vector<std::string> extra;
    int code;
  } cases[] = {
      {"plain.zok", {}, 0},
      {"damaged.zok", {}, 9},
      {"short.zok", {}, 9},
      {"crypt.zok", {"-pThreads9"}, 0},
      {"crypt2.zok", {"-pWrong"}, 9},
      {"solid.zok", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const auto one = testOutput(dir, dir.at(c.archive), "-mt1", c.extra);
    EXPECT_EQ(one.second, c.code) << one.first;
    for (const char* threads : {"-mt2", "-mt8"}) {
      const auto many = testOutput(dir, dir.at(c.archive), threads, c.extra);
      EXPECT_EQ(many.second, one.second) << threads;
      EXPECT_EQ(many.first, one.first) << threads;
    }
  }
}

namespace {

// `zok x` of `archive` into a fresh directory out/<tag><threads>/ (with
// `before` written there first): the output with that directory's name
// taken out, the exit code and the tree extracted.
struct Extraction {
  std::string out;
  int code = -1;
  std::map<std::string, std::string> tree;
};

Extraction extractWith(const ScratchDir& dir, const std::string& archive, const std::string& tag, const char* threads,
                       const std::vector<std::string>& extra, const std::vector<std::string>& names,
                       const std::string& answers, const std::string& faults = "") {
  const std::string target = "x-" + tag + threads;
  dir.write(target + "/c_small.txt", "an older file of this name");
  std::vector<std::string> args = {"x", threads};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(archive);
  args.push_back(target + "/");
  args.insert(args.end(), names.begin(), names.end());
  zoktest::RunOptions options;
  options.cwd = dir.path();
  options.input = zoktest::Input::Pipe;
  options.stdin_text = answers;
  if (!faults.empty()) options.env["ZOK_TEST_FAULTS"] = faults;
  const RunResult r = zoktest::runZok(args, options);
  Extraction e;
  e.out = r.out;
  for (size_t at; (at = e.out.find(target)) != std::string::npos;) e.out.erase(at, target.size());
  e.code = r.exit_code;
  for (const std::string& name : zoktest::treeOf(dir.at(target))) {
    e.tree[name] = name.back() == '/' ? "" : zoktest::readFile(dir.at(target + "/" + name));
  }
  return e;
}

}  // namespace

// Extracting on workers writes the same files and shows the same lines,
// questions and exit code as on one thread: the whole archive with every
// answer scripted (one file exists and is kept), a few entries selected by
// name, a damaged archive (its damaged files are written as one thread
// writes them), one cut short, and one with encrypted entries extracted with
// its password and with a wrong one (no file of noise is left behind).
TEST(Threads, ExtractingWritesTheSameFilesAndLines) {
  ScratchDir dir;
  writeInputs(dir);
  zoktest::RunOptions options;
  options.cwd = dir.at("src");
  runZokIn(dir, {"a", "-r", "-s-", "-m3", dir.at("plain.zok"), "."}, 0, options);
  runZokIn(dir, {"a", "-r", "-s-", "-m3", "-pThreads9", dir.at("crypt.zok"), "."}, 0, options);
  runZokIn(dir, {"a", "-s-", "-m3", "-pThreads9", dir.at("crypt2.zok"), "b_300k.txt", "c_small.txt"}, 0, options);
  std::string damaged = dir.read("plain.zok");
  for (const size_t at : {damaged.size() / 5, damaged.size() / 2, damaged.size() * 4 / 5}) damaged[at] ^= 0x55;
  dir.write("damaged.zok", damaged);
  dir.write("short.zok", dir.read("plain.zok").substr(0, dir.read("plain.zok").size() * 2 / 3));
  const struct {
    const char* tag;
    const char* archive;
    std::vector<std::string> extra;
    std::vector<std::string> names;
    std::string answers;
    int code;
    size_t least_files;  // in the tree extracted, the file written before included
  } cases[] = {
      {"keep", "plain.zok", {}, {}, "n", 0, 22},
      {"some", "plain.zok", {"-y"}, {"b_300k.txt", "many/7.txt", "z_last.txt"}, "", 0, 5},
      {"damaged", "damaged.zok", {"-y"}, {}, "", 9, 2},
      {"short", "short.zok", {"-y"}, {}, "", 9, 1},
      {"crypt", "crypt.zok", {"-y", "-pThreads9"}, {}, "", 0, 22},
      {"wrong", "crypt2.zok", {"-y", "-pWrong"}, {}, "", 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const Extraction one = extractWith(dir, c.archive, c.tag, "-mt1", c.extra, c.names, c.answers);
    EXPECT_EQ(one.code, c.code) << one.out;
    EXPECT_GE(one.tree.size(), c.least_files);
    for (const char* threads : {"-mt2", "-mt8"}) {
      const Extraction many = extractWith(dir, c.archive, c.tag, threads, c.extra, c.names, c.answers);
      EXPECT_EQ(many.code, one.code) << threads;
      EXPECT_EQ(many.out, one.out) << threads;
      EXPECT_TRUE(many.tree == one.tree) << threads;
    }
  }
}

namespace {

// `bytes` with the byte `offset` bytes after the first occurrence of `name`
// (an entry's header, so the byte lies in the entry's data) flipped.
std::string flippedAfter(std::string bytes, const std::string& name, size_t offset) {
  const size_t at = bytes.find(name);
  EXPECT_NE(at, std::string::npos) << name;
  if (at != std::string::npos && at + offset < bytes.size()) bytes[at + offset] ^= 0x5A;
  return bytes;
}

}  // namespace

// A solid archive is decoded on a thread of its own while the walk writes
// the files: extracting and testing it show the same lines, write the same
// files and end with the same exit code as on one thread. The archive holds
// a link (its target goes through the same pieces) and a file that does not
// shrink (stored); the cases damage an entry's packed data (the entries
// after it read a window that differs from the one written), flip a stored
// byte (a CRC error alone), cut the archive short, pass over entries the
// selection leaves out or the user keeps, and stop the run by a break or a
// full disk at a few moments, inside entries large and small.
TEST(Threads, SolidArchivesGiveTheSameFilesLinesAndExitCodes) {
  ScratchDir dir;
  writeInputs(dir);
  ASSERT_EQ(symlink("a_small.txt", dir.at("src/link_to_a").c_str()), 0);
  zoktest::RunOptions options;
  options.cwd = dir.at("src");
  runZokIn(dir, {"a", "-r", "-s", "-m3", dir.at("solid.zok"), "."}, 0, options);
  const std::string solid = dir.read("solid.zok");
  dir.write("damaged.zok", flippedAfter(solid, "d_600k.txt", 4000));
  dir.write("crc.zok", flippedAfter(solid, "e_random.bin", 3000));
  dir.write("short.zok", solid.substr(0, solid.size() * 2 / 3));
  const struct {
    const char* tag;
    const char* archive;
    std::vector<std::string> names;
    std::string answers;  // without answers -y answers every question
    std::string faults;
    int code;
  } cases[] = {
      {"keep", "solid.zok", {}, "n", "", 0},
      {"some", "solid.zok", {"b_300k.txt", "many/7.txt", "z_last.txt"}, "", "", 0},
      {"damaged", "damaged.zok", {}, "", "", 9},
      {"crc", "crc.zok", {}, "", "", 9},
      {"short", "short.zok", {}, "", "", 9},
      {"break-small", "solid.zok", {}, "", "break_after_bytes=2000", 255},
      {"break-large", "solid.zok", {}, "", "break_after_bytes=700000", 255},
      {"break-late", "solid.zok", {}, "", "break_after_bytes=2100000", 255},
      {"full", "solid.zok", {}, "", "write_bytes=1000000", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::vector<std::string> extra = c.answers.empty() ? std::vector<std::string>{"-y"} : std::vector<std::string>{};
    const Extraction one = extractWith(dir, c.archive, c.tag, "-mt1", extra, c.names, c.answers, c.faults);
    EXPECT_EQ(one.code, c.code) << one.out;
    for (const char* threads : {"-mt2", "-mt8"}) {
      const Extraction many = extractWith(dir, c.archive, c.tag, threads, extra, c.names, c.answers, c.faults);
      EXPECT_EQ(many.code, one.code) << threads;
      EXPECT_EQ(many.out, one.out) << threads;
      EXPECT_TRUE(many.tree == one.tree) << threads;
    }
  }
  for (const auto& [archive, code] : {std::pair{"solid.zok", 0}, {"damaged.zok", 9}, {"crc.zok", 9}, {"short.zok", 9}}) {
    SCOPED_TRACE(archive);
    const auto one = testOutput(dir, dir.at(archive), "-mt1");
    EXPECT_EQ(one.second, code) << one.first;
    const auto many = testOutput(dir, dir.at(archive), "-mt8");
    EXPECT_EQ(many.second, one.second);
    EXPECT_EQ(many.first, one.first);
  }
}
