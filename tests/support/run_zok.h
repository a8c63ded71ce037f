// Runs the built zok binary as a user would and captures what it prints.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace zoktest {

enum class Input { DevNull, Pipe, Terminal };

struct RunOptions {
  std::string binary;                         // the program to run ("" = zokBinary())
  std::string cwd;                            // working directory ("" = current)
  Input input = Input::DevNull;
  std::string stdin_text;                     // Pipe: written then closed; Terminal: typed keys
  int key_delay_ms = 300;                     // Terminal: pause before typing stdin_text
  int key_gap_ms = 0;                         // Terminal: pause between two typed keys
  std::map<std::string, std::string> env;     // added to the controlled environment
  int timeout_ms = 60000;                     // the child is killed after this
  int signal_after_ms = -1;                   // send `signal_number` after this delay, once the child has printed
  int signal_number = 2;
  // When >= 0: the child's file-size limit in bytes (RLIMIT_FSIZE). The
  // child starts with SIGXFSZ (and SIGPIPE) at their default actions, as
  // from a shell, so a binary that does not ignore them dies of them.
  long long rlimit_fsize = -1;
  // When >= 0: once this many bytes of standard output have been read, the
  // reading end is closed, as `zok ... | head -c N` does.
  long long stdout_limit = -1;
};

struct RunResult {
  int exit_code = -1;         // -1 when the child died of a signal or timed out
  std::string out;            // standard output (the terminal's output in Terminal mode)
  std::string err;            // standard error (empty in Terminal mode)
  bool timed_out = false;
};

// Path of the zok binary under test.
std::string zokBinary();

// Runs zok with `args` in a controlled environment: PATH, HOME, TEMP=<cwd or
// /tmp>, no ZOK variable, LANG=C.UTF-8, plus options.env (an empty value
// removes a variable). In Terminal mode the child runs on a pseudo-terminal
// (80x25) and `out` holds everything it wrote to it.
RunResult runZok(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs zok with `args` in `dir` (unless options.cwd names another directory)
// and expects it to end with `code`; its output is shown when it does not.
RunResult runZokIn(const ScratchDir& dir, const std::vector<std::string>& args, int code, RunOptions options = {});

// The same without an expected exit code, for tests that look at the result
// themselves (or run cases that may end either way).
RunResult runZokIn(const ScratchDir& dir, const std::vector<std::string>& args, RunOptions options = {});

// How often `part` occurs in `text` (overlapping occurrences count).
size_t countOf(const std::string& text, const std::string& part);

}  // namespace zoktest
