// Console output: lines, errors, the paging count, error boxes, the progress
// field, the CRC result, raw text and the log file header.
#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "console/console_internal.h"
#include "console/run_totals.h"
#include "base/code_page.h"
#include "base/run_state.h"
#include "base/wipe.h"
#include "options/settings.h"
#include "system/platform.h"

namespace zok {

using namespace console_internal;

namespace {

constexpr int kPageLines = 23;
constexpr size_t kFormatBytes = 1024;
constexpr int kFileLineColumns = 50;
constexpr int kErrorBoxMaxWidth = 68;
constexpr int kErrorBoxMargin = 8;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr int kBeepMs = 250;
constexpr int kBeepAfterMs = 100;
constexpr int kCrcErrorMs = 500;

constexpr ConsoleDevice kPlatformDevice = {
    platform::keyWaiting, platform::readKey, platform::inputAtEnd,
    platform::inputIsConsole, platform::sleepMs, nullptr,
};

// The console's state as a new process has it: nothing shown yet, the
// platform's device in use. A constant, so the state is set before any
// code runs (a test child asks its question during static initialisation).
constexpr ConsoleState initialConsoleState() {
  ConsoleState state;
  state.device = kPlatformDevice;
  return state;
}


// The stream error lines go to besides the output, or nullptr. For the
// platform's device it is standard error when that is another file than
// standard output, looked at once.
std::FILE* errorStream() {
  if (consoleState.device.Out != nullptr) return consoleState.device.Err;
  // A bare listing shows its errors on standard error alone.
  if (consoleState.BareOutput) return stderr;
  static std::FILE* const separate = platform::errorIsSeparate() ? stderr : nullptr;
  return separate;
}

// Called after a write or flush of `stream` failed. When that stream is the
// console output and its reader has gone, the rest of the run writes nothing
// there, and the run stops as after a break: a change in progress is rolled
// back, a listing ends.
void noteWriteFailure(std::FILE* stream) {
  if (stream == nullptr || stream != out() || !platform::isOutputGone(errno)) return;
  consoleState.outputGone = true;
  if (RunState == 0) RunState = StateBreak;
}

// Writes `size` bytes of UTF-8 to a stream; false when that failed.
bool writeBytes(std::FILE* stream, const char* bytes, size_t size) {
  if (size == 0) return true;
  if (std::fwrite(bytes, 1, size, stream) != size) {
    noteWriteFailure(stream);
    return false;
  }
  if (stream == out()) consoleState.lastOutputByte = bytes[size - 1];
  return true;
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

}  // namespace

constinit ConsoleState consoleState = initialConsoleState();

namespace console_internal {

const ConsoleDevice& activeDevice() { return consoleState.device; }

// The console output stream; nullptr once its reader has gone, and for a
// bare listing, whose lines go there through printBareLine only.
std::FILE* out() {
  if (consoleState.outputGone || consoleState.BareOutput) return nullptr;
  return consoleState.device.Out != nullptr ? consoleState.device.Out : stdout;
}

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
    if (stream == out()) consoleState.lastOutputByte = c;
  }
}

void flushStream(std::FILE* stream) {
  if (stream != nullptr && std::fflush(stream) != 0) noteWriteFailure(stream);
}

}  // namespace console_internal

static_assert(kKeyCodePoint == platform::kKeyCodePoint);

void setConsoleDevice(const ConsoleDevice& replacement) {
  consoleState.device = replacement;
  consoleState.outputGone = false;
}
void resetConsoleDevice() {
  consoleState.device = kPlatformDevice;
  consoleState.outputGone = false;
}

int lastKey() { return consoleState.LastKey; }
bool bareOutput() { return consoleState.BareOutput; }
void setBareOutput(bool bare) { consoleState.BareOutput = bare; }
void noteFileLineShown() { consoleState.ProgressShown = true; }
void restartPaging() { consoleState.LineCount = 0; }

void printBareLine(const char* text) {
  std::FILE* stream = consoleState.device.Out != nullptr ? consoleState.device.Out : stdout;
  if (consoleState.outputGone) return;
  if (std::fputs(text, stream) == EOF || std::fputc('\n', stream) == EOF || std::fflush(stream) != 0) {
    if (platform::isOutputGone(errno)) {
      consoleState.outputGone = true;
      if (RunState == 0) RunState = StateBreak;
    }
    return;
  }
  consoleState.lastOutputByte = '\n';
}

void noteDirectOutput(const std::string& text) {
  if (!text.empty()) consoleState.lastOutputByte = text.back();
}

void endOutputLine() {
  std::FILE* stream = out();
  if (stream == nullptr || consoleState.lastOutputByte == 0 || consoleState.lastOutputByte == '\n') return;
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
  if (!consoleState.NoLeadingNewline) writeText(out(), "\n");
  consoleState.NoLeadingNewline = false;
  writeText(out(), padded.c_str());
  ++consoleState.LineCount;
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
  consoleState.ProgressShown = false;
  // After a paging pause the cursor already stands on a fresh line.
  if (!consoleState.NoLeadingNewline) writeText(out(), "\n");
  consoleState.NoLeadingNewline = false;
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
  if (consoleState.LineCount >= kPageLines) {
    Pause();
    consoleState.LineCount = 0;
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
  consoleState.ProgressShown = true;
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
  if (!settings.ConsoleOutput || !consoleState.ProgressShown) return;
  writeRepeated(out(), '\b', kProgressFieldWidth);
  writeRepeated(out(), ' ', kProgressFieldWidth);
  flushAll();
}

void setProgressTotal(uint32_t total) { consoleState.progress.Total = total; }

void setProgressFile(uint32_t size, uint32_t counted) {
  consoleState.progress.FileSize = size;
  consoleState.progress.FileCounted = counted;
}

void resetProgress() { consoleState.progress.Started = false; }

void Progress(uint32_t read, uint32_t written, uint32_t done, uint32_t attributes) {
  if (RunState != 0) return;
  ProgressCounters& p = consoleState.progress;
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
  ProgressCounters& p = consoleState.progress;
  const uint32_t counted = p.FileCounted >= p.FileRemainder ? p.FileCounted - p.FileRemainder : 0;
  p.TotalDone = counted <= p.TotalDone ? p.TotalDone - counted : 0;
  p.FileRemainder = 0;
}

void Beep() {
  writeRepeated(out(), '\a', 1);
  flushAll();
  consoleState.device.sleepMs(kBeepMs);
  consoleState.device.sleepMs(kBeepAfterMs);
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
  consoleState.device.sleepMs(kCrcErrorMs);
}

void echoText(const char* text) {
  writeText(out(), text);
  flushStream(out());
}

void printRawText(const char* text) {
  if (settings.OutputLog != nullptr) {
    std::fputc('\n', settings.OutputLog);
    writeText(settings.OutputLog, text);
  }
  if (!consoleState.NoLeadingNewline) writeText(out(), "\n");
  consoleState.NoLeadingNewline = false;
  writeText(out(), text);
  flushAll();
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
