// Extraction that nothing can lead astray, through the real binary: links
// planted in the destination, entries whose data ends before their size,
// names that cannot be written, and entries stored encrypted. Each such
// entry is named, the others are extracted, and only the exit code at the
// end says that something was left out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::countOf;
using zoktest::Input;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;
using zoktest::StoredEntry;
using zoktest::treeOf;

class ExtractSafety : public ::testing::Test {
 protected:
  RunResult zok(const std::vector<std::string>& args, int code, RunOptions o = {}) {
    o.cwd = dir.path();
    return runZokIn(dir, args, code, o);
  }

  static mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  ScratchDir dir;
};

TEST_F(ExtractSafety, LinksPlantedInTheDestinationAreNeverFollowed) {
  // dest/link leads to a directory outside, dest/ok.txt to a read-only file
  // outside. The entry through the directory link is refused, with -y or
  // without; the file link is replaced by the entry's file (after the
  // question, answered Yes), and what it pointed to keeps its bytes and mode.
  struct Case {
    const char* label;
    std::vector<std::string> switches;
    Input input;
  } cases[] = {
      {"-y", {"-y"}, Input::DevNull},
      {"asked", {}, Input::Pipe},
  };
  zoktest::writeArchiveBytes(dir.at("arc.zok"), {{"link", "", "", false, 0x10},
                                                  {"link/evil.txt", "written outside"},
                                                  {"link/new/deep.txt", "made outside"},
                                                  {"ok.txt", "the entry"},
                                                  {"last.txt", "after them"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir outside;
    outside.write("dir/evil.txt", "kept");
    const std::string victim = outside.write("victim.txt", "read-only, outside");
    ASSERT_EQ(chmod(victim.c_str(), 0444), 0);
    const std::string dest = dir.at(std::string("dest-") + c.label);
    ASSERT_EQ(mkdir(dest.c_str(), 0777), 0);
    ASSERT_EQ(symlink(outside.at("dir").c_str(), (dest + "/link").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (dest + "/ok.txt").c_str()), 0);

    RunOptions o;
    o.input = c.input;
    o.stdin_text = "y";
    std::vector<std::string> args = {"x"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"arc.zok", dest + "/"});
    const RunResult r = zok(args, 10, o);

    for (const char* name : {"link", "link/evil.txt", "link/new/deep.txt"}) {
      EXPECT_EQ(countOf(r.out, std::string("\n") + name + ": not extracted, a symbolic link stands in its path"), 1u)
          << name << r.out;
    }
    EXPECT_EQ(treeOf(outside.path()), (std::vector<std::string>{"dir/", "dir/evil.txt", "victim.txt"}));
    EXPECT_EQ(outside.read("dir/evil.txt"), "kept");
    EXPECT_EQ(outside.read("victim.txt"), "read-only, outside");
    EXPECT_EQ(modeOf(victim), 0444u);
    EXPECT_EQ(r.out.find("Delete it anyway?"), std::string::npos) << r.out;
    // The link in ok.txt's place is gone, a file of the entry took it.
    EXPECT_FALSE(isLink(dest + "/ok.txt"));
    EXPECT_EQ(zoktest::readFile(dest + "/ok.txt"), "the entry");
    EXPECT_EQ(zoktest::readFile(dest + "/last.txt"), "after them");
    EXPECT_TRUE(isLink(dest + "/link"));
    EXPECT_NE(r.out.find("extracted: 2 files"), std::string::npos) << r.out;
  }
}

TEST_F(ExtractSafety, AStoredEntryWhoseDataEndsBeforeItsSizeIsDamage) {
  // The header declares 4294967295 bytes; 120 are there, and the stored CRC
  // is theirs. Nothing of it stays, the others are whole, exit 9.
  const std::string present = zoktest::generateData(5, 120);
  zoktest::writeArchiveBytes(dir.at("cut.zok"), {{"first.txt", "first"},
                                                  {"huge.bin", present, "", false, 0x20, 0xFFFFFFFFu},
                                                  {"last.txt", "last"}});
  const RunResult x = zok({"x", "cut.zok", dir.at("out")}, 9);
  EXPECT_NE(x.out.find("\nCRC-check error on huge.bin"), std::string::npos) << x.out;
  EXPECT_EQ(countOf(x.out, "CRC OK"), 2u) << x.out;
  EXPECT_EQ(treeOf(dir.at("out")), (std::vector<std::string>{"first.txt", "last.txt"}));
  EXPECT_EQ(dir.read("out/last.txt"), "last");
  EXPECT_NE(x.out.find("Got CRC check errors on 1 file."), std::string::npos) << x.out;

  const RunResult t = zok({"t", "cut.zok"}, 9);
  EXPECT_NE(t.out.find("\nCRC-check error on huge.bin"), std::string::npos) << t.out;
  EXPECT_EQ(countOf(t.out, "CRC OK"), 2u) << t.out;
}

TEST_F(ExtractSafety, NamesThatCannotBeWrittenAreNamedAndTheRestIsExtracted) {
  struct Case {
    const char* label;
    std::vector<StoredEntry> bad;
    int code;
    const char* message;
  } cases[] = {
      // Nothing is left of these names: the file cannot be created.
      {"empty", {{".", "dot"}, {"/", "separator"}, {"./..", "up"}}, 5, "\nError: Error while creating destination file"},
      // A line break would break every listing and script that reads names.
      {"newline", {{"two\nlines.txt", "broken"}, {"sub/two\nlines.txt", "broken too"}}, 10,
       "?lines.txt: a name with a line break cannot be handled, left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<StoredEntry> files = {{"first.txt", "first"}};
    files.insert(files.end(), c.bad.begin(), c.bad.end());
    files.push_back({"last.txt", "last"});
    const std::string archive = std::string(c.label) + ".zok";
    zoktest::writeArchiveBytes(dir.at(archive), files);
    const std::string out = dir.at(std::string("out-") + c.label);
    const RunResult r = zok({"x", archive, out}, c.code);
    EXPECT_EQ(countOf(r.out, c.message), c.bad.size()) << r.out;
    EXPECT_EQ(treeOf(out), (std::vector<std::string>{"first.txt", "last.txt"}));
    EXPECT_NE(r.out.find("extracted: 2 files"), std::string::npos) << r.out;
  }
}

// An encrypted entry whose bytes do not decrypt to its CRC (here a wrong
// password) leaves no file behind, while the plain entries around it are
// extracted; testing reports it.
TEST_F(ExtractSafety, AnEncryptedEntryThatDoesNotDecryptLeavesNoFile) {
  zoktest::writeArchiveBytes(dir.at("enc.zok"), {{"plain.txt", "plain"},
                                                  {"secret.txt", "16 bytes of data", "", false, 0x20, 0, zok::ENCRYPTED},
                                                  {"after.txt", "after"}});
  const RunResult x = zok({"x", "-pWrong", "enc.zok", dir.at("out")}, 9);
  EXPECT_EQ(countOf(x.out, "\nCRC-check error on secret.txt"), 1u) << x.out;
  EXPECT_EQ(treeOf(dir.at("out")), (std::vector<std::string>{"after.txt", "plain.txt"}));
  EXPECT_NE(x.out.find("extracted: 2 files"), std::string::npos) << x.out;

  const RunResult t = zok({"t", "-pWrong", "enc.zok"}, 9);
  EXPECT_EQ(countOf(t.out, "CRC OK"), 2u) << t.out;
  EXPECT_EQ(countOf(t.out, "\nCRC-check error on secret.txt"), 1u) << t.out;
}

}  // namespace
