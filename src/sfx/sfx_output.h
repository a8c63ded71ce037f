// What a self-extracting module says and asks: lines on standard output
// (names shown with control characters as '?', so a stored name cannot
// drive the terminal), the answers read from standard input, the state the
// run ends with, and the few text routines the module has without a C
// library.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/msg_id.h"

namespace zok::sfx {

// Output is gathered into a line buffer and written at each line's end
// (or by flushLine, before a question).
void put(const char* text);
void putNumber(uint64_t value);
void putName(const char* name);
void putLine(const char* text);
void flushLine();
// Ends the line shown last when it is still open.
void endOpenLine();
// A catalog line whose "%s" stands for a name, as a whole line.
void putWithName(const char* format, const char* name);
// "<text> <name>" as a line, and the state it leaves.
void reportEntry(MsgId text, const char* name, int state);

// The state of the run (base/run_state.h's values): the first failure
// decides the exit code; a cancel overrides it.
int runState();
void noteState(int state);
// Every run starts afresh: state ok, nothing buffered.
void startOutput();

// Ctrl+C (and SIGTERM, SIGHUP, SIGQUIT) while the module runs is caught:
// the run ends as a break (255) at its next check, so that no partial
// file is left and a terminal gets its echo back. SIGXFSZ is ignored
// meanwhile, so that a write past the file size limit fails instead of
// ending the program. catchStops keeps the actions it replaces;
// releaseStops puts them back.
void catchStops();
void releaseStops();
// A stop signal came (the run state is then a break too).
bool stopRequested();

// Standard input is a terminal (not a pipe or a file).
bool inputIsTerminal();
// Reads one line of the user's answer into `out` (CR, LF and CR LF each end
// it); false at the end of input.
bool readAnswer(char* out, size_t size);

enum class Answer { Yes, Always, No, Cancel };
// Asks "<text> <name>", then "<question> (Yes, Always, No, Cancel)" (the
// question may be nullptr); the end of the input is Cancel.
Answer askFour(MsgId text, const char* name, const char* question);

bool equal(const char* a, const char* b);
size_t length(const char* s);
void copyText(char* out, size_t size, const char* in);

}  // namespace zok::sfx
