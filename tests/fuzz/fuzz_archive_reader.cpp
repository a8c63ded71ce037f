// Fuzzes the archive reader on arbitrary files: detection, the directory
// reader and the header walk must neither crash, hang nor read out of
// bounds, whatever the bytes are.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/reader.h"
#include "base/run_state.h"
#include "options/settings.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zokfuzz::ScratchFile scratch("zok_fuzz_reader_");
  scratch.write(data, size);
  // The first byte picks the user's AV text, so both AV paths are reached.
  zok::settings.AvText[0] = '\0';
  if (size > 0 && (data[0] & 1)) std::snprintf(zok::settings.AvText, sizeof zok::settings.AvText, "%s", "fuzz");
  // Each input is an archive of its own: a broken AV is warned about again.
  zok::armAvWarning(true);

  zok::RunState = 0;
  zok::ArchiveInfo info;
  zok::detectArchive(scratch.path().c_str(), zok::kDetectBlockLimit, info);

  zok::RunState = 0;
  zok::ArchiveDirectory dir;
  if (zok::readDirectory(scratch.path().c_str(), info, dir)) {
    for (int i = 0; i < dir.count; ++i) {
      // Every name must be a terminated string inside the pool.
      if (dir.entries[i].name_offset >= dir.names_used) __builtin_trap();
      volatile size_t length = std::char_traits<char>::length(dir.name(i));
      (void)length;
    }
  }
  zok::freeDirectory(dir);

  // The header walk of a read-only command.
  zok::RunState = 0;
  zok::settings.Command = zok::CmdL;
  const auto session = std::make_unique<zok::ArchiveSession>();
  const zok::ArchiveSessionScope current(*session);
  if (zok::openArchive(scratch.path().c_str(), {})) {
    while (zok::readNextHeader()) {
      if (zok::currentArchive().state.header_offset >= size) __builtin_trap();  // a header outside the file
    }
  }
  zok::currentArchive().reader.close();
  zok::RunState = 0;
  return 0;
}
