// The platform's faults injected by tests, and the count of the bytes the
// program has written. Conventions as in system/platform.h.
#pragma once
#include <cstdint>

namespace zok::platform {

// Faults injected by tests. Each limit counts down over the calls of this
// layer; -1 means no limit. Not for use outside tests.
struct FaultPlan {
  int64_t write_bytes = -1;  // after this many bytes, writes fail with ENOSPC
  int64_t read_bytes = -1;   // after this many bytes, reads fail with EIO
  int open_fail_after = -1;  // after this many more openFile calls, all fail with EACCES
  bool rename_fails = false; // RenameFile fails with EXDEV (as across file systems)
  // RenameFile fails with EXDEV when the two names lie in different
  // directories, as if every directory were a file system of its own.
  bool cross_directory_rename_fails = false;
  // Once this many bytes have been written by writeFile, the process sends
  // itself SIGINT (a real break, through the installed handler).
  int64_t break_after_bytes = -1;
  // A break sent the same way around the step that saves a change
  // (archive/save_step.h): just before it, or just after it.
  bool break_before_save = false;
  bool break_after_save = false;
  int64_t free_space = -1;   // freeSpace reports this many bytes (saturated)
  // With free_space: only for paths that begin with this text (nullptr: all
  // paths), so one directory can look full while another has room.
  const char* free_space_path = nullptr;
  // With free_space: the bytes written by writeFile are taken off it, as
  // from a disk that fills up.
  bool free_space_shrinks = false;
  // openFile of a name whose last component is this text fails with EACCES
  // (nullptr: none), as for a file without read permission even to root.
  const char* open_fail_name = nullptr;
  // When >= 0: the clock stands at this many seconds since 1970 (read as
  // local time like the real clock), so runs made at different moments
  // stamp the same creation time.
  int64_t clock_seconds = -1;
};
void setFaults(const FaultPlan& plan);

// Sends the break planned for this moment of the save step, once.
enum class SaveMoment { Before, After };
void breakAtSave(SaveMoment moment);
void clearFaults();

// Takes a fault plan from the environment variable ZOK_TEST_FAULTS, for the
// tests that run the program itself: comma-separated words
// "break_after_bytes=N", "break_before_save", "break_after_save", "free_space=N" (every file system has N free bytes
// at the start, less what the program writes), "write_bytes=N" (writes fail with a full disk after N bytes),
// "list_memory=N" (names and lists may take N bytes in all, see
// memoryAccount.ListMemoryLimit), "cross_directory_rename_fails", "open_fail_name=NAME",
// "clock=SECONDS" (the clock stands still there)
// and "report_bytes"
// (at exit, "zok-test-bytes-written=N" goes to standard error). Nothing when
// the variable is not set.
void loadFaultsFromEnvironment();

// True while a plan makes reads fail: the reads of worker threads do not
// count down the plan's shared limit, so a command then reads every file on
// its own thread.
bool readFaultsPlanned();

// Bytes written by writeFile since the start of the process.
int64_t bytesWritten();

}  // namespace zok::platform
