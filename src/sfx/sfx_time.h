// Local time for the module: stored times are local DOS date-times; the
// file system wants seconds since the epoch. The zone comes from TZ (a zone
// name, or a file after ':' or '/') or /etc/localtime, read as a compiled
// zone file; without one the time is taken as UTC.
#pragma once
#include <cstdint>

namespace zok::sfx {

// Reads the local time zone once, before timeFromDos is used.
void loadTimeZone(char** envp);

// Seconds since the epoch of a local DOS date-time (month and day 0 read
// as 1).
int64_t timeFromDos(uint32_t dos_date_time);

}  // namespace zok::sfx
