// Fuzzes the archive reader on arbitrary bytes, read from memory: detection,
// the directory reader and the header walk must neither crash, hang nor read
// out of bounds, whatever the bytes are.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/foreign_archive.h"
#include "archive/reader.h"
#include "base/run_state.h"
#include "options/settings.h"

#include "fuzz_support.h"

namespace {

constexpr const char* kInputName = "fuzz-input.zok";

// Every name of `dir` must be a terminated string inside the pool.
void checkDirectory(const zok::ArchiveDirectory& dir) {
  for (int i = 0; i < dir.count; ++i) {
    if (dir.entries[i].name_offset >= dir.names_used) __builtin_trap();
    volatile size_t length = std::char_traits<char>::length(dir.name(i));
    (void)length;
  }
}

// The header walk of a read-only command, as openArchive starts it: the
// main header where detection found it, then every block behind it.
void walkHeaders(zok::ByteSource& source, size_t size) {
  zok::RunState = 0;
  zok::settings.Command = zok::CmdL;
  const auto owned_session = std::make_unique<zok::ArchiveSession>();
  zok::ArchiveSession& session = *owned_session;
  if (!session.reader.open(source, kInputName)) return;
  zok::ArchiveInfo info;
  if (zok::detectArchive(session.reader, zok::kDetectBlockLimit, info) && info.kind == zok::ArchiveKind::Zok) {
    session.state.start = info.start;
    session.reader.seek(info.start);
    zok::MainHeader main;
    if (zok::readNextHeader(session)) {
      (void)zok::parseMainHeader(session.header, main);
      while (zok::readNextHeader(session)) {
        if (session.state.header_offset >= size) __builtin_trap();  // a header outside the input
      }
    }
  }
  session.reader.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (zokfuzz::quietConsole(), true);
  (void)quiet;
  // The first byte picks the user's AV text, so both AV paths are reached.
  zok::settings.AvText[0] = '\0';
  if (size > 0 && (data[0] & 1)) std::snprintf(zok::settings.AvText, sizeof zok::settings.AvText, "%s", "fuzz");
  // Each input is an archive of its own: a broken AV is warned about again.
  zok::armAvWarning(true);

  zok::MemoryByteSource source(data, size);
  zok::RunState = 0;
  zok::ArchiveReader file;
  if (file.open(source, kInputName)) {
    zok::ArchiveInfo info;
    zok::detectArchive(file, zok::kDetectBlockLimit, info);

    zok::RunState = 0;
    zok::ArchiveDirectory dir;
    if (zok::readDirectoryUnreported(file, info, dir)) {
      zok::reportDirectoryFault(info);
      checkDirectory(dir);
    }
    file.close();
  }
  walkHeaders(source, size);
  zok::RunState = 0;
  return 0;
}
