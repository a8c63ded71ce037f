// What goes into an archive comes back as it was: a name that could not
// (one holding the format's separator, or bytes that are not UTF-8) is
// refused with a line naming it, and directories get their times back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

namespace {

using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;

// Directories are included as well, with their trailing slash, so a refused directory that was
// created anyway would show up in the comparison.
std::vector<std::string> filesBelow(const std::string& root) {
  std::vector<std::string> files;
  for (const std::string& name : zoktest::treeOf(root)) files.push_back(name);
  return files;
}

TEST(FaithfulNames, NamesThatCannotComeBackAreRefusedAndNamed) {
  ScratchDir dir;
  dir.write("src/ok.txt", "kept");
  dir.write("src/back\\slash.txt", "would come back as back/slash.txt");
  dir.write("src/caf\xE9.txt", "Latin-1: would come back as another name");
  dir.write("src/dir\\name/inner.txt", "below a directory with a backslash");
  // The refusals make the exit code 10, yet the archive is still written with ok.txt in it.
  const RunResult added = runZokIn(dir, {"a", "-r", "arc.zok", "src"}, 10);
  // The byte E9 opens a three-byte sequence in UTF-8, but a dot follows, so the name is invalid
  // and the byte is shown as "?". The directory with the backslash gets a line of its own, and so
  // does the file below it.
  for (const char* shown : {"src/back\\slash.txt: a name with a backslash cannot be stored, left out",
                            "src/caf?.txt: a name that is not valid UTF-8 cannot be stored, left out",
                            "src/dir\\name: a name with a backslash cannot be stored, left out",
                            "src/dir\\name/inner.txt: a name with a backslash cannot be stored, left out"}) {
    EXPECT_NE(added.out.find(shown), std::string::npos) << shown << "\n" << added.out;
  }
  // Extraction ends with 0 because the refused names never entered the archive.
  runZokIn(dir, {"x", "-y", "arc.zok", "out/"}, 0);
  EXPECT_EQ(filesBelow(dir.at("out")), (std::vector<std::string>{"src/", "src/ok.txt"}));
  EXPECT_EQ(dir.read("out/src/ok.txt"), "kept");
  // The same name in UTF-8 is an ordinary name.
  dir.write("utf/caf\xC3\xA9.txt", "UTF-8");
  runZokIn(dir, {"a", "-r", "utf.zok", "utf"}, 0);
  runZokIn(dir, {"x", "-y", "utf.zok", "out2/"}, 0);
  EXPECT_EQ(dir.read("out2/utf/caf\xC3\xA9.txt"), "UTF-8");
}

time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Leaves daylight saving to mktime. The dates used below fall in May to July, when a fixed 0
  // could be an hour off.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

void setTime(const std::string& path, time_t when) {
  // The order is access time, then modification time. Zero nanoseconds keep both on a whole
  // second.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

time_t modifiedAt(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

TEST(FaithfulNames, DirectoriesGetTheirTimesBackAfterTheirContents) {
  ScratchDir dir;
  dir.write("tree/sub/deep/f.txt", "f");
  dir.write("tree/g.txt", "g");
  // Three different years show a time given to the wrong directory, and the seconds 0, 2 and 4 are
  // even, as a DOS time needs.
  const time_t tree = localTime(2015, 5, 5, 10, 0, 0);
  const time_t sub = localTime(2016, 6, 6, 11, 30, 2);
  const time_t deep = localTime(2017, 7, 7, 12, 45, 4);
  // Set once the files exist, because creating an entry in a directory changes that directory's
  // modification time. Extraction faces the same: a time restored before the contents would be
  // overwritten by them.
  setTime(dir.at("tree/sub/deep"), deep);
  setTime(dir.at("tree/sub"), sub);
  setTime(dir.at("tree"), tree);
  for (const char* solid : {"-s", "-s-"}) {
    // Gives arc-s.zok and arc-s-.zok, each with its own output directory, so the second pass does
    // not meet directories from the first. The archives lie outside tree/ and leave its times
    // alone.
    const std::string archive = std::string("arc") + solid + ".zok";
    const std::string out = std::string("out") + solid;
    runZokIn(dir, {"a", "-r", solid, archive, "tree"}, 0);
    runZokIn(dir, {"x", "-y", archive, out + "/"}, 0);
    EXPECT_EQ(modifiedAt(dir.at(out + "/tree")), tree) << solid;
    EXPECT_EQ(modifiedAt(dir.at(out + "/tree/sub")), sub) << solid;
    EXPECT_EQ(modifiedAt(dir.at(out + "/tree/sub/deep")), deep) << solid;
    EXPECT_EQ(dir.read(out + "/tree/sub/deep/f.txt"), "f");
  }
}

}  // namespace
