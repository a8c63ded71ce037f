#include "sfx/sfx_output.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <signal.h>
#include <sys/syscall.h>

#include "base/code_page.h"
#include "base/run_state.h"
#include "sfx/sfx_messages.h"
#include "sfx/sfx_system.h"
#include "base/ascii.h"

namespace zok::sfx {

namespace {

char g_line[2048];
size_t g_used = 0;
int g_state = StateOk;
// The last line shown is not ended yet (a question's, or an entry's name
// before its result).
bool g_line_open = false;

// The kernel's own form of a signal action (rt_sigaction), the same on
// x86-64 and AArch64, and the flag that names the return trampoline.
struct KernelSignalAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};
constexpr unsigned long kSaRestorer = 0x04000000;
// The stop signals, and the file size limit's signal.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr size_t kCaughtSignals = sizeof kSignals / sizeof kSignals[0];
KernelSignalAction g_replaced_actions[kCaughtSignals];
volatile int g_stop = 0;

void noteStop(int) { g_stop = 1; }

}  // namespace

// The return from a signal handler: the kernel jumps here, and this asks
// the kernel to restore what the signal interrupted (rt_sigreturn).
extern "C" void zokSignalReturn();
#if defined(__x86_64__)
__asm__(".text\n.p2align 4\nzokSignalReturn:\n mov $15, %eax\n syscall\n hlt\n");
#elif defined(__aarch64__)
__asm__(".text\n.p2align 4\nzokSignalReturn:\n mov x8, #139\n svc #0\n");
#endif

void catchStops() {
  g_stop = 0;
  // No SA_RESTART: a question waiting for input returns at once.
  KernelSignalAction action{noteStop, kSaRestorer, zokSignalReturn, 0};
  // A write beyond the file size limit fails (EFBIG) instead of ending the
  // program, so that the partial file is removed.
  KernelSignalAction ignore{SIG_IGN, kSaRestorer, zokSignalReturn, 0};
  for (size_t i = 0; i < kCaughtSignals; ++i) {
    systemCall(SYS_rt_sigaction, kSignals[i], reinterpret_cast<long>(kSignals[i] == SIGXFSZ ? &ignore : &action),
               reinterpret_cast<long>(&g_replaced_actions[i]), sizeof action.mask);
  }
}

void releaseStops() {
  for (size_t i = 0; i < kCaughtSignals; ++i) {
    systemCall(SYS_rt_sigaction, kSignals[i], reinterpret_cast<long>(&g_replaced_actions[i]), 0,
               sizeof g_replaced_actions[i].mask);
  }
}

bool stopRequested() {
  if (g_stop != 0) noteState(StateBreak);
  return g_stop != 0;
}

void flushLine() {
  if (g_used != 0) g_line_open = g_line[g_used - 1] != '\n';
  size_t done = 0;
  while (done < g_used) {
    const long n = systemCall(SYS_write, 1, reinterpret_cast<long>(g_line + done), static_cast<long>(g_used - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  g_used = 0;
}

void put(const char* text) {
  for (; *text != '\0'; ++text) {
    if (g_used == sizeof g_line) flushLine();
    g_line[g_used++] = *text;
  }
}

void putNumber(uint64_t value) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[24];
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  put(text);
}

// A name as shown: control characters (C1 ones included) and bytes that
// are no UTF-8 become '?', as in zok's own lines, so a stored name cannot
// drive the terminal. Masking never lengthens a text, and the longest name
// the module holds (an entry's, at most 3 KB of UTF-8) fits the buffer.
void putName(const char* name) {
  char shown[4096];
  maskControls(name, shown, sizeof shown);
  put(shown);
}

void putLine(const char* text) {
  put(text);
  put("\n");
  flushLine();
}

void noteState(int state) {
  if (state == StateBreak || g_state == StateOk) g_state = state;
}

bool equal(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

size_t length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void copyText(char* out, size_t size, const char* in) {
  size_t n = 0;
  for (; in[n] != '\0' && n + 1 < size; ++n) out[n] = in[n];
  out[n] = '\0';
}

void putWithName(const char* format, const char* name) {
  char piece[2] = {0, 0};
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      putName(name);
      ++p;
    } else {
      piece[0] = *p;
      put(piece);
    }
  }
  putLine("");
}

void reportEntry(MsgId text, const char* name, int state) {
  put(Msg(text));
  put(" ");
  putName(name);
  putLine("");
  noteState(state);
}

void endOpenLine() {
  if (g_used != 0 || g_line_open) putLine("");
}

int runState() { return g_state; }

void startOutput() {
  g_state = StateOk;
  g_used = 0;
  g_line_open = false;
}

bool inputIsTerminal() {
  struct termios settings {};
  return systemCall(SYS_ioctl, 0, TCGETS, reinterpret_cast<long>(&settings)) == 0;
}

namespace {
// The last byte an answer was read up to was a CR.
bool g_answer_after_cr = false;
}  // namespace

bool readAnswer(char* out, size_t size) {
  size_t n = 0;
  for (;;) {
    char c;
    const long got = stopRequested() ? 0 : systemCall(SYS_read, 0, reinterpret_cast<long>(&c), 1);
    if (got <= 0) {
      // A stop while typing gives nothing of what was typed.
      out[n] = '\0';
      return n != 0 && !stopRequested();
    }
    // CR, LF and CR LF each end one answer: the LF of a CR LF pair is passed
    // over at the start of the next one.
    const bool second_of_pair = c == '\n' && g_answer_after_cr;
    g_answer_after_cr = c == '\r';
    if (second_of_pair) continue;
    if (c == '\n' || c == '\r') break;
    if (n + 1 < size) out[n++] = c;
  }
  out[n] = '\0';
  // On a terminal the Enter ended the question's line.
  if (inputIsTerminal()) g_line_open = false;
  return true;
}

Answer askFour(MsgId text, const char* name, const char* question) {
  put(Msg(text));
  put(" ");
  putName(name);
  put("\n");
  if (question != nullptr) {
    put(question);
    put(" ");
  }
  put("(");
  put(Msg(MsgId::Yes));
  put(", ");
  put(Msg(MsgId::Always));
  put(", ");
  put(Msg(MsgId::No));
  put(", ");
  put(Msg(MsgId::Cancel));
  put(") ");
  flushLine();
  // Answers from a pipe are not echoed: the one taken is shown.
  const bool terminal = inputIsTerminal();
  const MsgId words[] = {MsgId::Yes, MsgId::Always, MsgId::No, MsgId::Cancel};
  Answer taken = Answer::Cancel;
  for (;;) {
    char answer[64];
    if (!readAnswer(answer, sizeof answer)) break;
    const char* p = answer;
    while (*p == ' ') ++p;
    const char key = lowerAscii(*p);
    if (key != 'y' && key != 'a' && key != 'n' && key != 'c') continue;
    taken = key == 'y' ? Answer::Yes : key == 'a' ? Answer::Always : key == 'n' ? Answer::No : Answer::Cancel;
    break;
  }
  if (!terminal) putLine(Msg(words[static_cast<int>(taken)]));
  return taken;
}

}  // namespace zok::sfx
