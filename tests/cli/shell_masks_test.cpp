// Masks are shell patterns matched with regard to case: deleting, adding,
// extracting and excluding take exactly the names a pattern names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

namespace {

using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;
using Names = std::vector<std::string>;

const Names kTree = {"a-old.txt", "bold.md", "keep.txt", "old.c", "t/A.txt", "t/a.txt", "with spaces.txt"};

void writeTree(const ScratchDir& dir, const std::string& under) {
  for (const std::string& name : kTree) dir.write(under + name, name);
}

// The files of the archive `archive` in `dir`, extracted afresh.
Names filesIn(const ScratchDir& dir, const std::string& archive) {
  std::filesystem::remove_all(dir.at("out"));
  runZokIn(dir, {"x", "-y", archive, "out/"}, 0);
  Names files;
  for (const std::string& name : zoktest::treeOf(dir.at("out"))) {
    if (name.back() != '/') files.push_back(name);
  }
  return files;
}

Names without(const Names& names, const Names& gone) {
  Names left;
  for (const std::string& n : names) {
    bool removed = false;
    for (const std::string& g : gone) removed = removed || g == n;
    if (!removed) left.push_back(n);
  }
  return left;
}

TEST(ShellMasks, DeleteTakesExactlyWhatThePatternNames) {
  struct Case {
    const char* mask;
    Names deleted;
  } const cases[] = {
      {"*-old.txt", {"a-old.txt"}},
      {"*old*", {"a-old.txt", "bold.md", "old.c"}},
      {"t/a.txt", {"t/a.txt"}},
      {"t/A.txt", {"t/A.txt"}},
      {"?ld.c", {"old.c"}},
      {"[ab]*", {"a-old.txt", "bold.md", "t/a.txt"}},
      {"*spaces*", {"with spaces.txt"}},
      {"*.*", kTree},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeTree(dir, "src/");
    runZokIn(dir, {"a", "-r", "arc.zok", "src/"}, 0);
    ASSERT_EQ(filesIn(dir, "arc.zok").size(), kTree.size());
    // Deleting every entry leaves no archive to extract.
    runZokIn(dir, {"d", "-y", "arc.zok", c.mask}, 0);
    if (c.deleted.size() == kTree.size()) {
      EXPECT_FALSE(dir.exists("arc.zok") && filesIn(dir, "arc.zok").size() != 0) << c.mask;
      continue;
    }
    Names expected;
    for (const std::string& n : without(kTree, c.deleted)) expected.push_back("src/" + n);
    EXPECT_EQ(filesIn(dir, "arc.zok"), expected) << c.mask;
  }
}

TEST(ShellMasks, AddingFromDiskRegardsCaseAndWholePatterns) {
  struct Case {
    std::vector<std::string> args;
    Names added;
  } const cases[] = {
      {{"t/a.txt"}, {"t/a.txt"}},
      {{"-r", "a*"}, {"a-old.txt", "t/a.txt"}},
      {{"-r", "*-old.txt"}, {"a-old.txt"}},
      {{"-r", "[A-Z]*"}, {"t/A.txt"}},
      {{"-r", "-x*old*", "-xt/A.txt", "*"}, {"keep.txt", "t/a.txt", "with spaces.txt"}},
      {{"-r", "-x*.TXT", "*.txt"}, {"a-old.txt", "keep.txt", "t/A.txt", "t/a.txt", "with spaces.txt"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeTree(dir, "");
    // Switches stand before the archive, masks behind it.
    std::vector<std::string> args = {"a"};
    for (const std::string& a : c.args) {
      if (a[0] == '-') args.push_back(a);
    }
    args.push_back("arc.zok");
    for (const std::string& a : c.args) {
      if (a[0] != '-') args.push_back(a);
    }
    runZokIn(dir, args, 0);
    // Extracting into out/ of the same directory: the tree itself is not touched.
    EXPECT_EQ(filesIn(dir, "arc.zok"), c.added) << c.args[0] << " " << c.args.back();
  }
  // A pattern in the wrong case selects nothing at all.
  ScratchDir dir;
  writeTree(dir, "");
  const RunResult none = runZokIn(dir, {"a", "-r", "arc.zok", "*.TXT"}, 10);
  EXPECT_NE(none.out.find("Nothing to add"), std::string::npos) << none.out;
}

TEST(ShellMasks, ExtractingAndExcludingInsideAnArchive) {
  ScratchDir dir;
  writeTree(dir, "");
  runZokIn(dir, {"a", "-r", "arc.zok", "*"}, 0);
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::string> masks;
    Names extracted;
  } const cases[] = {
      {{}, {"*spaces*"}, {"with spaces.txt"}},
      {{}, {"t/a.txt"}, {"t/a.txt"}},
      {{"-x*old*"}, {"*.txt"}, {"keep.txt", "t/A.txt", "t/a.txt", "with spaces.txt"}},
      {{"-xt/a.txt", "-x*.md", "-x[k-z]*"}, {"*"}, {"a-old.txt", "t/A.txt"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.at("out"));
    std::vector<std::string> args = {"x", "-y"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("arc.zok");
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    args.push_back("out/");
    runZokIn(dir, args, 0);
    Names files;
    for (const std::string& name : zoktest::treeOf(dir.at("out"))) {
      if (name.back() != '/') files.push_back(name);
    }
    EXPECT_EQ(files, c.extracted) << c.masks[0];
  }
}

// A name holding '[' is a pattern; when nothing matches it, it names the
// file of that very name, as in a shell.
TEST(ShellMasks, ABracketNameThatMatchesNothingNamesItself) {
  ScratchDir dir;
  dir.write("photo[1].jpg", "one");
  dir.write("photo2.jpg", "two");
  runZokIn(dir, {"a", "arc.zok", "photo[1].jpg"}, 0);
  EXPECT_EQ(filesIn(dir, "arc.zok"), (Names{"photo[1].jpg"}));
  dir.write("photo1.jpg", "three");
  runZokIn(dir, {"a", "arc2.zok", "photo[1].jpg"}, 0);
  EXPECT_EQ(filesIn(dir, "arc2.zok"), (Names{"photo1.jpg"}));
  std::filesystem::rename(dir.at("arc.zok"), dir.at("set[1].zok"));
  EXPECT_EQ(filesIn(dir, "set[1].zok"), (Names{"photo[1].jpg"}));
  // A directory of such a name is a plain name too: what it holds, and
  // with -r the directory itself.
  dir.write("album[2]/a.jpg", "a");
  dir.write("album[2]/sub/b.jpg", "b");
  runZokIn(dir, {"a", "-r", "album.zok", "album[2]"}, 0);
  EXPECT_EQ(filesIn(dir, "album.zok"), (Names{"album[2]/a.jpg", "album[2]/sub/b.jpg"}));
}

}  // namespace
