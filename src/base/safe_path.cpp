#include "base/safe_path.h"

#include <cstring>

namespace zok {

bool safeRelativePath(const char* stored, bool strip_paths, char (&out)[kPathBuffer]) {
  out[0] = '\0';
  const char* p = stored;
  // A drive prefix such as "C:" (possibly repeated by a hostile writer).
  while (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
  size_t used = 0;
  while (*p != '\0') {
    while (*p == '/' || *p == '\\') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/' && *p != '\\') ++p;
    const size_t length = static_cast<size_t>(p - start);
    if (length == 0) break;
    if ((length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.')) continue;
    // With strip_paths each component replaces the one before: the last stays.
    if (strip_paths) used = 0;
    const size_t needed = used + (used != 0 ? 1 : 0) + length;
    if (needed >= sizeof(out)) {
      out[0] = '\0';
      return false;
    }
    if (used != 0) out[used++] = '/';
    std::memcpy(out + used, start, length);
    used += length;
    out[used] = '\0';
  }
  return used != 0;
}

// A loop of its own: the self-extracting programs have no C library.
bool nameHasLineEnd(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\r' || *p == '\n') return true;
  }
  return false;
}

}  // namespace zok
