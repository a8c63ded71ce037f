#include "base/volume_name.h"

#include <cstddef>

namespace zok {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the extension of the last path component begins (after its '.'),
// or nullptr when that component has no '.'. Written out rather than with
// the C library's string routines: the self-extracting modules have none.
const char* extensionOf(const char* name) {
  const char* dot = nullptr;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/') dot = nullptr;
    if (*p == '.') dot = p;
  }
  return dot != nullptr ? dot + 1 : nullptr;
}

size_t lengthOf(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

bool isVolumeFileNamed(const char* found, const char* wanted) {
  const char* extension = extensionOf(wanted);
  const size_t stem = extension != nullptr ? static_cast<size_t>(extension - wanted) : lengthOf(wanted);
  for (size_t i = 0; i < stem; ++i) {
    if (found[i] != wanted[i]) return false;
  }
  const char* a = found + stem;
  const char* b = wanted + stem;
  while (*a != '\0' && *a != '/' && lowerAscii(*a) == lowerAscii(*b)) {
    ++a;
    ++b;
  }
  return *a == '\0' && *b == '\0';
}

int volumeNumberOf(const char* name) {
  const char* e = extensionOf(name);
  if (e == nullptr || e[0] == '\0') return -1;
  // Only the three characters after the '.' count; a shorter extension
  // reads as the base one.
  if (e[1] == '\0' || e[2] == '\0' || !isDigit(e[1]) || !isDigit(e[2])) return -1;
  int n = (e[1] - '0') * 10 + (e[2] - '0');
  if (isDigit(e[0])) n += (e[0] - '0') * 100;
  return n;
}

bool volumeNameWith(const char* name, int distance, const VolumeNaming& naming, char (&out)[kPathBuffer]) {
  out[0] = '\0';
  int n = volumeNumberOf(name) + distance;
  if (n == 0 && naming.no_volume_zero) n = distance > 0 ? 1 : -1;
  const char* e = extensionOf(name);
  const size_t stem = e != nullptr ? static_cast<size_t>(e - name) : lengthOf(name) + 1;
  if (stem + 3 >= kPathBuffer) return false;
  for (size_t i = 0; i + 1 < stem; ++i) out[i] = name[i];
  out[stem - 1] = '.';
  char* ext = out + stem;
  if (n <= -1) {
    for (int i = 0; i < 3; ++i) ext[i] = naming.base_extension[i];
  } else {
    n %= 1000;
    ext[0] = n >= 100 ? static_cast<char>('0' + n / 100) : naming.letter;
    ext[1] = static_cast<char>('0' + (n / 10) % 10);
    ext[2] = static_cast<char>('0' + n % 10);
  }
  ext[3] = '\0';
  return true;
}

}  // namespace zok
