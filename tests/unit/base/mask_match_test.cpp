#include "base/mask_match.h"

#include <gtest/gtest.h>

#include <string>

namespace zok {
namespace {

struct MatchCase {
  const char* mask;
  const char* name;
  bool full_path;
  bool expected;
};

TEST(MatchMask, Table) {
  const MatchCase cases[] = {
      // Every name.
      {"*.*", "a.txt", false, true},
      {"*.*", "README", false, true},
      {"*.*", "dir/sub/x.c", false, true},
      {"*.*", ".profile", false, true},
      {"*", "README", false, true},
      {"*", "a.b.c", false, true},
      {"*", ".bashrc", false, true},
      // Case matters.
      {"*.txt", "a.txt", false, true},
      {"*.TXT", "a.txt", false, false},
      {"*.txt", "NOTES.TXT", false, false},
      {"t/a.txt", "t/a.txt", false, true},
      {"t/a.txt", "t/A.txt", false, false},
      {"T/a.txt", "t/a.txt", false, false},
      {"MAKEFILE", "Makefile", false, false},
      {"Makefile", "Makefile", false, true},
      {"\xC3\xA4.txt", "\xC3\x84.txt", false, false},
      // A '*' matches any run, none included, and what follows it counts.
      {"*-old.txt", "a-old.txt", false, true},
      {"*-old.txt", "-old.txt", false, true},
      {"*-old.txt", "keep.txt", false, false},
      {"*-old.txt", "a-old.txt.bak", false, false},
      {"*old*", "old", false, true},
      {"*old*", "my-old-file.c", false, true},
      {"*old*", "keep.txt", false, false},
      {"*spaces*", "with spaces.txt", false, true},
      {"*spaces*", "tabs.txt", false, false},
      {"a*b*c", "abc", false, true},
      {"a*b*c", "axxbyyc", false, true},
      {"a*b*c", "axxbyy", false, false},
      {"a*b*c", "acbc", false, true},
      {"*.txt", "a.b.txt", false, true},
      {"*.txt", "a.txt.bak", false, false},
      {"*.txt", "txt", false, false},
      {"*.", "Makefile", false, false},
      {"*.", "Makefile.", false, true},
      {"doc.*", "doc", false, false},
      {"doc.*", "doc.txt", false, true},
      {"**x", "x", false, true},
      // '?' is exactly one character, a whole UTF-8 sequence.
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"a?c", "abbc", false, false},
      {"?.c", "\xC3\xA9.c", false, true},
      {"??.c", "\xC3\xA9.c", false, false},
      {"?", "\xE6\x97\xA5", false, true},
      {"??", "\xF0\x9F\x98\x80", false, false},
      {"?", "\xF0\x9F\x98\x80", false, true},
      {"*\xE6\x9C\xAC?", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", false, true},
      // Classes.
      {"[abc].txt", "b.txt", false, true},
      {"[abc].txt", "d.txt", false, false},
      {"[abc].txt", "B.txt", false, false},
      {"[a-z]*", "zeta", false, true},
      {"[a-z]*", "Zeta", false, false},
      {"[!x]*", "yes", false, true},
      {"[!x]*", "xno", false, false},
      {"[^x]*", "xno", false, false},
      {"[]]", "]", false, true},
      {"[!]]", "]", false, false},
      {"[a-]", "-", false, true},
      {"file[0-9][0-9].log", "file07.log", false, true},
      {"file[0-9][0-9].log", "file7.log", false, false},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", false, true},
      {"[\xC3\xA0-\xC3\xBF]", "e", false, false},
      {"[!a]", "\xE6\x97\xA5", false, true},
      // A '[' without its ']' is itself.
      {"a[b", "a[b", false, true},
      {"a[b", "ab", false, false},
      // A mask without a directory matches the last component at any depth.
      {"*.c", "src/deep/a.c", false, true},
      {"*.c", "src/deep/a.c", true, false},
      {"*.c", "a.c", true, true},
      // A plain mask also matches any directory component: what lies below.
      {"docs", "docs/a.txt", false, true},
      {"docs", "x/docs/deep/a.txt", false, true},
      {"docs", "x/docs/deep/a.txt", true, false},
      {"docs", "docs/a.txt", true, true},
      {"Docs", "docs/a.txt", false, false},
      {"doc?", "docs/a.txt", false, false},
      {"doc[s]", "docs/a.txt", false, false},
      // A directory part must stand whole at a component start, in its case.
      {"src/*.c", "src/a.c", false, true},
      {"src/*.c", "lib/src/a.c", false, true},
      {"src/*.c", "lib/src/a.c", true, false},
      {"SRC/*.c", "src/a.c", false, false},
      {"src/*.c", "mysrc/a.c", false, false},
      {"src/*.c", "src/sub/a.c", false, false},
      {"src/sub", "src/sub/a.c", false, true},
      {"src/*", "src/sub/a.c", false, false},
      // Degenerate masks.
      {"dir/", "dir/a", false, false},
      {"", "a", false, false},
      {"a.c", "", false, false},
      // Separators at the end of a name (an archive may hold such names)
      // do not hide it; nor does a name of separators only.
      {"*", "dir/", false, true},
      {"*.txt", "dir/a.txt//", false, true},
      {"dir", "dir/", true, true},
      {"*", "/", false, true},
      {"*.*", "//", false, true},
      {"a.c", "/", false, false},
      {"src/*", "/", false, false},
      // Wildcards in a name are ordinary characters there.
      {"a*", "a*b", false, true},
      {"x.c", "*.c", false, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(matchMask(c.mask, c.name, c.full_path), c.expected)
        << "mask '" << c.mask << "' name '" << c.name << "' full path " << c.full_path;
  }
}

TEST(MatchMask, BytesThatAreNotUtf8AreCharactersOfTheirOwn) {
  EXPECT_TRUE(matchMask("?.c", "\xff.c", false));
  EXPECT_TRUE(matchMask("*.c", "caf\xe9.c", false));
  EXPECT_TRUE(matchMask("\xff.c", "\xff.c", false));
  EXPECT_FALSE(matchMask("\xfe.c", "\xff.c", false));
  EXPECT_FALSE(matchMask("\xc3.c", "\xc3\xa9.c", false));
  EXPECT_FALSE(matchMask("?.c", "\xc3\xc3.c", false));
  EXPECT_FALSE(matchMask("[!a].c", "\xff.c", false));
}

TEST(MatchMask, LongNamesAndManyStarsStayQuick) {
  // The walk returns only to the last '*', so a pattern of many stars
  // against a long name that misses at its end is not exponential.
  const std::string name(4000, 'a');
  const std::string pattern = std::string(40, '*') + "b";
  EXPECT_FALSE(matchPattern(pattern, name));
  EXPECT_TRUE(matchPattern(pattern, name + "b"));
  EXPECT_TRUE(matchMask("*.*", (name + ".x").c_str(), false));
}

TEST(HasWildcards, NamesEachWildcard) {
  EXPECT_FALSE(hasWildcards("docs/readme.txt"));
  EXPECT_TRUE(hasWildcards("*.c"));
  EXPECT_TRUE(hasWildcards("a?"));
  EXPECT_TRUE(hasWildcards("[ab]"));
}

}  // namespace
}  // namespace zok
