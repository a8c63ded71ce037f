// zok l and zok v on archives built through the archive writer: the table
// is compared byte for byte (as it reaches a pipe: UTF-8, lines padded to 59
// columns), and the summary line and exit code are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "support/archive_builder.h"
#include "system/platform.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;

namespace {

// A line as it reaches a pipe: a newline, then the text padded with blanks
// to 59 characters (counted as characters, not bytes).
std::string line(const std::string& text) {
  size_t chars = 0;
  // Continuation bytes of UTF-8 look like 10xxxxxx and are not counted, so the three-byte │ counts
  // once. The column heading has 47 characters in 57 bytes and gets 12 blanks. Text of 59 or more
  // gets none, and the condition below keeps the unsigned subtraction from wrapping.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return "\n" + text + std::string(chars < 59 ? 59 - chars : 0, ' ');
}

// The archive name in the heading: longer than 35 characters it becomes
// "\.." and its last 31 characters.
std::string headingName(const std::string& path) {
  // A path of 35 stays whole, while one of 36 becomes 3 + 31 = 34. size() counts bytes, so the
  // lengths hold for plain ASCII paths.
  return path.size() > 35 ? "\\.." + path.substr(path.size() - 31) : path;
}

// Four lines: title, blank, column names, blank. The tests pass the path with its directory, since
// the heading shows it even when the command gave a bare name.
std::string heading(const std::string& path, bool locked = false) {
  return line(std::string("Contents of") + (locked ? " *LOCKED*" : "") + " archive " + headingName(path)) +
         line("") + line("Date    │Time │Packed     │Size     │Ratio│File") + line("");
}

// The table printed for `path`: from its heading to the end of its totals
// line ("" when there is no heading).
std::string tableOf(const std::string& out, const std::string& path, size_t expected_size) {
  // Looks for the plain heading first, then the locked one; the comparison with the expected text
  // tells whether it was the right one. expected_size is in bytes, and output beyond it is not
  // compared. A caller that passes 10 just asks whether the heading is there.
  for (bool locked : {false, true}) {
    size_t at = out.find(heading(path, locked));
    if (at != std::string::npos) return out.substr(at, expected_size);
  }
  return "";
}

RunResult zok(const ScratchDir& dir, const std::vector<std::string>& args) { return runZokIn(dir, args); }

const uint32_t kJan2000 = zok::packDosTime({2000, 1, 1, 0, 0, 0});

// The table keeps this order. The first two entries must stay in front, because the verbose test
// cuts the list after them. Entries without a file_time of their own appear as 05.03.98 09:07.
std::vector<StoredEntry> mixedEntries() {
  std::vector<StoredEntry> e;
  e.push_back({"docs/a_really_long_file_name_exceeding_thirty_five.txt", generateData(1, 3000)});
  e.push_back({"short/name.txt", "name data"});
  StoredEntry empty{"empty.dat", ""};
  empty.file_time = kJan2000;
  e.push_back(empty);
  StoredEntry huge{"huge.iso", randomBytes(2, 16)};
  // A recorded size without the data behind it: ten digits do not fit the nine-character column,
  // so it is shown in K, 1000000000 / 1024 = 976562. The 999999999 of big.iso still fits.
  huge.claimed_size = 1000000000;
  e.push_back(huge);
  StoredEntry big{"big.iso", randomBytes(3, 16)};
  big.claimed_size = 999999999;
  e.push_back(big);
  StoredEntry secret{"secret.bin", randomBytes(4, 24)};
  secret.extra_flags = zok::ENCRYPTED;
  e.push_back(secret);
  StoredEntry part{"part.bin", randomBytes(5, 100)};
  part.extra_flags = zok::FROM_PREV | zok::TO_NEXT;
  e.push_back(part);
  StoredEntry dir{"docs", ""};
  // The directory attribute, which keeps the entry out of the table and the count: eight entries,
  // seven files.
  dir.attributes = 0x10;
  e.push_back(dir);
  return e;
}

TEST(Listing, ListShowsBareNamesSizesMarksAndTotals) {
  ScratchDir dir;
  const std::string path = dir.at("mixed.zok");
  ASSERT_TRUE(writeStoredArchive(path, mixedEntries()));
  RunResult r = zok(dir, {"l", "mixed"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The packed total is 3000 + 9 + 0 + 16 + 16 + 24 + 100 = 3165. The sizes add up to 2000003132,
  // shown as 1953128K after division by 1024. The long name is cut as in the heading, to its last
  // 31 characters. The ratio is packed to full size, with 0% for the empty file.
  const std::string expected =
      heading(path) +
      line("05.03.98│09:07│       3000│     3000│ 100%│ \\.._name_exceeding_thirty_five.txt") +
      line("05.03.98│09:07│          9│        9│ 100%│ name.txt") +
      line("01.01.00│00:00│          0│        0│   0%│ empty.dat") +
      line("05.03.98│09:07│         16│   976562K│   0%│ huge.iso") +
      line("05.03.98│09:07│         16│999999999│   0%│ big.iso") +
      line("05.03.98│09:07│         24│       24│ 100%│*secret.bin") +
      line("05.03.98│09:07│◄►      100│      100│ 100%│ part.bin") + line("") +
      line("                      3165│  1953128K│   0%│ 7 files");
  EXPECT_EQ(tableOf(r.out, path, expected.size()), expected) << r.out;
  // The dots group thousands: 2000003132 bytes are 1907 M, printed as 1.907M, and 3165 becomes
  // 3.165.
  EXPECT_NE(r.out.find("listed: 7 files, totaling 1.907M bytes (compressed 3.165)"), std::string::npos) << r.out;
}

// Names are shown as they are stored, in UTF-8, and the columns are
// counted in terminal cells: a CJK character or an emoji takes two, the
// combining accent of an é none; a name of more than 35 cells keeps its
// last 31 but never half a character. The padding of each line is written
// out here, counted by hand.
TEST(Listing, NamesAreShownAsTheyAreAndMeasuredInCells) {
  ScratchDir dir;
  const std::string path = dir.at("names.zok");
  const std::string prefix = "05.03.98│09:07│          4│        4│ 100%│ ";  // 44 cells
  std::vector<StoredEntry> entries;
  for (const char* name : {"日本語.txt", "e\xCC\x81t\xC3\xA9.txt", "😀.txt", "tab\tname.txt", "長い名前の長い名前の長い名前の長い名前.txt"}) {
    entries.push_back({name, "data"});
  }
  ASSERT_TRUE(writeStoredArchive(path, entries));
  RunResult r = zok(dir, {"l", "names"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string table = "\n" + prefix + "日本語.txt" + std::string(5, ' ') +                 // 10 cells
                            "\n" + prefix + "e\xCC\x81t\xC3\xA9.txt" + std::string(8, ' ') +  // 7 cells
                            "\n" + prefix + "😀.txt" + std::string(9, ' ') +                     // 6 cells
                            "\n" + prefix + "tab?name.txt" + std::string(3, ' ') +                // 12 cells
                            "\n" + prefix + "\\..い名前の長い名前の長い名前.txt";                   // 33 cells
  EXPECT_NE(r.out.find(table), std::string::npos) << r.out;
  // The output log gets the same lines.
  r = zok(dir, {"l", "-out" + dir.at("out.log"), "names"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(dir.read("out.log").find(table), std::string::npos) << dir.read("out.log");
}

TEST(Listing, VerboseShowsWholePaths) {
  ScratchDir dir;
  const std::string path = dir.at("mixed.zok");
  auto entries = mixedEntries();
  // Leaves the two entries with a directory in their names. The first has 54 characters and is cut
  // even here; short/name.txt is shown whole.
  entries.resize(2);
  ASSERT_TRUE(writeStoredArchive(path, entries));
  RunResult r = zok(dir, {"v", "mixed.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string expected =
      heading(path) +
      line("05.03.98│09:07│       3000│     3000│ 100%│ \\.._name_exceeding_thirty_five.txt") +
      line("05.03.98│09:07│          9│        9│ 100%│ short/name.txt") + line("") +
      line("                      3009│     3009│ 100%│ 2 files");
  EXPECT_EQ(tableOf(r.out, path, expected.size()), expected) << r.out;
  EXPECT_NE(r.out.find("listed: 2 files, totaling 3.009 bytes (compressed 3.009)"), std::string::npos) << r.out;
}

TEST(Listing, DirectoryOnlyOneEntryAndLockedArchives) {
  ScratchDir dir;
  StoredEntry d1{"one", ""}, d2{"one/two", ""};
  d1.attributes = d2.attributes = 0x10;
  ASSERT_TRUE(writeStoredArchive(dir.at("dirs.zok"), {d1, d2}));
  StoredEntry single{"only.txt", "0123456789"};
  single.file_time = kJan2000;
  ArchiveOptionsForTest locked;
  locked.locked = true;
  ASSERT_TRUE(writeStoredArchive(dir.at("one.zok"), {single}, locked));

  RunResult r = zok(dir, {"l", "dirs.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Directories print no rows, so the heading is followed directly by the blank line and totals of
  // zero.
  std::string expected = heading(dir.at("dirs.zok")) + line("") +
                         line("                         0│        0│   0%│ 0 files");
  EXPECT_EQ(tableOf(r.out, dir.at("dirs.zok"), expected.size()), expected) << r.out;
  EXPECT_EQ(r.out.find("listed:"), std::string::npos) << "no summary without files";

  r = zok(dir, {"l", "one.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  expected = heading(dir.at("one.zok"), true) + line("01.01.00│00:00│         10│       10│ 100%│ only.txt") +
             line("") + line("                        10│       10│ 100%│ 1 file");
  EXPECT_EQ(tableOf(r.out, dir.at("one.zok"), expected.size()), expected) << r.out;
  // The totals line in the table switches to the singular for one file; the summary line does not.
  EXPECT_NE(r.out.find("listed: 1 files, totaling 10 bytes (compressed 10)"), std::string::npos) << r.out;
}

TEST(Listing, MultiVolumeArchiveIsListedButNotCounted) {
  ScratchDir dir;
  ArchiveOptionsForTest volume;
  volume.multi_volume = true;
  ASSERT_TRUE(writeStoredArchive(dir.at("vol.zok"), {{"a.txt", "abc"}}, volume));
  RunResult r = zok(dir, {"l", "vol.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string expected = heading(dir.at("vol.zok")) + line("05.03.98│09:07│          3│        3│ 100%│ a.txt") +
                         line("") + line("                         3│        3│ 100%│ 1 file");
  EXPECT_EQ(tableOf(r.out, dir.at("vol.zok"), expected.size()), expected) << r.out;
  // The table has its normal totals line; it is the summary line that a volume does not get.
  EXPECT_EQ(r.out.find("listed:"), std::string::npos) << r.out;
}

TEST(Listing, FileMasksSelectEntries) {
  ScratchDir dir;
  ASSERT_TRUE(writeStoredArchive(dir.at("m.zok"), {{"a.txt", "1"}, {"sub/b.txt", "22"}, {"c.bin", "333"}}));
  RunResult r = zok(dir, {"l", "m.zok", "*.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // A mask without a directory also selects sub/b.txt, and the totals cover the selected entries:
  // 1 + 2 = 3, without c.bin.
  std::string expected = heading(dir.at("m.zok")) + line("05.03.98│09:07│          1│        1│ 100%│ a.txt") +
                         line("05.03.98│09:07│          2│        2│ 100%│ b.txt") + line("") +
                         line("                         3│        3│ 100%│ 2 files");
  EXPECT_EQ(tableOf(r.out, dir.at("m.zok"), expected.size()), expected) << r.out;
}

// Listing only reads: even with -tl (archive time from its newest file) the
// archive's time stays as it was.
TEST(Listing, ListingLeavesTheArchiveTimeAlone) {
  ScratchDir dir;
  const std::string path = dir.at("t.zok");
  StoredEntry e{"new.txt", "x"};
  e.file_time = zok::packDosTime({2020, 5, 6, 7, 8, 10});
  ASSERT_TRUE(writeStoredArchive(path, {e}));
  // Older than the entry's 2020, so a run that applied -tl would move it. It is set after the
  // archive is written, as writing would replace it. The seconds are even because DOS times count
  // in steps of two and an odd value would not come back equal.
  const uint32_t old_time = zok::packDosTime({1999, 1, 2, 3, 4, 6});
  ASSERT_EQ(zok::platform::setNameTime(path.c_str(), old_time), 0);
  RunResult r = zok(dir, {"l", "-tl", "t.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(zok::platform::getNameTime(path.c_str()), old_time);
}

TEST(Listing, PatternListsEveryArchiveWithOneSummary) {
  ScratchDir dir;
  ASSERT_TRUE(writeStoredArchive(dir.at("a1.zok"), {{"x.txt", "12345"}}));
  ASSERT_TRUE(writeStoredArchive(dir.at("a2.zok"), {{"y.txt", "123"}, {"z.txt", "1"}}));
  dir.write("a3.zok", "not an archive at all");
  // a3.zok matches the pattern but holds no archive, which leaves the exit code at 0; named
  // outright, such a file is refused with 10, as NonArchiveIsRefused shows.
  RunResult r = zok(dir, {"l", "*.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(tableOf(r.out, dir.at("a1.zok"), 10), "");
  EXPECT_NE(tableOf(r.out, dir.at("a2.zok"), 10), "");
  EXPECT_EQ(r.out.find("a3.zok"), std::string::npos) << "a file only matched by the pattern is skipped quietly";
  size_t first = r.out.find("listed: 3 files, totaling 9 bytes (compressed 9)");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("listed:", first + 1), std::string::npos) << "one summary line";
}

// On a terminal the table pauses once 23 lines are out (the five banner
// lines, the processing line and the four heading lines count too) and goes
// on after a key; with -y it does not pause.
TEST(Listing, PausesOnATerminal) {
  ScratchDir dir;
  std::vector<StoredEntry> entries;
  for (int i = 1; i <= 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "e%02d.txt", i);
    entries.push_back({name, "x"});
  }
  ASSERT_TRUE(writeStoredArchive(dir.at("many.zok"), entries));
  const std::string prompt = "<-Press any key to continue->";
  for (bool yes : {false, true}) {
    RunOptions o;
    o.cwd = dir.path();
    o.input = Input::Terminal;
    o.stdin_text = " ";
    o.timeout_ms = 20000;
    std::vector<std::string> args = {"l", "many.zok"};
    if (yes) args.insert(args.begin() + 1, "-y");
    RunResult r = runZok(args, o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const size_t pause = r.out.find(prompt);
    EXPECT_NE(r.out.find(" e30.txt"), std::string::npos) << r.out;
    if (yes) {
      EXPECT_EQ(pause, std::string::npos) << r.out;
      continue;
    }
    ASSERT_NE(pause, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(prompt, pause + 1), std::string::npos) << "one pause for 30 entries";
    // 5 + 1 + 4 lines come before the entries, so the 23rd line is e13.txt and the pause falls
    // before e14.txt. The 17 entries left are too few for another one. A missing e13.txt gives
    // npos, which is not below pause, and fails.
    EXPECT_LT(r.out.find(" e13.txt"), pause);
    EXPECT_GT(r.out.find(" e14.txt"), pause);
  }
}

TEST(Listing, NonArchiveIsRefused) {
  ScratchDir dir;
  dir.write("plain.txt", "just some text, no archive in here\n");
  RunResult r = zok(dir, {"l", "plain.txt"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_NE(r.out.find("Is no ZOK archive:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Contents of"), std::string::npos) << r.out;
}

// A header whose check fails: the entries before it are listed, then the
// damage is reported and the table ends without its totals; exit code 9.
TEST(Listing, BrokenHeaderEndsTheTable) {
  ScratchDir dir;
  const std::string path = dir.at("broken.zok");
  ASSERT_TRUE(writeStoredArchive(path, {{"a.txt", "aaaa"}, {"b.txt", "bbbbbb"}, {"c.txt", "cc"}}));
  std::string file = readFile(path);
  // Damage the time field of the last entry's header (its check no longer fits).
  size_t last = file.rfind("c.txt") - zok::kOffName;
  // last is the start of the header: the name sits at a fixed offset in it, and the last c.txt in
  // the file belongs to the third entry. Flipping a bit changes the byte whatever it held, and the
  // headers before it stay intact.
  file[last + zok::kOffFileTime] ^= 0x01;
  writeFile(path, file);
  RunResult r = zok(dir, {"l", "broken.zok"});
  EXPECT_EQ(r.exit_code, 9) << r.out;
  // The error text is added without line(), so it is not padded: the comparison stops right after
  // it and leaves open what follows.
  const std::string expected = heading(path) + line("05.03.98│09:07│          4│        4│ 100%│ a.txt") +
                               line("05.03.98│09:07│          6│        6│ 100%│ b.txt") + "\nError: Header broken";
  EXPECT_EQ(tableOf(r.out, path, expected.size()), expected) << r.out;
  EXPECT_EQ(r.out.find(" c.txt"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("│ 2 files"), std::string::npos) << "no totals line";
  EXPECT_EQ(r.out.find("listed:"), std::string::npos) << r.out;
}

}  // namespace
