#include "base/mask_match.h"

#include <cstdint>

#include "base/utf8.h"

namespace zok {
namespace {

// A byte that is not part of valid UTF-8 is taken as this base plus the
// byte: a lone surrogate, which no valid UTF-8 sequence decodes to.
constexpr char32_t kStrayByteBase = 0xDC00;

bool isStray(char32_t c) { return c >= kStrayByteBase + 0x80 && c <= kStrayByteBase + 0xFF; }

// Decodes one character from s[0..n), n > 0; returns its length in bytes (1
// for a byte that does not start a valid sequence) and stores the character
// (or the stray code of the byte) in `out`.
size_t decodeOne(const unsigned char* s, size_t n, char32_t& out) {
  uint32_t cp = 0;
  const size_t length = decodeUtf8(s, n, cp);
  if (length == 0) {
    out = kStrayByteBase + s[0];
    return 1;
  }
  out = cp;
  return length;
}

// The character at `at` of `text` (at < text.size()).
size_t charAt(std::string_view text, size_t at, char32_t& out) {
  return decodeOne(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at, out);
}

// A class `[...]` of a pattern: where it ends and whether a character is in it.
struct CharClass {
  size_t length = 0;  // bytes from '[' to ']' inclusive; 0: not a class
  bool member = false;
};

// Reads the class that opens at pattern[at] ('[') and tests `c` against it.
// Without its closing ']' it is no class (length 0): the '[' is itself then.
CharClass readClass(std::string_view pattern, size_t at, char32_t c) {
  size_t i = at + 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool found = false;
  for (bool first = true;; first = false) {
    if (i >= pattern.size()) return CharClass{};
    if (pattern[i] == ']' && !first) break;
    char32_t low;
    i += charAt(pattern, i, low);
    char32_t high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      i += 1 + charAt(pattern, i + 1, high);
    }
    if (c >= low && c <= high) found = true;
  }
  // A byte that is not UTF-8 has no place in a range of characters.
  return CharClass{i + 1 - at, !isStray(c) && found != negated};
}

// Compares one pattern item at pattern[p] (not a `*`) with the character at
// name[n]. On a match returns true and the lengths of both.
bool matchOne(std::string_view pattern, size_t p, std::string_view name, size_t n, size_t& p_len, size_t& n_len) {
  char32_t c;
  n_len = charAt(name, n, c);
  if (pattern[p] == '?') {
    p_len = 1;
    return true;
  }
  if (pattern[p] == '[') {
    const CharClass cls = readClass(pattern, p, c);
    if (cls.length != 0) {
      p_len = cls.length;
      return cls.member;
    }
  }
  char32_t own;
  p_len = charAt(pattern, p, own);
  return own == c && p_len == n_len;
}

bool isEveryName(std::string_view pattern) { return pattern == "*" || pattern == "*.*"; }

size_t textLength(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// text[from, from + count): substr without its range check (there is no
// exception to throw in the self-extracting programs); the caller keeps
// the range inside the text.
std::string_view slice(std::string_view text, size_t from, size_t count = std::string_view::npos) {
  const size_t left = text.size() - from;
  return std::string_view(text.data() + from, count < left ? count : left);
}

// Written out, as lastSlash is: the self-extracting programs have no
// memchr, which string_view::find calls.
size_t firstSlash(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/') return i;
  }
  return std::string_view::npos;
}

size_t lastSlash(std::string_view text) {
  for (size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == '/') return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

bool hasWildcards(std::string_view text) {
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[') return true;
  }
  return false;
}

bool matchPattern(std::string_view pattern, std::string_view name) {
  if (isEveryName(pattern)) return true;
  // The classic walk with one point to return to: on a mismatch behind a
  // `*`, that `*` takes one more character of the name and the rest of the
  // pattern is tried again from there. A later `*` replaces the earlier
  // one, since whatever the earlier one could still take, the later one
  // can take as well; so the work stays within pattern length times name
  // length.
  constexpr size_t kNone = std::string_view::npos;
  size_t p = 0;
  size_t n = 0;
  size_t star_p = kNone;  // pattern position behind the last `*`
  size_t star_n = 0;      // where in the name that `*` stopped taking
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_n = n;
      continue;
    }
    size_t p_len;
    size_t n_len;
    if (p < pattern.size() && matchOne(pattern, p, name, n, p_len, n_len)) {
      p += p_len;
      n += n_len;
      continue;
    }
    if (star_p == kNone) return false;
    char32_t skipped;
    star_n += charAt(name, star_n, skipped);
    p = star_p;
    n = star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matchMask(const char* mask_text, const char* name_text, bool full_path_match) {
  const std::string_view mask(mask_text, textLength(mask_text));
  const size_t slash = lastSlash(mask);
  const size_t dir_len = slash == std::string_view::npos ? 0 : slash;
  const std::string_view file_part = slash == std::string_view::npos ? mask : slice(mask, slash + 1);
  if (file_part.empty()) return false;
  const bool plain = !hasWildcards(mask);

  // An archive entry's name may end in separators, or be nothing else: it
  // is compared by what stands before them (a name of separators only as an
  // empty name), so that no entry hides from every mask.
  std::string_view name(name_text, textLength(name_text));
  const bool trailing = !name.empty() && name.back() == '/';
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty() && trailing) return dir_len == 0 && matchPattern(file_part, name);
  if (name.size() <= dir_len) return false;

  const std::string_view directory = slice(mask, 0, dir_len);
  const size_t last_start = full_path_match ? 0 : name.size() - dir_len - 1;
  for (size_t p = 0; p <= last_start; ++p) {
    if (p != 0 && name[p - 1] != '/') continue;
    size_t rest_at = p;
    if (dir_len != 0) {
      if (slice(name, p, dir_len) != directory) continue;
      if (p + dir_len == name.size()) {
        rest_at = p + dir_len;
      } else if (name[p + dir_len] == '/') {
        rest_at = p + dir_len + 1;
      } else {
        continue;
      }
    }
    std::string_view rest = slice(name, rest_at);
    const size_t cut = firstSlash(rest);
    if (cut != std::string_view::npos) {
      if (!plain) continue;
      rest = slice(rest, 0, cut);
    }
    if (matchPattern(file_part, rest)) return true;
  }
  return false;
}

}  // namespace zok
