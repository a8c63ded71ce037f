/*
 * Checks the mask index against a plain loop that gives each mask of the list to matchMask in
 * turn. The first test runs a grid of names, mask lists and flag pairs through both and expects
 * the same answer. The second test changes the list under an index already in use, so a result
 * kept from the old list would show.
 */
#include "operations/mask_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mask_match.h"
#include "unit/operations/mask_list.h"

namespace zok {
namespace {

// What trying every mask with the matcher answers.
bool anyByTrying(const MaskList& list, const char* name, bool full_path, bool strip) {
  // used counts the terminators too, so strlen plus one leads from one mask to the next, and an
  // empty list never enters the loop.
  for (size_t at = 0; at < list.used; at += std::strlen(list.data + at) + 1) {
    const char* mask = list.data + at;
    while (strip && *mask == '/') ++mask;
    if (matchMask(mask, name, full_path)) return true;
  }
  return false;
}

// The index gives the matcher's answer for every name, with plain masks of
// every kind (directories, dots, other case, long parts) beside patterns.
TEST(MaskIndex, AnswersAsTryingEveryMask) {
  const std::vector<std::vector<const char*>> lists = {
      {"a.txt", "B.C", "docs", "src/main.c", "/lead/x.h", "x..y", "dot.", "*.bak", "sub/*.o", "f[12].c", "[ab"},
      {"README", "a.b.c", "deep/er/name.txt", "caf\xc3\xa9.txt"},
      {"n0001.txt", "n0002.txt", "n0003.txt"},
  };
  const std::string long_part(300, 'l');
  const std::vector<std::string> names = {
      "a.txt", "A.TXT", "dir/a.txt", "a.txt/inner", "b.c", "x/b.C", "docs", "docs/file", "more/docs/file",
      "src/main.c", "top/src/main.c", "SRC/MAIN.C", "lead/x.h", "x.y", "x..y", "dot", "dot.", "old.bak",
      "sub/f.o", "readme", "a.b.c", "ab.c", "deep/er/name.txt", "other/deep/er/name.txt", "caf\xc3\xa9.txt",
      "n0002.txt", "d/n0003.txt", "n0004.txt", long_part, "d/" + long_part + ".txt", "", "a.txt/",
      "f1.c", "f[12].c", "[ab", "B.C",
  };
  for (const auto& masks : lists) {
    std::string storage;
    MaskList list;
    // setMasks takes an initializer_list, which a vector cannot become, so the list starts empty
    // and is filled by hand below.
    zoktest::setMasks(list, storage, {});
    storage.clear();
    for (const char* m : masks) storage.append(m).push_back('\0');
    list.data = storage.data();
    list.used = list.capacity = storage.size();
    ++list.version;
    MaskIndex index;
    // One index serves the four flag pairs, so nothing kept for one pair may answer for another.
    for (const bool full_path : {false, true}) {
      for (const bool strip : {false, true}) {
        for (const std::string& name : names) {
          EXPECT_EQ(index.anyMatches(list, name.c_str(), full_path, strip),
                    anyByTrying(list, name.c_str(), full_path, strip))
              << name << " full " << full_path << " strip " << strip << " list of " << masks[0];
        }
      }
    }
  }
}

// A changed list is searched anew, also when its block and size stay.
TEST(MaskIndex, AChangedListIsIndexedAgain) {
  std::string storage;
  MaskList list;
  MaskIndex index;
  zoktest::setMasks(list, storage, {"f2.txt"});
  EXPECT_TRUE(index.anyMatches(list, "f2.txt", false, false));
  EXPECT_FALSE(index.anyMatches(list, "f3.txt", false, false));
  // Both masks take seven bytes with the terminator; the raised version tells the lists apart.
  zoktest::setMasks(list, storage, {"f3.txt"});
  EXPECT_FALSE(index.anyMatches(list, "f2.txt", false, false));
  EXPECT_TRUE(index.anyMatches(list, "f3.txt", false, false));
}


}  // namespace
}  // namespace zok
