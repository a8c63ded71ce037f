// A console for in-process tests of the modules that report through it:
// output goes to a scratch file, the error log to another one that the test
// can read back, no key is ever pressed. The memory budget and the run state
// are saved and put back, so each test starts as the last one began.
#pragma once
#include <cstdio>
#include <string>

#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "options/settings.h"
#include "system/memory.h"

namespace zoktest {

class QuietConsole {
 public:
  QuietConsole() : saved_budget_(zok::memoryAccount.MemoryBudget), out_(std::tmpfile()), error_log_(std::tmpfile()) {
    zok::setConsoleDevice({[] { return false; }, [] { return -1; }, [] { return true; }, [] { return false; },
                           [](int) {}, out_});
    zok::settings.ErrorLog = error_log_;
    zok::useBuiltinCatalog();
    zok::RunState.reset();
  }
  ~QuietConsole() {
    zok::resetConsoleDevice();
    zok::settings.ErrorLog = nullptr;
    std::fclose(out_);
    std::fclose(error_log_);
    zok::memoryAccount.MemoryBudget = saved_budget_;
    zok::RunState.reset();
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

  // Everything written to the error log so far.
  std::string errors() const {
    std::fflush(error_log_);
    std::rewind(error_log_);
    std::string text;
    for (int c; (c = std::fgetc(error_log_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  int32_t saved_budget_;
  std::FILE* out_;
  std::FILE* error_log_;
};

}  // namespace zoktest
