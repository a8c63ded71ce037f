// Questions and typed input: the yes/no and four-way questions, the line
// editor of InputLine and InputPassword, the pause and the keys of a typed
// comment.
#include "console/console.h"

#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/code_page.h"
#include "base/run_state.h"
#include "base/utf8.h"
#include "base/wipe.h"
#include "console/console_internal.h"
#include "options/settings.h"
#include "system/platform.h"

namespace zok {

using namespace console_internal;

namespace {

constexpr int kQuestionLineColumns = 79;

// The outcome of waiting for a key.
enum class Wait { Key, TimedOut, Broken };

// Waits until a key can be read. With a time-out it gives up after 101 sleeps
// of 100 ms; it always gives up at once when no key can ever come. A nonzero
// RunState ends the wait.
Wait waitForKey(bool withTimeout) {
  int sleeps = 0;
  for (;;) {
    if (RunState != 0) return Wait::Broken;
    if (activeDevice().keyWaiting()) return Wait::Key;
    if (activeDevice().inputAtEnd()) return Wait::TimedOut;
    if (withTimeout && sleeps >= kKeyWaitSleeps) return Wait::TimedOut;
    activeDevice().sleepMs(kKeyPollMs);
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
  consoleState.LastKey = activeDevice().readKey();
  if (!activeDevice().inputIsConsole()) return true;
  bool sequence = consoleState.LastKey == kKeyEsc && activeDevice().keyWaiting();
  while (activeDevice().keyWaiting()) consoleState.LastKey = activeDevice().readKey();
  return !sequence;
}

// The position of a key among the first `count` answer letters, or -1.
int hotKeyIndex(int key, int count) {
  const char letter = static_cast<char>(upperAscii(key));
  for (int i = 0; i < count; ++i) {
    if (letter == hotKeys()[i]) return i;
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
    int index = hotKeyIndex(consoleState.LastKey, 3);  // Yes, Always, No: only Yes and No answer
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
    int index = consoleState.LastKey == kKeyEsc ? 3 : hotKeyIndex(consoleState.LastKey, 4);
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
  const bool fromTerminal = activeDevice().inputIsConsole();
  bool first = true;
  for (;;) {
    Wait wait = waitForKey(first);
    first = false;
    if (wait == Wait::Broken) break;
    if (wait == Wait::TimedOut) {
      // No answer came (or none can come).
      consoleState.LastKey = kKeyEsc;
      reportTimeOut();
      return LineEnd::TimedOut;
    }
    int key = activeDevice().readKey();
    if (key < 0) continue;
    consoleState.LastKey = key;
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
  return consoleState.LastKey == kKeyEnter ? LineEnd::Enter : LineEnd::Escape;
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
  while (RunState == 0 && !activeDevice().keyWaiting() && !activeDevice().inputAtEnd()) activeDevice().sleepMs(kKeyPollMs);
  if (activeDevice().keyWaiting()) {
    consoleState.LastKey = activeDevice().readKey();
    if (activeDevice().inputIsConsole()) {
      while (activeDevice().keyWaiting()) consoleState.LastKey = activeDevice().readKey();
    }
  }
  writeRepeated(out(), '\b', kConsoleLineWidth);
  writeRepeated(out(), ' ', kConsoleLineWidth);
  writeRepeated(out(), '\b', kConsoleLineWidth);
  flushStream(out());
  consoleState.NoLeadingNewline = true;
}

int nextTypedKey() {
  for (;;) {
    if (waitForKey(false) != Wait::Key) return -1;
    int key = activeDevice().readKey();
    if (key < 0) continue;
    // A comment is code page 437 text: a character it lacks is a '?'.
    if (key >= kKeyCodePoint) key = '?';
    consoleState.LastKey = key;
    return key;
  }
}

bool typedKeyPending() { return activeDevice().keyWaiting(); }

bool keysFromTerminal() { return activeDevice().inputIsConsole(); }

}  // namespace zok
