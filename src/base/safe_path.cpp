#include "base/safe_path.h"

#include <cstring>

#include "base/ascii.h"

namespace zok {

NormalisedPath normalisePath(const char* path, PathRules rules, char (&out)[kPathBuffer]) {
  out[0] = '\0';
  const char* p = path;
  // A drive prefix such as "C:" (possibly repeated by a hostile writer).
  if (rules.drop_drive) {
    while (isAsciiLetter(p[0]) && p[1] == ':') p += 2;
  }
  auto separator = [&](char c) { return c == '/' || (rules.backslash_separates && c == '\\'); };
  size_t used = 0;
  while (*p != '\0') {
    while (separator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !separator(*p)) ++p;
    const size_t length = static_cast<size_t>(p - start);
    if (length == 0) break;
    if ((length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.')) continue;
    // Each component replaces the one before: the last stays.
    if (rules.last_component_only) used = 0;
    if (used + (used != 0 ? 1 : 0) + length >= sizeof(out)) {
      out[used] = '\0';
      return NormalisedPath::TooLong;
    }
    if (used != 0) out[used++] = '/';
    std::memcpy(out + used, start, length);
    used += length;
    out[used] = '\0';
  }
  return used != 0 ? NormalisedPath::Ok : NormalisedPath::Empty;
}

bool safeRelativePath(const char* stored, bool strip_paths, char (&out)[kPathBuffer]) {
  const PathRules rules{.backslash_separates = true, .drop_drive = true, .last_component_only = strip_paths};
  if (normalisePath(stored, rules, out) == NormalisedPath::Ok) return true;
  out[0] = '\0';
  return false;
}

// A loop of its own: the self-extracting programs have no C library.
bool nameHasLineEnd(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\r' || *p == '\n') return true;
  }
  return false;
}

}  // namespace zok
