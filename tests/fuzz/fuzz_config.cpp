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

// Stands in for the path check that parseSettings calls back. Refusing paths that start with 'x'
// lets the input steer both answers; an empty path is accepted, since its first character is the
// terminator.
bool takeAny(char* path) { return path[0] != 'x'; }

// Taking the array by reference keeps its size in the type, and memchr stops at that size, so a
// field without a terminator is reported instead of read past.
bool terminated(const char (&field)[zok::kPathBuffer]) {
  return std::memchr(field, '\0', zok::kPathBuffer) != nullptr;
}

// Unlike assert, this still stops the run when NDEBUG is defined.
void check(bool condition) {
  if (!condition) std::abort();
}

void checkSettings(const zok::Settings& s, const zok::KeptOptions& k, zok::ConfigForm form) {
  check(terminated(s.TempDir) && terminated(s.LogFile) && terminated(s.DefCmtFile));
  // The counts are checked before the loops below use them as bounds for indexing the tables.
  check(k.ExternalF3Count >= 0 && k.ExternalF3Count <= zok::kMaxExternalPrograms);
  check(k.ExternalEnterCount >= 0 && k.ExternalEnterCount <= zok::kMaxExternalPrograms);
  for (int i = 0; i < k.ExternalF3Count; ++i) {
    check(terminated(k.ExternalF3[i].masks) && terminated(k.ExternalF3[i].command));
  }
  for (int i = 0; i < k.ExternalEnterCount; ++i) {
    check(terminated(k.ExternalEnter[i].masks) && terminated(k.ExternalEnter[i].command));
  }
  const zok::ArchiveOptions& a = s.Archive;
  check(a.ComprLevel >= 0 && a.ComprLevel <= 5 && a.ComprDict >= 15 && a.ComprDict <= 20);
  // The ranges below are required of the text form only; the checks above hold for every form.
  if (form != zok::ConfigForm::Text) return;
  check(k.ListWidth >= 12 && k.ListWidth <= 37);
  check(k.SortCrit >= 0 && k.SortCrit <= 3);
  check(a.VolumeSize == -1 || a.VolumeSize == -2);
  for (int32_t flag : {k.HiLiteArcs, k.ArangeArcs, k.ArcInfo, k.ColMode, k.EgaMode, s.UseCurPswd,
                       s.ViewCmts, a.AddMainCmt, a.CreatSolid, a.AddRecRec, a.LockArcs, a.AddSFX,
                       a.AddAV, s.SFXType, s.TestAfter, s.StoreArcs}) {
    check(flag == 0 || flag == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zok::kConfigReadLimitBytes) return 0;
  // Static, so each input is parsed over what the one before it left behind.
  static zok::Settings s;
  static zok::KeptOptions k;
  const zok::ConfigForm form =
      zok::parseSettings(std::string_view(reinterpret_cast<const char*>(data), size), s, k, takeAny);
  checkSettings(s, k, form);
  const std::string text = zok::formatSettings(s, k);
  check(text.size() <= zok::kConfigTextBufferBytes);
  static zok::Settings again;
  static zok::KeptOptions kept_again;
  // The settings are passed by reference, so the parse in the last argument has filled them before
  // checkSettings looks at them.
  checkSettings(again, kept_again, zok::parseSettings(text, again, kept_again, takeAny));
  return 0;
}
