// Names of the volumes of a set: one step and many steps forward and back,
// the base extension of each kind, self-extracting sets, and names the
// numbering does not come from.
#include <gtest/gtest.h>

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
      // The first volume from anywhere, also of a self-extracting set.
      {"/d/save.c42", ArchiveKind::Zok, -1000, false, "/d/save.zok"},
      {"/d/save.100", ArchiveKind::Zok, -1000, true, "/d/save.exe"},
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

}  // namespace
