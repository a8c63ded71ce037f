// What a break, a closed pipe, a file-size limit, a second writer, a save
// across file systems and the archive's own permissions and links do to an
// archive, through the real binary: the archive ends either as it was,
// byte for byte, or as the completed new one, and no temporary file stays.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/format.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;
namespace fs = std::filesystem;

namespace {

constexpr time_t kOld = 1577872800;  // 2020-01-01
constexpr time_t kNew = 1583056800;  // 2020-03-01

void setTime(const std::string& path, time_t when) {
  struct utimbuf times = {when, when};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The number the program reports at exit with ZOK_TEST_FAULTS=report_bytes:
// how many bytes it wrote to files.
long long bytesWritten(const RunResult& r) {
  const std::string key = "zok-test-bytes-written=";
  const size_t at = r.err.rfind(key);
  return at == std::string::npos ? -1 : std::stoll(r.err.substr(at + key.size()));
}

// A directory on a file system of its own: a tmpfs mounted there when this
// process may mount (as root), otherwise nothing (the caller then makes
// renames between directories fail as they would across file systems).
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const std::string& path) : path_(path) {
    fs::create_directories(path);
    mounted_ = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64m,mode=0777") == 0;
  }
  ~OtherFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A tree with an archive of six files: src/ holds the files, arc.zok the
// archive, tmp/ serves as the temporary directory.
struct Tree {
  std::string root;
  std::string archive() const { return root + "/arc.zok"; }
  std::string src() const { return root + "/src"; }
  std::string tmp() const { return root + "/tmp"; }
};

void writeAt(const std::string& path, const std::string& bytes, time_t when) {
  fs::create_directories(fs::path(path).parent_path());
  writeFile(path, bytes);
  setTime(path, when);
}

// Builds the tree; the files every command below works on are there too
// (new ones for a, m and u, a newer version of old.txt for f and u). The
// archive is made once and copied into every later tree, so all trees start
// from the same bytes (a new archive holds the time it was made).
Tree makeTree(const std::string& root) {
  static std::string archive_bytes;
  Tree t{root};
  fs::create_directories(t.tmp());
  for (int i = 1; i <= 5; ++i) {
    writeAt(t.src() + "/keep" + std::to_string(i) + ".txt", generateData(40 + i, 60000, 0.4), kOld);
  }
  writeAt(t.src() + "/old.txt", generateData(50, 90000, 0.4), kOld);
  if (archive_bytes.empty()) {
    RunOptions o;
    o.cwd = t.src();
    o.env["TEMP"] = t.tmp();
    RunResult r = runZok({"a", "-m1", "-s-", t.archive(), "keep*.txt", "old.txt"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    archive_bytes = readFile(t.archive());
  } else {
    writeFile(t.archive(), archive_bytes);
  }
  writeAt(t.src() + "/old.txt", generateData(51, 120000, 0.4), kNew);
  writeAt(t.src() + "/new1.txt", generateData(52, 150000, 0.4), kNew);
  writeAt(t.src() + "/new2.txt", randomBytes(53, 100000), kNew);
  return t;
}

class SafetyCli : public ::testing::Test {
 protected:
  RunResult zok(const std::vector<std::string>& args, RunOptions options = {}) {
    return runZokIn(dir, args, options);
  }
  ScratchDir dir;
};

// Many small files: their per-file lines are far more than a pipe holds.
void writeManyFiles(const ScratchDir& dir, const std::string& sub, int count) {
  for (int i = 0; i < count; ++i) dir.write(sub + "/file" + std::to_string(i) + ".txt", "line " + std::to_string(i));
}

// `zok ... | head -c 600`: the reader goes away while the program still has
// lines to write. It must not die of SIGPIPE: a change stops and is rolled
// back as after a break, a listing or extraction stops, exit code 255, and
// the list file goes.
TEST_F(SafetyCli, AClosedStandardOutputStopsTheRunAsABreak) {
  writeManyFiles(dir, "first", 300);
  writeManyFiles(dir, "second", 2500);
  ASSERT_EQ(zok({"a", "-r", "arc.zok", "first"}).exit_code, 0);
  ASSERT_EQ(zok({"a", "-r", "big.zok", "second"}).exit_code, 0);
  const std::string before = dir.read("arc.zok");
  const std::string big = dir.read("big.zok");
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"a", "-r", "arc.zok", "second"}},  // an in-place append, cut back
      {{"l", "big.zok"}},
      {{"x", "big.zok", dir.at("out") + "/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunOptions o;
    o.stdout_limit = 600;
    const RunResult r = zok(c.args, o);
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_EQ(r.out.size(), 600u);
    EXPECT_EQ(dir.read("arc.zok"), before);
    EXPECT_EQ(dir.read("big.zok"), big);
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
  }
  // The extraction stopped early: not every file is there.
  EXPECT_LT(treeOf(dir.at("out/second")).size(), 2500u);
  EXPECT_EQ(zok({"t", "arc.zok"}).exit_code, 0);
}

// A file-size limit (ulimit -f) must not kill the program with SIGXFSZ: a
// write past it fails like a full disk. An append is cut back (exit 7, as
// for a full disk while writing the archive); an extracted file that does
// not fit is removed (exit 4).
TEST_F(SafetyCli, AFileSizeLimitIsAFullDisk) {
  dir.write("src/big.bin", randomBytes(60, 300000));
  dir.write("src/small.txt", "small");
  RunOptions in_src;
  in_src.cwd = dir.at("src");
  ASSERT_EQ(zok({"a", "-m0", dir.at("arc.zok"), "small.txt"}, in_src).exit_code, 0);
  const std::string before = dir.read("arc.zok");
  RunOptions limited = in_src;
  limited.rlimit_fsize = static_cast<long long>(before.size()) + 100000;
  RunResult r = zok({"a", "-m0", dir.at("arc.zok"), "big.bin"}, limited);
  EXPECT_EQ(r.exit_code, 7) << r.out;
  EXPECT_NE(r.out.find("Not enough space"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("arc.zok"), before);
  EXPECT_TRUE(temporaryFiles(dir.path()).empty());

  ASSERT_EQ(zok({"a", "-m0", dir.at("full.zok"), "big.bin"}, in_src).exit_code, 0);
  RunOptions small_limit;
  small_limit.rlimit_fsize = 100000;
  r = zok({"x", "full.zok", dir.at("out") + "/"}, small_limit);
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_FALSE(dir.exists("out/big.bin"));
  EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

// A break while a rebuilt archive is copied to another file system (the
// temporary directory on a tmpfs) leaves the old archive byte-identical and
// no copy behind; without the break the new archive arrives whole.
TEST_F(SafetyCli, ABreakWhileSavingAcrossFileSystemsKeepsTheOldArchive) {
  OtherFileSystem other(dir.at("other"));
  const std::string faults = other.mounted() ? "" : ",cross_directory_rename_fails";
  auto run = [&](const std::string& root, const std::string& fault_words) {
    const Tree t = makeTree(root);
    RunOptions o;
    o.cwd = t.src();
    o.env["TEMP"] = other.path();
    o.env["ZOK_TEST_FAULTS"] = fault_words + faults;
    return std::make_pair(t, runZok({"d", t.archive(), "keep2.txt", "keep4.txt"}, o));
  };
  auto [full, whole] = run(dir.at("full"), "report_bytes");
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  const std::string after = readFile(full.archive());
  const long long written = bytesWritten(whole);
  // The temporary archive was written and then copied: twice its size.
  ASSERT_GE(written, 2 * static_cast<long long>(after.size()));
  EXPECT_EQ(runZok({"t", full.archive()}).exit_code, 0);

  const std::string old_archive = readFile(makeTree(dir.at("old")).archive());
  for (long long point : {written - static_cast<long long>(after.size()) / 2, written - 1000}) {
    SCOPED_TRACE(point);
    const std::string root = dir.at("broken" + std::to_string(point));
    auto [t, r] = run(root, "break_after_bytes=" + std::to_string(point));
    EXPECT_EQ(r.exit_code, 255) << r.out;
    EXPECT_EQ(readFile(t.archive()), old_archive);
    EXPECT_TRUE(temporaryFiles(root).empty());
    EXPECT_TRUE(temporaryFiles(other.path()).empty());
  }
}

// The regular files directly in `root` (the archive, its .exe, a set's
// volumes) with their bytes. With `made_now` every file is an archive this
// run made: the time of its making (and its header check) is left out of
// the comparison.
std::map<std::string, std::string> archivesIn(const std::string& root, bool made_now) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string bytes = readFile(e.path().string());
    if (made_now && bytes.size() > zok::kOffAvLength) {
      bytes.replace(zok::kOffHeaderCrc, 2, 2, '\0');
      bytes.replace(zok::kOffCreated, zok::kOffAvLength - zok::kOffCreated, zok::kOffAvLength - zok::kOffCreated, '\0');
    }
    files[e.path().filename().string()] = bytes;
  }
  return files;
}

// Every change command, broken off at a spread of moments (after about 10,
// 50 and 90 per cent of the bytes its run writes, just before and just after
// the step that saves the change, and while a rebuilt archive is copied to
// its place), with the temporary directory on the archive's file system and
// on another one: the archive is the old one byte for byte with exit code
// 255, or the completed new one with the exit code of the completed change
// (0); the files a move takes are all still there while the archive is the
// old one, and no temporary file stays. For s the old archive is arc.zok and
// the new one arc.exe; for volumes the old state is no set at all. The
// adding commands run on one thread and on eight (the archive is not
// solid: its files are compressed by workers).
TEST_F(SafetyCli, ABreakAtAnyMomentLeavesTheOldOrTheNewArchive) {
  const struct {
    const char* name;
    std::vector<std::string> args;  // run in src/, the archive follows the command word
    bool rebuilds;                  // the change goes through a temporary archive
    std::vector<std::string> before;  // run first, to make the old archive
    std::string config = "";          // the configuration file's text
  } commands[] = {
      {"a", {"a", "-m1", "ARC", "new1.txt", "new2.txt"}, false, {}},
      {"a -y", {"a", "-y", "-m1", "ARC", "old.txt", "new1.txt"}, true, {}},
      {"m", {"m", "-m1", "ARC", "new1.txt", "new2.txt"}, false, {}},
      {"f", {"f", "-m1", "ARC"}, true, {}},
      {"u", {"u", "-m1", "ARC"}, true, {}},
      {"d", {"d", "ARC", "keep2.txt", "keep4.txt"}, true, {}},
      // With TestAfter the new archive is tested once it stands.
      {"d, then the test", {"d", "ARC", "keep2.txt", "keep4.txt"}, true, {}, "TestAfter=1\n"},
      {"s", {"s", "ARC"}, true, {}},
      {"k", {"k", "ARC"}, false, {}},
      {"k with a record", {"k", "ARC"}, true, {"rr", "ARC"}},
      {"k -rr", {"k", "-rr", "ARC"}, true, {}},
      {"rr", {"rr", "ARC"}, false, {}},
      {"cm", {"cm", "-zCOMMENT", "ARC"}, true, {}},
      {"cf", {"cf", "-zCOMMENT", "ARC", "keep2.txt", "old.txt"}, true, {}},
      {"a -v", {"a", "-y", "-m0", "-v120", "SET", "new1.txt", "new2.txt"}, false, {}},
  };
  int n = 0;
  for (const char* threads : {"-mt1", "-mt8"}) {
    for (const bool across : {false, true}) {
      const std::string mode_words = across ? ",cross_directory_rename_fails" : "";
      for (const auto& c : commands) {
        const std::string word = c.args[0];
        const bool adds = word == "a" || word == "m" || word == "f" || word == "u";
        if (!adds && std::string(threads) != "-mt1") continue;
        auto run = [&](const std::string& fault_words, std::map<std::string, std::string>* archives,
                       bool* sources_whole) {
          const Tree t = makeTree(dir.at("run" + std::to_string(n++)));
          writeFile(t.tmp() + "/comment.txt", "A comment\nof two lines\n");
          const std::string new1 = readFile(t.src() + "/new1.txt");
          auto expand = [&](std::vector<std::string> args) {
            for (auto& a : args) {
              if (a == "ARC") a = t.archive();
              if (a == "SET") a = t.root + "/set.zok";
              if (a == "-zCOMMENT") a = "-z" + t.tmp() + "/comment.txt";
            }
            return args;
          };
          RunOptions o;
          o.cwd = t.src();
          o.env["TEMP"] = t.tmp();
          o.env["XDG_CONFIG_HOME"] = t.root + "/config";
          writeFile(t.root + "/config/zok/zok.cfg", c.config);
          if (!c.before.empty()) {
            EXPECT_EQ(runZok(expand(c.before), o).exit_code, 0);
          }
          o.env["ZOK_TEST_FAULTS"] = fault_words + mode_words;
          std::vector<std::string> args = expand(c.args);
          args.insert(args.begin() + 1, threads);
          RunResult r = runZok(args, o);
          // A new set is made by the run itself.
          *archives = archivesIn(t.root, std::find(c.args.begin(), c.args.end(), "SET") != c.args.end());
          *sources_whole = readFile(t.src() + "/new1.txt") == new1 && fs::exists(t.src() + "/new2.txt");
          EXPECT_TRUE(temporaryFiles(t.root).empty()) << c.name << " " << fault_words;
          return r;
        };
        SCOPED_TRACE(std::string(c.name) + " " + threads + (across ? " across file systems" : " on one file system"));
        std::map<std::string, std::string> old_archives, new_archives;
        bool whole = false;
        const RunResult reference = run("report_bytes", &new_archives, &whole);
        ASSERT_EQ(reference.exit_code, 0) << reference.out;
        const RunResult unchanged = run("break_before_save", &old_archives, &whole);
        ASSERT_EQ(unchanged.exit_code, 255) << unchanged.out;
        ASSERT_NE(new_archives, old_archives);
        const long long written = bytesWritten(reference);
        ASSERT_GT(written, 0) << reference.err;

        std::vector<std::string> moments = {"break_after_save"};
        std::vector<long long> points = {written / 10, written / 2, written * 9 / 10};
        // While saving: on one file system the temporary archive is renamed
        // (nothing is written then, so the last byte before it stands in);
        // across file systems it is copied, the last bytes of the run.
        if (c.rebuilds) points.push_back(across ? written - static_cast<long long>(new_archives.begin()->second.size()) / 2 : written);
        for (long long point : points) moments.push_back("break_after_bytes=" + std::to_string(point));
        for (const std::string& moment : moments) {
          SCOPED_TRACE(moment + " of " + std::to_string(written) + " bytes");
          std::map<std::string, std::string> archives;
          bool sources = false;
          const RunResult r = run(moment, &archives, &sources);
          const bool is_old = archives == old_archives;
          const bool is_new = archives == new_archives;
          EXPECT_TRUE(is_old || is_new) << "the archive is neither the old nor the new one\n" << r.out;
          EXPECT_EQ(r.exit_code, is_new ? 0 : 255) << r.out;
          if (moment == "break_after_save") {
            EXPECT_TRUE(is_new) << r.out;
          }
          if (is_old) {
            EXPECT_TRUE(sources) << r.out;
          }
        }
      }
  }
  }
}

// A second writer finds the archive locked: after a short wait it is
// refused with a line naming the archive, exit code 5, and the archive is
// untouched. A reader waits for a writer as well, but readers share.
TEST_F(SafetyCli, ALockedArchiveRefusesASecondWriter) {
  dir.write("one.txt", generateData(70, 20000));
  dir.write("two.txt", generateData(71, 20000));
  ASSERT_EQ(zok({"a", "arc.zok", "one.txt"}).exit_code, 0);
  const std::string before = dir.read("arc.zok");
  const struct {
    int held;  // the lock this test holds on the archive
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {LOCK_EX, {"a", "arc.zok", "two.txt"}, 5},
      {LOCK_EX, {"d", "arc.zok", "one.txt"}, 5},
      {LOCK_EX, {"l", "arc.zok"}, 5},
      {LOCK_SH, {"a", "arc.zok", "two.txt"}, 5},
      {LOCK_SH, {"t", "arc.zok"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.held == LOCK_EX ? " beside a writer" : " beside a reader"));
    const int handle = open(dir.at("arc.zok").c_str(), O_RDONLY);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(flock(handle, c.held), 0);
    const RunResult r = zok(c.args);
    close(handle);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    if (c.exit_code == 5) {
      EXPECT_NE(r.out.find("Archive is in use by another process:"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("arc.zok"), std::string::npos) << r.out;
    }
    EXPECT_EQ(dir.read("arc.zok"), before);
  }
  // Released, the same change goes through.
  EXPECT_EQ(zok({"a", "arc.zok", "two.txt"}).exit_code, 0);
}

// Two writers started together on one archive: each one either completes
// or is refused (exit 5); the archive is sound and holds exactly the files
// of the writers that completed. One pair appends in place, the other
// rebuilds the archive (the second writer then waits on a file the first
// one replaces).
TEST_F(SafetyCli, TwoWritersAtOnceNeverMixTheirChanges) {
  const struct {
    const char* name;
    std::vector<std::string> extra;  // switches of both writers
  } pairs[] = {{"appending", {}}, {"rebuilding", {"-y"}}};
  int round = 0;
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.name);
    const std::string sub = "round" + std::to_string(round++);
    dir.write(sub + "/base.txt", generateData(80, 50000));
    dir.write(sub + "/left.bin", generateData(81, 3000000, 0.3));
    dir.write(sub + "/right.bin", generateData(82, 3000000, 0.3));
    RunOptions o;
    o.cwd = dir.at(sub);
    ASSERT_EQ(runZok({"a", "arc.zok", "base.txt"}, o).exit_code, 0);
    auto args = [&](const char* file) {
      std::vector<std::string> a = {"a", "-m5"};
      a.insert(a.end(), p.extra.begin(), p.extra.end());
      // With -y each writer also replaces base.txt, so it rebuilds the archive.
      if (!p.extra.empty()) {
        a.push_back("arc.zok");
        a.push_back("base.txt");
      } else {
        a.push_back("arc.zok");
      }
      a.push_back(file);
      return a;
    };
    RunResult left, right;
    std::thread first([&] { left = runZok(args("left.bin"), o); });
    std::thread second([&] { right = runZok(args("right.bin"), o); });
    first.join();
    second.join();
    EXPECT_TRUE(left.exit_code == 0 || left.exit_code == 5) << left.out;
    EXPECT_TRUE(right.exit_code == 0 || right.exit_code == 5) << right.out;
    EXPECT_TRUE(left.exit_code == 0 || right.exit_code == 0) << left.out << right.out;
    const RunResult listed = runZok({"l", "arc.zok"}, o);
    EXPECT_EQ(runZok({"t", "arc.zok"}, o).exit_code, 0) << listed.out;
    EXPECT_NE(listed.out.find("base.txt"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("left.bin") != std::string::npos, left.exit_code == 0) << listed.out;
    EXPECT_EQ(listed.out.find("right.bin") != std::string::npos, right.exit_code == 0) << listed.out;
  }
}

// A rebuilt archive keeps its permission bits and group, whether the
// temporary archive is renamed onto it or copied from another file system.
TEST_F(SafetyCli, ARebuiltArchiveKeepsItsPermissions) {
  OtherFileSystem other(dir.at("other"));
  const mode_t modes[] = {0600, 0640, 0604};
  int n = 0;
  for (const bool across : {false, true}) {
    for (const mode_t mode : modes) {
      SCOPED_TRACE(std::to_string(mode) + (across ? " across file systems" : " on one file system"));
      const Tree t = makeTree(dir.at("tree" + std::to_string(n++)));
      ASSERT_EQ(chmod(t.archive().c_str(), mode), 0);
      // Root may give the archive any group; it must stay with it.
      const gid_t group = geteuid() == 0 ? 1 : getegid();
      ASSERT_EQ(chown(t.archive().c_str(), static_cast<uid_t>(-1), group), 0);
      RunOptions o;
      o.cwd = t.src();
      o.env["TEMP"] = across ? other.path() : t.tmp();
      if (across && !other.mounted()) o.env["ZOK_TEST_FAULTS"] = "cross_directory_rename_fails";
      const RunResult r = runZok({"d", t.archive(), "keep1.txt"}, o);
      ASSERT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(modeOf(t.archive()), mode);
      struct stat st{};
      ASSERT_EQ(stat(t.archive().c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, group);
      EXPECT_EQ(runZok({"l", t.archive()}, o).out.find("keep1.txt"), std::string::npos);
    }
  }
}

// An archive named through a symbolic link: the file the link leads to is
// changed and the link stays a link, also when the new archive comes from
// another file system (its copy is made beside the real file, not beside
// the link).
TEST_F(SafetyCli, AnArchiveThroughALinkChangesTheRealFile) {
  OtherFileSystem other(dir.at("other"));
  int n = 0;
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "across file systems" : "on one file system");
    const Tree t = makeTree(dir.at("tree" + std::to_string(n)));
    const std::string link = dir.at("links" + std::to_string(n++) + "/arc.zok");
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(t.archive(), link);
    const std::string before = readFile(t.archive());
    RunOptions o;
    o.cwd = t.src();
    o.env["TEMP"] = across ? other.path() : t.tmp();
    if (across && !other.mounted()) o.env["ZOK_TEST_FAULTS"] = "cross_directory_rename_fails";
    RunResult r = runZok({"d", link, "keep3.txt"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path(t.archive()));
    EXPECT_NE(readFile(t.archive()), before);
    r = runZok({"l", t.archive()}, o);
    EXPECT_EQ(r.out.find("keep3.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("keep1.txt"), std::string::npos) << r.out;
    EXPECT_TRUE(temporaryFiles(fs::path(link).parent_path().string()).empty());
    EXPECT_TRUE(temporaryFiles(t.root).empty());
  }
}

}  // namespace

namespace {

// The archive's own file is known by what it is on disk, not by how the
// command line spells it: neither adding nor a move's deletion ever takes
// the archive in, through a link to it, a linked directory or any path form.
TEST(OwnArchiveCli, NoSpellingOfTheArchiveLetsItTakeItselfIn) {
  const struct {
    const char* spelling;  // the archive as the command names it, from work/
    bool absolute;         // the spelling is below the scratch directory
  } spellings[] = {
      {"lnk.zok", false}, {"ld/arc.zok", false}, {"./arc.zok", false},
      {"../work/arc.zok", false}, {"/work/arc.zok", true},
  };
  const std::vector<std::vector<std::string>> commands = {{"m", "-r", "-y"}, {"a", "-r", "-y"}};
  for (const auto& command : commands) {
    for (const auto& s : spellings) {
      SCOPED_TRACE(command[0] + std::string(" ") + s.spelling);
      ScratchDir dir;
      const std::string work = dir.at("work");
      dir.write("work/one.txt", "first file\n");
      RunOptions o;
      o.cwd = work;
      runZokIn(dir, {"a", "-y", "arc.zok", "one.txt"}, 0, o);
      dir.write("work/two.txt", "second file\n");
      fs::create_symlink("arc.zok", work + "/lnk.zok");
      fs::create_symlink(".", work + "/ld");
      const std::string name = s.absolute ? dir.path() + s.spelling : s.spelling;
      std::vector<std::string> args = command;
      args.push_back(name);
      args.push_back(".");
      runZokIn(dir, args, 0, o);
      ASSERT_TRUE(fs::is_regular_file(work + "/arc.zok"));
      EXPECT_TRUE(fs::is_symlink(work + "/lnk.zok"));
      const RunResult listed = runZokIn(dir, {"l", work + "/arc.zok"}, 0);
      EXPECT_EQ(listed.out.find("│ arc.zok"), std::string::npos) << listed.out;
      EXPECT_NE(listed.out.find("│ one.txt"), std::string::npos) << listed.out;
      EXPECT_NE(listed.out.find("two.txt"), std::string::npos) << listed.out;
      runZokIn(dir, {"t", work + "/arc.zok"}, 0);
      EXPECT_EQ(fs::exists(work + "/two.txt"), command[0] == "a");
      EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    }
  }
}

}  // namespace
