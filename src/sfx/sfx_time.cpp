/*
 * Turns DOS date-times into UTC seconds using a compiled zone file. loadTimeZone picks the path
 * from the environment, loadFile reads that file into g_file, and parseZone checks it and fills
 * the static tables. timeFromDos then does the calendar arithmetic and asks offsetAt, which
 * searches those tables. The tables start empty and are filled only after a file passes its
 * checks, so a failed load leaves an offset of 0, which is UTC.
 */
#include "sfx/sfx_time.h"

#include <fcntl.h>
#include <sys/syscall.h>

#include <cstddef>

#include "sfx/sfx_system.h"

namespace zok::sfx {
namespace {

constexpr size_t kMaxTransitions = 2048;
// A transition names its type in one byte, so no index can reach past 256 types.
constexpr size_t kMaxTypes = 256;

// Entry i of g_transitions is the moment from which the type in entry i of g_transition_types
// holds; that type indexes g_offsets.
int64_t g_transitions[kMaxTransitions];
uint8_t g_transition_types[kMaxTransitions];
int32_t g_offsets[kMaxTypes];
size_t g_transition_count = 0;
size_t g_type_count = 0;
uint8_t g_file[128 * 1024];

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// The halves are joined unsigned and cast last, so times before 1970 come out negative.
int64_t be64(const uint8_t* p) { return static_cast<int64_t>(uint64_t(be32(p)) << 32 | be32(p + 4)); }

// Reads the zone file's transitions and offsets: the 64-bit part of a
// version 2 or later file, else the 32-bit part. False when it is none.
bool parseZone(const uint8_t* p, size_t size) {
  constexpr size_t kHeader = 44;
  for (int pass = 0; pass < 2; ++pass) {
    if (size < kHeader || p[0] != 'T' || p[1] != 'Z' || p[2] != 'i' || p[3] != 'f') return false;
    const size_t isutc = be32(p + 20), isstd = be32(p + 24), leaps = be32(p + 28);
    const size_t times = be32(p + 32), types = be32(p + 36), chars = be32(p + 40);
    const size_t width = pass == 0 ? 4 : 8;
    // Size of the data after the header. With 2 times, 2 types and 8 chars in the 32-bit part this
    // is 8 + 2 + 12 + 8 = 30, so the next header starts at byte 74.
    const size_t body = times * width + times + types * 6 + chars + leaps * (width + 4) + isstd + isutc;
    if (times > kMaxTransitions || types == 0 || types > kMaxTypes || body > size - kHeader) return false;
    if (pass == 0 && p[4] >= '2') {
      p += kHeader + body;  // the 64-bit part follows
      size -= kHeader + body;
      continue;
    }
    const uint8_t* t = p + kHeader;
    const uint8_t* idx = t + times * width;
    const uint8_t* info = idx + times;
    // A type record has 6 bytes and begins with its signed offset in seconds: 0xFFFFF1F0 becomes
    // -3600.
    for (size_t i = 0; i < types; ++i) g_offsets[i] = static_cast<int32_t>(be32(info + i * 6));
    for (size_t i = 0; i < times; ++i) {
      g_transitions[i] = width == 4 ? static_cast<int32_t>(be32(t + i * 4)) : be64(t + i * 8);
      // An index beyond the types read falls back to type 0, so offsetAt stays within the filled
      // offsets.
      g_transition_types[i] = idx[i] < types ? idx[i] : 0;
    }
    g_transition_count = times;
    g_type_count = types;
    return true;
  }
  return false;
}

// The offset from UTC in effect at `utc`.
int32_t offsetAt(int64_t utc) {
  if (g_type_count == 0) return 0;
  if (g_transition_count == 0 || utc < g_transitions[0]) return g_offsets[0];
  // The search needs ascending transitions. It keeps g_transitions[low] <= utc, with high either
  // the count or a later transition, so a time after the last transition uses the last type.
  size_t low = 0, high = g_transition_count;
  while (high - low > 1) {
    const size_t mid = (low + high) / 2;
    if (g_transitions[mid] <= utc) low = mid;
    else high = mid;
  }
  return g_offsets[g_transition_types[low]];
}

bool loadFile(const char* path) {
  const long fd = systemCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  for (;;) {
    // A read may deliver less than asked, so the loop goes on until end of file, an error or a
    // full buffer.
    const long n = systemCall(SYS_read, fd, reinterpret_cast<long>(g_file + used), static_cast<long>(sizeof g_file - used));
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == sizeof g_file) break;
  }
  systemCall(SYS_close, fd);
  return parseZone(g_file, used);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969, era
  // 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

void loadTimeZone(char** envp) {
  const char* tz = nullptr;
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
    const char* v = *e;
    if (v[0] == 'T' && v[1] == 'Z' && v[2] == '=') tz = v + 3;
  }
  if (tz == nullptr || *tz == '\0') {
    loadFile("/etc/localtime");
    return;
  }
  // The colon goes first, so that ":/path" is still recognised as a file.
  if (*tz == ':') ++tz;
  if (*tz == '/') {
    loadFile(tz);
    return;
  }
  // A zone name: only plain names are looked up in the zone directory.
  char path[512] = "/usr/share/zoneinfo/";
  // The length of the directory prefix above; the loop keeps one byte free for the NUL.
  size_t n = 20;
  for (const char* p = tz; *p != '\0' && n + 1 < sizeof path; ++p) {
    if (p[0] == '.' && p[1] == '.') return;
    path[n++] = *p;
  }
  path[n] = '\0';
  loadFile(path);
}

int64_t timeFromDos(uint32_t v) {
  // The date is in the high half: 0x5821 there is year 44 (2024), month 1, day 1. Seconds are
  // stored halved.
  const unsigned day = (v >> 16) & 31, month = (v >> 21) & 15;
  const int64_t local = (daysFromCivil(int64_t(v >> 25) + 1980, month == 0 ? 1 : month, day == 0 ? 1 : day)) * 86400 +
                        int64_t((v >> 11) & 31) * 3600 + int64_t((v >> 5) & 63) * 60 + int64_t(v & 31) * 2;
  // The offset of the moment itself: guessed from the local time, then
  // taken again at the time that guess gives.
  int64_t utc = local - offsetAt(local);
  // Suppose the offset rises from 3600 to 7200 at 1000000. Local 1003000 first gives 995800 with
  // 7200; the offset there is 3600, so the result is 999400.
  utc = local - offsetAt(utc);
  return utc;
}

}  // namespace zok::sfx
