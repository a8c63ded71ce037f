// The command line: the argument table, the command word, the switches, the
// archive name and the file arguments, turned into `settings`.
//
// Form: zok <command> [-<sw1> ...] <archive> [<base_dir>/] [<files>/@<filelist>]
// The words of the environment variable ZOK stand right after the program
// name, so they supply default switches.
//
// Every parsing step reports its own errors: it prints the message, sets
// notes a command-line error (and sets RunState where stated) and returns. The driver calls
// the steps in order and stops at the first error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program_run.h"
#include "options/settings.h"

namespace zok {

// ---------------------------------------------------------------------------
// The argument table

// Fills the run's argument table from the process arguments (argv[0] is
// the program name); the cursor goes back to the first argument.
void buildArgumentTable(ProgramRun& run, int argc, char** argv);

// Inserts the words of `value` (the ZOK variable; nullptr counts as empty),
// split at spaces, right after the program name, in their order. The user's
// arguments move up. The words are kept in run.environmentCopy.
void insertEnvironmentWords(ProgramRun& run, const char* value);

// An argument as it may be shown in a message: a password switch
// (-p<password> or -P<password>) is shown as its first two characters and
// "***" whatever its value, so no secret reaches the screen or a log. Other
// arguments are returned unchanged.
std::string argumentForDisplay(const char* argument);

// ---------------------------------------------------------------------------
// Parsing steps, in the order the driver calls them. Each reads the run's
// argument table from its cursor on; the switches may open logs (kept in
// run.openedLogs), change to the start directory (run.StartDir) and reset
// run.keptOptions (-cfg-).

// Applies switches from the cursor while the arguments begin with '-'; stops
// at the first other argument, at the end of the table, or at an error.
void parseSwitches(ProgramRun& run);

// Reads the command word at the cursor into settings.Command. Unknown word:
// "Unknown command", commandLineError(). A missing word is also an unknown
// command (an empty one).
void parseCommand(ProgramRun& run);

// Takes the argument at the cursor as settings.ArchiveName, made absolute and
// given ".zok" when its name has no extension. None left: "Error: archive not
// specified", commandLineError().
void parseArchiveName(ProgramRun& run);

// Collects file masks, list files (@name) and, for e and x, the destination
// directory, from the cursor up to the first argument beginning with '-'.
// Does nothing for commands that take no file arguments.
void parseFileArguments(ProgramRun& run);

// The whole parse in its order: switches, the command word, switches, the
// archive name, switches, the file arguments, switches. Each step does
// nothing once an error was reported (commandLineError() or RunState set).
void parseCommandLine(ProgramRun& run);

// Prints "Extra characters on line: " and every argument from the cursor on,
// then those that did not fit into the table, each followed by a blank
// (a password switch masked), and notes a command-line error. Returns true when
// there was anything to report.
bool reportExtraArguments(const ArgumentTable& arguments);

// Shrinks a mask list to its used size (an empty list releases its block).
void shrinkMaskList(MaskList& list);

// Closes every log opened by -out and -err (at the end of the run).
void closeCommandLineLogs(ProgramRun& run);

// Command-line messages that bypass the line routines go straight to standard
// output (flushed); catalog texts leave the program as UTF-8, user arguments
// already are UTF-8.
void emitDirect(const std::string& text);
// emitDirect for an error text: it also goes to standard error when that is
// another file than standard output (echoErrorText).
void emitDirectError(const std::string& text);
std::string catalogUtf8(const char* cp437);

// ---------------------------------------------------------------------------
// Pure pieces of the parser (no output, no global state)

// The switch table, in its search order. An entry ending in '*' matches every
// switch whose rest begins with the letters before the '*'; the characters
// after them are the value. Other entries match only the whole rest.
constexpr int kSwitchCount = 28;
enum class Switch : int {
  AV, CFG, D, BW, MT, M, RR, R, SFXJR, V, Z, Y, OUT, P, EP, CM, C, K, SFXSR, ERR, O, TK, TL, STD, S, F,
  X, T,
  None = -1,
};
// The table entry of a switch as written in the table ("AV*", "CFG-", ...).
const char* switchEntryText(Switch which);

// Finds the first entry matching `rest` (the switch argument without its
// '-'), compared without regard to ASCII case. On a match `value` points at
// the value inside `rest` (the empty string for entries without '*').
Switch findSwitch(const char* rest, const char*& value);

// The command word, compared whole and without regard to ASCII case; CmdNone
// when it is none of the 18 words.
CommandKind findCommand(const char* word);
// The command word as written in the table ("A", "CF", ...); "" for CmdNone.
const char* commandWord(CommandKind kind);

// True for the commands that take file arguments (A D E F L M U X CF CW V).
bool takesFileArguments(CommandKind kind);
// True for the adding commands A, M, U and F.
bool isAddingCommand(CommandKind kind);

// A flag value: "" or "+" gives 1, "-" gives 0, anything else -1 (error).
int flagValue(const char* value);

// The dictionary exponent for a size in KB: 15 for 32 ... 20 for 1024; -1
// for any size that is not a power of two from 32 to 1024.
int dictionaryExponent(int32_t size_kb);

// Appends ".zok" to an absolute archive name whose last '.' does not come
// after its last '/' (or that has no '.'). Returns false, leaving the name
// unchanged, when the result would not fit into kPathBuffer.
bool addDefaultExtension(char* name);

// Result of adding one plain argument to a mask list.
enum class MaskAdd { Ok, Full };

// Splits `argument` at every ';' and appends each nonempty piece, with its
// NUL, to `list`. Needs the argument's length plus one byte of room; when
// that much is not free nothing is appended and Full is returned. The case
// of the masks is kept: mask comparison ignores case on its own, and a mask
// that names a directory must reach the file system as typed.
MaskAdd appendMasks(MaskList& list, std::string_view argument);

// A file argument without its trailing '/' ("/" alone stays "/").
std::string_view withoutTrailingSlash(std::string_view argument);

// True when a file argument may name the destination directory of e and x:
// it ends in '/', is empty, or is absolute (begins with '/').
bool isDestinationCandidate(std::string_view argument);

}  // namespace zok
