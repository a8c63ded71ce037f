#include "base/mask_match.h"

#include <cstring>
#include <string>

namespace zok {
namespace {

// Texts are cut at this many characters before expansion; names and masks
// are path buffers of at most 259 bytes, so nothing real comes near it.
constexpr size_t kMaxTextChars = 1024;
// A byte that is not part of valid UTF-8 becomes this base plus the byte:
// a lone surrogate, which no valid UTF-8 sequence decodes to.
constexpr char32_t kStrayByteBase = 0xDC00;

// Decodes one UTF-8 character from s[0..n); returns its length (1 for a byte
// that does not start a valid sequence) and stores the character in `out`.
size_t decodeOne(const unsigned char* s, size_t n, char32_t& out) {
  unsigned char b = s[0];
  if (b < 0x80) {
    out = b;
    return 1;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    out = kStrayByteBase + b;
    return 1;
  }
  if (len > n) {
    out = kStrayByteBase + b;
    return 1;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      out = kStrayByteBase + b;
      return 1;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not valid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out = kStrayByteBase + b;
    return 1;
  }
  out = cp;
  return len;
}

// The text as upper-cased characters; returns how many.
size_t decodeUpper(std::string_view text, char32_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t count = 0;
  size_t i = 0;
  while (i < n && count < kMaxTextChars) {
    char32_t c;
    i += decodeOne(s + i, n - i, c);
    if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
    out[count++] = c;
  }
  return count;
}

constexpr size_t kNone = static_cast<size_t>(-1);

void expand(std::string_view text, bool wildcards, MaskImage& image) {
  char32_t t[kMaxTextChars];
  size_t n = decodeUpper(text, t);

  size_t dot = kNone;   // last '.'
  size_t star = kNone;  // first '*' (masks only)
  for (size_t i = 0; i < n; ++i) {
    if (t[i] == U'.') dot = i;
    if (wildcards && t[i] == U'*' && star == kNone) star = i;
  }

  // Name part: up to a '*' that stands before the extension, else up to the
  // last '.', else all of the text.
  size_t name_len;
  if (star != kNone && (dot == kNone || star < dot)) {
    name_len = star;
  } else if (dot != kNone) {
    name_len = dot;
  } else {
    name_len = n;
  }
  bool name_star = name_len < n && wildcards && t[name_len] == U'*';
  for (size_t i = 0; i < kImageNameChars; ++i) {
    image.pos[i] = i < name_len ? t[i] : (name_star ? U'?' : U'.');
  }

  // Extension: after the last '.' up to the end or a '*'. A mask whose '*'
  // stands in a text without any '.' leaves the extension open as well.
  size_t ext_len = 0;
  bool ext_star = false;
  const char32_t* ext = t;
  if (dot != kNone) {
    ext = t + dot + 1;
    while (dot + 1 + ext_len < n) {
      if (wildcards && ext[ext_len] == U'*') {
        ext_star = true;
        break;
      }
      ++ext_len;
    }
  } else if (name_star) {
    ext_star = true;
  }
  for (size_t i = 0; i < kImageExtChars; ++i) {
    image.pos[kImageExtStart + i] = i < ext_len ? ext[i] : (ext_star ? U'?' : U'.');
  }
  image.pos[kImageEnd] = 0;
}

bool equalNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void expandMask(std::string_view mask, MaskImage& image) { expand(mask, true, image); }

void expandName(std::string_view name, MaskImage& image) { expand(name, false, image); }

bool imagesMatch(const MaskImage& mask, const MaskImage& name) {
  for (size_t i = 0; i < kMaskImagePositions; ++i) {
    if (mask.pos[i] != U'?' && mask.pos[i] != name.pos[i]) return false;
  }
  return true;
}

bool hasWildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool matchMask(const char* mask, const char* name, bool full_path_match) {
  const char* slash = std::strrchr(mask, '/');
  size_t dir_len = slash ? static_cast<size_t>(slash - mask) : 0;
  const char* file_part = slash ? slash + 1 : mask;
  if (*file_part == '\0') return false;
  bool plain = !hasWildcards(mask);
  size_t name_len = std::strlen(name);

  MaskImage mask_image;
  expandMask(file_part, mask_image);
  MaskImage name_image;

  // An archive entry's name may end in separators, or be nothing else: it
  // is compared by what stands before them (a name of separators only as an
  // empty name), so that no entry hides from every mask.
  std::string trimmed;
  if (name_len != 0 && name[name_len - 1] == '/') {
    while (name_len != 0 && name[name_len - 1] == '/') --name_len;
    if (name_len == 0) {
      if (dir_len != 0) return false;
      expandName(std::string_view(), name_image);
      return imagesMatch(mask_image, name_image);
    }
    trimmed.assign(name, name_len);
    name = trimmed.c_str();
  }
  if (name_len <= dir_len) return false;

  size_t last_start = full_path_match ? 0 : name_len - dir_len - 1;
  for (size_t p = 0; p <= last_start; ++p) {
    if (p != 0 && name[p - 1] != '/') continue;
    const char* rest;
    if (dir_len != 0) {
      if (!equalNoCase(mask, name + p, dir_len)) continue;
      char after = name[p + dir_len];
      if (after == '/') {
        rest = name + p + dir_len + 1;
      } else if (after == '\0') {
        rest = name + p + dir_len;
      } else {
        continue;
      }
    } else {
      rest = name + p;
    }
    std::string_view r(rest);
    size_t cut = r.find('/');
    if (cut != std::string_view::npos) {
      if (!plain) continue;
      r = r.substr(0, cut);
    }
    expandName(r, name_image);
    if (imagesMatch(mask_image, name_image)) return true;
  }
  return false;
}

}  // namespace zok
