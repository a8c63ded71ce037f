// Keys, the terminal's raw mode and the signals that must give the terminal
// back, on POSIX.
#include "system/platform_console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "base/code_page.h"
#include "base/run_state.h"
#include "system/platform_charset.h"
#include "system/platform_internal.h"

namespace zok::platform {
namespace {

// ---------------------------------------------------------------------------
// Console state

// The terminal and standard input as this process uses them. Process-wide,
// as the terminal is; its one writer is this file: the key routines and the
// signal handlers they install (which touch only `raw` and the two modes).
struct TerminalState {
  int stdin_tty = -1;                // -1 not yet known
  termios saved_mode{};              // the terminal's mode before raw mode
  termios raw_mode{};
  bool modes_saved = false;          // saved_mode and raw_mode hold the modes
  volatile sig_atomic_t raw = 0;     // raw mode is in effect
  bool exit_hook = false;            // restoreConsole runs at exit
  bool input_end = false;
  // Keys read ahead (a decoded UTF-8 character on a terminal, or the byte
  // that keyWaiting had to read from a pipe to see whether one was there).
  int keys[8] = {};
  int key_count = 0;
  // The last byte read from input that is not a terminal was a CR: an LF
  // right after it ends the same line.
  bool pipe_after_cr = false;
};
constinit TerminalState g_terminal;

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void restoreFromSignal() {
  if (g_terminal.raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved_mode);
    g_terminal.raw = 0;
  }
}

// For a terminating signal that arrives while the terminal is raw and no
// other handler was installed: restore the terminal, then die of the signal.
void onFatalSignal(int sig) {
  restoreFromSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Ctrl-Z: give the terminal back while stopped, take it again on resume.
void onStop(int) {
  int saved_errno = errno;
  bool was_raw = g_terminal.raw != 0;
  restoreFromSignal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Running again.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
  if (was_raw && inForeground() && tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.raw_mode) == 0) g_terminal.raw = 1;
  errno = saved_errno;
}

void onBreak(int) {
  BreakSignal.store(StateBreak, std::memory_order_relaxed);
}

void exitHook() { restoreConsole(); }

// Installs `handler` for `sig` only when the signal still has its default action.
void handleIfDefault(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

// Switches a foreground terminal to raw mode; true when raw mode is in effect.
bool enterRaw() {
  if (g_terminal.raw) return true;
  if (!inForeground()) return false;
  if (!g_terminal.modes_saved) {
    if (tcgetattr(STDIN_FILENO, &g_terminal.saved_mode) != 0) return false;
    g_terminal.raw_mode = g_terminal.saved_mode;
    g_terminal.raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    g_terminal.raw_mode.c_lflag |= ISIG;  // Ctrl-C keeps raising SIGINT
    g_terminal.raw_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    g_terminal.raw_mode.c_cc[VMIN] = 0;   // reads return at once, with or without a key
    g_terminal.raw_mode.c_cc[VTIME] = 0;
    g_terminal.modes_saved = true;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) handleIfDefault(sig, onFatalSignal, SA_RESETHAND);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) handleIfDefault(sig, onFatalSignal, SA_RESETHAND);
    handleIfDefault(SIGTSTP, onStop, SA_RESTART);
  }
  if (!g_terminal.exit_hook) {
    std::atexit(exitHook);
    g_terminal.exit_hook = true;
  }
  int saved_errno = errno;
  // Mark raw first: a signal between the two steps must still restore.
  g_terminal.raw = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.raw_mode) != 0) {
    g_terminal.raw = 0;
    errno = saved_errno;
    return false;
  }
  return true;
}

// How long the rest of a typed UTF-8 character is waited for.
constexpr int kSequenceWaitMs = 50;

// Reads one byte of standard input without blocking: the byte, -1 when none
// is there now, -2 at end of input.
int readInputByte(bool tty) {
  if (!tty) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return -1;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return -1;
  }
  unsigned char c;
  int saved_errno = errno;
  ssize_t n = read(STDIN_FILENO, &c, 1);
  int read_errno = errno;
  errno = saved_errno;
  if (n == 1) return c;
  if (n == 0 && !tty) return -2;
  if (n < 0 && !tty && read_errno != EAGAIN && read_errno != EINTR) return -2;
  return -1;
}

// The next byte of input as readInputByte gives it, except that from input
// that is not a terminal the LF of a CR LF pair is passed over: CR, LF and
// CR LF are each one Enter, so text of either line-end convention can be
// piped in. (A terminal in raw mode sends CR for Enter, alone.)
int readPipedOrTyped(bool tty) {
  int c = readInputByte(tty);
  if (tty) return c;
  if (c == '\n' && g_terminal.pipe_after_cr) {
    g_terminal.pipe_after_cr = false;
    c = readInputByte(false);
  }
  // A byte not there yet (-1) keeps the CR in mind for the next read.
  if (c != -1) g_terminal.pipe_after_cr = c == '\r';
  return c;
}

// Reads the next key into the look-ahead queue; true when one is queued.
bool fillKeys() {
  if (g_terminal.key_count > 0) return true;
  bool tty = inputIsConsole();
  if (tty && !enterRaw()) return false;
  if (!tty && g_terminal.input_end) return false;
  int c = readPipedOrTyped(tty);
  if (c == -2) { g_terminal.input_end = true; return false; }
  if (c < 0) return false;
  if (c == '\n') c = 13;
  if (tty && c == 127) c = 8;
  if (tty && c >= 0xC2 && c <= 0xF4) {
    // A typed UTF-8 character: its bytes come together; deliver it as one
    // code page 437 key.
    unsigned char seq[5] = {static_cast<unsigned char>(c), 0, 0, 0, 0};
    const int need = static_cast<int>(utf8SequenceLength(c)) - 1;
    int got = 0;
    while (got < need) {
      int d = readInputByte(true);
      if (d < 0) {
        // The rest of the character may be a moment behind its first byte
        // (a terminal that sends byte by byte): wait for it a little.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, kSequenceWaitMs) <= 0) break;
        d = readInputByte(true);
        if (d < 0) break;
      }
      seq[1 + got++] = static_cast<unsigned char>(d);
    }
    uint32_t cp;
    if (got == need && decodeUtf8(seq, sizeof seq, cp) == static_cast<size_t>(need) + 1) {
      int b = cp437FromCodePoint(cp);
      g_terminal.keys[g_terminal.key_count++] = b < 0 ? kKeyCodePoint + static_cast<int>(cp) : b;
    } else {
      for (int i = 0; i <= got; ++i) g_terminal.keys[g_terminal.key_count++] = seq[i];
    }
    return true;
  }
  g_terminal.keys[g_terminal.key_count++] = c;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Console

bool inputIsConsole() {
  if (g_terminal.stdin_tty < 0) g_terminal.stdin_tty = isatty(STDIN_FILENO) ? 1 : 0;
  return g_terminal.stdin_tty == 1;
}

bool keyWaiting() { return fillKeys(); }

int readKey() {
  if (!fillKeys()) return -1;
  int key = g_terminal.keys[0];
  --g_terminal.key_count;
  std::memmove(g_terminal.keys, g_terminal.keys + 1, sizeof(int) * static_cast<size_t>(g_terminal.key_count));
  // A key taken leaves no copy behind (it may be part of a typed password).
  g_terminal.keys[g_terminal.key_count] = 0;
  return key;
}

bool inputAtEnd() { return g_terminal.key_count == 0 && g_terminal.input_end; }

void restoreConsole() {
  if (!g_terminal.raw) return;
  int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved_mode);
  g_terminal.raw = 0;
  errno = saved_errno;
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  int saved_errno = errno;
  nanosleep(&ts, nullptr);  // a signal ends the sleep early, on purpose
  errno = saved_errno;
}

bool outputIsConsole() { return isatty(STDOUT_FILENO) == 1; }

void installBreakHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onBreak;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A mask inherited blocked would hold every break back for the whole run.
  releaseBreaks();
}

namespace {

sigset_t breakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

}  // namespace

void holdBreaks() {
  const sigset_t set = breakSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void releaseBreaks() {
  // A break held back is delivered before sigprocmask returns.
  const sigset_t set = breakSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void ignoreWriteSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &sa, nullptr);
}

bool isOutputGone(int error_code) { return error_code == EPIPE; }

bool errorIsSeparate() {
  int saved_errno = errno;
  struct stat out {}, err {};
  const bool errorOpen = fstat(STDERR_FILENO, &err) == 0;
  const bool separate = errorOpen && (fstat(STDOUT_FILENO, &out) != 0 || out.st_dev != err.st_dev || out.st_ino != err.st_ino);
  errno = saved_errno;
  return separate;
}

}  // namespace zok::platform
