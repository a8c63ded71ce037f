/*
 * Checks the layer over the operating system: packed DOS times, directory search, creating and
 * opening files, attributes, locks, links, free space and planned faults. Most tests build a small
 * tree in a scratch directory, make the calls and then look at the result through lstat, stat or a
 * fresh read. Failures are judged by errno, which is often cleared or set to a marker value
 * beforehand so that a stale value cannot pass. The umask, the fault plan and the signal handlers
 * belong to the whole process, so the tests that change them put them back.
 */
#include "system/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "support/scratch_dir.h"

namespace zok::platform {
namespace {

// Packs a date into the high 16 bits and a time into the low 16, with seconds halved to fit 5
// bits. Dos(1980, 1, 1, 0, 0, 0) gives 0 << 9 | 1 << 5 | 1 = 0x21 above a zero time, so
// 0x00210000. The 7 bits for the year reach from 1980 to 2107.
constexpr uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16) |
         static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The dates take in both ends of the DOS range, a leap day and the day on which a signed 32-bit
// time_t runs out. The seconds are even, since an odd one could not come back.
TEST(DosTime, RoundTripsThroughLocalTime) {
  // Noon avoids the hours that a daylight-saving change skips or repeats.
  for (uint32_t dos : {Dos(1980, 1, 1, 12, 0, 0), Dos(1998, 7, 1, 12, 45, 22), Dos(2000, 2, 29, 12, 59, 58),
                       Dos(2038, 1, 19, 12, 14, 8), Dos(2107, 12, 31, 12, 30, 30)}) {
    EXPECT_EQ(dosFromTime(timeFromDos(dos)), dos) << std::hex << dos;
  }
}

TEST(DosTime, OddSecondsRoundDown) {
  // Second 8 is stored as 4. Second 9 halves to 4 as well and reads as 8 again, while second 10 is
  // stored as 5.
  time_t even = timeFromDos(Dos(2001, 5, 6, 12, 7, 8));
  EXPECT_EQ(dosFromTime(even + 1), Dos(2001, 5, 6, 12, 7, 8));
  EXPECT_EQ(dosFromTime(even + 2), Dos(2001, 5, 6, 12, 7, 10));
}

TEST(DosTime, TimesBefore1980ClampToItsFirstSecond) {
  constexpr uint32_t kFirst = Dos(1980, 1, 1, 0, 0, 0);
  EXPECT_EQ(kFirst, 0x00210000u);
  EXPECT_EQ(dosFromTime(0), kFirst);                // 1970
  EXPECT_EQ(dosFromTime(-86400 * 400), kFirst);     // 1968
  // The last second of 1979 local time is still clamped; the first of 1980 is not.
  time_t start = timeFromDos(kFirst);
  EXPECT_EQ(dosFromTime(start - 1), kFirst);
  // Two seconds on, not one: second 1 would round down to the clamped value and prove nothing.
  EXPECT_EQ(dosFromTime(start + 2), Dos(1980, 1, 1, 0, 0, 2));
}

// A DOS stamp can hold month 0 and day 0. Handed to mktime as they are, they would roll back to 30
// November 1989 instead of meaning 1 January 1990.
TEST(DosTime, MissingMonthAndDayReadAsFirst) {
  EXPECT_EQ(timeFromDos(Dos(1990, 0, 0, 12, 0, 0)), timeFromDos(Dos(1990, 1, 1, 12, 0, 0)));
}

// Collects the names in the order the search gives them. The first match arrives with first()
// itself, hence the do loop; a failure there gives an empty list, the same as no match.
std::vector<std::string> Search(const std::string& pattern, uint32_t attributes) {
  std::vector<std::string> names;
  DirectorySearch search;
  FoundFile found;
  if (search.first(pattern.c_str(), attributes, found) != 0) return names;
  do names.emplace_back(found.name);
  while (search.next(found) == 0);
  search.end();
  return names;
}

TEST(DirectorySearch, FiltersDirectoriesAndSortsNames) {
  zoktest::ScratchDir dir;
  dir.write("b.txt", "12345");
  dir.write("A.TXT", "");
  dir.write("noext", "x");
  dir.write("sub/inner", "y");
  using V = std::vector<std::string>;
  // With attributes 0 the directory "sub" is left out, and "*.*" takes "noext" although it has no
  // dot. The order is by byte value, which puts "A.TXT" before "b.txt".
  EXPECT_EQ(Search(dir.at("*.*"), 0), (V{"A.TXT", "b.txt", "noext"}));
  EXPECT_EQ(Search(dir.at("*.*"), kAttrDirectory), (V{"A.TXT", "b.txt", "noext", "sub"}));
  // Patterns match with regard to case.
  EXPECT_EQ(Search(dir.at("*.txt"), 0xF7), (V{"b.txt"}));
  // The set stands for a single character, so the name must be one capital letter followed by a
  // dot.
  EXPECT_EQ(Search(dir.at("[A-Z].*"), 0xF7), (V{"A.TXT"}));
  EXPECT_TRUE(Search(dir.at("*.zok"), 0xF7).empty());

  DirectorySearch search;
  FoundFile found;
  ASSERT_EQ(search.first(dir.at("b.*").c_str(), 0, found), 0);
  EXPECT_EQ(found.size, 5u);
  EXPECT_EQ(found.attributes & 0xFFFFu, kAttrArchive);
  EXPECT_TRUE(S_ISREG(storedMode(found.attributes)));
  EXPECT_NE(found.dos_date_time, 0u);
  // Running out of matches and finding none at the start look the same to the caller: -1 with
  // ENOENT.
  EXPECT_EQ(search.next(found), -1);
  EXPECT_EQ(errno, ENOENT);
  search.end();
  EXPECT_EQ(search.first(dir.at("nothing").c_str(), 0, found), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(DirectorySearch, LinkToDirectoryIsNotOffered) {
  zoktest::ScratchDir dir;
  dir.write("real/f", "1");
  ASSERT_EQ(symlink(dir.at("real").c_str(), dir.at("loop").c_str()), 0);
  ASSERT_EQ(symlink(dir.at("real/f").c_str(), dir.at("filelink").c_str()), 0);
  ASSERT_EQ(symlink(dir.at("gone").c_str(), dir.at("dangling").c_str()), 0);
  using V = std::vector<std::string>;
  // Directories are asked for here, and "loop" is still missing: a walk that entered such links
  // could go in circles. Links to a file or to nothing are listed.
  EXPECT_EQ(Search(dir.at("*"), kAttrDirectory), (V{"dangling", "filelink", "real"}));
}

// What createFile finds at the name, and what it does with it.
TEST(Files, CreateFileNeverWritesThroughWhatStandsAtTheName) {
  zoktest::ScratchDir dir;
  const std::string victim = dir.write("outside/victim", "victim");
  struct Case {
    const char* name;
    TakenName taken;
    int expected_errno;  // 0: created
  };
  ASSERT_EQ(symlink(victim.c_str(), dir.at("to-victim").c_str()), 0);
  ASSERT_EQ(symlink(dir.at("outside/absent").c_str(), dir.at("dangling").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), dir.at("kept-link").c_str()), 0);
  ASSERT_EQ(symlink(dir.at("outside/absent").c_str(), dir.at("kept-dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.at("directory").c_str(), 0700), 0);
  dir.write("old", "old bytes");
  // Refuse gives EEXIST even for a dangling link, as the name is taken though its target is not
  // there. Replace puts a new file in place of a link, a FIFO or a file, but stops at a directory
  // with EISDIR.
  const Case cases[] = {
      {"new", TakenName::Refuse, 0},           {"to-victim", TakenName::Replace, 0},
      {"dangling", TakenName::Replace, 0},     {"fifo", TakenName::Replace, 0},
      {"old", TakenName::Replace, 0},          {"kept-link", TakenName::Refuse, EEXIST},
      {"kept-dangling", TakenName::Refuse, EEXIST}, {"directory", TakenName::Replace, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const int fd = createFile(dir.at(c.name).c_str(), kWrite, c.taken);
    if (c.expected_errno != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.expected_errno);
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writeFile(fd, "new", 3), 3);
    EXPECT_EQ(closeFile(fd), 0);
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link left in place and report the
    // regular file behind it.
    ASSERT_EQ(lstat(dir.at(c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read(c.name), "new");
  }
  // Had a link been followed, the victim would now hold "new" or outside/absent would have come
  // into being.
  EXPECT_EQ(dir.read("outside/victim"), "victim");
  EXPECT_FALSE(dir.exists("outside/absent"));
  EXPECT_TRUE(dir.exists("kept-link"));
}

// A replaced file hands its permission bits on, past the umask.
TEST(Files, CreateFileKeepsTheModeOfTheFileItReplaces) {
  zoktest::ScratchDir dir;
  const std::string name = dir.write("private", "secret");
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  // Under this mask a file made with the usual 0666 would come out as 0644, so 0600 can only be
  // the mode of the old file.
  const mode_t old_mask = umask(022);
  const int fd = createFile(name.c_str(), kWrite, TakenName::Replace);
  // Put back before the assertion, which would otherwise leave the test with the mask still
  // changed.
  umask(old_mask);
  ASSERT_GE(fd, 0);
  closeFile(fd);
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

// A log is appended to or made, but not through a link, and a FIFO without
// a reader fails at once rather than waiting for one.
TEST(Files, LogStreamsFollowNoLinkAndWaitForNoReader) {
  zoktest::ScratchDir dir;
  const std::string victim = dir.write("outside/victim", "victim");
  dir.write("old.log", "line 1\n");
  ASSERT_EQ(symlink(victim.c_str(), dir.at("to-victim.log").c_str()), 0);
  ASSERT_EQ(symlink(dir.at("outside/absent").c_str(), dir.at("dangling.log").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.at("fifo.log").c_str(), 0600), 0);
  for (const char* name : {"old.log", "new.log"}) {
    std::FILE* log = openLogStream(dir.at(name).c_str());
    ASSERT_NE(log, nullptr) << name;
    std::fputs("line 2\n", log);
    std::fclose(log);
  }
  EXPECT_EQ(dir.read("old.log"), "line 1\nline 2\n");
  EXPECT_EQ(dir.read("new.log"), "line 2\n");
  const struct {
    const char* name;
    int expected_errno;
  } refused[] = {{"to-victim.log", ELOOP}, {"dangling.log", ELOOP}, {"fifo.log", ENXIO}};
  // The links give ELOOP whether or not their target exists. An open that waited for a reader of
  // the FIFO would hang the test here.
  for (const auto& c : refused) {
    errno = 0;
    EXPECT_EQ(openLogStream(dir.at(c.name).c_str()), nullptr) << c.name;
    EXPECT_EQ(errno, c.expected_errno) << c.name;
  }
  EXPECT_EQ(dir.read("outside/victim"), "victim");
  EXPECT_FALSE(dir.exists("outside/absent"));
}

// With kSearchNodes every node comes as itself: a link with its own mode
// and its target's length, a link to a directory as no directory, a FIFO
// with its mode and no size.
TEST(DirectorySearch, NodesComeAsThemselves) {
  zoktest::ScratchDir dir;
  dir.write("real/f", "1");
  ASSERT_EQ(symlink("real", dir.at("dirlink").c_str()), 0);
  // A link's size is the length of its target text, 14 characters here and 4 for "real"; neither
  // target has to exist for that.
  ASSERT_EQ(symlink("nowhere/at/all", dir.at("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.at("pipe").c_str(), 0640), 0);
  struct Expected {
    const char* name;
    StoredKind kind;
    uint64_t size;
  } const expected[] = {{"dangling", StoredKind::Link, 14},
                        {"dirlink", StoredKind::Link, 4},
                        {"pipe", StoredKind::Fifo, 0},
                        {"real", StoredKind::Directory, 0}};
  DirectorySearch search;
  FoundFile found;
  size_t i = 0;
  for (int status = search.first(dir.at("*").c_str(), kAttrDirectory | kSearchNodes, found); status == 0;
       status = search.next(found), ++i) {
    // Checked before the table is read, since an unexpected extra name would index past its end.
    // The check of i after the loop catches names that are missing.
    ASSERT_LT(i, std::size(expected));
    EXPECT_STREQ(found.name, expected[i].name);
    EXPECT_EQ(storedKind(found.attributes), expected[i].kind) << found.name;
    EXPECT_EQ(found.size, expected[i].size) << found.name;
    EXPECT_EQ((found.attributes & kAttrDirectory) != 0, expected[i].kind == StoredKind::Directory) << found.name;
  }
  EXPECT_EQ(i, std::size(expected));
  char target[64];
  EXPECT_EQ(readLinkTarget(dir.at("dangling").c_str(), target, sizeof target), 14);
  EXPECT_EQ(std::string(target, 14), "nowhere/at/all");
  // 14 bytes would hold the text with nothing to spare, and the call fails rather than cut the
  // target short.
  EXPECT_EQ(readLinkTarget(dir.at("dangling").c_str(), target, 14), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  FoundFile info;
  ASSERT_EQ(getNodeInfo(dir.at("pipe").c_str(), info), 0);
  EXPECT_EQ(storedMode(info.attributes) & 0777, 0640u);
}

// Links and FIFOs made inside a directory handle, never through a link,
// with their own times.
TEST(BelowADirectory, LinksAndFifosAreMadeAndTimed) {
  zoktest::ScratchDir dir;
  // An empty relative path opens the base directory itself.
  const int handle = openDirBelow(dir.path().c_str(), "", false);
  ASSERT_GE(handle, 0);
  const uint32_t when = Dos(2003, 4, 5, 12, 30, 40);
  ASSERT_EQ(makeLinkAt(handle, "link", "/absolute/target"), 0);
  // A name that is taken is refused and the link already there keeps its target.
  EXPECT_EQ(makeLinkAt(handle, "link", "again"), -1);
  EXPECT_EQ(errno, EEXIST);
  // The mode travels in the high bits of the attributes: 0010600 is a FIFO that its owner may read
  // and write.
  ASSERT_EQ(makeFifoAt(handle, "pipe", 0x20u | (0010600u << kAttrModeShift)), 0);
  EXPECT_EQ(setNodeTimeAt(handle, "link", when), 0);
  closeFile(handle);
  struct stat st {};
  // Read with lstat because the time belongs to the link; its target need not exist.
  ASSERT_EQ(lstat(dir.at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dosFromTime(st.st_mtime), when);
  ASSERT_EQ(lstat(dir.at("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the usual umasks (022, 077) leave 0600 whole
}

TEST(Files, OpenRefusesDirectoriesAndKeepsErrnoOnSuccess) {
  zoktest::ScratchDir dir;
  errno = 0;
  // On Linux a plain read-only open of a directory succeeds, so openFile has to refuse it on its
  // own account.
  EXPECT_EQ(openFile(dir.path().c_str(), kRead), -1);
  EXPECT_EQ(errno, EISDIR);
  // A marker no call here would set: it must still stand after a success.
  errno = 1234;
  int fd = createFile(dir.at("new").c_str(), kReadWrite, TakenName::Refuse);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(createFile(dir.at("new").c_str(), kReadWrite, TakenName::Refuse), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(writeFile(fd, "hello world", 11), 11);
  EXPECT_EQ(seekFile(fd, 5, SEEK_SET), 5);
  // The file ends where the handle stands, so seeking to 5 cuts "hello world" down to "hello".
  EXPECT_EQ(setEndOfFile(fd), 0);
  EXPECT_EQ(fileLength(fd), 5);
  // Set after the last change to the contents, as a later write would move the modification time
  // on again.
  EXPECT_EQ(setHandleTime(fd, Dos(1999, 12, 31, 12, 0, 0)), 0);
  EXPECT_EQ(getHandleTime(fd), Dos(1999, 12, 31, 12, 0, 0));
  EXPECT_EQ(closeFile(fd), 0);
  EXPECT_EQ(dir.read("new"), "hello");
}

TEST(Files, ReadOnlyAttributeFollowsOwnerWritePermission) {
  zoktest::ScratchDir dir;
  std::string f = dir.write("f", "x");
  uint32_t attr = 0;
  // The low bits are the DOS attributes; the high 16 bits carry st_mode.
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  ASSERT_EQ(GetAttributes(f.c_str(), attr), 0);
  EXPECT_EQ(attr & 0xFFFFu, kAttrArchive);
  EXPECT_EQ(storedMode(attr), static_cast<uint32_t>(S_IFREG | 0640));
  // Read-only takes the write bits away and leaves the others: 0640 becomes 0440.
  ASSERT_EQ(SetAttributes(f.c_str(), kAttrReadOnly | kAttrArchive), 0);
  ASSERT_EQ(GetAttributes(f.c_str(), attr), 0);
  EXPECT_EQ(attr & 0xFFFFu, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(storedMode(attr), static_cast<uint32_t>(S_IFREG | 0440));
  // Without kAttrReadOnly the file is writable again. kAttrArchive is still reported although it
  // was not passed.
  ASSERT_EQ(SetAttributes(f.c_str(), 0), 0);
  ASSERT_EQ(GetAttributes(f.c_str(), attr), 0);
  EXPECT_EQ(attr & 0xFFFFu, kAttrArchive);
  ASSERT_EQ(GetAttributes(dir.path().c_str(), attr), 0);
  EXPECT_EQ(attr & 0xFFFFu, kAttrDirectory);
}

TEST(Faults, WritesFailAsDiskFullAfterTheLimit) {
  zoktest::ScratchDir dir;
  int fd = createFile(dir.at("f").c_str(), kWrite, TakenName::Replace);
  ASSERT_GE(fd, 0);
  FaultPlan plan;
  plan.write_bytes = 6;
  setFaults(plan);
  EXPECT_EQ(writeFile(fd, "abcd", 4), 4);
  errno = 0;
  // 4 of the 6 bytes are used up, so "ef" still reaches the file before the call returns -1. A
  // failed write can thus leave part of its data behind, as the final "abcdefj" shows.
  EXPECT_EQ(writeFile(fd, "efgh", 4), -1);
  EXPECT_TRUE(isDiskFull(errno));
  EXPECT_EQ(writeFile(fd, "i", 1), -1);
  clearFaults();
  EXPECT_EQ(writeFile(fd, "j", 1), 1);
  closeFile(fd);
  EXPECT_EQ(dir.read("f"), "abcdefj");
}

// A planned clock stands still at its time, read as local time.
TEST(Faults, TheClockCanBeStopped) {
  FaultPlan plan;
  plan.clock_seconds = 1700000000;
  setFaults(plan);
  const time_t planned = 1700000000;
  tm expected{};
  // The expected fields come from the same second through localtime_r, so the test holds in
  // whatever time zone it runs.
  localtime_r(&planned, &expected);
  const LocalDateTime now = localNow();
  // Cleared before the checks, so that a failing one cannot leave the clock stopped for later
  // tests.
  clearFaults();
  EXPECT_EQ(now.year, expected.tm_year + 1900);
  EXPECT_EQ(now.month, expected.tm_mon + 1);
  EXPECT_EQ(now.day, expected.tm_mday);
  EXPECT_EQ(now.hour, expected.tm_hour);
  EXPECT_EQ(now.minute, expected.tm_min);
  EXPECT_EQ(now.second, expected.tm_sec);
  // The planned second falls in November 2023, so such a year can only come from the real clock.
  EXPECT_GE(localNow().year, 2026);  // the real clock again
}

TEST(Faults, ReadsAndOpensFailOnRequest) {
  zoktest::ScratchDir dir;
  std::string f = dir.write("f", "0123456789");
  FaultPlan plan;
  // One open succeeds and the next one fails. The read limit works alike: 16 bytes are asked for,
  // 4 arrive, and the following read gives EIO.
  plan.open_fail_after = 1;
  plan.read_bytes = 4;
  setFaults(plan);
  int fd = openFile(f.c_str(), kRead);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(openFile(f.c_str(), kRead), -1);
  EXPECT_EQ(errno, EACCES);
  char buf[16];
  EXPECT_EQ(readFile(fd, buf, sizeof buf), 4);
  EXPECT_EQ(readFile(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EIO);
  clearFaults();
  // The failed read did not move the handle, so the remaining 6 of the 10 bytes follow.
  EXPECT_EQ(readFile(fd, buf, sizeof buf), 6);
  closeFile(fd);
}

TEST(Faults, RenamesBetweenDirectoriesFailAsAcrossFileSystems) {
  zoktest::ScratchDir dir;
  std::string a = dir.write("one/a", "a");
  std::string b = dir.write("two/b", "b");
  FaultPlan plan;
  plan.cross_directory_rename_fails = true;
  setFaults(plan);
  EXPECT_EQ(RenameFile(a.c_str(), dir.at("two/a").c_str()), -1);
  EXPECT_EQ(errno, EXDEV);
  // The refused rename left one/a in place, so it can still be moved. Renames that stay within a
  // directory are not touched by the fault.
  EXPECT_EQ(RenameFile(a.c_str(), dir.at("one/moved").c_str()), 0);
  EXPECT_EQ(RenameFile(b.c_str(), dir.at("two/moved").c_str()), 0);
  clearFaults();
  EXPECT_EQ(dir.read("one/moved"), "a");
  EXPECT_EQ(dir.read("two/moved"), "b");
}

// The fault that breaks a run after a number of written bytes sends a real
// SIGINT, which the break handler turns into BreakSignal 255; it fires once.
TEST(Faults, ABreakArrivesOnceAfterTheGivenBytes) {
  const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  struct sigaction saved[4];
  // A null new action only reads the present one. All four are saved before the handlers are
  // installed and put back at the end, so that Ctrl-C acts on the test program as before.
  for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &saved[i]);
  installBreakHandlers();
  zoktest::ScratchDir dir;
  int fd = createFile(dir.at("f").c_str(), kWrite, TakenName::Replace);
  ASSERT_GE(fd, 0);
  zok::BreakSignal.store(0);
  FaultPlan plan;
  // The limit is compared with the running total of bytes written by the process, so it is set
  // from the present count. The first write brings 4 of the 6 bytes; the second passes the limit.
  plan.break_after_bytes = bytesWritten() + 6;
  setFaults(plan);
  EXPECT_EQ(writeFile(fd, "abcd", 4), 4);
  EXPECT_EQ(zok::BreakSignal.load(), 0);
  // The break does not cut the write short: all 4 bytes are written and the signal has been noted
  // by the time the call returns.
  EXPECT_EQ(writeFile(fd, "efgh", 4), 4);
  EXPECT_EQ(zok::BreakSignal.load(), zok::StateBreak);
  zok::BreakSignal.store(0);
  // The total is still past the limit, but the fault has been used up and the cleared signal stays
  // 0.
  EXPECT_EQ(writeFile(fd, "ijkl", 4), 4);
  EXPECT_EQ(zok::BreakSignal.load(), 0);
  clearFaults();
  closeFile(fd);
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &saved[i], nullptr);
  EXPECT_EQ(dir.read("f"), "abcdefghijkl");
}

// Two handles of one file stand for two processes: a writer's lock keeps
// everyone else out, readers share theirs; the lock goes with its handle.
TEST(Locks, AWriterExcludesEveryoneReadersShare) {
  zoktest::ScratchDir dir;
  std::string f = dir.write("arc", "x");
  const struct {
    bool first, second;  // exclusive?
    bool second_gets_it;
  } cases[] = {{true, true, false}, {true, false, false}, {false, true, false}, {false, false, true}};
  for (const auto& c : cases) {
    // Each open gives a description of its own, so the two locks compete even inside one process.
    // Both handles are opened for reading, which must be enough for an exclusive lock too.
    int one = openFile(f.c_str(), kRead);
    int two = openFile(f.c_str(), kRead);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    ASSERT_EQ(tryLockFile(one, c.first), 0);
    errno = 0;
    const int result = tryLockFile(two, c.second);
    EXPECT_EQ(result == 0, c.second_gets_it) << c.first << c.second;
    if (!c.second_gets_it) {
      EXPECT_TRUE(isLockBusy(errno));
      // Closing the first handle gives up its lock without a separate unlock, so the same request
      // on the second now succeeds.
      closeFile(one);
      EXPECT_EQ(tryLockFile(two, c.second), 0);
    } else {
      closeFile(one);
    }
    closeFile(two);
  }
}

TEST(Files, AHandleIsItsNameUntilAnotherFileTakesIt) {
  zoktest::ScratchDir dir;
  std::string f = dir.write("arc", "old");
  std::filesystem::create_symlink(f, dir.at("link"));
  int fd = openFile(f.c_str(), kRead);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(handleIsName(fd, f.c_str()));
  // The name is followed through a link, so another spelling of the same file counts as well.
  EXPECT_TRUE(handleIsName(fd, dir.at("link").c_str()));
  std::string g = dir.write("new", "new");
  // The rename puts a different file at the name, while fd stays open on the old one, which no
  // longer has a name.
  ASSERT_EQ(RenameFile(g.c_str(), f.c_str()), 0);
  EXPECT_FALSE(handleIsName(fd, f.c_str()));
  EXPECT_FALSE(handleIsName(fd, dir.at("gone").c_str()));
  closeFile(fd);
}

TEST(Files, PermissionsAreReadAndGivenWhateverTheUmask) {
  zoktest::ScratchDir dir;
  // With this mask the new file cannot get group or other permissions, so the 0644 read back must
  // have been set by setHandleAccess.
  mode_t old_mask = umask(077);
  int fd = createFile(dir.at("f").c_str(), kWrite, TakenName::Refuse);
  ASSERT_GE(fd, 0);
  FileAccess wanted;
  wanted.mode = 0644;
  // As with chown, -1 asks for no change of owner or group; the file stays with the user who made
  // it.
  wanted.owner = wanted.group = static_cast<uint32_t>(-1);
  EXPECT_EQ(setHandleAccess(fd, wanted), 0);
  closeFile(fd);
  FileAccess got;
  ASSERT_EQ(getFileAccess(dir.at("f").c_str(), got), 0);
  EXPECT_EQ(got.mode, 0644u);
  EXPECT_EQ(got.owner, geteuid());
  umask(027);
  // The usual 0666 for a new file less the mask 027 leaves 0640.
  EXPECT_EQ(newFileAccess().mode, 0640u);
  umask(old_mask);
  EXPECT_EQ(getFileAccess(dir.at("missing").c_str(), got), -1);
}

TEST(Files, ResolvePathFollowsEveryLink) {
  zoktest::ScratchDir dir;
  std::string real = dir.write("real/arc.zok", "x");
  std::filesystem::create_symlink(real, dir.at("first"));
  std::filesystem::create_symlink(dir.at("first"), dir.at("second"));
  char out[260];
  // Two links are passed on the way: second leads to first, and first to real/arc.zok.
  ASSERT_EQ(resolvePath(dir.at("second").c_str(), out, sizeof out), 0);
  // The scratch directory itself may lie behind a link (/tmp).
  char expected[260];
  ASSERT_NE(realpath(real.c_str(), expected), nullptr);
  EXPECT_STREQ(out, expected);
  EXPECT_EQ(resolvePath(dir.at("nothing").c_str(), out, sizeof out), -1);
  EXPECT_EQ(errno, ENOENT);
  // A result that does not fit in 4 bytes is reported with ERANGE, not cut.
  EXPECT_EQ(resolvePath(real.c_str(), out, 4), -1);
  EXPECT_EQ(errno, ERANGE);
}

TEST(FreeSpaceTest, SaturatesAt32Bits) {
  EXPECT_EQ(saturatedBytes(0, 4096), 0u);
  EXPECT_EQ(saturatedBytes(1000, 4096), 4096000u);
  // 4096 bytes short of 4 GiB is the largest multiple of this block size that fits 32 bits; one
  // block more saturates.
  EXPECT_EQ(saturatedBytes(1048575, 4096), 0xFFFFF000u);
  EXPECT_EQ(saturatedBytes(1048576, 4096), 0xFFFFFFFFu);   // exactly 4 GiB
  // Multiplied in 64 bits this would wrap round to 1, so a limit applied only to the finished
  // product would miss it.
  EXPECT_EQ(saturatedBytes(UINT64_MAX, UINT64_MAX), 0xFFFFFFFFu);  // product overflows 64 bits
  zoktest::ScratchDir dir;
  // A name that does not exist yet is measured on its directory's file system.
  EXPECT_EQ(freeSpace(dir.at("not/yet/there").c_str()) == 0, freeSpace(dir.path().c_str()) == 0);
  EXPECT_EQ(freeSpace("/proc/nonexistent-zok/x") == 0, freeSpace("/proc") == 0);
}

TEST(Environment, ProgramDirIsAnAbsoluteDirectory) {
  char dir[4096];
  ASSERT_EQ(ProgramDir(dir, sizeof dir), 0);
  EXPECT_EQ(dir[0], '/');
  uint32_t attr = 0;
  ASSERT_EQ(GetAttributes(dir, attr), 0);
  EXPECT_TRUE(attr & kAttrDirectory);
  // Room for "/" and its terminator only, so a longer directory name must fail rather than come
  // back shortened.
  char small[2];
  EXPECT_EQ(ProgramDir(small, sizeof small), -1);
}

}  // namespace
}  // namespace zok::platform
