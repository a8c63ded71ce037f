#include "operations/listing.h"

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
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

}  // namespace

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

void listArchive(bool verbose) {
  char archive_name[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive_name)) return;
  if (!openArchive(archive_name, false, true, true, true)) return;

  char line[2 * kPathBuffer];
  char shown[kPathBuffer];
  tableName(archiveState.name, shown);
  std::snprintf(line, sizeof line, "%s%s %s %s", Msg(MsgId::ContentsOf), archiveState.locked ? Msg(MsgId::Locked) : "", Msg(MsgId::Archive),
                shown);
  PrintPaged(line);
  PrintPaged("");
  PrintPaged(Msg(MsgId::DateTimePackedSizeRatioFile));
  PrintPaged("");

  uint32_t count = 0;
  uint32_t packed_sum = 0;
  uint32_t unpacked_sum = 0;
  while (CheckBreak() == 0 && readNextHeader()) {
    if (headerBuffer.blockKind() != kBlockFile) continue;
    FileHeader h;
    if (parseFileHeader(headerBuffer, h) != HeaderStatus::Ok || h.isDirectory()) continue;
    EntryName name;
    makeEntryName(h, name);
    if (!masksAccept(name.text)) continue;

    const char* slash = std::strrchr(name.text, '/');
    const char* listed = verbose || slash == nullptr ? name.text : slash + 1;
    tableName(listed, shown);
    packed_sum += h.packed_size;
    unpacked_sum += h.unpacked_size;
    ++count;
    formatListingLine(line, sizeof line, h.file_time, h.block.block_flags, h.packed_size, h.unpacked_size,
                      shown);
    PrintPaged(line);
    if (verbose) showComment();
    if (!archiveState.volume) {
      ++runTotals.FilesProcessed;
      runTotals.PackedSize += h.packed_size;
      runTotals.UnpackedSize += h.unpacked_size;
    }
  }

  if (RunState == 0) {
    PrintPaged("");
    formatTotalsLine(line, sizeof line, packed_sum, unpacked_sum, count);
    PrintPaged(line);
  }
  closeArchive(false);
}

}  // namespace zok
