// Conversions between UTF-8 and code page 437, and the masking of control
// characters in text on its way to the screen.
#include "system/platform_charset.h"

#include <cstdint>
#include <cstring>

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

bool maskControls(const char* in, char* out, size_t size) {
  bool clean = true;
  size_t pos = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p) {
    uint32_t cp;
    const int n = decodeUtf8(p, cp);
    const bool control = n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const size_t length = control ? 1 : static_cast<size_t>(n);
    if (pos + length > size - 1) break;
    if (control) {
      out[pos++] = '?';
      clean = false;
    } else {
      std::memcpy(out + pos, p, length);
      pos += length;
    }
    p += n > 0 ? n : 1;
  }
  out[pos] = '\0';
  return clean;
}

}  // namespace zok::platform
