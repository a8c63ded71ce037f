// ASCII case: the letters 'a'..'z' and 'A'..'Z' and nothing else, whatever
// the locale (bytes above 0x7F, code page 437 umlauts included, stay as
// they are). Commands, switches, configuration keys and file names,
// message file lines, answer keys, volume extensions and the solid sort key
// all compare this way. Header-only and free of the C library.
#pragma once
#include <cstddef>

namespace zok {

constexpr bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The same for a key code or a byte read as an int: every value outside
// 'a'..'z' (negative ones and those above 0xFF included) stays.
constexpr int upperAscii(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// True when the NUL-terminated texts are equal but for ASCII case.
constexpr bool equalsIgnoringCase(const char* a, const char* b) {
  while (*a != '\0' && upperAscii(*a) == upperAscii(*b)) {
    ++a;
    ++b;
  }
  return *a == '\0' && *b == '\0';
}

// True when the first `length` characters of `text` are those of `prefix`
// but for ASCII case; a `text` shorter than that fails at its NUL.
constexpr bool startsWithIgnoringCase(const char* text, const char* prefix, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (upperAscii(text[i]) != upperAscii(prefix[i])) return false;
  }
  return true;
}

}  // namespace zok
