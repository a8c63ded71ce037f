// Console output, questions, the progress field and the number formats.
//
// Three channels: standard output, settings.OutputLog (every normal and error
// line) and settings.ErrorLog (error lines only); a log that is nullptr is
// skipped. Text inside ZOK is code page 437; it is converted to UTF-8 where it
// leaves the program (standard output and the logs). Widths and padding are
// counted in code page 437 characters, before that conversion. Names in their
// in-memory form (UTF-8) are converted to code page 437 where they are shown
// (PrintFileLine, ShowCrcResult, displayName).
//
// On a console (settings.ConsoleOutput) lines are 74 columns and the last 15
// hold the progress field, redrawn in place with BS characters; otherwise
// lines are 59 columns and field texts are simply appended. Every line
// routine flushes all three streams.
//
// Once RunState is nonzero, questions return at once without echo, and
// Progress and ShowCrcResult print nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "console/catalog.h"  // hotKeys, Msg
#include "base/limits.h"

namespace zok {

constexpr int kConsoleLineWidth = 74;
constexpr int kProgressFieldWidth = 15;
constexpr int kPlainLineWidth = kConsoleLineWidth - kProgressFieldWidth;  // 59
// Sleeps of kKeyPollMs before a question gives up: about ten seconds.
constexpr int kKeyWaitSleeps = 101;
constexpr int kKeyPollMs = 100;
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kKeyBackspace = 8;
// A character typed at a terminal that code page 437 lacks arrives as this
// plus its code point (platform::kKeyCodePoint).
constexpr int kKeyCodePoint = 0x1000000;
// Buffer sizes for the formats (each result with its NUL fits).
constexpr size_t kSizeTextBytes = 16;     // FormatSize: "1.048.576K" at most
constexpr size_t kPercentTextBytes = 16;  // FormatPercent: "104857600.0%" at most
constexpr size_t kSizeColumnBytes = 32;   // FormatSizeColumn

// The console's state (consoleState, at the end of this header) is written
// by the console's routines only; the other layers read it through these.

// The last key read (questions, Pause, CheckBreak); 27 after Esc.
int lastKey();
// Whether the run is a bare listing (setBareOutput).
bool bareOutput();
// Set by the driver for a bare listing (lb), before anything is shown:
// standard output gets the lines of printBareLine and nothing else. Normal
// lines, fields and questions are not shown there (the logs still get
// them); error lines go to standard error only.
void setBareOutput(bool bare);
// Notes that the current line carries a per-file line whose progress field
// may hold text (as PrintFileLine does), for a caller that prints its own.
void noteFileLineShown();
// Starts the paging count again, after a caller's own Pause.
void restartPaging();

// One line of a bare listing: `text` (UTF-8, shown as it is) and a line end
// on standard output. Not logged.
void printBareLine(const char* text);

// Drains the keys waiting at the console (the last one is what lastKey
// gives) and returns RunState. Every long loop calls it once per step.
int32_t CheckBreak();

// Notes text written to standard output past the console routines (the
// command line's direct messages), for endOutputLine.
void noteDirectOutput(const std::string& text);
// At the end of a run: when the last byte written to standard output was
// not a line end, writes one, so that a terminal's prompt starts on its own
// line and redirected output is a text file of whole lines.
void endOutputLine();

// Writes an error text that went to standard output past the console
// routines (UTF-8, its leading and trailing line ends dropped) to the error
// stream that PrintError also writes to, ending it with a line end.
void echoErrorText(const std::string& text);

// The width of a normal line: 74 on a console, 59 otherwise.
int lineWidth();

// A normal line: padded with blanks to the line width (a longer text stays
// whole), written to standard output after a newline (none when
// NoLeadingNewline was set; it is cleared) and to OutputLog as "\n" + text.
// Counts in LineCount.
void PrintLine(const char* text);
// printf-style PrintLine; the result is cut at 1023 characters.
void printLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An error line: clears the progress field and ProgressShown, then writes
// "\n" + text (unpadded) to standard output, ErrorLog and OutputLog, and
// text + "\n" to the device's error stream (ConsoleDevice::Err), so that a
// script sees what failed on standard error.
void PrintError(const char* text);
void printErrorF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// PrintLine, then the paging pause once LineCount reaches 23 (LineCount
// starts again at 0).
void PrintPaged(const char* text);

// Two error lines: "Error: line1" and " line2", each text shortened to the
// longer length plus 8 (at most 68). Clears errno, so that a later check does
// not see the error the box has reported. Texts are code page 437 (names
// through displayName first).
void ErrorBox(const char* line1, const char* line2);

// Clears the progress field and prints "title: text" as a normal line.
void PrintInfo(const char* title, const char* text);

// The per-file line "  verb name" ("verb name" with noIndent). `name` is in
// its in-memory form (UTF-8): it is converted to code page 437 and shortened
// to 50 minus the verb's length. Sets ProgressShown.
void PrintFileLine(const char* verb, const char* name, bool noIndent = false);

// Writes text into the progress field: on a console 15 BS, then the text
// padded to 15 columns; otherwise the text is appended. Not logged.
void ShowField(const char* text);

// On a console with ProgressShown: 15 BS and 15 blanks.
void ClearField();

// The progress counters of the current operation. The caller sets Total
// before the operation (setProgressTotal), and FileSize and FileCounted
// before each start-of-file call (setProgressFile); Progress keeps the
// others. Operations begin with
// resetProgress, so that the first Progress call clears the running counters
// (TotalDone, FileProcessed, FileWritten, FileRemainder); the caller's
// values stay.
struct ProgressCounters {
  uint32_t Total = 0;          // bytes of all files of the operation
  uint32_t TotalDone = 0;      // part of Total already done
  uint32_t FileSize = 0;       // size of the current file
  uint32_t FileCounted = 0;    // part of the current file that counts toward Total
  uint32_t FileProcessed = 0;  // bytes of the current file processed
  uint32_t FileWritten = 0;    // bytes of the current file written
  uint32_t FileRemainder = 0;  // part of FileCounted not yet added to TotalDone
  uint32_t FileAttributes = 0; // attributes given with the start-of-file call
  bool Started = false;
};
// Sets the bytes of all files of the operation (ProgressCounters::Total),
// before the operation.
void setProgressTotal(uint32_t total);
// Sets the size of the next file and the part of it that counts toward the
// total (FileSize and FileCounted), before its start-of-file call.
void setProgressFile(uint32_t size, uint32_t counted);

// Clears the "started" flag: called by each operation as it begins.
void resetProgress();

// Updates the counters and, on a console, shows the field: "%6s %-8s" with
// the file's and the overall percentage while the file is not finished,
// the ratio written/size and 9 blanks once processed equals the file size
// (nothing for a directory, attribute bit 4). A call with read, written and
// done all 0 starts a new file: the remainder of the previous file counts as
// done, so a file skipped half way still counts in full.
void Progress(uint32_t read, uint32_t written, uint32_t done, uint32_t attributes);

// The current file is processed again from its start (a file stored again
// after packing did not pay): what it has added to TotalDone is taken back,
// so the next start-of-file call counts it once.
void restartFileProgress();

// BEL, then 350 ms of waiting.
void Beep();

// The CRC result of the current file (name in its in-memory form): "CRC OK"
// in the progress field, or an error line "CRC-check error on name" that
// counts in runTotals.CrcFailures, then 500 ms of waiting.
void ShowCrcResult(bool ok, const char* name);

// Questions. Each clears the progress field, prints the question as normal
// lines and waits for a key: about ten seconds (101 sleeps of 100 ms), a key
// that is not an answer starts the wait again. On time-out, and at once when
// standard input is a pipe or file at its end, the error line "Time-out
// error!" is printed and RunState becomes 10.

// "title:\n  text\n  (Yes, No) ": 1 for the Yes letter, 0 for the No letter,
// 0 on time-out or when RunState is nonzero. Esc is no answer.
int AskYesNo(const char* title, const char* text);

// "title:\n  line1\n  line2\n  (Yes, Always, No, Cancel)", lines shortened to
// 79: 0 Yes, 1 Always, 2 No, 3 Cancel (also for Esc, time-out and a nonzero
// RunState). The caller turns Cancel into RunState 255 where it means a break.
int AskFour(const char* title, const char* line1, const char* line2);
constexpr int kAnswerYes = 0;
constexpr int kAnswerAlways = 1;
constexpr int kAnswerNo = 2;
constexpr int kAnswerCancel = 3;

// Line input: prints "title:" and "  prompt" as normal lines, then edits a
// copy of `buffer` (code page 437 text) on standard output, unlogged; with
// `masked` every character shows as '*'. Accepts printable ASCII and the six
// umlauts of code page 437 up to maxLength characters; BS deletes. On Enter
// the text is copied back into `buffer` (which holds maxLength + 1 bytes);
// on Esc, time-out or a break `buffer` stays unchanged. lastKey tells Enter
// (13) from Esc (27); after a time-out it is 27 too.
void InputLine(char* buffer, size_t maxLength, const char* title, const char* prompt, bool masked);

// Password entry: as a masked InputLine, but every character is taken, at
// most maxChars of them: from a terminal as typed, from a pipe or file as its
// bytes (CR, LF and CR LF each end the line). On Enter `stored` (of `size`
// bytes) receives the text in the form of a stored name: code page 437 when
// every character exists there, else its UTF-8 bytes, so a password typed
// here, given with -p or given to a self-extracting program makes one key.
// The text never takes more than size - 1 bytes. Cancelled on Esc, a
// time-out (shown, RunState 10) or a break; `stored` is then unchanged.
enum class PasswordEntry { Entered, Cancelled };
PasswordEntry InputPassword(char* stored, size_t size, size_t maxChars, const char* title, const char* prompt);

// The paging pause (only when settings.StdOutput is clear): "<-Press any key
// to continue->", a wait without time-out, then the line is erased and
// NoLeadingNewline set. Returns at once when no key can ever come (input at
// its end). The caller starts the paging count again (restartPaging).
void Pause();

// Text typed at length (comments). nextTypedKey waits without time-out for
// the next key and returns it (also what lastKey gives); -1 when no key can
// ever come (a pipe or file at its end) or RunState is set.
// typedKeyPending tells whether another key can be read at once (the rest of
// a terminal's escape sequence arrives together with its Esc), and
// keysFromTerminal whether keys come from a terminal or are the bytes of a
// pipe or file.
int nextTypedKey();
bool typedKeyPending();
bool keysFromTerminal();

// Writes code page 437 text to standard output as it is typed: no newline,
// no padding, not logged.
void echoText(const char* text);

// Writes a free text of any length (code page 437, line ends and other
// control characters kept) to standard output and OutputLog after a
// newline, unpadded. Comments are shown through it.
void printRawText(const char* text);

// Formats. Each writes a NUL-terminated text into `out` and returns it.

// Grouped size: while above 1,048,576 the value is divided by 1024 and the
// unit steps through K, M, G; digits are grouped in threes with '.'.
// 999 -> "999", 1048576 -> "1.048.576", 1048577 -> "1.024K".
char* FormatSize(uint32_t value, char (&out)[kSizeTextBytes]);

// part of whole in tenths of a percent, "%d.%d%%": 453 -> "45.3%"; "0.0%"
// when whole is 0.
char* FormatPercent(uint32_t part, uint32_t whole, char (&out)[kPercentTextBytes]);

// Nine-column size of a listing: "%9u", or "%9uK" of size / 1024 from
// 1,000,000,000 up; a directory (bit 4) shows 0x10 SUB-DIR 0x11 (UP--DIR
// with bit 8, the parent-directory mark).
char* FormatSizeColumn(uint32_t size, uint32_t attributes, char (&out)[kSizeColumnBytes]);

// The cells a console text takes on a terminal: one per code page 437
// byte, and for a character of a name that the code page lacks (see
// displayName) what it takes there: two for a CJK character or an emoji,
// none for a combining mark.
size_t textCells(const char* text);

// A text longer than n cells becomes "\.." and its last n - 4 cells (one
// less when a wide character would be cut); a shorter one is copied. Writes
// at most size - 1 bytes and a NUL, never part of a character; `out` may be
// `text`.
char* ShortenPath(const char* text, size_t n, char* out, size_t size);

// A name in its in-memory form (UTF-8) as console text: each character in
// code page 437 when the code page has it, else as the character itself
// (marked, so that it leaves the program as its UTF-8 bytes and counts as
// the cells it takes); every control character shows as '?'
// (platform::maskControls), so that no name can drive the terminal. A name
// too long for `out` keeps its end, behind "\..". Every routine that shows
// a name goes through here.
char* displayName(const char* name, char* out, size_t size);

// A UTF-8 text as console text, as displayName makes a name's, but whole
// and with its control characters kept (comments are shown as they are):
// each character in code page 437 when the code page has it, else marked.
std::string consoleTextOfUtf8(const char* text);

// A name (in-memory form, UTF-8) as messages show it: through displayName
// and shortened to `columns` cells with ShortenPath. Writes into `out`.
template <size_t N>
const char* shownName(const char* name, size_t columns, char (&out)[N]) {
  char display[N];
  displayName(name, display, N);
  return ShortenPath(display, columns, out, N);
}

// Room for a name as messages show it, and for a message line around one.
constexpr size_t kShownBytes = 2 * kPathBuffer;
constexpr size_t kLineBytes = kShownBytes + 128;

// The same as a value, for one-off use inside an expression.
struct ShownName {
  char text[kPathBuffer];
  ShownName(const char* name, size_t columns) { shownName(name, columns, text); }
};

// Reads a numeric switch value from `text` (1 to 9 decimal digits; empty
// reads as 0) and moves `text` past what it read (to its end). Anything else
// shows the error box "Number too long or containing / unallowed char.",
// sets RunState to 10 and returns -1; the caller notes a command-line error.
int32_t ReadNumber(const char*& text);

// Opens a log file for appending and writes its header: the date and time,
// the version, "command line:" and the arguments (a password switch shows as
// "-p***", never its value). Returns the stream, or nullptr when the file
// cannot be opened (the caller reports it). A missing log is created fresh;
// a symbolic link at the name is not followed and a FIFO without a reader
// does not make the run wait: either is a log that cannot be opened
// (platform::openLogStream).
std::FILE* openLog(const char* name, int argc, const char* const* argv);

// The console's keyboard, clock and standard output. The default goes to the
// platform layer and stdout; tests put in scripted keys and a capture stream.
struct ConsoleDevice {
  bool (*keyWaiting)();     // a key can be read now
  int (*readKey)();         // the next key, -1 when none
  bool (*inputAtEnd)();     // no key will ever come
  bool (*inputIsConsole)(); // keys come from a terminal (all waiting keys are drained)
  void (*sleepMs)(int);
  std::FILE* Out;           // standard output
  // Where error lines go as well, each ending in a line end; nullptr for
  // nowhere. For the platform's own device: standard error, when it is not
  // the file standard output leads to (platform::errorIsSeparate).
  std::FILE* Err = nullptr;
};
void setConsoleDevice(const ConsoleDevice& device);
void resetConsoleDevice();

// The console's output and key state. Process-wide, as the terminal and the
// standard output it stands for are; its one writer is the console module
// (console.cpp, console_input.cpp, check_break.cpp), the other layers go
// through the functions above. Tests set it up and read it directly.
struct ConsoleState {
  // Normal lines printed since the last paging pause.
  int LineCount = 0;
  // Set by the paging pause, which erases its own line: the next line starts
  // on that line instead of a new one.
  bool NoLeadingNewline = false;
  // The current line carries a per-file line whose progress field may hold
  // text.
  bool ProgressShown = false;
  // The last key read; see lastKey.
  int LastKey = 0;
  // A bare listing; see setBareOutput.
  bool BareOutput = false;
  // The progress counters of the current operation.
  ProgressCounters progress;
  // The device keys are read from and output goes to (setConsoleDevice).
  ConsoleDevice device = {};
  // Set once a write to the console output found its reader gone (a pipe
  // into `head` that has ended): nothing more is written there.
  bool outputGone = false;
  // The last byte written to the console output, 0 before the first.
  char lastOutputByte = 0;
};
extern ConsoleState consoleState;

}  // namespace zok
