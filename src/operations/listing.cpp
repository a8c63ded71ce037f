#include "operations/listing.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive_session.h"
#include "base/code_page.h"

#include "archive/archive.h"
#include "archive/archive_close.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/run_totals.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "operations/comments.h"
#include "operations/engine.h"
#include "operations/extract.h"
#include "operations/selection.h"

namespace zok {

namespace {

// Names in the heading and in the entry lines are shortened to this many
// characters.
constexpr size_t kListingNameColumns = 35;
// The first characters of an entry line (date and time) are zero-filled.
constexpr size_t kZeroFilledColumns = 15;
// Above this a size field shows units of 1024 bytes; while packed exceeds
// the limit the ratio's operands are halved.
constexpr uint32_t kRatioOperandLimit = 1048576;

constexpr char kLineBar = '\xB3';      // the vertical line of code page 437
constexpr char kFromPrevMark = '\x11';  // arrow head pointing back
constexpr char kToNextMark = '\x10';    // arrow head pointing on

// A name for the table: in code page 437 and shortened.
void tableName(const char* name, char (&out)[kPathBuffer]) {
  char cp437[kPathBuffer];
  displayName(name, cp437, sizeof cp437);
  ShortenPath(cp437, kListingNameColumns, out, sizeof out);
}

// The heading lines: "Contents of archive <name>" (" *LOCKED*" after
// "Contents of" for a locked archive; the kind before "archive" for a RAR,
// ZIP or ARJ archive), an empty line, the column heading and another empty
// line.
void printHeading(const char* archive_name, bool locked, const char* kind) {
  char line[2 * kPathBuffer];
  char shown[kPathBuffer];
  tableName(archive_name, shown);
  std::snprintf(line, sizeof line, "%s%s %s%s%s %s", Msg(MsgId::ContentsOf), locked ? Msg(MsgId::Locked) : "", kind,
                kind[0] != '\0' ? " " : "", Msg(MsgId::Archive), shown);
  PrintPaged(line);
  PrintPaged("");
  PrintPaged(Msg(MsgId::DateTimePackedSizeRatioFile));
  PrintPaged("");
}

// What the table adds up.
struct ListingSums {
  uint32_t count = 0;
  uint32_t packed = 0;
  uint32_t unpacked = 0;
};

// One entry line (l: the bare name, v: the whole path), counted in the
// table's sums and, unless the archive is a multi-volume archive, in the
// run totals.
void listEntry(const char* name, bool verbose, uint32_t file_time, uint16_t flags, uint32_t packed, uint32_t unpacked,
               bool volume, ListingSums& sums) {
  const char* slash = std::strrchr(name, '/');
  const char* listed = verbose || slash == nullptr ? name : slash + 1;
  char shown[kPathBuffer];
  tableName(listed, shown);
  sums.packed += packed;
  sums.unpacked += unpacked;
  ++sums.count;
  char line[2 * kPathBuffer];
  formatListingLine(line, sizeof line, file_time, flags, packed, unpacked, shown);
  PrintPaged(line);
  if (!volume) {
    ++runTotals.FilesProcessed;
    runTotals.PackedSize += packed;
    runTotals.UnpackedSize += unpacked;
  }
}

void printTotals(const ListingSums& sums) {
  char line[2 * kPathBuffer];
  PrintPaged("");
  formatTotalsLine(line, sizeof line, sums.packed, sums.unpacked, sums.count);
  PrintPaged(line);
}

// A RAR, ZIP or ARJ archive: the table from its directory. The entries are
// listed as they are stored (a link is an entry like any other); damage
// found in the directory is reported after the entries read before and
// after it, and the table then ends without its totals.
void listForeignArchive(const char* archive_name, bool verbose) {
  ArchiveInfo info;
  ArchiveDirectory dir;
  if (!readDirectoryUnreported(archive_name, info, dir) || RunState != 0) return;
  printHeading(archive_name, info.locked, defaultExtension(info.kind, false));
  ListingSums sums;
  for (int i = 0; i < dir.count && CheckBreak() == 0; ++i) {
    const DirectoryEntry& e = dir.entries[i];
    if ((e.attributes & kAttrDirectoryBit) || !masksAccept(dir.name(i))) continue;
    uint16_t flags = 0;
    if (e.attributes & kEntryFromPrev) flags |= FROM_PREV;
    if (e.attributes & kEntryToNext) flags |= TO_NEXT;
    if (e.attributes & kEntryEncrypted) flags |= ENCRYPTED;
    listEntry(dir.name(i), verbose, e.file_time, flags, e.packed_size, e.unpacked_size, info.volume, sums);
  }
  reportDirectoryFault(info);
  if (RunState == 0) printTotals(sums);
}

}  // namespace

void listArchiveBare(ArchiveSession& session) {
  char archive_name[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive_name)) return;
  ArchiveInfo info;
  if (!detectArchive(archive_name, kDetectBlockLimit, info) || info.own_format) {
    listOwnArchiveBare(session, archive_name);
    return;
  }
  ArchiveDirectory dir;
  if (!readDirectoryUnreported(archive_name, info, dir) || RunState != 0) return;
  for (int i = 0; i < dir.count && CheckBreak() == 0; ++i) {
    const DirectoryEntry& e = dir.entries[i];
    if (!masksAccept(dir.name(i))) continue;
    std::string line = dir.name(i);
    if ((e.attributes & kAttrDirectoryBit) != 0 && (line.empty() || line.back() != '/')) line += '/';
    std::string shown(line.size() + 1, '\0');
    maskControls(line.c_str(), shown.data(), shown.size());
    printBareLine(shown.c_str());
  }
  reportDirectoryFault(info);
}

uint32_t listingRatio(uint32_t packed, uint32_t unpacked) {
  if (unpacked == 0) return 0;
  uint32_t p = packed;
  uint32_t u = unpacked;
  while (p > kRatioOperandLimit) {
    p >>= 1;
    u >>= 1;
  }
  if (u == 0) {
    // Only a damaged header packs a few bytes into megabytes; show the
    // ratio of the values as they stand instead of dividing by zero.
    uint64_t r = (uint64_t(packed) * 1000 + unpacked / 2) / unpacked;
    return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(r);
  }
  return uint32_t((uint64_t(p) * 1000 + u / 2) / u);
}

void formatListingLine(char* out, size_t size, uint32_t file_time, uint16_t flags, uint32_t packed,
                       uint32_t unpacked, const char* display_name) {
  const DosDateTime t = unpackDosTime(file_time);
  char packed_text[kSizeColumnBytes];
  char unpacked_text[kSizeColumnBytes];
  FormatSizeColumn(packed, 0, packed_text);
  FormatSizeColumn(unpacked, 0, unpacked_text);
  std::snprintf(out, size, "%2d.%2d.%2d%c%2d:%2d%c%c%c%s%c%s%c%4u%%%c%c%s", t.day, t.month,
                (t.year - 1980 + 80) % 100, kLineBar, t.hour, t.minute, kLineBar,
                (flags & FROM_PREV) ? kFromPrevMark : ' ', (flags & TO_NEXT) ? kToNextMark : ' ',
                packed_text, kLineBar, unpacked_text, kLineBar, listingRatio(packed, unpacked) / 10,
                kLineBar, (flags & ENCRYPTED) ? '*' : ' ', display_name);
  for (size_t i = 0; i < kZeroFilledColumns && out[i] != '\0'; ++i) {
    if (out[i] == ' ') out[i] = '0';
  }
}

void formatTotalsLine(char* out, size_t size, uint32_t packed, uint32_t unpacked, uint32_t count) {
  char packed_text[kSizeColumnBytes];
  char unpacked_text[kSizeColumnBytes];
  FormatSizeColumn(packed, 0, packed_text);
  FormatSizeColumn(unpacked, 0, unpacked_text);
  std::snprintf(out, size, "                 %s%c%s%c%4u%%%c %u %s", packed_text, kLineBar, unpacked_text,
                kLineBar, listingRatio(packed, unpacked) / 10, kLineBar, count, Msg(count == 1 ? MsgId::File : MsgId::Files));
}

void listArchive(ArchiveSession& session, bool verbose) {
  char archive_name[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive_name)) return;
  ArchiveInfo info;
  if (detectArchive(archive_name, kDetectBlockLimit, info) && !info.own_format) {
    listForeignArchive(archive_name, verbose);
    return;
  }
  if (!openArchive(session, archive_name, {.report_errors = true, .show_main_comment = true, .reset_passwords = true})) return;

  printHeading(session.state.name, session.state.locked, "");
  ListingSums sums;
  while (CheckBreak() == 0 && readNextHeader(session)) {
    if (session.header.blockKind() != kBlockFile) continue;
    FileHeader h;
    if (parseFileHeader(session.header, h) != HeaderStatus::Ok || h.isDirectory()) continue;
    EntryName name;
    makeEntryName(h, name);
    if (!masksAccept(name.text)) continue;
    listEntry(name.text, verbose, h.file_time, h.block.block_flags, h.packed_size, h.unpacked_size,
              session.state.volume, sums);
    if (verbose) showComment(session);
  }

  if (RunState == 0) printTotals(sums);
  closeArchive(session, false);
}

}  // namespace zok
