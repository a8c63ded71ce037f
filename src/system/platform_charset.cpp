// Conversions from UTF-8 to code page 437 (the other direction, and the
// masking of control characters, are in base/code_page.h).
#include "system/platform_charset.h"

#include <cstdint>

#include "system/platform_internal.h"

namespace zok::platform {

int cp437FromCodePoint(uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i) {
    if (kCp437High[i] == cp) return 0x80 + i;
  }
  return -1;
}

bool utf8ToCp437(const char* in, char* out, size_t size) {
  bool exact = true;
  size_t pos = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p && pos < size - 1) {
    uint32_t cp;
    int n = decodeUtf8(p, cp);
    int b = n > 0 ? cp437FromCodePoint(cp) : -1;
    if (b < 0) {
      exact = false;
      b = '?';
    }
    out[pos++] = static_cast<char>(b);
    p += n > 0 ? n : 1;
  }
  out[pos] = '\0';
  return exact;
}

void toStoredName(const char* utf8_name, char* out, size_t size) {
  if (!utf8ToCp437(utf8_name, out, size)) copyCut(utf8_name, out, size);
}

}  // namespace zok::platform
