/*
 * Runs small item lists through solidKeyOf and sortSolid and compares the resulting name order
 * with a table of examples. The helper makes one key per item, sorts the keys in place, then
 * follows each key's index back to the item's name. A row's label names the rule it shows and is
 * printed when the row fails.
 */
#include "operations/solid_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zok {
namespace {

struct Item {
  const char* name;
  uint64_t size;
  bool directory;
};

std::vector<std::string> sorted(const std::vector<Item>& items) {
  std::vector<SolidKey> keys;
  for (size_t i = 0; i < items.size(); ++i) {
    // The position in items travels inside the key, as it is the way back to the full name once
    // the keys have moved.
    keys.push_back(solidKeyOf(items[i].name, items[i].size, items[i].directory,
                              static_cast<uint32_t>(i)));
  }
  sortSolid(keys.data(), keys.size());
  std::vector<std::string> out;
  for (const SolidKey& k : keys) out.emplace_back(items[k.index].name);
  return out;
}

TEST(SolidOrder, Examples) {
  struct Case {
    const char* label;
    std::vector<Item> items;
    std::vector<std::string> expected;
  };
  // In the html row both extensions count as htm and both names as ab, so size decides: aby.htm
  // with 2 goes before abz.html with 1.
  const Case cases[] = {
      {"extension, then first two characters",
       {{"A.TXT", 10, false}, {"B.C", 10, false}, {"C.TXT", 10, false}, {"D.C", 10, false}},
       {"B.C", "D.C", "A.TXT", "C.TXT"}},
      {"directories first, in their own order",
       {{"a.c", 1, false}, {"zdir", 0, true}, {"b", 0, true}, {"adir", 0, true}},
       {"zdir", "b", "adir", "a.c"}},
      {"no extension before any; case ignored",
       {{"x.txt", 1, false}, {"README", 1, false}, {"y.C", 1, false}, {"z.c", 1, false}},
       {"README", "y.C", "z.c", "x.txt"}},
      {"only the first three extension characters and two name characters count",
       {{"abz.html", 1, false}, {"aby.htm", 2, false}, {"b.ht", 1, false}},
       {"b.ht", "aby.htm", "abz.html"}},
      {"larger first, equal sizes keep their order",
       {{"ab1.c", 5, false}, {"ab2.c", 50, false}, {"ab3.c", 5, false}},
       {"ab2.c", "ab1.c", "ab3.c"}},
      {"only the file part counts",
       {{"zz/b.c", 1, false}, {"aa/z.c", 1, false}, {"a.d/b", 1, false}},
       {"a.d/b", "zz/b.c", "aa/z.c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted(c.items), c.expected) << c.label;
}

}  // namespace
}  // namespace zok
