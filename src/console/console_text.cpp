// Text for the console: sizes, percentages and size columns, the display
// units of a text and their cells, shortened paths, the shown form of a
// name, and numbers typed as text.
#include "console/console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "base/run_state.h"
#include "base/utf8.h"
#include "console/console_internal.h"
#include "system/platform.h"

namespace zok {

using namespace console_internal;

namespace {

constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrParent = 0x100;
constexpr uint32_t kPercentLimit = 1048576;
constexpr uint32_t kSizeLimit = 1048576;
constexpr uint32_t kSizeColumnLimit = 1000000000;
constexpr size_t kNumberMaxDigits = 9;

}  // namespace

namespace console_internal {

// The length in bytes of the display unit at `p` (not at the end): a mark
// with its character, else one byte. A mark without a whole character
// behind it (a text cut by a buffer) is a unit of its own.
size_t unitLength(const char* p, uint32_t& cp) {
  if (*p != kExtendedMark) return 1;
  const size_t n = decodeUtf8(reinterpret_cast<const unsigned char*>(p + 1), kUtf8Unbounded, cp);
  return n > 1 ? n + 1 : 1;
}

// The cells of the unit of `length` bytes at `p`: a code page 437 byte takes
// one (as it always has here), a character behind a mark what it takes on a
// terminal, a lone mark none.
size_t unitCells(const char* p, size_t length, uint32_t cp) {
  if (*p != kExtendedMark) return 1;
  return length > 1 ? static_cast<size_t>(terminalCells(cp)) : 0;
}

}  // namespace console_internal

char* FormatSize(uint32_t value, char (&out)[kSizeTextBytes]) {
  static const char kUnits[] = {'\0', 'K', 'M', 'G'};
  int unit = 0;
  while (value > kSizeLimit) {
    value >>= 10;
    ++unit;
  }
  char digits[12];
  int count = std::snprintf(digits, sizeof(digits), "%u", value);
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) out[at++] = '.';
    out[at++] = digits[i];
  }
  if (kUnits[unit] != '\0') out[at++] = kUnits[unit];
  out[at] = '\0';
  return out;
}

char* FormatPercent(uint32_t part, uint32_t whole, char (&out)[kPercentTextBytes]) {
  // Halving both keeps part * 1000 small; counted unsigned, so sizes of 2 GB
  // and more give a true ratio instead of a negative one.
  while (part > kPercentLimit) {
    part >>= 1;
    whole >>= 1;
  }
  uint64_t tenths = whole == 0 ? 0 : (uint64_t{part} * 1000 + whole / 2) / whole;
  std::snprintf(out, sizeof(out), "%llu.%llu%%", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10));
  return out;
}

char* FormatSizeColumn(uint32_t size, uint32_t attributes, char (&out)[kSizeColumnBytes]) {
  if ((attributes & kAttrDirectory) != 0) {
    std::snprintf(out, sizeof(out), "\x10%s\x11", Msg((attributes & kAttrParent) != 0 ? MsgId::UpDir : MsgId::SubDir));
  } else if (size < kSizeColumnLimit) {
    std::snprintf(out, sizeof(out), "%9u", size);
  } else {
    std::snprintf(out, sizeof(out), "%9uK", size >> 10);
  }
  return out;
}

size_t textCells(const char* text) {
  size_t cells = 0;
  for (const char* p = text; *p != '\0';) {
    uint32_t cp = 0;
    const size_t length = unitLength(p, cp);
    cells += unitCells(p, length, cp);
    p += length;
  }
  return cells;
}

char* ShortenPath(const char* text, size_t n, char* out, size_t size) {
  if (size == 0) return out;
  // Where each display unit begins, and the cells from it to the end.
  std::vector<size_t> starts;
  std::vector<size_t> cells_from;
  size_t length = 0;
  size_t cells = 0;
  for (const char* p = text; *p != '\0';) {
    uint32_t cp = 0;
    const size_t unit = unitLength(p, cp);
    starts.push_back(length);
    cells_from.push_back(unitCells(p, unit, cp));
    length += unit;
    p += unit;
  }
  for (size_t i = cells_from.size(); i > 0; --i) {
    cells += cells_from[i - 1];
    cells_from[i - 1] = cells;
  }
  if (cells > n) {
    static const char kMark[] = "\\..";
    const size_t tail = n > 4 ? n - 4 : 0;
    const size_t markBytes = std::min(sizeof(kMark) - 1, size - 1);
    // The tail: the shortest run of whole units at the end that holds
    // `tail` cells or, when a wide character does not fit, the one less;
    // a buffer too small for it keeps the tail's end.
    size_t from = length;
    for (size_t i = 0; i < starts.size(); ++i) {
      if (cells_from[i] <= tail && length - starts[i] <= size - 1 - markBytes) {
        from = starts[i];
        break;
      }
    }
    const size_t tailBytes = length - from;
    // The tail lies behind the mark's place, so moving it first is safe when out == text.
    std::memmove(out + markBytes, text + from, tailBytes);
    std::memcpy(out, kMark, markBytes);
    out[markBytes + tailBytes] = '\0';
  } else {
    // A buffer too small for the text keeps whole units only.
    size_t bytes = length;
    for (size_t i = starts.size(); bytes > size - 1 && i > 0; --i) bytes = starts[i - 1];
    std::memmove(out, text, bytes);
    out[bytes] = '\0';
  }
  return out;
}

std::string consoleTextOfUtf8(const char* text) {
  // Each character in code page 437 when it has one, else behind a mark.
  std::string shown;
  for (const char* p = text; *p != '\0';) {
    uint32_t cp = 0;
    size_t n = decodeUtf8(reinterpret_cast<const unsigned char*>(p), kUtf8Unbounded, cp);
    if (n == 0) n = 1, cp = '?';  // not UTF-8 there: one byte, shown as '?'
    const int byte = platform::cp437FromCodePoint(cp);
    if (byte >= 0) {
      shown += static_cast<char>(byte);
    } else {
      shown += kExtendedMark;
      shown.append(p, static_cast<size_t>(n));
    }
    p += n;
  }
  return shown;
}

char* displayName(const char* name, char* out, size_t size) {
  // Every name shown passes here: its control characters go before it can
  // reach the terminal.
  std::string masked(std::strlen(name) + 1, '\0');
  platform::maskControls(name, masked.data(), masked.size());
  const std::string shown = consoleTextOfUtf8(masked.c_str());
  // Names are shortened from the front wherever they are shown, so a form
  // too long for the buffer keeps its end, behind the shortening mark.
  const size_t cells = textCells(shown.c_str());
  ShortenPath(shown.c_str(), shown.size() < size ? cells : cells - 1, out, size);
  return out;
}

int32_t ReadNumber(const char*& text) {
  const char* start = text;
  size_t length = std::strlen(start);
  text = start + length;
  bool valid = length <= kNumberMaxDigits;
  int32_t value = 0;
  for (size_t i = 0; valid && i < length; ++i) {
    if (start[i] < '0' || start[i] > '9') {
      valid = false;
    } else {
      value = value * 10 + (start[i] - '0');
    }
  }
  if (!valid) {
    ErrorBox(Msg(MsgId::NumberTooLongOrContaining), Msg(MsgId::UnallowedChar));
    RunState = StateRefused;
    return -1;
  }
  return value;
}

}  // namespace zok
