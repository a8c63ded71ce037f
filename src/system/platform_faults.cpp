// The fault plan in force, the bytes written so far, and the plan a test
// hands to the program through the environment.
#include "system/platform_faults.h"

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "system/memory.h"
#include "system/platform_internal.h"

namespace zok::platform {

// Keeps the process-wide state behind injected faults: the plan in force and a running total of
// written bytes, which countWritten advances. A plan arrives whole through setFaults or word by
// word from ZOK_TEST_FAULTS, where each known word sets its own field and leaves the others alone.
// Planned breaks are raised as a real SIGINT, and each clears its trigger first. Replacing or
// clearing the plan does not reset the byte total, so break_after_bytes is measured from the start
// of the process.
FaultState g_faultState;

namespace {

void reportBytesAtExit() {
  char line[64];
  const auto written = static_cast<long long>(g_faultState.bytes_written);
  int n = std::snprintf(line, sizeof line, "zok-test-bytes-written=%lld\n", written);
  if (n > 0) {
    ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n));
    (void)ignored;
  }
}

}  // namespace

void countWritten(size_t n) {
  g_faultState.bytes_written += static_cast<int64_t>(n);
  if (faults().break_after_bytes >= 0 && g_faultState.bytes_written >= faults().break_after_bytes) {
    // Disarmed before the signal, so later writes do not raise it again. The check runs after
    // whole writes: with a limit of 100, two writes of 60 bytes break at 120.
    faults().break_after_bytes = -1;
    raise(SIGINT);
  }
}

void breakAtSave(SaveMoment moment) {
  bool& planned = moment == SaveMoment::Before ? faults().break_before_save : faults().break_after_save;
  if (!planned) return;
  planned = false;
  raise(SIGINT);
}

// The copy takes the plan's text fields as pointers, so the caller keeps those strings alive while
// the plan is in force.
void setFaults(const FaultPlan& plan) { g_faultState.plan = plan; }
void clearFaults() { g_faultState.plan = FaultPlan{}; }

void loadFaultsFromEnvironment() {
  const char* value = std::getenv("ZOK_TEST_FAULTS");
  if (value == nullptr) return;
  std::string words = value;
  size_t at = 0;
  // With "a,b" (size 3) `at` goes 0, 2, 4 and the loop ends; an empty value gives one empty word,
  // which matches nothing.
  while (at <= words.size()) {
    size_t end = words.find(',', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    constexpr char kBreak[] = "break_after_bytes=";
    if (word.rfind(kBreak, 0) == 0) {
      faults().break_after_bytes = std::strtoll(word.c_str() + sizeof kBreak - 1, nullptr, 10);
    } else if (word.rfind("free_space=", 0) == 0) {
      faults().free_space = std::strtoll(word.c_str() + sizeof "free_space=" - 1, nullptr, 10);
      faults().free_space_shrinks = true;
    } else if (word.rfind("clock=", 0) == 0) {
      faults().clock_seconds = std::strtoll(word.c_str() + sizeof "clock=" - 1, nullptr, 10);
    } else if (word.rfind("write_bytes=", 0) == 0) {
      faults().write_bytes = std::strtoll(word.c_str() + sizeof "write_bytes=" - 1, nullptr, 10);
    } else if (word.rfind("list_memory=", 0) == 0) {
      memoryAccount.ListMemoryLimit = std::strtoull(word.c_str() + sizeof "list_memory=" - 1, nullptr, 10);
    } else if (word.rfind("open_fail_name=", 0) == 0) {
      // Kept for the whole run: the plan points into it.
      g_faultState.open_fail_name = word.substr(sizeof "open_fail_name=" - 1);
      faults().open_fail_name = g_faultState.open_fail_name.c_str();
    } else if (word == "break_before_save") {
      faults().break_before_save = true;
    } else if (word == "break_after_save") {
      faults().break_after_save = true;
    } else if (word == "cross_directory_rename_fails") {
      faults().cross_directory_rename_fails = true;
    } else if (word == "report_bytes" && !g_faultState.report_bytes) {
      g_faultState.report_bytes = true;
      std::atexit(reportBytesAtExit);
    }
    at = end + 1;
  }
}

bool readFaultsPlanned() { return faults().read_bytes >= 0; }

int64_t bytesWritten() { return g_faultState.bytes_written; }

}  // namespace zok::platform
