// Names of the volumes of a set: one step and many steps forward and back,
// the base extension of each kind, self-extracting sets, and names the
// numbering does not come from.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "archive/volumes.h"

namespace {

using zok::ArchiveKind;

struct NameCase {
  const char* name;
  ArchiveKind kind;
  int distance;
  bool sfx;
  const char* expected;
};

std::string nameOf(const NameCase& c) {
  char out[zok::kPathBuffer];
  EXPECT_TRUE(zok::volumeName(c.name, c.kind, c.distance, c.sfx, out)) << c.name;
  return out;
}

TEST(VolumeName, StepsThroughTheSet) {
  const NameCase cases[] = {
      {"/d/save.zok", ArchiveKind::Zok, 1, false, "/d/save.c00"},
      {"/d/save.c00", ArchiveKind::Zok, 1, false, "/d/save.c01"},
      {"/d/save.c09", ArchiveKind::Zok, 1, false, "/d/save.c10"},
      {"/d/save.c98", ArchiveKind::Zok, 1, false, "/d/save.c99"},
      {"/d/save.c99", ArchiveKind::Zok, 1, false, "/d/save.100"},
      {"/d/save.100", ArchiveKind::Zok, 1, false, "/d/save.101"},
      {"/d/save.c00", ArchiveKind::Zok, -1, false, "/d/save.zok"},
      {"/d/save.100", ArchiveKind::Zok, -1, false, "/d/save.c99"},
      // Past 999 the number is written out in full.
      {"/d/save.999", ArchiveKind::Zok, 1, false, "/d/save.1000"},
      {"/d/save.1000", ArchiveKind::Zok, 1, false, "/d/save.1001"},
      {"/d/save.9999", ArchiveKind::Zok, 1, false, "/d/save.10000"},
      {"/d/save.1000", ArchiveKind::Zok, -1, false, "/d/save.999"},
      {"/d/save.10000", ArchiveKind::Zok, -1, false, "/d/save.9999"},
      {"/d/save.1000", ArchiveKind::Zok, -901, false, "/d/save.c99"},
      // The first volume from anywhere, also of a self-extracting set.
      {"/d/save.c42", ArchiveKind::Zok, zok::kFirstVolumeDistance, false, "/d/save.zok"},
      {"/d/save.100", ArchiveKind::Zok, zok::kFirstVolumeDistance, true, "/d/save.exe"},
      {"/d/save.1000", ArchiveKind::Zok, zok::kFirstVolumeDistance, false, "/d/save.zok"},
      {"/d/save.123456", ArchiveKind::Zok, zok::kFirstVolumeDistance, true, "/d/save.exe"},
      {"/d/save.c00", ArchiveKind::Zok, -1, true, "/d/save.exe"},
      {"/d/save.exe", ArchiveKind::Zok, 1, true, "/d/save.c00"},
      // Upper-case names keep their stem; the extension written is lower case.
      {"/d/SAVE.ZOK", ArchiveKind::Zok, 1, false, "/d/SAVE.c00"},
      {"/d/SAVE.C05", ArchiveKind::Zok, 1, false, "/d/SAVE.c06"},
      // The other kinds: their own letter and base extension.
      {"/d/a.rar", ArchiveKind::Rar, 1, false, "/d/a.r00"},
      {"/d/a.z01", ArchiveKind::Zip, -2, false, "/d/a.zip"},
      // ARJ sets have no volume 0.
      {"/d/a.arj", ArchiveKind::Arj, 1, false, "/d/a.a01"},
      {"/d/a.a01", ArchiveKind::Arj, -1, false, "/d/a.arj"},
      // Only the last path component's dot counts.
      {"/d/v1.2/save", ArchiveKind::Zok, 1, false, "/d/v1.2/save.c00"},
      {"/d/x.c7", ArchiveKind::Zok, 1, false, "/d/x.c00"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(nameOf(c), c.expected) << c.name << " " << c.distance;
}

// The 102nd volume (number 101 counting the first as 0) ends in .100.
TEST(VolumeName, TheHundredAndSecondVolumeEndsIn100) {
  std::string name = "/d/save.zok";
  for (int volume = 1; volume < 102; ++volume) {
    char next[zok::kPathBuffer];
    ASSERT_TRUE(zok::volumeName(name.c_str(), ArchiveKind::Zok, 1, false, next));
    name = next;
  }
  EXPECT_EQ(name, "/d/save.100");
  EXPECT_EQ(zok::volumeNumberOf(name.c_str()), 100);
  EXPECT_EQ(zok::volumeNumberOf("/d/save.zok"), -1);
}

// Every name of a set of 20000 volumes is new: the names never come round
// to an earlier one (they once did after .999), and each leads back to the
// one before it.
TEST(VolumeName, NoNameOfALargeSetComesTwice) {
  std::set<std::string> seen;
  std::string name = "/d/save.zok";
  seen.insert(name);
  for (int volume = 1; volume < 20000; ++volume) {
    char next[zok::kPathBuffer];
    ASSERT_TRUE(zok::volumeName(name.c_str(), ArchiveKind::Zok, 1, false, next));
    ASSERT_TRUE(seen.insert(next).second) << next << " at volume " << volume;
    char back[zok::kPathBuffer];
    ASSERT_TRUE(zok::volumeName(next, ArchiveKind::Zok, -1, false, back));
    ASSERT_EQ(back, name);
    EXPECT_EQ(zok::volumeNumberOf(next), volume - 1);
    name = next;
  }
  EXPECT_EQ(name, "/d/save.19998");
}

// Extensions that no set is written with (a leading zero, too many digits,
// a letter among the digits) are read by their first three characters, and
// a number that would need more digits than a name may have is no name.
TEST(VolumeName, OnlyTheNamesWrittenAreNumbers) {
  EXPECT_EQ(zok::volumeNumberOf("/d/save.0999"), 99);     // three characters count: "099"
  EXPECT_EQ(zok::volumeNumberOf("/d/save.1000"), 1000);
  EXPECT_EQ(zok::volumeNumberOf("/d/save.999999999"), 999999999);
  EXPECT_EQ(zok::volumeNumberOf("/d/save.1000000000"), 100);  // ten digits: only "100" counts
  EXPECT_EQ(zok::volumeNumberOf("/d/save.1a00"), -1);
  char out[zok::kPathBuffer];
  EXPECT_FALSE(zok::volumeName("/d/save.999999999", ArchiveKind::Zok, 1, false, out));
  EXPECT_STREQ(out, "");
}

}  // namespace
