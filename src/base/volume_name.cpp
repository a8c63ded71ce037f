#include "base/volume_name.h"

#include <cstddef>

#include "base/ascii.h"

namespace zok {

namespace {

// The numbers 0..999 take the three characters of the extension; from 1000
// on the extension is the number's digits, four of them or more.
constexpr int kFirstLongNumber = 1000;
constexpr size_t kLongNumberDigits = 4;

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

// The number an extension of four to kVolumeNumberMaxDigits digits stands
// for, or -1 when `e` is none. A leading zero is never written, so such an
// extension is no long number (each number has exactly one name).
int longNumberOf(const char* e) {
  if (e[0] == '0') return -1;
  int n = 0;
  size_t digits = 0;
  for (; e[digits] != '\0'; ++digits) {
    if (!isDigit(e[digits]) || digits == kVolumeNumberMaxDigits) return -1;
    n = n * 10 + (e[digits] - '0');
  }
  return digits >= kLongNumberDigits ? n : -1;
}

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
  const int long_number = longNumberOf(e);
  if (long_number >= 0) return long_number;
  // Otherwise only the three characters after the '.' count; a shorter
  // extension reads as the base one.
  if (e[1] == '\0' || e[2] == '\0' || !isDigit(e[1]) || !isDigit(e[2])) return -1;
  int n = (e[1] - '0') * 10 + (e[2] - '0');
  if (isDigit(e[0])) n += (e[0] - '0') * 100;
  return n;
}

bool volumeNameWith(const char* name, int distance, const VolumeNaming& naming, char (&out)[kPathBuffer]) {
  out[0] = '\0';
  int n = volumeNumberOf(name) + distance;
  if (n == 0 && naming.no_volume_zero) n = distance > 0 ? 1 : -1;
  // The digits of a number past 999, last digit first.
  char digits[kVolumeNumberMaxDigits];
  size_t digit_count = 0;
  if (n >= kFirstLongNumber) {
    for (int rest = n; rest > 0; rest /= 10) {
      if (digit_count == kVolumeNumberMaxDigits) return false;
      digits[digit_count++] = static_cast<char>('0' + rest % 10);
    }
  }
  const char* e = extensionOf(name);
  const size_t stem = e != nullptr ? static_cast<size_t>(e - name) : lengthOf(name) + 1;
  const size_t extension = digit_count > 0 ? digit_count : 3;
  if (stem + extension >= kPathBuffer) return false;
  for (size_t i = 0; i + 1 < stem; ++i) out[i] = name[i];
  out[stem - 1] = '.';
  char* ext = out + stem;
  if (n <= -1) {
    for (int i = 0; i < 3; ++i) ext[i] = naming.base_extension[i];
  } else if (digit_count > 0) {
    for (size_t i = 0; i < digit_count; ++i) ext[i] = digits[digit_count - 1 - i];
  } else {
    ext[0] = n >= 100 ? static_cast<char>('0' + n / 100) : naming.letter;
    ext[1] = static_cast<char>('0' + (n / 10) % 10);
    ext[2] = static_cast<char>('0' + n % 10);
  }
  ext[extension] = '\0';
  return true;
}

}  // namespace zok
