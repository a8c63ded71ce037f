/*
 * Starts a program as a child process, feeds its input, collects its output under a time limit and
 * hands back the exit code. runZok takes one of two paths after the same setup: a pseudo-terminal
 * whose single stream carries both output and typed keys, or separate pipes for standard output
 * and error. On both paths the forked child goes straight into execChild, while the parent polls
 * in slices of at most 20 ms so that timeout, signal and key times are checked between reads.
 */
#include "support/run_zok.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zoktest {
namespace {

// Monotonic, so a change of the system clock cannot shorten or stretch a timeout: 2 s and
// 345678901 ns give 2345.
long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Starts from an empty map, so other variables of the test process do not reach the child. The
// caller's entries come last and can therefore replace or remove even PATH and TERM.
std::vector<std::string> buildEnv(const RunOptions& o) {
  std::map<std::string, std::string> env;
  const char* path = getenv("PATH");
  env["PATH"] = path ? path : "/usr/bin:/bin";
  env["HOME"] = o.cwd.empty() ? "/tmp" : o.cwd;
  env["TEMP"] = o.cwd.empty() ? "/tmp" : o.cwd;
  env["LANG"] = "C.UTF-8";
  env["TERM"] = "xterm";
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* s = getenv(v)) env[v] = s;
  }
  for (const auto& [k, v] : o.env) {
    if (v.empty()) env.erase(k); else env[k] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Runs only in the forked child. Each failure leaves through _exit, which skips the exit handlers
// and stream buffers copied from the test process; the parent sees 125, 126 or 127 as the exit
// code.
[[noreturn]] void execChild(const std::vector<std::string>& args, const RunOptions& o) {
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  // An ignored signal would stay ignored across exec: the program must do
  // that itself.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  if (o.rlimit_fsize >= 0) {
    rlimit lim{static_cast<rlim_t>(o.rlimit_fsize), static_cast<rlim_t>(o.rlimit_fsize)};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
  }
  std::vector<std::string> envs = buildEnv(o);
  // These arrays only point into bin, args and envs, which must stay unchanged until execve. A
  // relative binary path is resolved after the chdir above.
  std::vector<char*> argv, envp;
  std::string bin = o.binary.empty() ? zokBinary() : o.binary;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(bin.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Reaps the child, retrying when a signal interrupts the wait. Death by a signal leaves exit_code
// untouched.
void finish(pid_t pid, RunResult& r) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
}

}  // namespace

std::string zokBinary() {
  if (const char* b = getenv("ZOK_BINARY")) return b;
  return ZOK_BINARY;
}

RunResult runZok(const std::vector<std::string>& args, const RunOptions& o) {
  RunResult r;
  long long start = nowMs();
  bool signalled = false;
  if (o.input == Input::Terminal) {
    int master = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return r;
    if (pid == 0) execChild(args, o);
    size_t typed = 0;
    bool typing = false;
    long long next_key_ms = o.key_delay_ms;
    for (;;) {
      long long t = nowMs() - start;
      // The loop goes on after the kill, so output still in the terminal is collected and the
      // child is reaped below.
      if (t > o.timeout_ms) { kill(pid, SIGKILL); r.timed_out = true; }
      if (!signalled && o.signal_after_ms >= 0 && t >= o.signal_after_ms && !r.out.empty()) {
        kill(pid, o.signal_number);
        signalled = true;
      }
      if (!typing && t >= o.key_delay_ms) typing = true;
      if (typing && typed < o.stdin_text.size() && t >= next_key_ms) {
        // One key at a time, so a program reading raw keys sees each one.
        if (write(master, &o.stdin_text[typed], 1) == 1) {
          ++typed;
          // Counted from the key just sent: with a delay of 300 and a gap of 50, a key typed at
          // 310 allows the next at 360.
          next_key_ms = t + o.key_gap_ms;
        }
      }
      pollfd p{master, POLLIN, 0};
      int n = poll(&p, 1, 20);
      if (n > 0) {
        char buf[4096];
        ssize_t k = read(master, buf, sizeof buf);
        if (k > 0) { r.out.append(buf, static_cast<size_t>(k)); continue; }
        break;  // EIO: the child closed the terminal
      }
      int status = 0;
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        // Drain what is left.
        char buf[4096];
        for (;;) {
          pollfd q{master, POLLIN, 0};
          if (poll(&q, 1, 10) <= 0) break;
          ssize_t k = read(master, buf, sizeof buf);
          if (k <= 0) break;
          r.out.append(buf, static_cast<size_t>(k));
        }
        close(master);
        // waitpid has already reaped the child here, so finish must not wait for it again.
        if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
        return r;
      }
    }
    close(master);
    finish(pid, r);
    return r;
  }

  int outp[2], errp[2], inp[2] = {-1, -1};
  if (pipe(outp) != 0 || pipe(errp) != 0) return r;
  if (o.input == Input::Pipe && pipe(inp) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int in = (o.input == Input::Pipe) ? inp[0] : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    close(outp[0]); close(errp[0]);
    // Without this the child would hold a writer to its own standard input and never see its end.
    if (inp[1] >= 0) close(inp[1]);
    execChild(args, o);
  }
  // The parent's copies of the write ends must go, or the reads below would never report end of
  // file.
  close(outp[1]);
  close(errp[1]);
  if (o.input == Input::Pipe) {
    close(inp[0]);
    // A child that exits without reading must not kill the test process through this write. The
    // setting outlasts the call, and execChild undoes it for later children.
    signal(SIGPIPE, SIG_IGN);
    // Answers are small; the pipe buffer holds them all.
    ssize_t ignored = write(inp[1], o.stdin_text.data(), o.stdin_text.size());
    (void)ignored;
    close(inp[1]);
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    long long t = nowMs() - start;
    if (t > o.timeout_ms) { kill(pid, SIGKILL); r.timed_out = true; break; }
    // The signal waits for the child's first output as well as the delay: zok
    // installs its break handlers before it prints anything, so a slow start
    // (a loaded machine, a sanitizer build) cannot meet the default action.
    if (!signalled && o.signal_after_ms >= 0 && t >= o.signal_after_ms && !r.out.empty()) {
      kill(pid, o.signal_number);
      signalled = true;
    }
    // poll skips a descriptor of -1, so a finished stream no longer wakes the loop.
    pollfd p[2] = {{out_open ? outp[0] : -1, POLLIN, 0}, {err_open ? errp[0] : -1, POLLIN, 0}};
    int n = poll(p, 2, 20);
    if (n <= 0) continue;
    char buf[8192];
    if (p[0].revents) {
      size_t want = sizeof buf;
      // Never reads past the limit: with a limit of 100 and 60 bytes held, at most 40 are
      // requested.
      if (o.stdout_limit >= 0) want = std::min(want, static_cast<size_t>(o.stdout_limit) - r.out.size());
      ssize_t k = want == 0 ? 0 : read(outp[0], buf, want);
      if (k > 0) r.out.append(buf, static_cast<size_t>(k)); else out_open = false;
      if (out_open && o.stdout_limit >= 0 && r.out.size() >= static_cast<size_t>(o.stdout_limit)) {
        // Nobody reads any more: the child's next write finds the pipe broken.
        close(outp[0]);
        outp[0] = -1;
        out_open = false;
      }
    }
    if (p[1].revents) {
      ssize_t k = read(errp[0], buf, sizeof buf);
      if (k > 0) r.err.append(buf, static_cast<size_t>(k)); else err_open = false;
    }
  }
  if (outp[0] >= 0) close(outp[0]);
  close(errp[0]);
  finish(pid, r);
  return r;
}

RunResult runZokIn(const ScratchDir& dir, const std::vector<std::string>& args, RunOptions options) {
  if (options.cwd.empty()) options.cwd = dir.path();
  return runZok(args, options);
}

RunResult runZokIn(const ScratchDir& dir, const std::vector<std::string>& args, int code, RunOptions options) {
  RunResult r = runZokIn(dir, args, std::move(options));
  // A mismatch is recorded without ending the test, and the caller still gets the result.
  EXPECT_EQ(r.exit_code, code) << r.out << r.err;
  return r;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Advancing by one finds overlaps: "aa" occurs twice in "aaa". An empty part matches at each
  // position and at the end, giving 4 for "abc".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace zoktest
