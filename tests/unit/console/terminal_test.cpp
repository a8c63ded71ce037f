// Questions against the real platform layer: keys typed on a pseudo-terminal
// and answers piped into standard input. Each case runs this test binary
// again as a child process (selected by ZOK_CONSOLE_CHILD), so the child
// starts with a fresh console state and its own standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "system/platform.h"

namespace {

// ---------------------------------------------------------------------------
// The child side: asks one kind of question and prints what came back.

void printResult(const char* format, int value) {
  std::printf(format, value);
  std::fflush(stdout);
}

int runChild(const char* mode) {
  zok::settings.ConsoleOutput = zok::platform::outputIsConsole();
  zok::settings.StdOutput = !zok::settings.ConsoleOutput;
  zok::platform::installBreakHandlers();
  // In a run the break polling has put the terminal into raw mode long before
  // a question; do the same here, so keys typed right after the prompt are
  // not echoed by the terminal's line editing.
  (void)zok::platform::keyWaiting();
  std::string kind = mode;
  if (kind == "yesno") {
    printResult("\nRESULT=%d", zok::AskYesNo("Title", "Question?"));
  } else if (kind == "yesno2") {
    printResult("\nRESULT=%d", zok::AskYesNo("Title", "Question?"));
    printResult("\nRESULT=%d", zok::AskYesNo("Title", "Again?"));
  } else if (kind == "four") {
    printResult("\nRESULT=%d", zok::AskFour("File exists", "a.txt", "Overwrite?"));
  } else if (kind == "password") {
    char buffer[zok::kPasswordBuffer] = "";
    zok::InputLine(buffer, 50, "Password", "Enter password.", true);
    std::printf("\nRESULT=");
    for (const char* p = buffer; *p; ++p) std::printf("%02x", static_cast<unsigned char>(*p));
    printResult(" LAST=%d", zok::consoleState.LastKey);
  }
  printResult(" STATE=%d\n", zok::RunState);
  zok::platform::restoreConsole();
  return 0;
}

// Runs before the tests: a child does its one question and leaves.
const bool kIsChild = [] {
  const char* mode = std::getenv("ZOK_CONSOLE_CHILD");
  if (mode == nullptr) return false;
  int code = runChild(mode);
  std::fflush(nullptr);
  _exit(code);
}();

// ---------------------------------------------------------------------------
// The parent side.

enum class Keys { Pipe, Terminal };

struct Outcome {
  std::string out;
  int status = -1;
};

// Reads what is there on fd into text; false at its end.
bool readSome(int fd, std::string& text) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n <= 0) return false;
  text.append(buffer, static_cast<size_t>(n));
  return true;
}

// Runs a child with `mode`. Pipe: `keys` is the whole of its standard input.
// Terminal: the child runs on a pseudo-terminal and `keys` is typed once its
// output shows `prompt`. A safety limit kills a child that hangs.
Outcome runChildProcess(const char* mode, Keys how, const std::string& keys, const std::string& prompt = "") {
  Outcome outcome;
  int master = -1;
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  if (how == Keys::Terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return outcome;
  } else if (pipe(inPipe) != 0 || pipe(outPipe) != 0) {
    return outcome;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (how == Keys::Terminal) {
      setsid();
      int slave = open(ptsname(master), O_RDWR);  // becomes the controlling terminal
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
    } else {
      dup2(inPipe[0], 0);
      dup2(outPipe[1], 1);
      close(inPipe[1]);
      close(outPipe[0]);
    }
    setenv("ZOK_CONSOLE_CHILD", mode, 1);
    execl("/proc/self/exe", "zok_unit_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  int readFd;
  if (how == Keys::Terminal) {
    readFd = master;
  } else {
    close(inPipe[0]);
    close(outPipe[1]);
    if (!keys.empty()) (void)!write(inPipe[1], keys.data(), keys.size());
    close(inPipe[1]);
    readFd = outPipe[0];
  }
  bool typed = how != Keys::Terminal;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (!typed && outcome.out.find(prompt) != std::string::npos) {
      (void)!write(master, keys.data(), keys.size());
      typed = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{readFd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0 && !readSome(readFd, outcome.out)) break;
  }
  close(readFd);
  waitpid(pid, &outcome.status, 0);
  return outcome;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ConsoleTerminal, TypedAnswerIsReadRawAndWithoutEcho) {
  Outcome r = runChildProcess("yesno", Keys::Terminal, "xy", "(Yes, No)");
  EXPECT_TRUE(contains(r.out, "RESULT=1 STATE=0")) << r.out;
  // On a terminal lines are 74 columns wide.
  EXPECT_TRUE(contains(r.out, "Yes" + std::string(71, ' '))) << r.out;
  // The keys themselves are not echoed.
  EXPECT_FALSE(contains(r.out, "x")) << r.out;
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
}

TEST(ConsoleTerminal, MaskedPasswordEntry) {
  // DEL from the terminal is a backspace.
  Outcome r = runChildProcess("password", Keys::Terminal, "s3cr\x7f" "et\r", "Enter password.");
  EXPECT_TRUE(contains(r.out, "RESULT=7333636574 LAST=13 STATE=0")) << r.out;  // "s3cet"
  EXPECT_TRUE(contains(r.out, "****\b \b**")) << r.out;
  EXPECT_FALSE(contains(r.out, "s3c")) << r.out;
}

TEST(ConsoleTerminal, CtrlCEndsTheWait) {
  Outcome r = runChildProcess("four", Keys::Terminal, "\x03", "(Yes, Always, No, Cancel)");
  EXPECT_TRUE(contains(r.out, "RESULT=3 STATE=255")) << r.out;
  EXPECT_FALSE(contains(r.out, "Time-out")) << r.out;
}

TEST(ConsolePipe, ScriptedAnswersOneKeyPerQuestion) {
  Outcome r = runChildProcess("yesno2", Keys::Pipe, "zy\nn\n");
  size_t first = r.out.find("RESULT=1\n");
  size_t second = r.out.find("RESULT=0 STATE=0");
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << r.out;
  // Not a terminal: lines are 59 columns.
  EXPECT_TRUE(contains(r.out, "\nYes" + std::string(56, ' ') + "\n")) << r.out;
}

TEST(ConsolePipe, InputAtItsEndIsATimeOut) {
  Outcome r = runChildProcess("four", Keys::Pipe, "q");
  EXPECT_TRUE(contains(r.out, "\nTime-out error!\nRESULT=3 STATE=10")) << r.out;
  Outcome line = runChildProcess("password", Keys::Pipe, "abc");
  EXPECT_TRUE(contains(line.out, "RESULT= LAST=27 STATE=10")) << line.out;
  Outcome entered = runChildProcess("password", Keys::Pipe, "abc\n");
  EXPECT_TRUE(contains(entered.out, "RESULT=616263 LAST=13 STATE=0")) << entered.out;
}

}  // namespace
