#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "console/run_totals.h"
#include "base/code_page.h"
#include "base/run_state.h"
#include "base/wipe.h"
#include "options/settings.h"
#include "system/platform.h"
#include "base/ascii.h"
#include "base/utf8.h"

namespace zok {

int LineCount = 0;
bool NoLeadingNewline = false;
bool ProgressShown = false;
int LastKey = 0;
bool BareOutput = false;
ProgressCounters progress;

namespace {

constexpr int kPageLines = 23;
constexpr size_t kFormatBytes = 1024;
constexpr int kFileLineColumns = 50;
constexpr int kQuestionLineColumns = 79;
constexpr int kErrorBoxMaxWidth = 68;
constexpr int kErrorBoxMargin = 8;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrParent = 0x100;
constexpr int kBeepMs = 250;
constexpr int kBeepAfterMs = 100;
constexpr int kCrcErrorMs = 500;
constexpr uint32_t kPercentLimit = 1048576;
constexpr uint32_t kSizeLimit = 1048576;
constexpr uint32_t kSizeColumnLimit = 1000000000;
constexpr size_t kNumberMaxDigits = 9;

const ConsoleDevice kPlatformDevice = {
    platform::keyWaiting, platform::readKey, platform::inputAtEnd,
    platform::inputIsConsole, platform::sleepMs, nullptr,
};
ConsoleDevice device = kPlatformDevice;
// Set once a write to the console output found its reader gone (a pipe
// into `head` that has ended): nothing more is written there.
bool outputGone = false;
// The last byte written to the console output, 0 before the first.
char lastOutputByte = 0;

// The console output stream; nullptr once its reader has gone, and for a
// bare listing, whose lines go there through printBareLine only.
std::FILE* out() {
  if (outputGone || BareOutput) return nullptr;
  return device.Out != nullptr ? device.Out : stdout;
}

// The stream error lines go to besides the output, or nullptr. For the
// platform's device it is standard error when that is another file than
// standard output, looked at once.
std::FILE* errorStream() {
  if (device.Out != nullptr) return device.Err;
  // A bare listing shows its errors on standard error alone.
  if (BareOutput) return stderr;
  static std::FILE* const separate = platform::errorIsSeparate() ? stderr : nullptr;
  return separate;
}

// Called after a write or flush of `stream` failed. When that stream is the
// console output and its reader has gone, the rest of the run writes nothing
// there, and the run stops as after a break: a change in progress is rolled
// back, a listing ends.
void noteWriteFailure(std::FILE* stream) {
  if (stream == nullptr || stream != out() || !platform::isOutputGone(errno)) return;
  outputGone = true;
  if (RunState == 0) RunState = StateBreak;
}

// The console's text is code page 437. A character of a name that the code
// page lacks travels inside it as kExtendedMark followed by the character's
// UTF-8 bytes (displayName makes these), and leaves the program as those
// bytes: so a name is shown as it is, while every routine that measures or
// cuts the text (ShortenPath, the padding of PrintLine, the error box)
// counts such a unit as the cells it takes on a terminal. The mark is a
// control code that no program text holds and that names never carry
// (their control characters are masked first).
constexpr char kExtendedMark = '\x1A';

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

// Writes `size` bytes of UTF-8 to a stream; false when that failed.
bool writeBytes(std::FILE* stream, const char* bytes, size_t size) {
  if (size == 0) return true;
  if (std::fwrite(bytes, 1, size, stream) != size) {
    noteWriteFailure(stream);
    return false;
  }
  if (stream == out()) lastOutputByte = bytes[size - 1];
  return true;
}

// Writes code page 437 text to a stream as UTF-8, in pieces so that no
// buffer has to hold the whole text. A character behind a mark is written
// as its own UTF-8 bytes; a lone mark is dropped.
void writeText(std::FILE* stream, const char* text) {
  if (stream == nullptr) return;
  constexpr size_t kPiece = 256;
  char piece[kPiece + 1];
  char utf8[kPiece * 3 + 1];  // a code page 437 byte becomes at most 3 bytes
  for (const char* p = text; *p != '\0';) {
    size_t run = 0;
    while (p[run] != '\0' && p[run] != kExtendedMark && run < kPiece) ++run;
    if (run > 0) {
      std::memcpy(piece, p, run);
      piece[run] = '\0';
      if (!writeBytes(stream, utf8, platform::cp437ToUtf8(piece, utf8, sizeof(utf8), true))) return;
      p += run;
      continue;
    }
    uint32_t cp = 0;
    const size_t length = unitLength(p, cp);
    if (!writeBytes(stream, p + 1, length - 1)) return;
    p += length;
  }
}

void writeRepeated(std::FILE* stream, char c, int count) {
  for (int i = 0; i < count && stream != nullptr; ++i) {
    if (std::fputc(c, stream) == EOF) {
      noteWriteFailure(stream);
      return;
    }
    if (stream == out()) lastOutputByte = c;
  }
}

void flushStream(std::FILE* stream) {
  if (stream != nullptr && std::fflush(stream) != 0) noteWriteFailure(stream);
}

void flushAll() {
  flushStream(out());
  flushStream(settings.OutputLog);
  flushStream(settings.ErrorLog);
}

std::string formatText(const char* format, va_list args) {
  char buffer[kFormatBytes];
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  return buffer;
}

// The outcome of waiting for a key.
enum class Wait { Key, TimedOut, Broken };

// Waits until a key can be read. With a time-out it gives up after 101 sleeps
// of 100 ms; it always gives up at once when no key can ever come. A nonzero
// RunState ends the wait.
Wait waitForKey(bool withTimeout) {
  int sleeps = 0;
  for (;;) {
    if (RunState != 0) return Wait::Broken;
    if (device.keyWaiting()) return Wait::Key;
    if (device.inputAtEnd()) return Wait::TimedOut;
    if (withTimeout && sleeps >= kKeyWaitSleeps) return Wait::TimedOut;
    device.sleepMs(kKeyPollMs);
    ++sleeps;
  }
}

void reportTimeOut() {
  PrintError(Msg(MsgId::TimeOutError));
  RunState = StateRefused;
}

// Reads the key that answers a question into LastKey. On a terminal every
// waiting key is read and the last one stays; from a pipe or file only one,
// so that scripted answers are not swallowed. Returns false for a terminal
// escape sequence (Esc followed by more keys, as an arrow key sends): its
// last byte is not a key the user meant as an answer.
bool takeAnswerKey() {
  LastKey = device.readKey();
  if (!device.inputIsConsole()) return true;
  bool sequence = LastKey == kKeyEsc && device.keyWaiting();
  while (device.keyWaiting()) LastKey = device.readKey();
  return !sequence;
}

// The position of a key among the first `count` answer letters, or -1.
int hotKeyIndex(int key, int count) {
  const char letter = static_cast<char>(upperAscii(key));
  for (int i = 0; i < count; ++i) {
    if (letter == HotKeys[i]) return i;
  }
  return -1;
}

bool isPrintable(int key) {
  switch (key) {
    case 0x84: case 0x94: case 0x81: case 0x8E: case 0x99: case 0x9A:  // umlauts
      return true;
    default:
      return key >= 0x20 && key <= 0x7E;
  }
}

}  // namespace

static_assert(kKeyCodePoint == platform::kKeyCodePoint);

void setConsoleDevice(const ConsoleDevice& replacement) {
  device = replacement;
  outputGone = false;
}
void resetConsoleDevice() {
  device = kPlatformDevice;
  outputGone = false;
}

void printBareLine(const char* text) {
  std::FILE* stream = device.Out != nullptr ? device.Out : stdout;
  if (outputGone) return;
  if (std::fputs(text, stream) == EOF || std::fputc('\n', stream) == EOF || std::fflush(stream) != 0) {
    if (platform::isOutputGone(errno)) {
      outputGone = true;
      if (RunState == 0) RunState = StateBreak;
    }
    return;
  }
  lastOutputByte = '\n';
}

void noteDirectOutput(const std::string& text) {
  if (!text.empty()) lastOutputByte = text.back();
}

void endOutputLine() {
  std::FILE* stream = out();
  if (stream == nullptr || lastOutputByte == 0 || lastOutputByte == '\n') return;
  writeRepeated(stream, '\n', 1);
  flushStream(stream);
}

void echoErrorText(const std::string& text) {
  std::FILE* err = errorStream();
  if (err == nullptr) return;
  const size_t begin = text.find_first_not_of('\n');
  if (begin == std::string::npos) return;
  const size_t end = text.find_last_not_of('\n');
  std::fwrite(text.data() + begin, 1, end + 1 - begin, err);
  std::fputc('\n', err);
  std::fflush(err);
}

int lineWidth() { return settings.ConsoleOutput ? kConsoleLineWidth : kPlainLineWidth; }

void PrintLine(const char* text) {
  std::string padded = text;
  const size_t width = static_cast<size_t>(lineWidth());
  const size_t cells = textCells(text);
  if (cells < width) padded.append(width - cells, ' ');
  if (settings.OutputLog != nullptr) {
    std::fputc('\n', settings.OutputLog);
    writeText(settings.OutputLog, padded.c_str());
  }
  if (!NoLeadingNewline) writeText(out(), "\n");
  NoLeadingNewline = false;
  writeText(out(), padded.c_str());
  ++LineCount;
  flushAll();
}

void printLineF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  PrintLine(text.c_str());
}

void PrintError(const char* text) {
  ClearField();
  ProgressShown = false;
  // After a paging pause the cursor already stands on a fresh line.
  if (!NoLeadingNewline) writeText(out(), "\n");
  NoLeadingNewline = false;
  writeText(out(), text);
  for (std::FILE* log : {settings.ErrorLog, settings.OutputLog}) {
    if (log == nullptr) continue;
    std::fputc('\n', log);
    writeText(log, text);
  }
  if (std::FILE* err = errorStream()) {
    writeText(err, text);
    std::fputc('\n', err);
    std::fflush(err);
  }
  flushAll();
}

void printErrorF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  PrintError(text.c_str());
}

void PrintPaged(const char* text) {
  PrintLine(text);
  if (LineCount >= kPageLines) {
    Pause();
    LineCount = 0;
  }
}

void ErrorBox(const char* line1, const char* line2) {
  size_t longer = std::max(textCells(line1), textCells(line2));
  size_t width = std::min(longer + kErrorBoxMargin, static_cast<size_t>(kErrorBoxMaxWidth));
  char first[kErrorBoxMaxWidth + 1];
  char second[kErrorBoxMaxWidth + 1];
  ShortenPath(line1, width, first, sizeof(first));
  ShortenPath(line2, width, second, sizeof(second));
  printErrorF("%s: %s", Msg(MsgId::Error), first);
  printErrorF(" %s", second);
  errno = 0;
}

void PrintInfo(const char* title, const char* text) {
  ClearField();
  printLineF("%s: %s", title, text);
}

void PrintFileLine(const char* verb, const char* name, bool noIndent) {
  char shown[kPathBuffer];
  displayName(name, shown, sizeof(shown));
  int columns = kFileLineColumns - static_cast<int>(std::strlen(verb));
  ShortenPath(shown, columns > 0 ? static_cast<size_t>(columns) : 0, shown, sizeof(shown));
  printLineF(noIndent ? "%s %s" : "  %s %s", verb, shown);
  ProgressShown = true;
}

void ShowField(const char* text) {
  if (settings.ConsoleOutput) {
    writeRepeated(out(), '\b', kProgressFieldWidth);
    std::string field = text;
    if (field.size() < kProgressFieldWidth) field.append(kProgressFieldWidth - field.size(), ' ');
    writeText(out(), field.c_str());
  } else {
    writeText(out(), text);
  }
  flushAll();
}

void ClearField() {
  if (!settings.ConsoleOutput || !ProgressShown) return;
  writeRepeated(out(), '\b', kProgressFieldWidth);
  writeRepeated(out(), ' ', kProgressFieldWidth);
  flushAll();
}

void resetProgress() { progress.Started = false; }

void Progress(uint32_t read, uint32_t written, uint32_t done, uint32_t attributes) {
  if (RunState != 0) return;
  ProgressCounters& p = progress;
  if (!p.Started) {
    p.Started = true;
    p.TotalDone = p.FileProcessed = p.FileWritten = p.FileRemainder = 0;
  }
  if (read == 0 && written == 0 && done == 0) {
    p.TotalDone += p.FileRemainder;
    p.FileRemainder = p.FileCounted;
    p.FileProcessed = 0;
    p.FileWritten = 0;
    p.FileAttributes = attributes;
  }
  p.FileProcessed += done;
  p.FileWritten += written;
  if (p.FileCounted != 0) {
    // A file that grew beyond its counted size must not wrap the remainder.
    uint32_t moved = done < p.FileRemainder ? done : p.FileRemainder;
    p.FileRemainder -= moved;
    p.TotalDone += moved;
  }
  if (!settings.ConsoleOutput || (p.FileAttributes & kAttrDirectory) != 0) return;
  char field[kPercentTextBytes * 2 + 8];  // 15 columns unless a ratio is very large
  char filePart[kPercentTextBytes];
  if (p.FileProcessed != p.FileSize) {
    char totalPart[kPercentTextBytes];
    char bracketed[kPercentTextBytes + 2];
    // Files that grew since they were selected must not take the total
    // beyond 100 %.
    FormatPercent(p.TotalDone < p.Total ? p.TotalDone : p.Total, p.Total, totalPart);
    std::snprintf(bracketed, sizeof(bracketed), "(%s)", totalPart);
    std::snprintf(field, sizeof(field), "%6s %-8s", FormatPercent(p.FileProcessed, p.FileSize, filePart),
                  bracketed);
  } else {
    std::snprintf(field, sizeof(field), "%6s         ", FormatPercent(p.FileWritten, p.FileSize, filePart));
  }
  ShowField(field);
}

void restartFileProgress() {
  ProgressCounters& p = progress;
  const uint32_t counted = p.FileCounted >= p.FileRemainder ? p.FileCounted - p.FileRemainder : 0;
  p.TotalDone = counted <= p.TotalDone ? p.TotalDone - counted : 0;
  p.FileRemainder = 0;
}

void Beep() {
  writeRepeated(out(), '\a', 1);
  flushAll();
  device.sleepMs(kBeepMs);
  device.sleepMs(kBeepAfterMs);
}

void ShowCrcResult(bool ok, const char* name) {
  if (RunState != 0) return;
  if (ok) {
    ShowField(Msg(MsgId::CrcOk));
    return;
  }
  ClearField();
  ++runTotals.CrcFailures;
  char shown[kPathBuffer];
  printErrorF("%s %s", Msg(MsgId::CrcCheckErrorOn), displayName(name, shown, sizeof(shown)));
  device.sleepMs(kCrcErrorMs);
}

int AskYesNo(const char* title, const char* text) {
  if (RunState != 0) return 0;
  ClearField();
  printLineF("%s:\n  %s\n  (%s, %s) ", title, text, Msg(MsgId::Yes), Msg(MsgId::No));
  for (;;) {
    Wait wait = waitForKey(true);
    if (wait == Wait::Broken) return 0;
    if (wait == Wait::TimedOut) {
      reportTimeOut();
      return 0;
    }
    if (!takeAnswerKey()) continue;
    int index = hotKeyIndex(LastKey, 3);  // Yes, Always, No: only Yes and No answer
    if (index == 0 || index == 2) {
      PrintLine(catalogLine(index));
      return index == 0 ? 1 : 0;
    }
  }
}

int AskFour(const char* title, const char* line1, const char* line2) {
  if (RunState != 0) return 3;
  ClearField();
  char first[kQuestionLineColumns + 1];
  char second[kQuestionLineColumns + 1];
  ShortenPath(line1, kQuestionLineColumns, first, sizeof(first));
  ShortenPath(line2, kQuestionLineColumns, second, sizeof(second));
  printLineF("%s:\n  %s\n  %s\n  (%s, %s, %s, %s)", title, first, second, Msg(MsgId::Yes), Msg(MsgId::Always), Msg(MsgId::No), Msg(MsgId::Cancel));
  for (;;) {
    Wait wait = waitForKey(true);
    if (wait == Wait::Broken) return 3;
    if (wait == Wait::TimedOut) {
      reportTimeOut();
      return 3;
    }
    if (!takeAnswerKey()) continue;
    int index = LastKey == kKeyEsc ? 3 : hotKeyIndex(LastKey, 4);
    if (index >= 0) {
      PrintLine(catalogLine(index));
      return index;
    }
  }
}

namespace {

// The line of InputLine or InputPassword while it is edited. A text line
// holds code page 437 bytes, one per character: printable ASCII and the six
// umlauts. A password line takes every character there is and holds it as
// UTF-8: a key from a terminal is converted (a code page 437 byte or a code
// point), the bytes of a pipe are taken as they come. A password line is
// wiped when the editor goes.
class LineEditor {
 public:
  LineEditor(bool password, size_t maxChars, size_t maxBytes)
      : password_(password), max_chars_(maxChars), max_bytes_(maxBytes) {
    // Room for the whole line from the start: a growing string would leave
    // copies of a typed password in memory it gives back.
    text_.reserve(maxBytes + 1);
  }
  ~LineEditor() {
    if (!password_) return;
    text_.resize(text_.capacity());  // within the reserved room: no new block
    wipeBytes(text_.data(), text_.size());
  }
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  const std::string& text() const { return text_; }
  size_t chars() const { return chars_; }

  // A text line's starting contents (at most maxChars of them).
  void start(const char* initial) {
    while (chars_ < max_chars_ && initial[chars_] != '\0') text_ += initial[chars_++];
  }

  // Backspace: drops the last character; false when there is none.
  bool dropLast() {
    if (text_.empty()) return false;
    if (password_) {
      while (text_.size() > 1 && isUtf8Continuation(text_.back())) text_.pop_back();
    }
    text_.pop_back();
    --chars_;
    pending_ = 0;
    return true;
  }

  // Adds the character of `key`; returns what to echo, nullptr when the key
  // is no character of this line or there is no room for it.
  const char* add(int key, bool fromTerminal) {
    if (!password_) {
      if (key >= kKeyCodePoint) key = '?';  // a character code page 437 lacks
      if (!isPrintable(key) || chars_ >= max_chars_) return nullptr;
      typed_[0] = static_cast<char>(key);
      typed_[1] = '\0';
      text_ += typed_[0];
      ++chars_;
      return typed_;
    }
    return fromTerminal ? addTyped(key) : addPiped(key);
  }

 private:
  const char* addTyped(int key) {
    uint32_t cp = 0;
    if (key >= kKeyCodePoint) {
      cp = static_cast<uint32_t>(key - kKeyCodePoint);
    } else if (key >= 0x80 && key <= 0xFF) {
      cp = kCp437High[key - 0x80];
    } else if (key >= 0x20 && key < 0x7F) {
      cp = static_cast<uint32_t>(key);
    } else {
      return nullptr;
    }
    char bytes[8];
    size_t n = 0;
    if (!putUtf8(cp, bytes, sizeof bytes, n) || chars_ >= max_chars_ || text_.size() + n > max_bytes_) return nullptr;
    text_.append(bytes, n);
    ++chars_;
    return "*";
  }

  const char* addPiped(int key) {
    if (key < 0x20 || key == 0x7F || key > 0xFF) return nullptr;
    if (pending_ > 0 && isUtf8Continuation(static_cast<char>(key))) {
      // The rest of a character whose first byte was taken.
      text_ += static_cast<char>(key);
      --pending_;
      return "";
    }
    const size_t n = utf8SequenceLength(key);
    if (chars_ >= max_chars_ || text_.size() + n > max_bytes_) {
      pending_ = 0;
      return nullptr;
    }
    text_ += static_cast<char>(key);
    pending_ = n - 1;
    ++chars_;
    return "*";
  }

  bool password_;
  size_t max_chars_;
  size_t max_bytes_;
  size_t chars_ = 0;
  size_t pending_ = 0;  // continuation bytes still to come from a pipe
  std::string text_;
  char typed_[2] = {};
};

// How editing a line ended.
enum class LineEnd { Enter, Escape, Broken, TimedOut };

// Prints "title:" and "  prompt", shows the line (masked: one '*' per
// character) and edits it until Enter, Esc, a break or, before the first
// key, the time-out. LastKey is 27 after a time-out.
LineEnd editLine(LineEditor& line, const char* title, const char* prompt, bool masked) {
  printLineF("%s:", title);
  printLineF("  %s", prompt);
  writeText(out(), "\n  ");
  if (masked) {
    writeRepeated(out(), '*', static_cast<int>(line.chars()));
  } else {
    writeText(out(), line.text().c_str());
  }
  flushStream(out());
  const bool fromTerminal = device.inputIsConsole();
  bool first = true;
  for (;;) {
    Wait wait = waitForKey(first);
    first = false;
    if (wait == Wait::Broken) break;
    if (wait == Wait::TimedOut) {
      // No answer came (or none can come).
      LastKey = kKeyEsc;
      reportTimeOut();
      return LineEnd::TimedOut;
    }
    int key = device.readKey();
    if (key < 0) continue;
    LastKey = key;
    if (key == kKeyEnter || key == kKeyEsc) break;
    if (key == kKeyBackspace) {
      if (line.dropLast()) writeText(out(), "\b \b");
    } else if (const char* echo = line.add(key, fromTerminal)) {
      writeText(out(), masked && *echo != '\0' ? "*" : echo);
    }
    flushStream(out());
  }
  PrintLine("");
  if (RunState != 0) return LineEnd::Broken;
  return LastKey == kKeyEnter ? LineEnd::Enter : LineEnd::Escape;
}

}  // namespace

void InputLine(char* buffer, size_t maxLength, const char* title, const char* prompt, bool masked) {
  if (RunState != 0) return;
  ClearField();
  // A masked line is a password: its working copy is wiped when done.
  LineEditor line(masked, maxLength, maxLength);
  line.start(buffer);
  if (editLine(line, title, prompt, masked) == LineEnd::Enter) {
    std::memcpy(buffer, line.text().c_str(), line.text().size() + 1);
  }
}

PasswordEntry InputPassword(char* stored, size_t size, size_t maxChars, const char* title, const char* prompt) {
  if (RunState != 0 || size == 0) return PasswordEntry::Cancelled;
  ClearField();
  // The UTF-8 text never holds more bytes than its stored form may: that
  // form is never longer.
  LineEditor line(true, maxChars, size - 1);
  if (editLine(line, title, prompt, true) != LineEnd::Enter) return PasswordEntry::Cancelled;
  toStoredName(line.text().c_str(), stored, size);
  return PasswordEntry::Entered;
}

void Pause() {
  if (settings.StdOutput || RunState != 0) return;
  PrintLine(Msg(MsgId::PressAnyKeyToContinue));
  // No time-out here; but when no key can ever come, waiting would hang.
  while (RunState == 0 && !device.keyWaiting() && !device.inputAtEnd()) device.sleepMs(kKeyPollMs);
  if (device.keyWaiting()) {
    LastKey = device.readKey();
    if (device.inputIsConsole()) {
      while (device.keyWaiting()) LastKey = device.readKey();
    }
  }
  writeRepeated(out(), '\b', kConsoleLineWidth);
  writeRepeated(out(), ' ', kConsoleLineWidth);
  writeRepeated(out(), '\b', kConsoleLineWidth);
  flushStream(out());
  NoLeadingNewline = true;
}

int nextTypedKey() {
  for (;;) {
    if (waitForKey(false) != Wait::Key) return -1;
    int key = device.readKey();
    if (key < 0) continue;
    // A comment is code page 437 text: a character it lacks is a '?'.
    if (key >= kKeyCodePoint) key = '?';
    LastKey = key;
    return key;
  }
}

bool typedKeyPending() { return device.keyWaiting(); }

bool keysFromTerminal() { return device.inputIsConsole(); }

void echoText(const char* text) {
  writeText(out(), text);
  flushStream(out());
}

void printRawText(const char* text) {
  if (settings.OutputLog != nullptr) {
    std::fputc('\n', settings.OutputLog);
    writeText(settings.OutputLog, text);
  }
  if (!NoLeadingNewline) writeText(out(), "\n");
  NoLeadingNewline = false;
  writeText(out(), text);
  flushAll();
}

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

char* displayName(const char* name, char* out, size_t size) {
  // Every name shown passes here: its control characters go before it can
  // reach the terminal.
  std::string masked(std::strlen(name) + 1, '\0');
  platform::maskControls(name, masked.data(), masked.size());
  // Each character in code page 437 when it has one, else behind a mark.
  std::string shown;
  for (const char* p = masked.c_str(); *p != '\0';) {
    uint32_t cp = 0;
    size_t n = decodeUtf8(reinterpret_cast<const unsigned char*>(p), kUtf8Unbounded, cp);
    if (n == 0) n = 1, cp = '?';  // masking left none; kept for safety
    const int byte = platform::cp437FromCodePoint(cp);
    if (byte >= 0) {
      shown += static_cast<char>(byte);
    } else {
      shown += kExtendedMark;
      shown.append(p, static_cast<size_t>(n));
    }
    p += n;
  }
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

std::FILE* openLog(const char* name, int argc, const char* const* argv) {
  std::FILE* log = platform::openLogStream(name);
  if (log == nullptr) return nullptr;
  platform::LocalDateTime now = platform::localNow();
  std::fprintf(log,
               "\n\n------------- %02d/%02d/%02d %02d:%02d:%02d   ZOK 1.2b Jul 01 1998  09:45:22 -------------\n ",
               now.month, now.day, now.year % 100, now.hour, now.minute, now.second);
  writeText(log, Msg(MsgId::CommandLine));
  std::fputc(':', log);
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    // A password given as a switch never reaches a log: only "-p***" shows.
    if (argument[0] == '-' && (argument[1] == 'p' || argument[1] == 'P')) {
      std::fprintf(log, " %c%c***", argument[0], argument[1]);
    } else {
      // Arguments are already in the file system's character set.
      std::fprintf(log, " %s", argument);
    }
  }
  std::fputc('\n', log);
  std::fflush(log);
  return log;
}

}  // namespace zok
