// The path policy for stored names: where an extracted entry may go.
#include "base/safe_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SafeRelativePath, HostileAndOrdinaryNamesStayInsideTheDestination) {
  struct Case {
    const char* stored;
    bool strip;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"docs/readme.txt", false, "docs/readme.txt"},
      {"../../x", false, "x"},
      {"..\\..\\x", false, "x"},
      {"/etc/x", false, "etc/x"},
      {"\\etc\\x", false, "etc/x"},
      {"C:/x", false, "x"},
      {"C:\\x", false, "x"},
      {"c:x", false, "x"},
      {"C:C:/../x", false, "x"},
      {"a/./b/../c", false, "a/b/c"},
      {"a//b///c", false, "a/b/c"},
      {"...", false, "..."},
      {"..x/y..", false, "..x/y.."},
      {"a/b/c.txt", true, "c.txt"},
      {"../../x", true, "x"},
      {"dir/..", true, "dir"},
      {"..", false, nullptr},
      {"./../.", false, nullptr},
      {"", false, nullptr},
      {"C:", false, nullptr},
      {"//", true, nullptr},
  };
  for (const Case& c : cases) {
    char out[zok::kPathBuffer];
    const bool ok = zok::safeRelativePath(c.stored, c.strip, out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.stored;
    } else {
      EXPECT_TRUE(ok) << c.stored;
      EXPECT_STREQ(out, c.expected) << c.stored;
    }
  }
}

TEST(SafeRelativePath, ANameTooLongForAPathIsRefused) {
  std::string name;
  while (name.size() < zok::kPathBuffer) name += "directory/";
  name += "file";
  char out[zok::kPathBuffer];
  EXPECT_FALSE(zok::safeRelativePath(name.c_str(), false, out));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(zok::safeRelativePath(name.c_str(), true, out));
  EXPECT_STREQ(out, "file");
}

}  // namespace
