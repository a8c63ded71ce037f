#include <gtest/gtest.h>

#include "base/volume_name.h"

namespace {

// A volume is found whatever the case of its extension, and only then: the
// rest of the name is matched byte for byte.
TEST(VolumeFileName, OnlyTheExtensionIgnoresCase) {
  struct Case {
    const char* found;
    const char* wanted;
    bool same;
  } const cases[] = {
      {"save.c01", "save.c01", true},   {"save.C01", "save.c01", true},  {"save.ZOK", "save.zok", true},
      {"SAVE.c01", "save.c01", false},  {"Save.C01", "save.c01", false}, {"save.c010", "save.c01", false},
      {"save.c0", "save.c01", false},   {"save", "save", true},          {"SAVE", "save", false},
      {"a.b.C01", "a.b.c01", true},     {"A.b.c01", "a.b.c01", false},   {"save.exe", "save.c01", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zok::isVolumeFileNamed(c.found, c.wanted), c.same) << c.found << " " << c.wanted;
}

}  // namespace
