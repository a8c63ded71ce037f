#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "console/builtin_catalog.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/run_totals.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"

namespace {

// Scripted keys: each becomes available once the console has slept `after`
// times in total. Sleeps are counted, never taken.
struct ScriptedKey {
  int after;
  int key;
};
struct Script {
  std::deque<ScriptedKey> keys;
  bool terminal = false;     // keys come from a terminal
  bool endAfterKeys = false; // the input ends once the keys are used up
  int sleeps = 0;
  std::vector<int> sleptMs;
} script;

// Looks at the front key alone, so a key due later holds back the ones queued behind it, even if
// their own count has been reached.
bool scriptKeyWaiting() { return !script.keys.empty() && script.keys.front().after <= script.sleeps; }
// Gives -1 when no key is due, the value that stands for "no key" here.
int scriptReadKey() {
  if (!scriptKeyWaiting()) return -1;
  int key = script.keys.front().key;
  script.keys.pop_front();
  return key;
}
bool scriptInputAtEnd() { return script.endAfterKeys && script.keys.empty(); }
bool scriptInputIsConsole() { return script.terminal; }
void scriptSleep(int ms) {
  ++script.sleeps;
  script.sleptMs.push_back(ms);
}

// Every test runs with captured standard output and logs, scripted keys, the
// built-in catalog and fresh console state.
class Console : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { finish(); }
  // A fresh start inside one test (for tables of cases).
  void restart() {
    finish();
    start();
  }
  void start() {
    script = Script();
    out = std::tmpfile();
    outputLog = std::tmpfile();
    errorLog = std::tmpfile();
    zok::ConsoleDevice device = {scriptKeyWaiting, scriptReadKey, scriptInputAtEnd, scriptInputIsConsole,
                                 scriptSleep, out};
    zok::setConsoleDevice(device);
    zok::settings.OutputLog = outputLog;
    zok::settings.ErrorLog = errorLog;
    console(false);
    zoktest::resetRunResults();
    zok::useBuiltinCatalog();
  }
  void finish() {
    zok::resetConsoleDevice();
    zok::settings.OutputLog = nullptr;
    zok::settings.ErrorLog = nullptr;
    zoktest::resetRunResults();
    zok::useBuiltinCatalog();
    std::fclose(out);
    std::fclose(outputLog);
    std::fclose(errorLog);
  }
  void console(bool on) {
    zok::settings.ConsoleOutput = on;
    zok::settings.StdOutput = !on;
  }
  void keys(std::initializer_list<ScriptedKey> list) { script.keys.assign(list); }
  void typed(const std::string& text, int after = 0) {
    for (unsigned char c : text) script.keys.push_back({after, c});
  }
  std::string shown() { return zoktest::readStream(out); }
  std::string logged() { return zoktest::readStream(outputLog); }
  std::string errors() { return zoktest::readStream(errorLog); }

  zoktest::FreshState fresh;
  std::FILE* out = nullptr;
  std::FILE* outputLog = nullptr;
  std::FILE* errorLog = nullptr;
};

// Counts bytes, not columns, and leaves longer text uncut.
std::string pad(const std::string& text, size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}
// The progress field takes the last 15 columns of a 74-column console line: stepping back 15 from
// the end lands on column 59, the width used for lines off the console.
const std::string kBs15(15, '\b');
const std::string kBlank15(15, ' ');

TEST_F(Console, NormalLinesArePaddedToTheLineWidth) {
  zok::PrintLine("plain");
  console(true);
  zok::PrintLine("console");
  std::string longLine(80, 'L');
  zok::PrintLine(longLine.c_str());
  std::string expected = "\n" + pad("plain", 59) + "\n" + pad("console", 74) + "\n" + longLine;
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(logged(), expected);
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(zok::consoleState.LineCount, 3);
}

TEST_F(Console, TextLeavesAsUtf8WithWidthsInCp437) {
  zok::PrintLine("a\xB3" "b\x10\x11");
  // Five code page 437 characters, padded to 59, then converted.
  std::string expected = "\na\xE2\x94\x82" "b\xE2\x96\xBA\xE2\x97\x84" + std::string(54, ' ');
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(logged(), expected);
}

TEST_F(Console, ErrorLinesReachAllThreeChannelsUnpadded) {
  console(true);
  zok::PrintFileLine("adding", "file.txt");
  zok::ShowField("   12.0% (3.0%) ");
  zok::PrintError("broken");
  std::string fileLine = "\n" + pad("  adding file.txt", 74);
  EXPECT_EQ(shown(), fileLine + kBs15 + "   12.0% (3.0%) " + kBs15 + kBlank15 + "\nbroken");
  EXPECT_EQ(logged(), fileLine + "\nbroken");
  EXPECT_EQ(errors(), "\nbroken");
  EXPECT_FALSE(zok::consoleState.ProgressShown);
}

TEST_F(Console, ErrorBoxShortensBothLines) {
  errno = ENOENT;
  zok::ErrorBox("Could not open file:", "name.txt");
  std::string longName(100, 'n');
  longName[99] = 'Z';
  zok::ErrorBox("Could not open file:", longName.c_str());
  // The 100-character name keeps its end, where the Z is: a 3-character mark, 63 n and the Z make
  // 67. The short name in the first box is untouched. The errno set beforehand is 0 once the boxes
  // have been shown.
  std::string expected = "\nError: Could not open file:\n name.txt\nError: Could not open file:\n \\.." +
                         std::string(63, 'n') + "Z";
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(errors(), expected);
  EXPECT_EQ(errno, 0);
}

TEST_F(Console, InfoAndFileLines) {
  zok::PrintInfo("Title", "text");
  zok::PrintFileLine("processing archive", "/tmp/a.zok", true);
  zok::PrintFileLine("extracting", "\xC3\xA4pfel \xE2\x82\xAC.txt");  // "äpfel €.txt"
  std::string longName = "/" + std::string(60, 'd') + "/end.txt";
  zok::PrintFileLine("adding", longName.c_str());
  EXPECT_EQ(shown(), "\n" + pad("Title: text", 59) + "\n" + pad("processing archive /tmp/a.zok", 59) +
                         // The name shows as it is, € too (which code page 437 lacks),
                         // padded by cells: ä and € take one each.
                         "\n" + pad("  extracting \xC3\xA4pfel \xE2\x82\xAC.txt", 62) +
                         "\n" + pad("  adding \\.." + longName.substr(longName.size() - 40), 59));
  EXPECT_TRUE(zok::consoleState.ProgressShown);
}

// Names are measured in the cells a terminal gives them: two for a CJK
// character or an emoji, none for a combining mark, one for the rest; a
// shortened name never loses part of a character.
TEST_F(Console, NamesAreMeasuredInTerminalCells) {
  struct Case {
    const char* name;
    size_t cells;
    size_t columns;
    const char* shortened;
    size_t shortened_cells;
  } const cases[] = {
      {"plain.txt", 9, 20, "plain.txt", 9},
      // 日本語の.txt: 12 cells; shortened to 10, "\.." and 6 cells of its end.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE.txt", 12, 12,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE.txt", 12},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE.txt", 12, 10, "\\..\xE3\x81\xAE.txt", 9},
      // With 5 cells for the end, the wide character would be cut: 4.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE.txt", 12, 9, "\\...txt", 7},
      {"e\xCC\x81t\xC3\xA9", 3, 3, "e\xCC\x81t\xC3\xA9", 3},  // été, the first é with a combining accent
      {"\xF0\x9F\x98\x80x", 3, 3, "\xF0\x9F\x98\x80x", 3},      // 😀x
      {"caf\xC3\xA9", 4, 4, "caf\xC3\xA9", 4},                      // é exists in code page 437
      {"a\x1B[2Jb", 6, 6, "a?[2Jb", 6},                             // controls stay masked
  };
  std::string expected;
  for (const Case& c : cases) {
    char display[zok::kShownBytes];
    zok::displayName(c.name, display, sizeof display);
    EXPECT_EQ(zok::textCells(display), c.cells) << c.name;
    char shortened[zok::kShownBytes];
    zok::ShortenPath(display, c.columns, shortened, sizeof shortened);
    EXPECT_EQ(zok::textCells(shortened), c.shortened_cells) << c.name << " " << c.columns;
    zok::PrintLine(shortened);
    expected += "\n" + std::string(c.shortened) + std::string(59 - c.shortened_cells, ' ');
  }
  EXPECT_EQ(shown(), expected);
}

// A name too long for its buffer in its console form keeps its end.
TEST_F(Console, ADisplayNameTooLongForItsBufferKeepsItsEnd) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xE6\x97\xA5";  // 日, 4 bytes each on the console
  name += "end";
  char display[64];
  zok::displayName(name.c_str(), display, sizeof display);
  zok::PrintLine(display);
  // "\.." and 15 characters of 2 cells (60 bytes) do not fit with "end":
  // 14 of them do.
  std::string tail;
  for (int i = 0; i < 14; ++i) tail += "\xE6\x97\xA5";
  EXPECT_EQ(shown(), "\n\\.." + tail + "end" + std::string(59 - 3 - 28 - 3, ' '));
}

// A name can hold anything a file system or an archive allows: what it
// would make the terminal do never gets there, in a per-file line, an error
// box or a name shortened to its end.
TEST_F(Console, NamesShowNoControlCharacters) {
  // Escape, bell, carriage return and line feed each become one '?'. The bytes C2 9B are a single
  // control character in UTF-8 and give one '?' together, hence four in a row before "2J". The
  // literal is split so that the 2 is not read as part of the hex escape.
  zok::PrintFileLine("extracting", "evil\x1B]0;title\a\r\n\xC2\x9B" "2J.txt");
  char name[zok::kShownBytes];
  zok::ErrorBox("Could not open file:", zok::shownName("dir\n/\x7Fname", 40, name));
  EXPECT_EQ(shown(), "\n" + pad("  extracting evil?]0;title????2J.txt", 59) +
                         "\nError: Could not open file:\n dir?/?name");
}

TEST_F(Console, ProgressFieldOnAConsole) {
  console(true);
  zok::consoleState.progress.Total = 1000;
  zok::consoleState.progress.TotalDone = 77;  // left over from an earlier operation
  zok::resetProgress();
  zok::consoleState.progress.FileSize = zok::consoleState.progress.FileCounted = 400;
  zok::Progress(0, 0, 0, 0x20);
  zok::Progress(200, 100, 200, 0);
  zok::Progress(200, 100, 200, 0);
  EXPECT_EQ(zok::consoleState.progress.TotalDone, 400u);
  EXPECT_EQ(shown(), kBs15 + "  0.0% (0.0%)  " + kBs15 + " 50.0% (20.0%) " + kBs15 + " 50.0%         ");

  // A file skipped half way still counts in full at the next file's start.
  zok::consoleState.progress.FileSize = zok::consoleState.progress.FileCounted = 500;
  zok::Progress(0, 0, 0, 0);
  zok::Progress(100, 100, 100, 0);
  zok::consoleState.progress.FileSize = 100;
  zok::consoleState.progress.FileCounted = 0;  // outside the total
  zok::Progress(0, 0, 0, 0);
  EXPECT_EQ(zok::consoleState.progress.TotalDone, 900u);
  zok::Progress(150, 150, 150, 0);  // more than counted: nothing wraps
  EXPECT_EQ(zok::consoleState.progress.TotalDone, 900u);
  zok::consoleState.progress.FileSize = zok::consoleState.progress.FileCounted = 100;
  zok::Progress(0, 0, 0, 0);
  zok::Progress(500, 500, 500, 0);
  EXPECT_EQ(zok::consoleState.progress.TotalDone, 1000u);
  EXPECT_EQ(zok::consoleState.progress.FileRemainder, 0u);
  EXPECT_EQ(logged(), "");
}

TEST_F(Console, ProgressShowsNothingOffConsoleForDirectoriesOrAfterABreak) {
  zok::consoleState.progress.Total = 100;
  zok::resetProgress();
  zok::consoleState.progress.FileSize = zok::consoleState.progress.FileCounted = 100;
  zok::Progress(0, 0, 0, 0);
  zok::Progress(50, 50, 50, 0);
  console(true);
  zok::consoleState.progress.FileSize = zok::consoleState.progress.FileCounted = 0;
  zok::Progress(0, 0, 0, 0x10);
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(zok::consoleState.progress.TotalDone, 100u);
  zok::RunState = zok::StateBreak;
  zok::consoleState.progress.FileSize = zok::consoleState.progress.FileCounted = 10;
  zok::Progress(0, 0, 0, 0);
  EXPECT_EQ(zok::consoleState.progress.TotalDone, 100u);
  EXPECT_EQ(shown(), "");
}

TEST_F(Console, CrcResults) {
  zok::PrintFileLine("testing", "a.txt");
  zok::ShowCrcResult(true, "a.txt");
  zok::PrintFileLine("testing", "b.txt");
  zok::ShowCrcResult(false, "b.txt");
  // Off the console the good result follows the padded file line directly, while a failure starts
  // an error line of its own and also reaches the error log.
  EXPECT_EQ(shown(), "\n" + pad("  testing a.txt", 59) + "CRC OK\n" + pad("  testing b.txt", 59) +
                         "\nCRC-check error on b.txt");
  EXPECT_EQ(errors(), "\nCRC-check error on b.txt");
  EXPECT_EQ(zok::runTotals.CrcFailures, 1u);
  EXPECT_EQ(script.sleptMs, std::vector<int>{500});
  console(true);
  zok::PrintFileLine("testing", "c.txt");
  zok::ShowCrcResult(true, "c.txt");
  // On a console the result overwrites the progress field, so it is filled up to the same 15
  // columns.
  EXPECT_NE(shown().find(kBs15 + "CRC OK         "), std::string::npos);
  zok::RunState = zok::StateBreak;
  zok::ShowCrcResult(false, "d.txt");
  // After a break the failed check is not counted, so the number stays at 1.
  EXPECT_EQ(zok::runTotals.CrcFailures, 1u);
}

TEST_F(Console, Beep) {
  zok::Beep();
  EXPECT_EQ(shown(), "\a");
  EXPECT_EQ(script.sleptMs, (std::vector<int>{250, 100}));
}

TEST_F(Console, YesNoTakesOnlyItsLetters) {
  struct Case {
    const char* what;
    std::string keys;
    int answer;
    const char* word;
  } cases[] = {
      {"yes", "y", 1, "Yes"},
      {"upper-case no", "N", 0, "No"},
      {"other keys are passed over", "xac\x1b" "Y", 1, "Yes"},  // Always, Cancel and Esc answer nothing
  };
  for (const auto& c : cases) {
    restart();
    typed(c.keys);
    EXPECT_EQ(zok::AskYesNo("Title", "Question?"), c.answer) << c.what;
    // The padding counts the whole prompt with its line feeds, not its last line: these 31
    // characters get 28 blanks to reach 59. The chosen word then gets a line of its own.
    std::string expected = "\n" + pad("Title:\n  Question?\n  (Yes, No) ", 59) + "\n" + pad(c.word, 59);
    EXPECT_EQ(shown(), expected) << c.what;
    EXPECT_EQ(logged(), expected) << c.what;
    EXPECT_EQ(zok::RunState, 0) << c.what;
  }
}

TEST_F(Console, QuestionsTimeOutAfterTenSeconds) {
  EXPECT_EQ(zok::AskYesNo("Title", "Question?"), 0);
  // A hundred sleeps of 100 ms make the ten seconds, and one more passes before the question gives
  // up. The answer is then No, and the run state tells this apart from a typed No.
  EXPECT_EQ(script.sleeps, 101);
  EXPECT_EQ(script.sleptMs[0], 100);
  EXPECT_EQ(zok::RunState, zok::StateRefused);
  EXPECT_NE(shown().find("\nTime-out error!"), std::string::npos);
  EXPECT_EQ(errors(), "\nTime-out error!");

  // A key in the very last sleep still counts.
  restart();
  // Due exactly at the 101st sleep, so this passes only if the keys are looked at once more after
  // that sleep and before giving up.
  keys({{101, 'a'}});
  EXPECT_EQ(zok::AskFour("T", "l1", "l2"), 1);
  EXPECT_EQ(zok::RunState, 0);

  // A key that is no answer starts a fresh wait.
  restart();
  keys({{50, 'q'}});
  EXPECT_EQ(zok::AskFour("T", "l1", "l2"), 3);
  // The q arrives after 50 sleeps and sets the wait back to its full 101, so the total is 151.
  // Giving up on this question counts as Cancel, 3.
  EXPECT_EQ(script.sleeps, 50 + 101);
  EXPECT_EQ(zok::RunState, zok::StateRefused);
}

TEST_F(Console, QuestionsGiveUpAtOnceWhenInputHasEnded) {
  script.endAfterKeys = true;
  typed("q");
  EXPECT_EQ(zok::AskFour("T", "l1", "l2"), 3);
  // The q is read and passed over; with nothing further to come there is no sleep at all, but the
  // message and state are those of a time-out.
  EXPECT_EQ(script.sleeps, 0);
  EXPECT_EQ(zok::RunState, zok::StateRefused);
  EXPECT_EQ(errors(), "\nTime-out error!");
}

TEST_F(Console, FourWayAnswers) {
  struct Case {
    const char* what;
    std::string keys;
    int answer;
  } cases[] = {
      {"yes", "y", 0}, {"always", "A", 1}, {"no", "n", 2}, {"cancel", "c", 3}, {"esc", "\x1b", 3},
      {"other keys first", "z1 ", 2},
  };
  for (const auto& c : cases) {
    restart();
    // The added n answers the case whose own keys are all passed over. In the others it stays
    // unread behind the real answer.
    typed(c.keys + "n");
    EXPECT_EQ(zok::AskFour("File exists", "a.txt", "Overwrite?"), c.answer) << c.what;
    // Answers 0 to 3 are also the numbers of the catalog lines Yes, Always, No and Cancel, so the
    // answer picks the word to show.
    std::string expected = "\n" + pad("File exists:\n  a.txt\n  Overwrite?\n  (Yes, Always, No, Cancel)", 59) +
                           "\n" + pad(zok::catalogLine(c.answer), 59);
    EXPECT_EQ(shown(), expected) << c.what;
    EXPECT_EQ(zok::RunState, 0);
  }
  // Long lines are shortened to 79 columns.
  restart();
  std::string longLine(90, 'x');
  typed("y");
  zok::AskFour("T", longLine.c_str(), "b");
  EXPECT_NE(shown().find("\n  \\.." + std::string(75, 'x') + "\n  b\n"), std::string::npos);
}

TEST_F(Console, TerminalKeysAreDrainedAndPipedKeysAreNot) {
  // From a terminal every waiting key is read and the last one answers.
  script.terminal = true;
  typed("ny");
  EXPECT_EQ(zok::AskYesNo("T", "q"), 1);
  EXPECT_TRUE(script.keys.empty());
  // An arrow key (Esc [ A) is not the answer "Always".
  restart();
  script.terminal = true;
  typed("\x1b[A");
  // Due five sleeps later, so it is not drained together with the arrow sequence. An answer of 1
  // would mean the A was taken, 3 that the Esc was; 2 shows that both were ignored.
  typed("n", 5);
  EXPECT_EQ(zok::AskFour("T", "a", "b"), 2);
  // From a pipe one key answers and the next waits for the next question.
  restart();
  typed("ny");
  EXPECT_EQ(zok::AskYesNo("T", "q"), 0);
  EXPECT_EQ(zok::AskYesNo("T", "q"), 1);
}

TEST_F(Console, TranslatedAnswerLetters) {
  std::string text(reinterpret_cast<const char*>(zok::kBuiltinCatalog), zok::kBuiltinCatalogSize);
  // "&Ja" is as long as the "Yes" it replaces, so the line's CR LF and everything after it stay in
  // place. The hot key moves from Y to J, and the y typed first no longer answers.
  text.replace(0, 3, "&Ja");
  ASSERT_TRUE(zok::installCatalogText(text.data(), text.size()));
  typed("yj");
  EXPECT_EQ(zok::AskYesNo("T", "q"), 1);
  EXPECT_NE(shown().find("(Ja, No) "), std::string::npos);
}

TEST_F(Console, QuestionsAfterABreakReturnAtOnce) {
  zok::RunState = zok::StateBreak;
  typed("y");
  char buffer[16] = "keep";
  EXPECT_EQ(zok::AskYesNo("T", "q"), 0);
  EXPECT_EQ(zok::AskFour("T", "a", "b"), 3);
  zok::InputLine(buffer, 10, "T", "p", false);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(shown(), "");
  // The key is still queued: none of the three questions read any input.
  EXPECT_EQ(script.keys.size(), 1u);
  // A break during the wait ends it without an answer line.
  restart();
  keys({{1000, 'y'}});
  zok::RunState = 0;
  script.sleeps = 0;
  // The device takes plain functions, and a static member of a local struct can serve as one. The
  // third sleep raises the break, long before the key due at 1000.
  struct BreakAfter {
    static void sleep(int) {
      if (++script.sleeps == 3) zok::RunState = zok::StateBreak;
    }
  };
  zok::ConsoleDevice device = {scriptKeyWaiting, scriptReadKey, scriptInputAtEnd, scriptInputIsConsole,
                               BreakAfter::sleep, out};
  zok::setConsoleDevice(device);
  EXPECT_EQ(zok::AskFour("T", "a", "b"), 3);
  EXPECT_EQ(script.sleeps, 3);
  // The break must not be turned into a refusal, and no time-out message is printed.
  EXPECT_EQ(zok::RunState, zok::StateBreak);
  EXPECT_EQ(errors(), "");
}

TEST_F(Console, InputLineEditsACopy) {
  char buffer[80] = "old";
  typed("ab\bc\x01\x84\xE1" "d\r");
  zok::InputLine(buffer, 70, "New Path", "Enter new source path.", false);
  EXPECT_STREQ(buffer, "oldac\x84" "d");
  EXPECT_EQ(zok::consoleState.LastKey, 13);
  std::string header = "\n" + pad("New Path:", 59) + "\n" + pad("  Enter new source path.", 59);
  EXPECT_EQ(shown(), header + "\n  oldab\b \bc\xC3\xA4" "d\n" + std::string(59, ' '));
  // The edit line itself is not logged.
  EXPECT_EQ(logged(), header + "\n" + std::string(59, ' '));
}

TEST_F(Console, InputLineLimitsMasksAndCancels) {
  char buffer[8] = "";
  typed("secret99\r");
  zok::InputLine(buffer, 6, "Password", "Enter password.", true);
  EXPECT_STREQ(buffer, "secret");
  EXPECT_EQ(shown().find("secret"), std::string::npos);
  EXPECT_NE(shown().find("\n  ******\n"), std::string::npos);

  restart();
  char kept[8] = "pw";
  typed("xyz\x1b");
  zok::InputLine(kept, 6, "Password", "Enter password.", true);
  EXPECT_STREQ(kept, "pw");
  EXPECT_EQ(zok::consoleState.LastKey, 27);
  EXPECT_EQ(shown().find("pw"), std::string::npos);  // the initial text is masked too
  EXPECT_EQ(zok::RunState, 0);
}

TEST_F(Console, InputLineTimesOutOnlyAtTheFirstKey) {
  char buffer[16] = "keep";
  zok::InputLine(buffer, 10, "T", "p", false);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(zok::RunState, zok::StateRefused);
  EXPECT_EQ(script.sleeps, 101);

  restart();
  keys({{0, 'a'}, {500, 'b'}, {500, '\r'}});
  zok::InputLine(buffer, 10, "T", "p", false);
  EXPECT_STREQ(buffer, "keepab");
  EXPECT_EQ(zok::RunState, 0);

  // Input that ends half way leaves the buffer as it was.
  restart();
  script.endAfterKeys = true;
  typed("zz");
  zok::InputLine(buffer, 10, "T", "p", false);
  EXPECT_STREQ(buffer, "keepab");
  EXPECT_EQ(zok::RunState, zok::StateRefused);
  EXPECT_EQ(zok::consoleState.LastKey, 27);
}

TEST_F(Console, PagingPause) {
  console(true);
  keys({{3, 'k'}});
  for (int i = 0; i < 23; ++i) zok::PrintPaged("line");
  EXPECT_EQ(zok::consoleState.LineCount, 0);
  EXPECT_TRUE(zok::consoleState.NoLeadingNewline);
  EXPECT_EQ(zok::consoleState.LastKey, 'k');
  EXPECT_EQ(script.sleeps, 3);
  zok::PrintLine("next");
  std::string text = shown();
  std::string erase = std::string(74, '\b') + std::string(74, ' ') + std::string(74, '\b');
  std::string tail = "\n" + pad("<-Press any key to continue->", 74) + erase + pad("next", 74);
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_FALSE(zok::consoleState.NoLeadingNewline);

  // With -y (standard output mode) the listing never pauses.
  restart();
  console(true);
  zok::settings.StdOutput = 1;
  for (int i = 0; i < 30; ++i) zok::PrintPaged("line");
  EXPECT_EQ(shown().find("Press any key"), std::string::npos);
  EXPECT_EQ(zok::consoleState.LineCount, 7);

  // No key can ever come: the pause does not hang.
  restart();
  console(true);
  script.endAfterKeys = true;
  zok::Pause();
  EXPECT_TRUE(zok::consoleState.NoLeadingNewline);
  EXPECT_EQ(zok::RunState, 0);
}

TEST_F(Console, ErrorLineAfterAPauseStartsOnTheErasedLine) {
  console(true);
  typed("k");
  zok::Pause();
  zok::PrintError("oops");
  zok::PrintLine("after");
  std::string text = shown();
  // The error takes the place of the erased prompt with no line feed before it, and that uses up
  // the flag, so "after" starts on a new line as usual.
  std::string tail = std::string(74, '\b') + "oops\n" + pad("after", 74);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A console output whose reader has gone (a pipe into `head` that ended):
// the first failed write stops the run as a break, nothing more is written
// there (so nothing more fails), and the logs still get every line.
TEST_F(Console, AGoneReaderEndsConsoleOutputAsABreak) {
  struct sigaction ignore {}, previous {};
  // By default SIGPIPE would end the test process at the first write; ignored, it lets the write
  // fail with an error instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With the read end closed, a write to the other end fails.
  close(ends[0]);
  std::FILE* gone = fdopen(ends[1], "w");
  ASSERT_NE(gone, nullptr);
  zok::ConsoleDevice device = {scriptKeyWaiting, scriptReadKey, scriptInputAtEnd, scriptInputIsConsole,
                               scriptSleep, gone};
  zok::setConsoleDevice(device);
  zok::PrintLine("first");
  EXPECT_EQ(zok::RunState, zok::StateBreak);
  // Cleared on purpose: another attempt to write to the dead pipe would set the break again, so a
  // state still 0 after the next three calls shows that none was made.
  zok::RunState = 0;
  zok::PrintLine("second");
  zok::PrintError("third");
  zok::ShowField("50%");
  EXPECT_EQ(zok::RunState, 0);
  EXPECT_EQ(logged(), "\n" + pad("first", 59) + "\n" + pad("second", 59) + "\nthird");
  // A failure that stopped the run already keeps its own state.
  zok::setConsoleDevice(device);
  // A failing write must not replace the earlier cause with a break.
  zok::RunState = zok::StateWriteError;
  zok::PrintLine("fourth");
  EXPECT_EQ(zok::RunState, zok::StateWriteError);
  // Closing can flush leftover text into the dead pipe, so SIGPIPE stays ignored until after it.
  std::fclose(gone);
  sigaction(SIGPIPE, &previous, nullptr);
}

// Uses the console fixture unchanged and gives the log file tests a name of their own.
class LogFile : public Console {};

TEST_F(LogFile, HeaderWithMaskedPassword) {
  zoktest::ScratchDir dir;
  std::string path = dir.at("out.log");
  dir.write("out.log", "earlier\n");
  // Covers a password attached to its switch and a bare -P. Both show as three stars, so the log
  // gives away neither the password's length nor whether one was typed.
  const char* argv[] = {"/usr/bin/zok", "a", "-psecret", "-s", "arc", "-P", "f\xC3\xBCr.txt"};
  std::FILE* log = zok::openLog(path.c_str(), 7, argv);
  ASSERT_NE(log, nullptr);
  // Closing writes out the buffered header before the file is read back.
  std::fclose(log);
  std::string text = zoktest::readFile(path);
  // The opening time varies from run to run, so those digits are matched by pattern. The "earlier"
  // line must still come first, as the log is appended to.
  std::regex header(
      "earlier\n\n\n------------- \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d   ZOK 1.2b Jul 01 1998  09:45:22 "
      "-------------\n command line: /usr/bin/zok a -p\\*\\*\\* -s arc -P\\*\\*\\* f\xC3\xBCr.txt\n");
  EXPECT_TRUE(std::regex_match(text, header)) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(zok::openLog(dir.at("no/such/dir/x.log").c_str(), 1, argv), nullptr);
}

}  // namespace
