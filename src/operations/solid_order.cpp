/*
 * Reduces each path to a small fixed-size key, so that sorting compares keys without going back to
 * the names.
 */
#include "operations/solid_order.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace zok {
namespace {

unsigned char upper(char c) { return static_cast<unsigned char>(upperAscii(c)); }

}  // namespace

SolidKey solidKeyOf(const char* name, uint64_t size, bool directory, uint32_t index) {
  SolidKey key;
  key.directory = directory;
  key.size = size;
  key.index = index;
  const char* slash = std::strrchr(name, '/');
  const char* file = slash ? slash + 1 : name;
  for (size_t i = 0; i < 2 && file[i] != '\0'; ++i) key.head[i] = upper(file[i]);
  // A leading dot counts too: ".profile" gets the extension PRO, while "a.tar.gz" gets GZ.
  if (const char* dot = std::strrchr(file, '.')) {
    for (size_t i = 0; i < 3 && dot[1 + i] != '\0'; ++i) key.extension[i] = upper(dot[1 + i]);
  }
  return key;
}

bool solidBefore(const SolidKey& a, const SolidKey& b) {
  if (a.directory != b.directory) return a.directory;
  if (!a.directory) {
    // The zero padding puts a shorter extension before a longer one it begins: C before CPP.
    if (int c = std::memcmp(a.extension, b.extension, sizeof a.extension)) return c < 0;
    if (int c = std::memcmp(a.head, b.head, sizeof a.head)) return c < 0;
    if (a.size != b.size) return a.size > b.size;
  }
  // Directories, and files equal in every key, keep their order.
  return a.index < b.index;
}

// std::sort is not stable, so equal entries keep their order only through distinct `index` values.
void sortSolid(SolidKey* keys, size_t count) { std::sort(keys, keys + count, solidBefore); }

}  // namespace zok
