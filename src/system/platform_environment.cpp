// Environment variables, the program's own directory and the clock.
#include "system/platform_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/platform_internal.h"

namespace zok::platform {

const char* getEnv(const char* name) { return std::getenv(name); }

LocalDateTime localNow() {
  const time_t now = faults().clock_seconds >= 0 ? static_cast<time_t>(faults().clock_seconds) : time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  LocalDateTime r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec;
  return r;
}

int ProgramDir(char* buffer, size_t size) {
  int saved_errno = errno;
  char path[4096];
  // readlink adds no terminating NUL, so one byte of the array is held back for the one stored
  // below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return -1;
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    errno = ENOENT;
    return -1;
  }
  // Cutting at the slash turns "/opt/bin/zok" into "/opt/bin"; for "/zok" the slash itself must
  // stay, or the result would be empty.
  if (slash == path) slash[1] = '\0'; else *slash = '\0';
  // The NUL counts towards `size`, and `buffer` is untouched on failure.
  if (std::strlen(path) + 1 > size) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(buffer, path, std::strlen(path) + 1);
  errno = saved_errno;
  return 0;
}

uint32_t dosFromTime(time_t t) {
  tm lt{};
  // tm_year counts from 1900, so 80 is 1980; a time that cannot be converted takes this branch
  // too.
  if (localtime_r(&t, &lt) == nullptr || lt.tm_year < 80) {
    return (((1 << 5) | 1u) << 16);  // 1 January 1980, 00:00:00
  }
  // The year field has 7 bits: 1980 + 127 = 2107, which is tm_year 207.
  if (lt.tm_year > 207) {
    return (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;
  }
  // 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
  uint32_t date = (static_cast<uint32_t>(lt.tm_year - 80) << 9) |
                  (static_cast<uint32_t>(lt.tm_mon + 1) << 5) | static_cast<uint32_t>(lt.tm_mday);
  // A leap second (60) is kept within the field's range.
  uint32_t sec = static_cast<uint32_t>(std::min(lt.tm_sec, 59)) / 2;
  // Seconds are stored halved to fit 5 bits: 13:45:31 gives 0x6DAF, which reads back as 13:45:30.
  uint32_t tim = (static_cast<uint32_t>(lt.tm_hour) << 11) | (static_cast<uint32_t>(lt.tm_min) << 5) | sec;
  return (date << 16) | tim;
}

time_t timeFromDos(uint32_t dos_date_time) {
  // Files of one archive mostly come in runs of the same time, and each
  // conversion looks at the system's time-zone file again: the last one
  // of this thread is kept.
  thread_local uint32_t last_dos = 0;
  thread_local time_t last_time = 0;
  thread_local bool known = false;
  if (known && last_dos == dos_date_time) return last_time;
  uint32_t date = dos_date_time >> 16;
  uint32_t tim = dos_date_time & 0xFFFF;
  tm t{};
  t.tm_year = static_cast<int>(date >> 9) + 80;
  // Month and day 0 do not exist; read them as 1 rather than as the month
  // or day before.
  t.tm_mon = std::max(static_cast<int>((date >> 5) & 15), 1) - 1;
  t.tm_mday = std::max(static_cast<int>(date & 31), 1);
  t.tm_hour = static_cast<int>(tim >> 11);
  t.tm_min = static_cast<int>((tim >> 5) & 63);
  t.tm_sec = static_cast<int>(tim & 31) * 2;
  t.tm_isdst = -1;
  last_time = mktime(&t);
  last_dos = dos_date_time;
  known = true;
  return last_time;
}

}  // namespace zok::platform
