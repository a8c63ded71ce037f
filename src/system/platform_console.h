// The platform's console: keys from standard input (a terminal in raw mode,
// or the bytes of a pipe), whether input and output are terminals, the break
// signals and a sleep. Conventions as in system/platform.h.
#pragma once

namespace zok::platform {

// True when standard input is a terminal (keys are then read raw, without
// echo). When false, keys are the bytes of standard input.
bool inputIsConsole();

// True when a key can be read at once. Never blocks. On a terminal the first
// call switches it to raw mode (no echo, no line editing, Ctrl-C still raises
// SIGINT); the previous mode is restored by restoreConsole, at exit and on the
// break signals. A process in the background of its terminal sees no keys.
bool keyWaiting();

// Reads one key; returns -1 when none is waiting (never blocks). Enter is 13
// (from input that is not a terminal CR, LF and CR LF each give one 13),
// Backspace is 8 (DEL from a terminal also
// gives 8), Esc is 27. A UTF-8 character typed on a terminal arrives as its
// code page 437 byte, or as kKeyCodePoint plus its code point when that code
// page lacks it; other multi-byte keys (arrows) arrive as their bytes one
// after the other.
int readKey();
constexpr int kKeyCodePoint = 0x1000000;

// True once standard input that is not a terminal has reached its end: no key
// will ever come, so a question should give up at once.
bool inputAtEnd();

// Puts the terminal back into the mode it had before the first keyWaiting.
// Harmless when it was never changed. Safe to call more than once.
void restoreConsole();

// Sleeps for `ms` milliseconds; returns early when a signal arrives.
void sleepMs(int ms);

// True when standard output is a terminal (isatty(1)).
bool outputIsConsole();

// True when standard error is open and is not the file standard output
// leads to (their device and inode differ): a line written to both is then
// seen twice nowhere, as with a terminal for both, `>log 2>&1` or both
// joined into one pipe.
bool errorIsSeparate();

// Installs the break handler for SIGINT, SIGQUIT, SIGTERM and SIGHUP: it only
// stores 255 (StateBreak) into RunState. System calls are restarted. The
// signals are let through, also when the process was started with them
// blocked.
void installBreakHandlers();

// Holds the break signals back (blocks them) or lets them through again. A
// break that arrives while they are held reaches the handler when they are
// let through. Holding twice is holding once.
void holdBreaks();
void releaseBreaks();

// Ignores SIGPIPE and SIGXFSZ, so that neither a reader of standard output
// going away nor the file-size limit of the process kills it in the middle
// of a change: the write fails instead (EPIPE; EFBIG, reported as ENOSPC)
// and the failure is handled like any other. Called first thing at start-up.
void ignoreWriteSignals();

// True for the error of a write whose reader has gone (EPIPE): standard
// output leads into a pipe that nobody reads any more.
bool isOutputGone(int error_code);

}  // namespace zok::platform
