/*
 * Converts text between code page 437 and UTF-8, masks control characters for display and tells
 * how many terminal cells a character takes. A name read from an archive goes through
 * fromStoredName, which tests the bytes for UTF-8 before it falls back to the code page;
 * toStoredName goes the other way and keeps UTF-8 when the code page cannot hold the name. Both
 * directions share one table, indexed forwards and searched backwards. Functions that write text
 * fill a caller's buffer of `size` bytes, which must be at least 1 because room for the NUL is
 * taken off first or the NUL is written regardless.
 */
#include "base/code_page.h"

#include <cstring>

namespace zok {

// Indexed by the byte minus 0x80, so byte 0x81 is entry 1, U+00FC. The order is the mapping
// itself, and cp437FromCodePoint relies on it too.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

namespace {

// The two control codes that listings use as arrow heads around "SUB-DIR".
constexpr uint16_t kArrowRight = 0x25BA;  // 0x10
constexpr uint16_t kArrowLeft = 0x25C4;   // 0x11

}  // namespace

// Copies `in` into `out`, cut at a UTF-8 character boundary when too long.
void copyCut(const char* in, char* out, size_t size) {
  size_t len = std::strlen(in);
  if (len > size - 1) {
    // A plain cut at size - 1 could split a multi-byte character and leave bytes that no longer
    // decode.
    len = utf8CutPoint(in, size - 1);
  }
  // memmove, not memcpy, so the two buffers may overlap.
  std::memmove(out, in, len);
  out[len] = '\0';
}

size_t cp437ToUtf8(const char* in, char* out, size_t size, bool console) {
  size_t pos = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
    uint32_t cp = *p;
    // One byte can grow to three: 0xB0 is entry 48, U+2591, which takes three bytes in UTF-8. An
    // output as long as the input may therefore be too small.
    if (cp >= 0x80) cp = kCp437High[cp - 0x80];
    else if (console && cp == 0x10) cp = kArrowRight;
    else if (console && cp == 0x11) cp = kArrowLeft;
    if (!putUtf8(cp, out, size, pos)) break;
  }
  out[pos] = '\0';
  return pos;
}

bool looksLikeUtf8(const char* text) {
  bool multi = false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t cp;
    // No length is known here, so the text's NUL, which is never a continuation byte, has to end a
    // sequence that was cut short.
    size_t n = decodeUtf8(p, kUtf8Unbounded, cp);
    if (n == 0) return false;
    if (n > 1) multi = true;
    p += n;
  }
  // Plain ASCII gives false, which costs fromStoredName nothing: the code page conversion leaves
  // those bytes as they are.
  return multi;
}

bool isValidUtf8(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t cp;
    const size_t n = decodeUtf8(p, kUtf8Unbounded, cp);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// UTF-8 wins when both readings are possible: the bytes C3 A9 become U+00E9, not U+251C U+2310.
void fromStoredName(const char* stored, char* out, size_t size) {
  if (looksLikeUtf8(stored)) copyCut(stored, out, size);
  else cp437ToUtf8(stored, out, size, false);
}

bool maskControls(const char* in, char* out, size_t size) {
  bool clean = true;
  size_t pos = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p) {
    uint32_t cp;
    const size_t n = decodeUtf8(p, kUtf8Unbounded, cp);
    // n is tested first because cp means nothing after a failed decode.
    const bool control = n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    // A masked character shrinks to one byte whatever its length: U+0085, stored as C2 85, becomes
    // a single '?'.
    const size_t length = control ? 1 : n;
    // Stops before a character that would not fit whole. What lies beyond the cut is not examined
    // and does not affect the result.
    if (pos + length > size - 1) break;
    if (control) {
      out[pos++] = '?';
      clean = false;
    } else {
      std::memcpy(out + pos, p, length);
      pos += length;
    }
    // Input moves by the bytes read, not by those written; after an invalid byte it moves by one,
    // so decoding resumes at the next.
    p += n > 0 ? n : 1;
  }
  out[pos] = '\0';
  return clean;
}

// U+00B5 is found at entry 102 and gives 0xE6. The arrow heads of the console form are not in the
// table, so U+25BA gives -1.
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
  // Each character yields one byte, so only size limits the output. Running out of room leaves
  // `exact` as it is; only a replacement clears it.
  while (*p && pos < size - 1) {
    uint32_t cp;
    size_t n = decodeUtf8(p, kUtf8Unbounded, cp);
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

// The first attempt has already overwritten `out` when the fallback reads the name again, so the
// buffers must not overlap even though copyCut would allow it. One missing character decides for
// the whole name: U+00E9 alone is stored as 0x82, but followed by U+20AC both stay UTF-8.
void toStoredName(const char* utf8_name, char* out, size_t size) {
  if (!utf8ToCp437(utf8_name, out, size)) copyCut(utf8_name, out, size);
}

namespace {

// Both ends are inclusive. Tables of these must stay sorted and free of overlaps, or inRanges
// misses entries.
struct CodeRange {
  uint32_t first;
  uint32_t last;
};

// Characters that take no cell of their own: the combining marks of the
// common scripts, zero-width spaces and joiners, variation selectors.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF},
    {0xE0100, 0xE01EF},
};

// Characters that take two cells: Hangul Jamo, the CJK blocks, Hiragana,
// Katakana, Hangul syllables, full-width forms, and the emoji blocks.
constexpr CodeRange kDoubleWidth[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B16F},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool inRanges(const CodeRange (&ranges)[N], uint32_t cp) {
  // The tables are sorted; a binary search finds the last range starting
  // at or before cp.
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    // Ranges below `low` start at or before cp, and those from `high` on start after it.
    if (ranges[mid].first <= cp) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // low is 0 when cp precedes the whole table. For 0x0370 in kZeroWidth low ends at 1, and the
  // range before it stops at 0x036F, so the answer is false.
  return low > 0 && cp <= ranges[low - 1].last;
}

}  // namespace

int terminalCells(uint32_t cp) {
  // Neither table has an entry below 0x0300, so Latin text skips both searches.
  if (cp < 0x0300) return 1;
  // Zero width must be asked first because the tables overlap: U+3099 also lies in the wide range
  // 0x3041 to 0x33FF and would otherwise count as 2.
  if (inRanges(kZeroWidth, cp)) return 0;
  return inRanges(kDoubleWidth, cp) ? 2 : 1;
}

}  // namespace zok
