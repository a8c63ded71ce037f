// Fuzzes the configuration file parser: any bytes give settings whose file
// names fit their fields, whose program tables hold at most 16 definitions,
// and, for the text form, whose numbers lie in their ranges. The text written
// back for them parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/config.h"

namespace {

// Passed to both parseSettings calls. The answer depends on the first character alone, so the
// input bytes can bring about either result, and an empty string gives true.
bool takeAny(char* path) { return path[0] != 'x'; }

bool terminated(const char (&field)[zok::kPathBuffer]) {
  // The search is bounded by the field's size, so a missing NUL is reported without reading past
  // the array, as strlen would.
  return std::memchr(field, '\0', zok::kPathBuffer) != nullptr;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void checkSettings(const zok::Settings& s, zok::ConfigForm form) {
  check(terminated(s.TempDir) && terminated(s.LogFile) && terminated(s.DefCmtFile));
  // Both counts are checked before they serve as loop limits below.
  check(s.ExternalF3Count >= 0 && s.ExternalF3Count <= zok::kMaxExternalPrograms);
  check(s.ExternalEnterCount >= 0 && s.ExternalEnterCount <= zok::kMaxExternalPrograms);
  for (int i = 0; i < s.ExternalF3Count; ++i) {
    check(terminated(s.ExternalF3[i].masks) && terminated(s.ExternalF3[i].command));
  }
  for (int i = 0; i < s.ExternalEnterCount; ++i) {
    check(terminated(s.ExternalEnter[i].masks) && terminated(s.ExternalEnter[i].command));
  }
  const zok::ArchiveOptions& a = s.Archive;
  check(a.ComprLevel >= 0 && a.ComprLevel <= 5 && a.ComprDict >= 15 && a.ComprDict <= 20);
  // The checks above hold for every form; those below apply to the text form alone.
  if (form != zok::ConfigForm::Text) return;
  check(s.ListWidth >= 12 && s.ListWidth <= 37);
  check(s.SortCrit >= 0 && s.SortCrit <= 3);
  check(a.VolumeSize == -1 || a.VolumeSize == -2);
  // Compared with exactly 0 and 1, so a flag of 2 fails although it would count as true in a
  // condition.
  for (int32_t flag : {s.HiLiteArcs, s.ArangeArcs, s.ArcInfo, s.ColMode, s.EgaMode, s.UseCurPswd,
                       s.ViewCmts, a.AddMainCmt, a.CreatSolid, a.AddRecRec, a.LockArcs, a.AddSFX,
                       a.AddAV, s.SFXType, s.TestAfter, s.StoreArcs}) {
    check(flag == 0 || flag == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zok::kConfigReadLimitBytes) return 0;
  static zok::Settings s;
  const zok::ConfigForm form =
      zok::parseSettings(std::string_view(reinterpret_cast<const char*>(data), size), s, takeAny);
  checkSettings(s, form);
  const std::string text = zok::formatSettings(s);
  check(text.size() <= zok::kConfigTextBufferBytes);
  static zok::Settings again;
  // The parse fills again through its reference before the body of checkSettings runs, so the
  // checks see the re-read values.
  checkSettings(again, zok::parseSettings(text, again, takeAny));
  return 0;
}
