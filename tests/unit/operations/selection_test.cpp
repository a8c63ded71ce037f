/*
 * Runs the file selection on real files and compares the names that end up in the list file. Masks
 * and switches go into the global settings; buildSelection, or startSelection, addName and
 * finishSelection in that order, then writes the chosen names to a temporary file, which listed()
 * reads back. To change a finished list, a test loads it, removes names and saves it again. The
 * selection, the settings, RunState and the memory account are shared by the code under test, so
 * the fixture prepares them before each test and gives back what was taken.
 */
#include "operations/selection.h"
#include "operations/selection_file.h"
#include "operations/selection_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "system/memory.h"
#include "system/platform.h"
#include "archive/temp_files.h"
#include "unit/archive/archive_bytes.h"
#include "unit/operations/mask_list.h"

namespace zok {
namespace {

using Names = std::vector<std::string>;

// These four stand in for the keyboard and the clock: no key is waiting, reading one gives -1, the
// input counts as ended and a sleep returns at once, so no test waits for a user.
bool noKey() { return false; }
int noKeyRead() { return -1; }
bool inputEnded() { return true; }
void noSleep(int) {}

using zoktest::setMasks;

// Every test works in a scratch tree as its current directory, with the
// temporary files in a scratch directory of their own and the console
// output captured.
class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Kept before the change into the tree, because TearDown has to find the way back.
    start_dir = cwd;
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    out = std::tmpfile();
    setConsoleDevice(ConsoleDevice{noKey, noKeyRead, inputEnded, noKey, noSleep, out});
    settings.OutputLog = nullptr;
    settings.ErrorLog = nullptr;
    std::snprintf(settings.TempDir, sizeof settings.TempDir, "%s", temp.path().c_str());
    clearTempNames();
    setMasks(settings.ExcludeList, exclude_storage, {});
    // The catalog block is taken at start-up, before any measured work.
    (void)Msg(MsgId::Yes);
    // Read last, so that what the set-up itself takes is not counted; TearDown expects exactly
    // this value again.
    budget = memoryAccount.MemoryBudget;
  }
  void TearDown() override {
    // The open list, the selection and the temporary files are given up before the budget is
    // compared, so that what they hold is back by then.
    endListNames();
    releaseSelection();
    CleanupTemp();
    EXPECT_EQ(memoryAccount.MemoryBudget, budget) << "tracked memory not given back";
    // The device still refers to `out`, so it is replaced before the stream is closed.
    resetConsoleDevice();
    std::fclose(out);
    // The scratch directories are destroyed with the fixture, after TearDown, so the process must
    // have left the tree by then.
    ASSERT_EQ(chdir(start_dir.c_str()), 0);
  }

  // The standard tree of the table test.
  void makeTree() {
    for (const char* f : {"a.c", "b.txt", "README.TXT", "notes.bak", ".hidden.c", "src/x.c",
                          "src/y.txt", "src/.dot.c", "src/deep/z.c", "src/deep/old.bak",
                          "docs/guide.txt", "docs/img/logo.png", ".git/config"}) {
      tree.write(f, f);
    }
  }

  // The names of the saved selection, in list order.
  Names listed() {
    // An empty result can mean that nothing matched or that the selection failed, so the tests
    // check the return value of the build as well.
    Names names;
    char name[kPathBuffer];
    while (nextListName(name)) names.emplace_back(name);
    return names;
  }

  std::string output() { return zoktest::readStream(out); }

  // Must stand before `session`, which is a reference into it; members are initialised in the
  // order of their declaration.
  zoktest::FreshState fresh;
  ArchiveSession& session = fresh.session();
  zoktest::ScratchDir tree;
  zoktest::ScratchDir temp;
  std::string start_dir;
  // The mask list in the settings only points into this string, so the string has to outlive each
  // use of the list, and the exclusions need a storage of their own.
  std::string mask_storage;
  std::string exclude_storage;
  std::FILE* out = nullptr;
  int32_t budget = 0;
};

TEST_F(Selection, MasksRecursionAndExclusions) {
  makeTree();
  struct Case {
    const char* label;
    std::initializer_list<const char*> masks;
    std::initializer_list<const char*> excludes;
    bool recurse;
    bool full_path;
    bool directories_first;
    // In list order, which the comparison checks too. The masks are worked through one after the
    // other: "*.txt", "README.TXT", "b.txt" gives b.txt, then README.TXT, and the second hit on
    // b.txt adds nothing.
    Names expected;
  };
  // File masks on disk follow stricter rules than matchMask. There "*.TXT" takes a.txt and the
  // rest of a part after a '*' is ignored; here case counts and the text after a '*' has to fit,
  // so "*.T*T" takes README.TXT but none of the lower-case .txt files.
  const Case cases[] = {
      {"wildcard, no -r: only the mask's directory", {"*.c"}, {}, false, false, true,
       {".hidden.c", "a.c"}},
      {"wildcard with -r: every depth, directories are no entries",
       {"*.c"}, {}, true, false, true, {".hidden.c", "a.c", "src/.dot.c", "src/x.c", "src/deep/z.c"}},
      {"masks regard case", {"*.C", "DOCS", "readme.txt"}, {}, true, false, true, {}},
      {"a '*' in the middle: what follows it counts", {"*.T*T"}, {}, true, false, true,
       {"README.TXT"}},
      {"directory part", {"src/*.c"}, {}, false, false, true, {"src/.dot.c", "src/x.c"}},
      {"plain directory, no -r: the files directly in it", {"docs"}, {}, false, false, true,
       {"docs/guide.txt"}},
      {"plain directory with -r, directories first", {"docs"}, {}, true, false, true,
       {"docs", "docs/guide.txt", "docs/img", "docs/img/logo.png"}},
      {"plain directory with -r, directories last", {"docs"}, {}, true, false, false,
       {"docs/guide.txt", "docs/img/logo.png", "docs/img", "docs"}},
      {"everything with -r, minus *.bak at every depth, dot names like any other", {"*.*"},
       {"*.bak"}, true, false, true,
       {".git", ".git/config", ".hidden.c", "README.TXT", "a.c", "b.txt", "docs", "docs/guide.txt",
        "docs/img", "docs/img/logo.png", "src", "src/.dot.c", "src/deep", "src/deep/z.c", "src/x.c",
        "src/y.txt"}},
      {"-f: an exclusion without a directory only hits names without one", {"*.bak"}, {"*.bak"},
       true, true, true, {"src/deep/old.bak"}},
      {"exclusion with a directory part", {"*.c"}, {"src/*"}, true, false, true,
       {".hidden.c", "a.c", "src/deep/z.c"}},
      {"a second mask adds no duplicates", {"*.txt", "README.TXT", "b.txt"}, {}, false, false,
       true, {"b.txt", "README.TXT"}},
      {"an exclusion regards case", {"*.*"}, {"*.TXT", "SRC"}, false, false, true,
       {".hidden.c", "a.c", "b.txt", "notes.bak"}},
      {"a plain file name", {"src/x.c"}, {}, false, false, true, {"src/x.c"}},
      {"a plain file name with -r is looked for at every depth", {"z.c"}, {}, true, false, true,
       {"src/deep/z.c"}},
      {"a dot name is selected by name and by wildcard, once", {".hidden.c", "*.c"}, {}, false,
       false, true, {".hidden.c", "a.c"}},
      {"a dot directory by name with -r", {".git"}, {}, true, false, true, {".git", ".git/config"}},
      {"nothing matches", {"*.zip"}, {}, true, false, true, {}},
  };
  // Each case sets both lists and both switches, since the settings keep their values from one
  // case to the next.
  for (const Case& c : cases) {
    setMasks(settings.FileMaskList, mask_storage, c.masks);
    setMasks(settings.ExcludeList, exclude_storage, c.excludes);
    settings.Recurse = c.recurse;
    settings.FullPathMatch = c.full_path;
    ASSERT_TRUE(buildSelection(c.directories_first, kNoDateFilter)) << c.label;
    // Directories count as names: "docs" with recursion gives 4, two directories and two files.
    EXPECT_EQ(selection.count, static_cast<int>(c.expected.size())) << c.label;
    EXPECT_EQ(listed(), c.expected) << c.label;
  }
  // A selection that finds nothing is no error: the build returns true and the run state stays at
  // 0.
  EXPECT_EQ(RunState, 0);
}

TEST_F(Selection, TotalSizeAndDuplicatesWithinOneMask) {
  tree.write("one.txt", "12345");
  tree.write("sub/two.txt", "123");
  // With recursion "*.txt" already finds sub/two.txt, and the second mask finds it again. Counted
  // once, the sizes give 5 + 3 = 8; counted twice they would give 11.
  setMasks(settings.FileMaskList, mask_storage, {"*.txt", "sub/two.txt"});
  settings.Recurse = 1;
  ASSERT_TRUE(buildSelection(true, kNoDateFilter));
  EXPECT_EQ(selection.total_size, 8u);
  EXPECT_EQ(listed(), (Names{"one.txt", "sub/two.txt"}));
}

TEST_F(Selection, DuplicatesAmongManyNames) {
  // Enough names that the duplicate index has to grow a few times.
  const int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) tree.write("d/f" + std::to_string(i) + ".a", "");
  tree.write("d/other.b", "");
  // The first mask gives 3000 names, the second finds them again and adds only other.b, and the
  // third repeats one more. That makes 3001 names with d/other.b at the end.
  setMasks(settings.FileMaskList, mask_storage, {"d/*.a", "d/*.*", "d/f7.a"});
  ASSERT_TRUE(buildSelection(true, kNoDateFilter));
  EXPECT_EQ(selection.count, kFiles + 1);
  Names names = listed();
  ASSERT_EQ(names.size(), static_cast<size_t>(kFiles + 1));
  EXPECT_EQ(names.back(), "d/other.b");
}

TEST_F(Selection, OwnArchiveAndTemporaryFilesAreNeverSelected) {
  tree.write("arc.zok", "x");
  tree.write("file.c", "x");
  // The temporary directory lies inside the tree this time.
  std::snprintf(settings.TempDir, sizeof settings.TempDir, "%s", tree.path().c_str());
  // Created after TempDir was changed, so that the file lies where the mask "*.*" will meet it.
  ASSERT_TRUE(CreateTempArchive(session.temp_archive_name));
  SelectionChecks checks;
  checks.temp_archive = session.temp_archive_name;
  std::snprintf(checks.own_archive, sizeof checks.own_archive, "%s", tree.at("arc.zok").c_str());
  setMasks(settings.FileMaskList, mask_storage, {"*.*"});
  ASSERT_TRUE(buildSelection(true, kNoDateFilter, &checks));
  EXPECT_EQ(listed(), (Names{"file.c"}));
  // Without the checks (not adding), the archive file is an ordinary file.
  ASSERT_TRUE(buildSelection(true, kNoDateFilter));
  EXPECT_EQ(listed(), (Names{"$$$ZOK0.TMP", "arc.zok", "file.c"}));
}

TEST_F(Selection, DateFilter) {
  zoktest::ScratchDir dest;
  for (const char* f : {"same.txt", "newer.txt", "older.txt", "missing.txt"}) tree.write(f, f);
  dest.write("same.txt", "d");
  dest.write("newer.txt", "d");
  dest.write("older.txt", "d");
  // The files in the tree all get this time, and the copies in the destination lie at it, an hour
  // after it or an hour before it. DOS times go in steps of two seconds, so an hour keeps them
  // well apart.
  uint32_t t = platform::dosFromTime(1600000000);
  uint32_t later = platform::dosFromTime(1600000000 + 3600);
  for (const char* f : {"same.txt", "newer.txt", "older.txt", "missing.txt"}) {
    platform::setNameTime(f, t);
  }
  platform::setNameTime(dest.at("same.txt").c_str(), t);
  // The names tell the age of the destination's copy: newer.txt is the file whose copy there is
  // newer than the one in the tree.
  platform::setNameTime(dest.at("newer.txt").c_str(), later);
  platform::setNameTime(dest.at("older.txt").c_str(), platform::dosFromTime(1600000000 - 3600));
  SelectionChecks checks;
  std::snprintf(checks.destination_dir, sizeof checks.destination_dir, "%s", dest.path().c_str());
  setMasks(settings.FileMaskList, mask_storage, {"*.txt"});
  // Fresh takes a file only if the destination has an older copy, so missing.txt is left out.
  ASSERT_TRUE(buildSelection(true, kDateFresh, &checks));
  EXPECT_EQ(listed(), (Names{"older.txt"}));
  // Update takes what fresh takes and also the files that the destination does not have.
  ASSERT_TRUE(buildSelection(true, kDateUpdate, &checks));
  EXPECT_EQ(listed(), (Names{"missing.txt", "older.txt"}));
  // Without a date filter the destination directory has no say, and the four files are selected.
  ASSERT_TRUE(buildSelection(true, kNoDateFilter, &checks));
  EXPECT_EQ(listed().size(), 4u);
}

TEST_F(Selection, MoveIntoItselfIsRefused) {
  tree.write("src/a.c", "a");
  tree.write("b.c", "b");
  SelectionChecks checks;
  std::snprintf(checks.move_destination, sizeof checks.move_destination, "%s",
                tree.at("src/arc.zok").c_str());
  settings.Recurse = 1;
  setMasks(settings.FileMaskList, mask_storage, {"b.c"});
  ASSERT_TRUE(buildSelection(false, kNoDateFilter, &checks));
  EXPECT_EQ(listed(), (Names{"b.c"}));
  // The destination src/arc.zok lies below the directory that is now to be moved. The build fails
  // with StateRefused and leaves no names to read, while b.c alone went through with the same
  // destination.
  setMasks(settings.FileMaskList, mask_storage, {"src"});
  EXPECT_FALSE(buildSelection(false, kNoDateFilter, &checks));
  EXPECT_EQ(RunState, StateRefused);
  EXPECT_NE(output().find("Second directory is part of first directory."), std::string::npos);
  EXPECT_EQ(listed(), Names{});
}

TEST_F(Selection, InsideAnArchive) {
  std::string bytes = zoktest::mainHeaderBytes();
  // The entry names are stored with backslashes; the list gives them with '/', the form in which
  // the masks are written.
  for (const char* n : {"a.c", "docs\\x.txt", "docs\\img.png", "readme", "src\\b.c"}) {
    bytes += zoktest::fileEntryBytes(n, "data");
  }
  std::string archive = tree.write("arc.zok", bytes);
  // README does not take the entry readme, since case counts here too. The result follows the
  // order of the entries, not of the masks: docs/x.txt comes before src/b.c although "*.c" is the
  // first mask.
  setMasks(settings.FileMaskList, mask_storage, {"*.c", "docs", "README"});
  setMasks(settings.ExcludeList, exclude_storage, {"*.png"});
  // The checks that concern disk files do not hit entry names.
  SelectionChecks checks;
  std::snprintf(checks.own_archive, sizeof checks.own_archive, "%s", tree.at("a.c").c_str());
  ASSERT_TRUE(buildSelectionInArchive(archive.c_str(), kNoDateFilter, &checks));
  // Three entries of four bytes each; docs/img.png matches "docs" but is excluded and adds
  // nothing.
  EXPECT_EQ(selection.total_size, 12u);
  EXPECT_EQ(listed(), (Names{"a.c", "docs/x.txt", "src/b.c"}));
  // With -f, *.c and *.png only hit names without a directory.
  settings.FullPathMatch = 1;
  // src/b.c drops out because "*.c" no longer reaches into a directory, and docs/img.png comes
  // back because "*.png" no longer does either. The plain mask "docs" still takes what lies below
  // it.
  ASSERT_TRUE(buildSelectionInArchive(archive.c_str(), kNoDateFilter, &checks));
  EXPECT_EQ(listed(), (Names{"a.c", "docs/x.txt", "docs/img.png"}));

  // A file that is no archive.
  std::string other = tree.write("plain.txt", "just text");
  EXPECT_FALSE(buildSelectionInArchive(other.c_str(), kNoDateFilter));
  EXPECT_EQ(RunState, StateRefused);
  EXPECT_NE(output().find("Is no ZOK archive:"), std::string::npos);
  EXPECT_EQ(listed(), Names{});
}

TEST_F(Selection, SolidOrderOfTheSavedList) {
  tree.write("A.TXT", std::string(10, 'a'));
  tree.write("B.C", std::string(10, 'b'));
  tree.write("C.TXT", std::string(10, 'c'));
  tree.write("D.C", std::string(10, 'd'));
  tree.write("dir/E.C", std::string(1, 'e'));
  settings.Recurse = 1;
  setMasks(settings.FileMaskList, mask_storage, {"*.*"});
  ASSERT_TRUE(buildSelection(false, kNoDateFilter));
  EXPECT_EQ(listed(), (Names{"A.TXT", "B.C", "C.TXT", "D.C", "dir/E.C", "dir"}));
  ASSERT_TRUE(loadSelection());
  // With true the names are written in groups by extension: dir, which has none, then the .C
  // names, then the .TXT names. Within a group they stand in the order they had before.
  ASSERT_TRUE(saveSelection(true));
  EXPECT_EQ(listed(), (Names{"dir", "B.C", "D.C", "dir/E.C", "A.TXT", "C.TXT"}));
}

TEST_F(Selection, LoadPruneAndSave) {
  for (const char* f : {"a/1.c", "a/b/3.c", "a/bc.c", "ab.c", "z.c"}) tree.write(f, "12");
  settings.Recurse = 1;
  setMasks(settings.FileMaskList, mask_storage, {"*.*"});
  ASSERT_TRUE(buildSelection(true, kNoDateFilter));
  // Five files of two bytes each; the directories a and a/b add nothing to the total.
  EXPECT_EQ(selection.total_size, 10u);
  ASSERT_TRUE(loadSelection());
  EXPECT_EQ(selection.count, 7);  // a, a/1.c, a/b, a/b/3.c, a/bc.c, ab.c, z.c
  EXPECT_FALSE(selection.modified);
  // removeTree takes the directory and what lies below it, not "a/bc.c".
  removeTree("a/b");
  // Gone are a/b and a/b/3.c, so 7 names become 5 and 10 bytes become 8.
  EXPECT_EQ(selection.count, 5);
  EXPECT_EQ(selection.total_size, 8u);
  const char* z = findSelected("z.c");
  ASSERT_NE(z, nullptr);
  // removeName is given the entry that findSelected returned, not a string with the same text.
  removeName(z);
  EXPECT_EQ(selection.total_size, 6u);
  EXPECT_TRUE(selection.modified);
  ASSERT_TRUE(saveSelection(false));
  EXPECT_EQ(listed(), (Names{"a", "a/1.c", "a/bc.c", "ab.c"}));
  // An unmodified list is not written again: the file stays as it was.
  std::string before = zoktest::readFile(TempFile.name);
  // The list file holds one name per line, each ended by CR LF, the last one too.
  EXPECT_EQ(before, "a\r\na/1.c\r\na/bc.c\r\nab.c\r\n");
  // A copy, so that a change of TempFile.name by the next save would show.
  std::string name = TempFile.name;
  ASSERT_TRUE(loadSelection());
  EXPECT_EQ(selection.count, 4);
  ASSERT_TRUE(saveSelection(false));
  EXPECT_EQ(std::string(TempFile.name), name);
  EXPECT_EQ(zoktest::readFile(TempFile.name), before);
}

// The batch lookup of a walk over an archive's entries must find and take
// out exactly what the entry-by-entry search does: the first of several
// names with one stored form, a tree without its look-alike neighbours
// ("a/b.c" and "a/b-x" sort between "a/b" and "a/b/..."), totals, count and
// the order of what is left.
TEST_F(Selection, StoredLookupFindsAndRemovesAsTheListWalkDoes) {
  const char* files[] = {"a/b.c", "a/b-x/1.c", "a/b/d.c", "a/b/e/f.c", "ab.c", "z.c"};
  for (size_t i = 0; i < std::size(files); ++i) tree.write(files[i], std::string(i + 1, 'x'));
  // Two pairs share a stored form: "a/./b.c" with "a/b.c", and "./z.c" with "z.c". A search must
  // return the one that stands first in the list.
  const char* names[] = {"a", "a/./b.c", "a/b", "a/b/d.c", "a/b-x", "a/b-x/1.c", "a/b.c",
                         "a/b/e", "a/b/e/f.c", "ab.c", "./z.c", "z.c"};
  struct Outcome {
    Names found;
    Names left;
    int count = 0;
    uint64_t total = 0;
    bool modified = false;
  };
  auto run = [&](bool indexed) {
    Outcome o;
    EXPECT_TRUE(startSelection(kNoDateFilter, nullptr));
    // The length of the name serves as its size, so taking out the wrong one of a pair changes the
    // total: "a/./b.c" counts 7 and "a/b.c" counts 5.
    for (const char* n : names) EXPECT_TRUE(addName(n, static_cast<uint64_t>(std::strlen(n)), 0));
    EXPECT_TRUE(finishSelection());
    EXPECT_TRUE(loadSelection());
    // The lookup is begun on the loaded list and ended before the list is saved, so the removals
    // in between go through it.
    if (indexed) beginStoredLookup();
    // Notes each answer, "-" for a name not found, and hands the entry on so that it can be
    // removed at once.
    auto find = [&o](const char* stored) {
      const char* e = findSelected(stored);
      o.found.emplace_back(e != nullptr ? e : "-");
      return e;
    };
    removeName(find("a/b.c"));  // "a/./b.c", the first of the two
    find("a/b.c");              // now "a/b.c"
    removeTree("a/b");
    find("a/b/d.c");            // gone with its tree
    find("a/b-x/1.c");
    removeName(find("z.c"));    // "./z.c"
    find("z.c");
    find("nothing.c");
    if (indexed) endStoredLookup();
    o.count = selection.count;
    o.total = selection.total_size;
    o.modified = selection.modified;
    EXPECT_TRUE(saveSelection(false));
    o.left = listed();
    return o;
  };
  // The run without the lookup is the reference. Its results are also compared with fixed names,
  // so that a fault common to both runs does not pass.
  const Outcome plain = run(false);
  const Outcome indexed = run(true);
  EXPECT_EQ(plain.found, (Names{"a/./b.c", "a/b.c", "-", "a/b-x/1.c", "./z.c", "z.c", "-"}));
  EXPECT_EQ(plain.left, (Names{"a", "a/b-x", "a/b-x/1.c", "a/b.c", "ab.c", "z.c"}));
  EXPECT_EQ(indexed.found, plain.found);
  EXPECT_EQ(indexed.left, plain.left);
  EXPECT_EQ(indexed.count, plain.count);
  // Twelve names went in; out went "a/./b.c", the four of the tree a/b, and "./z.c".
  EXPECT_EQ(indexed.count, 6);
  EXPECT_EQ(indexed.total, plain.total);
  EXPECT_TRUE(indexed.modified);
}

TEST_F(Selection, NoMemoryForMoreNamesStopsWithTheNamesSoFar) {
  setMasks(settings.FileMaskList, mask_storage, {"*.c"});
  ASSERT_TRUE(startSelection(kNoDateFilter, nullptr));
  // The limit is read after startSelection, which has taken the first block by then, so names fit
  // until that block is full and the next growth is refused.
  memoryAccount.ListMemoryLimit = listMemoryInUse();  // the first block and no byte more
  int added = 0;
  while (added < 100000 && addName(("f" + std::to_string(added) + ".c").c_str(), 1, 0)) ++added;
  // Lifted before the checks, since the limit is shared and would hold for whatever asks for list
  // memory next.
  memoryAccount.ListMemoryLimit = SIZE_MAX;
  EXPECT_GT(added, 1000);  // the first block took them
  EXPECT_LT(added, 100000);
  EXPECT_EQ(RunState, StateNoMemory);
  EXPECT_NE(output().find("Not enough memory to handle file names."), std::string::npos);
  // The refused name is not counted: `added` only goes up after addName has returned true.
  EXPECT_EQ(selection.count, added);
  EXPECT_FALSE(finishSelection());
}

TEST_F(Selection, TheListGrowsPastAnyBudget) {
  ASSERT_TRUE(startSelection(kNoDateFilter, nullptr));
  // Put back after the loop, because TearDown compares the budget with its value at the start.
  const int32_t saved_budget = memoryAccount.MemoryBudget;
  memoryAccount.MemoryBudget = 0;  // names are not charged to the budget
  const std::string stem(200, 'n');
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(addName((stem + std::to_string(i)).c_str(), 1, 0)) << i;
  memoryAccount.MemoryBudget = saved_budget;
  EXPECT_EQ(RunState, 0);
  EXPECT_EQ(selection.count, 100000);
  // Each name has the 200 characters of the stem and at least one digit, so 100000 names need at
  // least 20.1 million bytes.
  EXPECT_GT(selection.end, size_t{20} * 1000 * 1000);
  // Given up without finishSelection. TearDown calls releaseSelection again, so it has to bear a
  // second call.
  releaseSelection();
}

TEST_F(Selection, NamesThatCannotStandInTheListFile) {
  ASSERT_TRUE(startSelection(kNoDateFilter, nullptr));
  // In the list file a line end closes a name, so this one would come back as two. Only the return
  // value tells of the refusal; the run state stays at 0.
  EXPECT_FALSE(addName("bad\nname", 1, 0));
  EXPECT_FALSE(addName(".", 0, 0));  // its stored form is empty
  EXPECT_TRUE(addName("tab\there", 1, 0));
  EXPECT_EQ(RunState, 0);
  ASSERT_TRUE(finishSelection());
  // A tab is refused in a user's list file, but not in ZOK's own list.
  EXPECT_EQ(listed(), (Names{"tab\there"}));
}

// Reading the list ahead keeps a failure of the list apart from the run's
// state, and notes what was left out on the way as the plain read does.
TEST_F(Selection, ReadingTheListAheadKeepsItsFailureApart) {
  // In the first case the list file is gone: no name comes, and the failure is reported through
  // the argument. In the second a name is passed over: the next one is returned and only
  // leftOutState tells of the loss.
  const struct {
    bool list_gone;
    const char* next;  // nullptr: no name
    int32_t failure;
    int32_t left_out;
  } cases[] = {
      {true, nullptr, StateOpenError, StateOk},
      {false, "a.c", StateOk, StateRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list_gone);
    // Clears the state before each case, so that nothing noted in the one before is taken for a
    // result of this one.
    RunState.reset();
    ASSERT_TRUE(startSelection(kNoDateFilter, nullptr));
    ASSERT_TRUE(addName("a.c", 1, 0));
    ASSERT_TRUE(finishSelection());
    if (c.list_gone) {
      ASSERT_EQ(unlink(TempFile.name), 0);
    } else {
      // A name too long for a path stands before the one that is read.
      std::FILE* list = std::fopen(TempFile.name, "wb");
      ASSERT_NE(list, nullptr);
      std::fprintf(list, "%s\na.c\n", std::string(kPathBuffer + 10, 'x').c_str());
      std::fclose(list);
    }
    char name[kPathBuffer] = {};
    // Starts at a value other than StateOk, so the second case shows that the call sets it on
    // success as well.
    int32_t failure = -1;
    const bool more = nextListNameAhead(name, failure);
    EXPECT_EQ(more, c.next != nullptr);
    if (c.next != nullptr) {
      EXPECT_STREQ(name, c.next);
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(RunState, StateOk);
    EXPECT_EQ(leftOutState(), c.left_out);
    // Cleared inside the loop, because the next case starts a selection and a list file of its
    // own.
    endListNames();
    releaseSelection();
    CleanupTemp();
  }
}

TEST_F(Selection, StoredNames) {
  struct Case {
    const char* path;
    bool exclude_paths;
    const char* expected;
  };
  // Leading separators, empty parts, "." and ".." are dropped. A ".." does not take the part
  // before it away: "./x/../y/./z" becomes "x/y/z", not "y/z". Dots inside a part stay, and with
  // ExcludePaths only the last part is left.
  const Case cases[] = {
      {"a/b.c", false, "a/b.c"},
      {"/abs/dir/f", false, "abs/dir/f"},
      {"./x/../y/./z", false, "x/y/z"},
      {"../../up.c", false, "up.c"},
      {"dir./f..x", false, "dir./f..x"},
      {"a//b", false, "a/b"},
      {"a/b/c.txt", true, "c.txt"},
      {"/x/../c.txt", true, "c.txt"},
      {".", false, ""},
  };
  for (const Case& c : cases) {
    settings.ExcludePaths = c.exclude_paths;
    char stored[kPathBuffer];
    storedName(c.path, stored);
    EXPECT_STREQ(stored, c.expected) << c.path;
  }
}

TEST_F(Selection, ExcludePathsRefusesTwoFilesOfOneName) {
  tree.write("a/same.txt", "1");
  tree.write("a/Same.txt", "2");
  tree.write("b/same.txt", "3");
  settings.Recurse = 1;
  settings.ExcludePaths = 1;
  setMasks(settings.FileMaskList, mask_storage, {"a/*.txt"});
  ASSERT_TRUE(buildSelection(true, kNoDateFilter));
  // Names that differ in case are different files here.
  EXPECT_TRUE(checkExcludePaths());
  // Now b/same.txt joins a/same.txt. Without their paths both are stored as same.txt, so the check
  // refuses the list.
  setMasks(settings.FileMaskList, mask_storage, {"*.txt"});
  ASSERT_TRUE(buildSelection(true, kNoDateFilter));
  EXPECT_FALSE(checkExcludePaths());
  EXPECT_EQ(RunState, StateRefused);
  std::string text = output();
  EXPECT_NE(text.find("Error excluding paths: two or more"), std::string::npos);
  EXPECT_NE(text.find("specified files have the same name."), std::string::npos);
}

TEST_F(Selection, PassOverTheSavedList) {
  for (const char* f : {"a.c", "b.c", "c.c"}) tree.write(f, "x");
  setMasks(settings.FileMaskList, mask_storage, {"a.c", "c.c"});
  ASSERT_TRUE(buildSelection(true, kNoDateFilter));
  // The saved list holds a.c and c.c. Asking for b.c between them must not make the pass lose its
  // place, or c.c would be missed.
  SelectionPass pass;
  ASSERT_TRUE(pass.begin());
  EXPECT_TRUE(pass.accepts("a.c"));
  EXPECT_FALSE(pass.accepts("b.c"));
  EXPECT_TRUE(pass.accepts("c.c"));
  EXPECT_TRUE(pass.accepts("a.c"));  // out of order: still found
  EXPECT_FALSE(pass.accepts("A.C"));
  pass.end();
}

TEST_F(Selection, MasksAccept) {
  setMasks(settings.FileMaskList, mask_storage, {"*.c", "docs"});
  // src/old.c fits "*.c", so only this exclusion can turn it away; the leading '/' does not keep
  // the mask from matching inside a directory.
  setMasks(settings.ExcludeList, exclude_storage, {"/old*.*"});
  EXPECT_TRUE(masksAccept("src/a.c"));
  // Accepted through the plain mask docs, which matches a directory part of the name and so takes
  // what lies below it.
  EXPECT_TRUE(masksAccept("docs/readme"));
  EXPECT_FALSE(masksAccept("src/a.h"));
  EXPECT_FALSE(masksAccept("src/old.c"));
}

TEST_F(Selection, UserListFiles) {
  struct Case {
    const char* label;
    std::string bytes;
    Names names;
    int32_t state;
  };
  const Case cases[] = {
      {"CR LF and empty lines", "a.c\r\n\r\nsrc/*.h\r\n", {"a.c", "src/*.h"}, 0},
      {"no line end after the last line", "a.c\nlast.txt", {"a.c", "last.txt"}, 0},
      {"a tab is refused", "a.c\nb\t.c\n", {"a.c"}, StateNotFound},
  };
  for (const Case& c : cases) {
    // Set back for each case, since the line with the tab leaves StateNotFound behind.
    RunState = 0;
    std::string path = tree.write("list.lst", c.bytes);
    ListFileReader reader;
    ASSERT_TRUE(reader.open(path.c_str())) << c.label;
    Names names;
    std::string name;
    while (nextListFileName(reader, name)) names.push_back(name);
    // The names read before a refused line still count: with the tab in the second line, a.c has
    // already been returned.
    EXPECT_EQ(names, c.names) << c.label;
    EXPECT_EQ(RunState, c.state) << c.label;
    // nextListFileName closes the reader itself when it returns false, at the end of the file as
    // well as after a refused line.
    EXPECT_FALSE(reader.isOpen()) << c.label;
  }
  // A read error ends the reading with its own state.
  RunState = 0;
  std::string path = tree.write("unreadable.lst", "a.c\n");
  ListFileReader reader;
  ASSERT_TRUE(reader.open(path.c_str()));
  platform::FaultPlan plan;
  plan.read_bytes = 0;
  // Set only after the file is open, so that the open succeeds and the first read fails.
  platform::setFaults(plan);
  std::string name;
  EXPECT_FALSE(nextListFileName(reader, name));
  // Cleared before the checks, so that no later read meets the fault.
  platform::clearFaults();
  EXPECT_EQ(RunState, StateReadError);
  // The output is captured over the whole test, so the message about the binary character from the
  // table above stands in it beside the one about the read error.
  std::string text = output();
  EXPECT_NE(text.find("Invalid list file."), std::string::npos);
  EXPECT_NE(text.find("Found binary character."), std::string::npos);
  EXPECT_NE(text.find("Error while reading"), std::string::npos);
  EXPECT_NE(text.find("unreadable.lst"), std::string::npos);
  RunState = 0;
}

}  // namespace
}  // namespace zok
