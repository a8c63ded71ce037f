// The platform's environment and clock: environment variables, the
// program's own directory, the local time and DOS date/times. Conventions
// as in system/platform.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace zok::platform {

// The value of an environment variable, or nullptr when it is not set.
const char* getEnv(const char* name);

struct LocalDateTime {
  int year = 0, month = 0, day = 0;      // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
};
// The current local date and time.
LocalDateTime localNow();

// The directory of the running executable (from /proc/self/exe), without a
// trailing '/' except for the root. 0 / -1.
int ProgramDir(char* buffer, size_t size);

// DOS date/time of a point in time, in local time. Times before 1980 give
// 1 January 1980 00:00:00, times after 2107 give the last DOS second; odd
// seconds round down.
uint32_t dosFromTime(time_t t);
// The point in time of a DOS date/time read as local time.
time_t timeFromDos(uint32_t dos_date_time);

}  // namespace zok::platform
