// Symbolic links, FIFOs, sockets, devices and hard links through the real
// binary and both self-extracting programs: links are stored as links and
// never followed, FIFOs are made again, a socket is named and passed over,
// a device is named and left out; hostile link entries write nothing
// outside the destination. Also: error lines on standard error, and the
// bare listing of lb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"

namespace {

using zoktest::countOf;
using zoktest::Input;
using zoktest::readFile;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZok;
using zoktest::runZokIn;
using zoktest::ScratchDir;
using zoktest::StoredEntry;
using zoktest::treeOf;

// The attributes of a stored link and FIFO entry: a file's DOS bits and the
// node's st_mode in the high half.
constexpr uint32_t kLinkAttributes = 0x20u | (0120777u << 16);
constexpr uint32_t kFifoAttributes = 0x20u | (0010640u << 16);

// A time of even seconds, which the format keeps exactly.
constexpr time_t kStamp = 1262304000;  // 2010-01-01

void stampNoFollow(const std::string& path) {
  const timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Binds a Unix socket at `path` and closes it: the name stays as a socket.
void makeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

// A home directory as a Linux user has one: dot files, links to a file and
// to a directory, an absolute and a dangling link, a FIFO, a socket and a
// pair of hard links. Every node carries kStamp.
void makeHome(const ScratchDir& dir) {
  dir.write("home/.profile", "export EDITOR=vi\n");
  dir.write("home/.config/app/settings", "colour=on\n");
  dir.write("home/docs/notes.txt", "notes\n");
  dir.write("home/docs/pair-a.txt", "one file, two names\n");
  ASSERT_EQ(link(dir.at("home/docs/pair-a.txt").c_str(), dir.at("home/docs/pair-b.txt").c_str()), 0);
  ASSERT_EQ(symlink(".profile", dir.at("home/profile-link").c_str()), 0);
  ASSERT_EQ(symlink("docs", dir.at("home/docs-link").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", dir.at("home/absolute").c_str()), 0);
  ASSERT_EQ(symlink("../nowhere/at all", dir.at("home/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.at("home/pipe").c_str(), 0640), 0);
  makeSocket(dir.at("home/agent.sock"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.at("home"))) {
    stampNoFollow(entry.path().string());
  }
}

// What lstat says of a node, as far as an archive keeps it.
struct Node {
  mode_t mode = 0;
  off_t size = 0;
  time_t mtime = 0;
  std::string content;  // a file's data or a link's target
  bool operator==(const Node&) const = default;
};

Node nodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  Node n;
  n.mode = st.st_mode;
  n.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  n.mtime = st.st_mtime;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    n.content.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
  } else if (S_ISREG(st.st_mode)) {
    n.content = readFile(path);
  }
  return n;
}

// Every node below `root` but the socket, by name (directories included;
// no link is followed).
std::vector<std::string> archivedNames(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (name != "agent.sock") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The tree extracted to `copy` is the home tree: diff finds no difference
// (the FIFO it cannot compare), and lstat agrees on every node but the
// socket, which was not archived.
void expectSameHome(const ScratchDir& dir, const std::string& copy) {
  const std::string command = "diff -r --no-dereference -x pipe -x agent.sock '" + dir.at("home") + "' '" +
                              dir.at(copy) + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << copy;
  const std::vector<std::string> names = archivedNames(dir.at("home"));
  EXPECT_EQ(archivedNames(dir.at(copy)), names);
  for (const std::string& name : names) {
    EXPECT_TRUE(nodeOf(dir.at(copy + "/" + name)) == nodeOf(dir.at("home/" + name))) << name;
  }
  EXPECT_FALSE(dir.exists(copy + "/agent.sock"));
  EXPECT_TRUE(S_ISFIFO(nodeOf(dir.at(copy + "/pipe")).mode));
}

// The bare listing of the home archive made with -r, in archive order.
const char* const kHomeListing =
    "home/\n"
    "home/.config/\n"
    "home/.config/app/\n"
    "home/docs/\n"
    "home/absolute -> /etc/passwd\n"
    "home/dangling -> ../nowhere/at all\n"
    "home/docs-link -> docs\n"
    "home/pipe\n"
    "home/profile-link -> .profile\n"
    "home/.config/app/settings\n"
    "home/.profile\n"
    "home/docs/notes.txt\n"
    "home/docs/pair-a.txt\n"
    "home/docs/pair-b.txt\n";

TEST(LinksAndFifos, AHomeTreeComesBackWithItsLinksAndFifo) {
  ScratchDir dir;
  makeHome(dir);
  const RunResult a = runZokIn(dir, {"a", "-r", "home.zok", "home"}, 0);
  // The socket is named on its own per-file line, and only there.
  EXPECT_EQ(countOf(a.out, "socket: not archived"), 1u) << a.out;
  EXPECT_NE(a.out.find("adding home/agent.sock"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("added: 10 files"), std::string::npos) << a.out;
  EXPECT_EQ(a.err, "");
  // The absolute link's target was not read: its entry holds the link.
  const RunResult l = runZokIn(dir, {"l", "home.zok"}, 0);
  EXPECT_NE(l.out.find("│       11│ 100%│ absolute"), std::string::npos) << l.out;
  EXPECT_EQ(runZokIn(dir, {"lb", "home.zok"}, 0).out, kHomeListing);
  runZokIn(dir, {"t", "home.zok"}, 0);
  runZokIn(dir, {"x", "home.zok", "out/"}, 0);
  expectSameHome(dir, "out/home");
  // A solid archive keeps the same.
  runZokIn(dir, {"a", "-r", "-s", "solid.zok", "home"}, 0);
  runZokIn(dir, {"x", "solid.zok", "solid/"}, 0);
  expectSameHome(dir, "solid/home");
}

// Each self-extracting program re-creates the same tree.
TEST(LinksAndFifos, BothSelfExtractingProgramsMakeTheLinksAndFifoAgain) {
  for (const char* sfx : {"-sfx", "-sfxjr"}) {
    SCOPED_TRACE(sfx);
    ScratchDir dir;
    makeHome(dir);
    runZokIn(dir, {"a", "-r", sfx, "home.zok", "home"}, 0);
    RunOptions program;
    program.binary = dir.at("home.exe");
    runZokIn(dir, {"out"}, 0, program);
    expectSameHome(dir, "out/home");
  }
}

TEST(LinksAndFifos, ALinkNamedOnTheCommandLineIsStoredAndADeviceIsLeftOut) {
  ScratchDir dir;
  dir.write("real/inside.txt", "inside");
  ASSERT_EQ(symlink("real", dir.at("linked").c_str()), 0);
  // The link to a directory is an entry; nothing below it is walked, with
  // -r neither.
  runZokIn(dir, {"a", "-r", "arc.zok", "linked"}, 0);
  EXPECT_EQ(runZokIn(dir, {"lb", "arc.zok"}, 0).out, "linked -> real\n");
  // A device is named and left out, and the exit code says so.
  const RunResult device = runZokIn(dir, {"a", "dev.zok", "/dev/null", "real/inside.txt"}, 10);
  EXPECT_NE(device.out.find("\n/dev/null: device, not archived"), std::string::npos) << device.out;
  EXPECT_EQ(countOf(device.err, "/dev/null: device, not archived\n"), 1u) << device.err;
  EXPECT_EQ(runZokIn(dir, {"lb", "dev.zok"}, 0).out, "real/inside.txt\n");
}

// A move deletes the links it stored, never what they lead to: a link to a
// directory or a read-only file outside the tree, and a dangling one.
TEST(LinksAndFifos, AMoveRemovesTheLinksAndKeepsTheirTargets) {
  ScratchDir dir;
  dir.write("outside/kept/inside.txt", "kept");
  dir.write("outside/locked.txt", "locked");
  ASSERT_EQ(chmod(dir.at("outside/locked.txt").c_str(), 0444), 0);
  dir.write("tree/file.txt", "moved");
  ASSERT_EQ(symlink("../outside/kept", dir.at("tree/dir-link").c_str()), 0);
  ASSERT_EQ(symlink("../outside/locked.txt", dir.at("tree/file-link").c_str()), 0);
  ASSERT_EQ(symlink("gone", dir.at("tree/dangling").c_str()), 0);
  const RunResult m = runZokIn(dir, {"m", "-r", "moved.zok", "tree"}, 0);
  EXPECT_EQ(m.out.find("Could not delete"), std::string::npos) << m.out;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.at("tree"))));
  EXPECT_EQ(dir.read("outside/kept/inside.txt"), "kept");
  EXPECT_EQ(dir.read("outside/locked.txt"), "locked");
  EXPECT_EQ(nodeOf(dir.at("outside/locked.txt")).mode & 0777, 0444u);
  EXPECT_EQ(runZokIn(dir, {"lb", "moved.zok"}, 0).out,
            "tree/\ntree/dangling -> gone\ntree/dir-link -> ../outside/kept\ntree/file-link -> ../outside/locked.txt\n"
            "tree/file.txt\n");
}

// Hostile link entries: a link pointing out of the destination, absolute
// or by "..", and then an entry below it; a link entry over a file, over a
// link to a file outside and over a directory. Nothing outside the
// destination is written, the link is made as stored, the entry below it
// is refused and named.
std::vector<StoredEntry> hostileLinks(const std::string& outside) {
  return {{"escape", outside, "", false, kLinkAttributes},
          {"escape/planted.txt", "planted"},
          {"up", "../../outside-too", "", false, kLinkAttributes},
          {"up/planted.txt", "planted"},
          {"over-file", "target.txt", "", false, kLinkAttributes},
          {"over-victim", "elsewhere", "", false, kLinkAttributes},
          {"over-dir", "target.txt", "", false, kLinkAttributes},
          {"fifo", "", "", false, kFifoAttributes},
          {"target.txt", "inside"}};
}

void plantDestination(const ScratchDir& dir, const ScratchDir& outside) {
  dir.write("out/over-file", "old file");
  dir.write("out/over-dir/kept.txt", "kept");
  outside.write("victim.txt", "untouched");
  ASSERT_EQ(symlink(outside.at("victim.txt").c_str(), dir.at("out/over-victim").c_str()), 0);
}

void expectHostileResult(const ScratchDir& dir, const ScratchDir& outside, const RunResult& r) {
  EXPECT_NE(r.out.find("escape/planted.txt: not extracted, a symbolic link stands in its path"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("up/planted.txt: not extracted, a symbolic link stands in its path"), std::string::npos)
      << r.out;
  EXPECT_EQ(nodeOf(dir.at("out/escape")).content, outside.path());
  EXPECT_EQ(nodeOf(dir.at("out/up")).content, "../../outside-too");
  EXPECT_EQ(nodeOf(dir.at("out/over-file")).content, "target.txt");
  EXPECT_TRUE(S_ISLNK(nodeOf(dir.at("out/over-file")).mode));
  EXPECT_EQ(nodeOf(dir.at("out/over-victim")).content, "elsewhere");
  // A directory in the way stays with what it holds.
  EXPECT_EQ(dir.read("out/over-dir/kept.txt"), "kept");
  EXPECT_TRUE(S_ISFIFO(nodeOf(dir.at("out/fifo")).mode));
  EXPECT_EQ(dir.read("out/target.txt"), "inside");
  EXPECT_EQ(treeOf(outside.path()), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(outside.read("victim.txt"), "untouched");
  EXPECT_FALSE(dir.exists("outside-too"));
}

TEST(LinksAndFifos, HostileLinkEntriesWriteNothingOutsideTheDestination) {
  ScratchDir dir;
  ScratchDir outside;
  zoktest::writeArchiveBytes(dir.at("hostile.zok"), hostileLinks(outside.path()));
  // A stored link entry is checked like any entry.
  runZokIn(dir, {"t", "hostile.zok"}, 0);
  plantDestination(dir, outside);
  RunOptions options;
  options.cwd = dir.path();
  const RunResult r = runZok({"x", "-y", dir.at("hostile.zok"), dir.at("out") + "/"}, options);
  EXPECT_NE(r.exit_code, 0) << r.out;
  expectHostileResult(dir, outside, r);
}

TEST(LinksAndFifos, HostileLinkEntriesThroughBothSelfExtractingPrograms) {
  // The static programs, and the host build of their code (which the
  // sanitizer build checks) in front of the same archive.
  for (const std::string which : {"senior", "junior", "host senior", "host junior"}) {
    SCOPED_TRACE(which);
    ScratchDir dir;
    ScratchDir outside;
    zoktest::writeArchiveBytes(dir.at("hostile.zok"), hostileLinks(outside.path()));
    const bool host = which.rfind("host ", 0) == 0;
    const std::string kind = host ? "senior" : which;
    const std::string module = readFile(std::string(ZOK_SFX_MODULE_DIR) + "/zok_sfx_" + kind);
    dir.write("hostile.exe", module + dir.read("hostile.zok"));
    ASSERT_EQ(chmod(dir.at("hostile.exe").c_str(), 0755), 0);
    plantDestination(dir, outside);
    RunOptions program;
    program.cwd = dir.path();
    std::vector<std::string> args = {"-y", "out"};
    if (host) {
      program.binary = which == "host senior" ? ZOK_SFX_HOST_SENIOR : ZOK_SFX_HOST_JUNIOR;
      args.insert(args.begin(), "--a=" + dir.at("hostile.exe"));
    } else {
      program.binary = dir.at("hostile.exe");
    }
    const RunResult r = runZok(args, program);
    EXPECT_NE(r.exit_code, 0) << r.out;
    expectHostileResult(dir, outside, r);
  }
}

// A damaged link entry: its CRC fails in t, and no link is made from it.
TEST(LinksAndFifos, ADamagedLinkEntryIsACrcErrorAndNoLink) {
  ScratchDir dir;
  zoktest::writeArchiveBytes(dir.at("bad.zok"), {{"link", "target", "tarxet", true, kLinkAttributes}});
  runZokIn(dir, {"t", "bad.zok"}, 9);
  runZokIn(dir, {"x", "bad.zok", "out/"}, 9);
  struct stat st {};
  EXPECT_NE(lstat(dir.at("out/link").c_str(), &st), 0);
}

// ---------------------------------------------------------------------------
// Error lines on standard error

// An archive whose extraction names one refused entry.
void makeRefusingArchive(const ScratchDir& dir) {
  zoktest::writeArchiveBytes(dir.at("arc.zok"), {{"away", "/", "", false, kLinkAttributes},
                                                  {"away/in.txt", "never written"},
                                                  {"fine.txt", "fine"}});
}

constexpr char kRefusal[] = "away/in.txt: not extracted, a symbolic link stands in its path";

TEST(ErrorLines, GoToStandardErrorWhenItIsAnotherFile) {
  ScratchDir dir;
  makeRefusingArchive(dir);
  // Separate pipes: the line on both, standard output as before.
  const RunResult piped = runZokIn(dir, {"x", "arc.zok", "a/"}, 10);
  EXPECT_EQ(countOf(piped.out, std::string("\n") + kRefusal), 1u) << piped.out;
  EXPECT_EQ(piped.err, std::string(kRefusal) + "\n");
  EXPECT_NE(piped.out.find("extracting fine.txt"), std::string::npos);
  EXPECT_EQ(piped.err.find("extracting"), std::string::npos) << piped.err;

  // Both into one file, or into one pipe: each line once.
  const std::string zok = "'" + zoktest::zokBinary() + "'";
  const std::string in = "cd '" + dir.path() + "' && ";
  ASSERT_EQ(std::system((in + zok + " x arc.zok b/ >joined.log 2>&1").c_str()) >> 8, 10);
  EXPECT_EQ(countOf(dir.read("joined.log"), kRefusal), 1u) << dir.read("joined.log");
  ASSERT_EQ(std::system((in + zok + " x arc.zok c/ 2>&1 | cat >piped.log").c_str()), 0);
  EXPECT_EQ(countOf(dir.read("piped.log"), kRefusal), 1u) << dir.read("piped.log");
  // Standard output to a file, errors to another: both have the line.
  ASSERT_EQ(std::system((in + zok + " x arc.zok d/ >out.log 2>err.log").c_str()) >> 8, 10);
  EXPECT_EQ(countOf(dir.read("out.log"), kRefusal), 1u);
  EXPECT_EQ(dir.read("err.log"), std::string(kRefusal) + "\n");
  // Standard output thrown away: what failed still shows.
  ASSERT_EQ(std::system((in + zok + " x arc.zok e/ >/dev/null 2>null.log").c_str()) >> 8, 10);
  EXPECT_EQ(dir.read("null.log"), std::string(kRefusal) + "\n");
  // The output of every run ends with a line end.
  EXPECT_EQ(dir.read("out.log").back(), '\n');
}

TEST(ErrorLines, ATerminalSeesEachLineOnce) {
  ScratchDir dir;
  makeRefusingArchive(dir);
  RunOptions terminal;
  terminal.input = Input::Terminal;
  const RunResult r = runZokIn(dir, {"x", "arc.zok", "t/"}, 10, terminal);
  EXPECT_EQ(countOf(r.out, kRefusal), 1u) << r.out;
}

// ---------------------------------------------------------------------------
// lb

TEST(BareListing, PrintsEachSelectedPathAndNothingElse) {
  ScratchDir dir;
  zoktest::writeArchiveBytes(dir.at("arc.zok"), {{"top", "", "", false, 0x10},
                                                  {"top/a.txt", "a"},
                                                  {"top/sub", "", "", false, 0x10},
                                                  {"top/sub/b.log", "b"},
                                                  {"top/link", "../elsewhere", "", false, kLinkAttributes},
                                                  {"esc\x1b[2J.txt", "control"},
                                                  {"caf\xC3\xA9 \xE6\x97\xA5.txt", "utf-8"}});
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  } const cases[] = {
      {{"lb", "arc.zok"},
       "top/\ntop/a.txt\ntop/sub/\ntop/sub/b.log\ntop/link -> ../elsewhere\nesc?[2J.txt\ncaf\xC3\xA9 \xE6\x97\xA5.txt\n",
       0},
      {{"lb", "arc.zok", "top/sub/b.log"}, "top/sub/b.log\n", 0},
      {{"lb", "arc.zok", "-xtop/sub/b.log", "top/sub/b.log", "top/a.txt"}, "top/a.txt\n", 0},
      {{"-y", "lb", "arc", "top/link"}, "top/link -> ../elsewhere\n", 0},
      {{"lb", "missing.zok"}, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = runZokIn(dir, c.args, c.exit_code);
    EXPECT_EQ(r.out, c.out);
  }
  // A missing archive is said on standard error alone.
  EXPECT_NE(runZokIn(dir, {"lb", "missing.zok"}, 3).err.find("No such archive found"), std::string::npos);
}

TEST(BareListing, ListsAForeignArchive) {
  ScratchDir dir;
  const RunResult r = runZokIn(dir, {"lb", std::string(ZOK_TEST_FILES_DIR) + "/foreign/plain.zip"}, 0);
  EXPECT_EQ(r.out, "alice29.txt\nsub/\nsub/fireworks.jpeg\nsub/hello.txt\nempty.txt\n");
}

}  // namespace
