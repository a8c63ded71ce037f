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
      // Everything.
      {"*.*", "a.txt", false, true},
      {"*.*", "README", false, true},
      {"*.*", "dir/sub/x.c", false, true},
      {"*", "README", false, true},
      {"*", "a.b.c", false, true},
      // The last extension decides, and letters match without case.
      {"*.TXT", "a.txt", false, true},
      {"*.txt", "NOTES.TXT", false, true},
      {"*.TXT", "a.b.txt", false, true},
      {"*.TXT", "a.txt.bak", false, false},
      {"*.TXT", "txt", false, false},
      {"*.TX", "a.txt", false, false},
      // `?` is one character or the filler of a shorter name.
      {"A?C.*", "ABC.X", false, true},
      {"A?C.*", "AC.X", false, false},
      {"A?.*", "A.X", false, true},
      {"A?.*", "ABC.X", false, false},
      {"??.C", "é.c", false, true},
      {"?.C", "é.c", false, true},
      {"A.T*", "a.txt", false, true},
      {"A.T*", "a.c", false, false},
      // A '*' in the name part ends the comparison of that part.
      {"A*B.TXT", "AXYZ.TXT", false, true},
      {"README*", "readme.md", false, true},
      {"README*", "read.md", false, false},
      // No extension given: only names without one.
      {"MAKEFILE", "Makefile", false, true},
      {"MAKEFILE", "makefile.in", false, false},
      {"MAKEFILE.", "Makefile", false, true},
      // A mask without a directory matches the last component at any depth.
      {"*.C", "src/deep/a.c", false, true},
      {"*.C", "src/deep/a.c", true, false},
      {"*.C", "a.c", true, true},
      // A plain mask also matches any directory component: what lies below.
      {"DOCS", "docs/a.txt", false, true},
      {"DOCS", "x/docs/deep/a.txt", false, true},
      {"DOCS", "x/docs/deep/a.txt", true, false},
      {"DOCS", "docs/a.txt", true, true},
      {"DOC?", "docs/a.txt", false, false},
      // A directory part must stand whole at a component start.
      {"src/*.c", "src/a.c", false, true},
      {"SRC/*.C", "lib/src/a.c", false, true},
      {"SRC/*.C", "lib/src/a.c", true, false},
      {"src/*.c", "mysrc/a.c", false, false},
      {"src/*.c", "src/sub/a.c", false, false},
      {"src/sub", "src/sub/a.c", false, true},
      // Degenerate masks.
      {"dir/", "dir/a", false, false},
      {"", "a", false, false},
      {"a.c", "", false, false},
      // Separators at the end of a name (an archive may hold such names)
      // do not hide it; nor does a name of separators only.
      {"*", "dir/", false, true},
      {"*.TXT", "dir/a.txt//", false, true},
      {"DIR", "dir/", true, true},
      {"*", "/", false, true},
      {"*.*", "//", false, true},
      {"a.c", "/", false, false},
      {"src/*", "/", false, false},
      // A '*' in a name is an ordinary character there.
      {"A*", "a*b", false, true},
      {"X.C", "*.c", false, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(matchMask(c.mask, c.name, c.full_path), c.expected)
        << "mask '" << c.mask << "' name '" << c.name << "' full path " << c.full_path;
  }
}

TEST(MatchMask, ImageLayout) {
  MaskImage image;
  expandMask("a?c.t*", image);
  EXPECT_EQ(image.pos[0], U'A');
  EXPECT_EQ(image.pos[1], U'?');
  EXPECT_EQ(image.pos[2], U'C');
  EXPECT_EQ(image.pos[3], U'.');
  EXPECT_EQ(image.pos[259], U'.');
  EXPECT_EQ(image.pos[kImageExtStart], U'T');
  EXPECT_EQ(image.pos[kImageExtStart + 1], U'?');
  EXPECT_EQ(image.pos[518], U'?');
  EXPECT_EQ(image.pos[kImageEnd], 0u);

  expandName("x*.c", image);
  EXPECT_EQ(image.pos[1], U'*');
  EXPECT_EQ(image.pos[2], U'.');
  EXPECT_EQ(image.pos[kImageExtStart], U'C');
}

TEST(MatchMask, LongAndInvalidTextsStayInsideTheImage) {
  // Parts longer than their image positions are cut, never written past.
  std::string long_name(600, 'a');
  std::string long_ext = "x." + std::string(400, 'b');
  MaskImage image;
  expandName(long_name, image);
  EXPECT_EQ(image.pos[259], U'A');
  EXPECT_EQ(image.pos[kImageExtStart], U'.');
  expandName(long_ext, image);
  EXPECT_EQ(image.pos[518], U'B');
  EXPECT_EQ(image.pos[kImageEnd], 0u);
  EXPECT_TRUE(matchMask("*.*", long_ext.c_str(), false));

  // Bytes that are not UTF-8 match themselves and `?`, and nothing else.
  EXPECT_TRUE(matchMask("?.c", "\xff.c", false));
  EXPECT_TRUE(matchMask("\xff.c", "\xff.c", false));
  EXPECT_FALSE(matchMask("\xfe.c", "\xff.c", false));
  EXPECT_FALSE(matchMask("\xc3.c", "\xc3\xa9.c", false));
}

}  // namespace
}  // namespace zok
