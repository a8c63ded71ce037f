// The path policy for stored names (where an extracted entry may go) and
// the normaliser under it, which also makes the stored form of an added name.
#include "base/safe_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Empty, "." and ".." components and leading drive prefixes are dropped, and the name is refused
// only when nothing remains. "C:C:/../x" loses both prefixes, then the empty component and "..",
// leaving "x". With strip the last surviving component is taken, so "dir/.." gives "dir".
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

// The length limit applies to the result, not to the stored name: the same overlong name is
// refused whole but accepted with strip, where just "file" has to fit. A refusal for length leaves
// an empty string in the buffer.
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

namespace zok {
namespace {

// With the default rules a backslash and a drive prefix are ordinary characters, so "a\b" and
// "C:/a" pass unchanged.
constexpr PathRules kStored{};  // the stored form of a path being added
// Here "C:\dos\f" becomes "dos/f". A prefix counts only at the very start and only with a letter,
// so "a/C:/b" and "1:/x" keep theirs.
constexpr PathRules kExtracted{.backslash_separates = true, .drop_drive = true};
constexpr PathRules kExtractedName{.backslash_separates = true, .drop_drive = true, .last_component_only = true};

struct NormaliseCase {
  const char* path;
  PathRules rules;
  NormalisedPath result;
  const char* out;
};

TEST(NormalisePath, Table) {
  const NormaliseCase cases[] = {
      {"a/b/c", kStored, NormalisedPath::Ok, "a/b/c"},
      {"/a//b/", kStored, NormalisedPath::Ok, "a/b"},
      {"./a/./b/../c", kStored, NormalisedPath::Ok, "a/b/c"},  // ".." is dropped, never followed
      {"../../etc/passwd", kStored, NormalisedPath::Ok, "etc/passwd"},
      {"a/.../b", kStored, NormalisedPath::Ok, "a/.../b"},  // three dots is a name
      {"a/.b/..c", kStored, NormalisedPath::Ok, "a/.b/..c"},
      {"a\\b", kStored, NormalisedPath::Ok, "a\\b"},  // a name's own character on this platform
      {"C:/a", kStored, NormalisedPath::Ok, "C:/a"},
      {"", kStored, NormalisedPath::Empty, ""},
      {"/", kStored, NormalisedPath::Empty, ""},
      {"./..//.", kStored, NormalisedPath::Empty, ""},
      {"a/b/c", PathRules{.last_component_only = true}, NormalisedPath::Ok, "c"},
      {"a/b/..", PathRules{.last_component_only = true}, NormalisedPath::Ok, "b"},
      {"a\\b/c", kExtracted, NormalisedPath::Ok, "a/b/c"},
      {"\\\\server\\share\\f", kExtracted, NormalisedPath::Ok, "server/share/f"},
      {"C:\\dos\\f", kExtracted, NormalisedPath::Ok, "dos/f"},
      {"C:d:E:/f", kExtracted, NormalisedPath::Ok, "f"},  // repeated prefixes all go
      {"a/C:/b", kExtracted, NormalisedPath::Ok, "a/C:/b"},
      {"1:/x", kExtracted, NormalisedPath::Ok, "1:/x"},  // no drive letter
      {"C:", kExtracted, NormalisedPath::Empty, ""},
      {"C:..\\..", kExtracted, NormalisedPath::Empty, ""},
      {"dir\\sub\\f.txt", kExtractedName, NormalisedPath::Ok, "f.txt"},
  };
  for (const NormaliseCase& c : cases) {
    char out[kPathBuffer];
    // The fill leaves no NUL in the buffer, so the string check passes only if normalisePath
    // terminates its output itself, also when the result is Empty.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(normalisePath(c.path, c.rules, out), c.result) << c.path;
    EXPECT_STREQ(out, c.out) << c.path;
  }
}

TEST(NormalisePath, TooLongKeepsTheComponentsThatFit) {
  // Together with the terminating NUL, fits + "/b" fills the buffer exactly.
  const std::string fits(kPathBuffer - 3, 'a');  // with "/b": kPathBuffer - 1 characters
  char out[kPathBuffer];
  EXPECT_EQ(normalisePath((fits + "/b").c_str(), kStored, out), NormalisedPath::Ok);
  EXPECT_EQ(std::string(out), fits + "/b");
  // "/bc" is one character too many, so that component is dropped whole rather than cut. The walk
  // also ends there: "/d" alone would still fit, but it is not appended, since that would give a
  // path that skips a directory.
  EXPECT_EQ(normalisePath((fits + "/bc/d").c_str(), kStored, out), NormalisedPath::TooLong);
  EXPECT_EQ(std::string(out), fits);
  // This component cannot fit even alone. The output is then empty and does not fall back to the
  // earlier "a", which would name a different entry.
  const std::string huge(kPathBuffer, 'h');
  EXPECT_EQ(normalisePath(("a/" + huge).c_str(), PathRules{.last_component_only = true}, out),
            NormalisedPath::TooLong);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace zok
