#include "console/catalog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/text_codec.h"
#include "console/builtin_catalog.h"
#include "system/memory.h"
#include "base/ascii.h"

namespace zok {

namespace {

constexpr char kEndText[] = "END OF FILE";
constexpr size_t kEndTextLength = sizeof(kEndText) - 1;
constexpr char kMessageFileName[] = "ZOK.MSG";
// The letters used when a translated answer word is empty.
constexpr char kDefaultHotKeys[4] = {'Y', 'A', 'N', 'C'};
// Messages whose first '&' is removed at load time, besides 0 to 3.
constexpr int kMarkedRanges[][2] = {{5, 10}, {287, 292}, {294, 295}, {305, 309}, {341, 342}};

// The catalog in use. Process-wide: every layer above shows its texts. Its
// one writer is adopt (through LoadCatalog at start-up, or the first line
// asked for before that); everything else only reads it.
struct LoadedCatalog {
  // A tracked allocation kept for the run: the text with every line end
  // replaced by NUL and one NUL after the last byte, so no slot can run past
  // the block.
  char* block = nullptr;
  const char* slots[kCatalogLines] = {};
  int markedPositions[kCatalogLines] = {};
  // The version line: the fixed texts around the maker line, which is padded
  // to 26 columns and never cut, so the buffer holds the longest catalog
  // line too.
  char versionLine[kVersionLineBytes + kMessageBufferBytes] = {};
  // The answer letters for Yes, Always, No and Cancel, then a NUL.
  char hotKeys[5] = {'Y', 'A', 'N', 'C', '\0'};
  bool loaded = false;
};
constinit LoadedCatalog theCatalog;


// Splits the block into lines. Every line start (the first byte, and the byte
// after each LF) becomes the next slot until all are filled. CR and LF are
// replaced by NUL, so a line ended by CR LF and one ended by LF alone both end
// where they should; an empty line gets a slot pointing at an empty string.
// Returns the number of slots filled.
int splitLines(char* block, size_t length, const char** table) {
  int filled = 0;
  bool lineStart = true;
  for (size_t i = 0; i < length; ++i) {
    char c = block[i];
    if (lineStart) {
      if (filled == kCatalogLines) break;
      table[filled++] = block + i;
      lineStart = false;
    }
    if (c == '\n') lineStart = true;
    if (c == '\r' || c == '\n') block[i] = '\0';
  }
  return filled;
}

// Removes the first '&' of a slot's text (the rest moves one place left) and
// returns the index of the character that followed it, or 0 without one.
// The slot text lives in the writable catalog block.
int removeMark(char* text) {
  char* mark = std::strchr(text, '&');
  if (mark == nullptr) return 0;
  std::memmove(mark, mark + 1, std::strlen(mark + 1) + 1);
  return static_cast<int>(mark - text);
}

// Installs a checked block: the slots, the marks, the answer letters and the
// version line.
void adopt(char* block, const char** table) {
  LoadedCatalog& c = theCatalog;
  TrackedFree(c.block);
  c.block = block;
  std::memcpy(c.slots, table, sizeof(c.slots));
  std::memset(c.markedPositions, 0, sizeof(c.markedPositions));
  for (int i = 0; i < 4; ++i) {
    char* text = const_cast<char*>(c.slots[i]);  // points into the writable block
    int position = removeMark(text);
    c.markedPositions[i] = position;
    char letter = text[position];
    if (letter == '\0') letter = text[0];
    letter = upperAscii(letter);
    // An empty answer word would leave a question without an answer key.
    c.hotKeys[i] = letter != '\0' ? letter : kDefaultHotKeys[i];
  }
  c.hotKeys[4] = '\0';
  for (const auto& range : kMarkedRanges) {
    for (int n = range[0]; n <= range[1]; ++n) {
      c.markedPositions[n] = removeMark(const_cast<char*>(c.slots[n]));
    }
  }
  std::snprintf(c.versionLine, sizeof(c.versionLine),
                "ZOK v1.2b            %-26s           Jul 01 1998  09:45:22", c.slots[44]);
  c.slots[kVersionLineSlot] = c.versionLine;
  c.loaded = true;
}

static_assert(kMessageBufferBytes == kTextBufferBytes && kMessageBufferBytes == kPackedTextInputBytes,
              "a message file and its text each fit the one message buffer");

// Unpacks the packed contents of a message file in place: `buffer` holds
// `packedBytes` bytes and has room for kMessageBufferBytes; on success it holds
// the text, *length bytes and a NUL. A file the unpacker found damaged in any
// way (a broken code table, a copy past the end, bits missing at the end) is
// not used, even when its text might pass the line check.
bool unpackMessageFile(char* buffer, size_t packedBytes, size_t* length) {
  // A packed text is whole 32-bit words: a file of another size was cut (or
  // had bytes added), even where the lost bytes were only padding.
  if (packedBytes == 0 || packedBytes % 4 != 0) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  return unpackText(bytes, packedBytes, bytes, length) == UnpackTextStatus::Ok;
}

// The printf conversions of a text in order, each as written ("%-26s"): a
// '%', its flags, width, precision and length letters, and the conversion
// letter (whatever follows). "%%" prints a '%' and is none.
std::vector<std::string> conversionsOf(const char* text) {
  static constexpr char kModifiers[] = "-+ #0'123456789.*$hlLqjzt";
  std::vector<std::string> conversions;
  for (const char* p = std::strchr(text, '%'); p != nullptr; p = std::strchr(p, '%')) {
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    const char* end = p + 1;
    while (*end != '\0' && std::strchr(kModifiers, *end) != nullptr) ++end;
    if (*end != '\0') ++end;  // the conversion letter
    conversions.emplace_back(p, end);
    p = end;
  }
  return conversions;
}

// A catalog text split into its lines, in a block of its own.
struct SplitText {
  std::string block;
  const char* lines[kCatalogLines] = {};
  int count = 0;

  SplitText(const char* text, size_t length) {
    const void* nul = std::memchr(text, '\0', length);
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
    block.assign(text, length);
    count = splitLines(block.data(), block.size(), lines);
  }
  // The lines of every message file, the end line in place.
  bool complete() const {
    return count >= kMessageFileLines && startsWithIgnoringCase(lines[kEndLine], kEndText, kEndTextLength);
  }
  // Line n, empty where the text stops before it.
  const char* line(int n) const { return n < count ? lines[n] : ""; }
};

// Reads a whole message file into buffer; false when it cannot be opened or
// read or does not fit into the message buffer.
bool readMessageFile(const std::string& path, char* buffer, size_t* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t count = std::fread(buffer, 1, kMessageBufferBytes, file);
  // A byte beyond the buffer means the file is too large to use.
  bool tooLarge = count == kMessageBufferBytes && std::fgetc(file) != EOF;
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || tooLarge) return false;
  *bytes = count;
  return true;
}

}  // namespace

bool installCatalogText(const char* text, size_t length) {
  const void* nul = std::memchr(text, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  // Without report: a catalog that does not fit falls back silently.
  char* block = static_cast<char*>(TrackedAlloc(length + 1));
  if (block == nullptr) return false;
  std::memcpy(block, text, length);
  block[length] = '\0';
  const char* table[kCatalogLines] = {};
  int filled = splitLines(block, length, table);
  if (filled < kMessageFileLines || !startsWithIgnoringCase(table[kEndLine], kEndText, kEndTextLength)) {
    TrackedFree(block);
    return false;
  }
  // Lines the text does not reach (added after its end line) are empty; the
  // block's final NUL is an empty string that lives as long as the block.
  for (int n = filled; n < kCatalogLines; ++n) table[n] = block + length;
  adopt(block, table);
  return true;
}

TranslationCheck checkTranslation(const char* text, size_t length) {
  TranslationCheck check;
  const SplitText translated(text, length);
  if (!translated.complete()) return check;
  check.usable = true;
  const SplitText builtin(reinterpret_cast<const char*>(kBuiltinCatalog), kBuiltinCatalogSize);
  // Lines after the end line that the text does not have are not listed:
  // they simply show the built-in text (see installTranslatedCatalog).
  for (int n = 0; n < translated.count && n < kCatalogLines; ++n) {
    const std::vector<std::string> expected = conversionsOf(builtin.line(n));
    const bool lost_conversions = !expected.empty() && conversionsOf(translated.line(n)) != expected;
    // Message files made before ZOK showed these lines leave them empty.
    const bool later_line = (n >= kLaterLinesFirst && n <= kLaterLinesLast) || n > kEndLine;
    const bool left_empty = later_line && translated.line(n)[0] == '\0' && builtin.line(n)[0] != '\0';
    if (lost_conversions || left_empty) check.replaced_lines.push_back(n);
  }
  return check;
}

bool installTranslatedCatalog(const char* text, size_t length) {
  const TranslationCheck check = checkTranslation(text, length);
  if (!check.usable) return false;
  const SplitText translated(text, length);
  const SplitText builtin(reinterpret_cast<const char*>(kBuiltinCatalog), kBuiltinCatalogSize);
  if (check.replaced_lines.empty() && translated.count >= builtin.count) return installCatalogText(text, length);
  // The text again, line by line, with the built-in text in the lines that
  // fall back and in the lines added after the end line that it lacks.
  std::string merged;
  size_t next = 0;
  for (int n = 0; n < kCatalogLines; ++n) {
    const bool replaced = next < check.replaced_lines.size() && check.replaced_lines[next] == n;
    if (replaced) ++next;
    merged += replaced || n >= translated.count ? builtin.line(n) : translated.line(n);
    merged += "\r\n";
  }
  return installCatalogText(merged.data(), merged.size());
}

void useBuiltinCatalog() {
  installCatalogText(reinterpret_cast<const char*>(kBuiltinCatalog), kBuiltinCatalogSize);
}

void LoadCatalog(const char* programDir) {
  std::string path = programDir != nullptr ? programDir : "";
  if (!path.empty() && path.back() != '/') path += '/';
  path += kMessageFileName;
  // The file and then its unpacked text; installing copies what it keeps.
  std::vector<char> buffer(kMessageBufferBytes);
  size_t packedBytes = 0;
  size_t length = 0;
  if (readMessageFile(path, buffer.data(), &packedBytes) && unpackMessageFile(buffer.data(), packedBytes, &length) &&
      installTranslatedCatalog(buffer.data(), length)) {
    return;
  }
  useBuiltinCatalog();
}

const char* catalogLine(int n) {
  if (!theCatalog.loaded) useBuiltinCatalog();
  if (!theCatalog.loaded || n < 0 || n >= kCatalogLines) return "";
  return theCatalog.slots[n];
}

int markedPosition(int n) {
  if (!theCatalog.loaded) useBuiltinCatalog();
  if (n < 0 || n >= kCatalogLines) return 0;
  return theCatalog.markedPositions[n];
}

const char* hotKeys() { return theCatalog.hotKeys; }

}  // namespace zok
