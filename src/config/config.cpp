#include "config/config.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "options/settings.h"
#include "system/platform.h"
#include "base/ascii.h"
#include "base/little_endian.h"

namespace zok {

namespace {

void setProgram(ExternalProgram& program, std::string_view masks, std::string_view command) {
  program = ExternalProgram{};
  const size_t m = std::min(masks.size(), kPathBuffer - 1);
  const size_t c = std::min(command.size(), kPathBuffer - 1);
  std::memcpy(program.masks, masks.data(), m);
  std::memcpy(program.command, command.data(), c);
}

// ---------------------------------------------------------------------------
// The binary record: little-endian fields at fixed offsets.

constexpr size_t kBinVolumeSize = 0;
constexpr size_t kBinAddMainCmt = 4;
constexpr size_t kBinReserved = 8;
constexpr size_t kBinComprLevel = 12;
constexpr size_t kBinCreatSolid = 16;
constexpr size_t kBinLockArcs = 20;
constexpr size_t kBinComprDict = 24;
constexpr size_t kBinAddRecRec = 28;
constexpr size_t kBinAddAV = 32;
constexpr size_t kBinAddSFX = 36;
constexpr size_t kBinSFXType = 40;
constexpr size_t kBinTestAfter = 44;
constexpr size_t kBinStoreArcs = 48;
constexpr size_t kBinUseCurPswd = 52;
constexpr size_t kBinViewCmts = 56;
constexpr size_t kBinDetectArcs = 60;
constexpr size_t kBinHiLiteArcs = 64;
constexpr size_t kBinArangeArcs = 68;
constexpr size_t kBinArcInfo = 72;
constexpr size_t kBinColMode = 76;
constexpr size_t kBinEgaMode = 80;
constexpr size_t kBinSortCrit = 84;
constexpr size_t kBinDefCmtFile = 88;
// The record's path fields are 260 bytes, whatever paths the program handles.
constexpr size_t kBinPathField = 260;
constexpr size_t kBinLogFile = kBinDefCmtFile + kBinPathField;  // 348
constexpr size_t kBinTempDir = kBinLogFile + kBinPathField;     // 608
constexpr size_t kBinListWidth = kBinTempDir + kBinPathField;   // 868
static_assert(kBinPathField <= kPathBuffer);
static_assert(kBinListWidth + 4 == kBinaryConfigBytes);
// A record with a larger sort criterion is damaged.
constexpr int32_t kBinMaxSortCrit = 5;

// The ranges of the numbers.
constexpr int32_t kMinListWidth = 12;
constexpr int32_t kMaxListWidth = 37;
constexpr int32_t kMinComprLevel = 0;
constexpr int32_t kMaxComprLevel = 5;
constexpr int32_t kMinComprDict = 15;
constexpr int32_t kMaxComprDict = 20;
constexpr int32_t kMaxSortCrit = 3;
constexpr int32_t kNoVolumes = -1;
constexpr int32_t kDetectVolumes = -2;

int32_t readLe32(std::string_view bytes, size_t offset) {
  return static_cast<int32_t>(loadLe32(reinterpret_cast<const uint8_t*>(bytes.data() + offset)));
}

// A NUL-terminated field of kBinPathField bytes; without a NUL its first 259
// bytes are taken, so nothing is read past the field.
void readBinString(std::string_view bytes, size_t offset, char (&field)[kPathBuffer]) {
  const char* p = bytes.data() + offset;
  const void* nul = std::memchr(p, '\0', kBinPathField - 1);
  const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : kBinPathField - 1;
  std::memcpy(field, p, length);
  field[length] = '\0';
}

bool hasWildcard(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

// Offers `value` as the temporary directory: taken when it is not empty, has
// no wildcard and the check accepts it.
void offerTempDir(std::string_view value, Settings& s, TempDirCheck check) {
  if (value.empty() || value.size() >= kPathBuffer) return;
  char path[kPathBuffer];
  std::memcpy(path, value.data(), value.size());
  path[value.size()] = '\0';
  if (hasWildcard(path) || check == nullptr || !check(path)) return;
  path[kPathBuffer - 1] = '\0';
  std::memcpy(s.TempDir, path, kPathBuffer);
}

ConfigForm applyBinary(std::string_view bytes, Settings& s, KeptOptions& kept, TempDirCheck check) {
  if (readLe32(bytes, kBinSortCrit) > kBinMaxSortCrit) return ConfigForm::DamagedBinary;
  ArchiveOptions& a = s.Archive;
  a.VolumeSize = readLe32(bytes, kBinVolumeSize);
  a.AddMainCmt = readLe32(bytes, kBinAddMainCmt);
  kept.Reserved = readLe32(bytes, kBinReserved);
  // Level and dictionary go into every entry's header: a level outside 0..5
  // would be stored as it is, and a negative one would mark data as packed
  // that the compressor stores.
  a.ComprLevel = std::clamp(readLe32(bytes, kBinComprLevel), kMinComprLevel, kMaxComprLevel);
  a.CreatSolid = readLe32(bytes, kBinCreatSolid);
  a.LockArcs = readLe32(bytes, kBinLockArcs);
  a.ComprDict = std::clamp(readLe32(bytes, kBinComprDict), kMinComprDict, kMaxComprDict);
  a.AddRecRec = readLe32(bytes, kBinAddRecRec);
  a.AddAV = readLe32(bytes, kBinAddAV);
  a.AddSFX = readLe32(bytes, kBinAddSFX);
  s.SFXType = readLe32(bytes, kBinSFXType);
  s.TestAfter = readLe32(bytes, kBinTestAfter);
  s.StoreArcs = readLe32(bytes, kBinStoreArcs);
  s.UseCurPswd = readLe32(bytes, kBinUseCurPswd);
  s.ViewCmts = readLe32(bytes, kBinViewCmts);
  kept.DetectArcs = readLe32(bytes, kBinDetectArcs);
  kept.HiLiteArcs = readLe32(bytes, kBinHiLiteArcs);
  kept.ArangeArcs = readLe32(bytes, kBinArangeArcs);
  kept.ArcInfo = readLe32(bytes, kBinArcInfo);
  kept.ColMode = readLe32(bytes, kBinColMode);
  kept.EgaMode = readLe32(bytes, kBinEgaMode);
  kept.SortCrit = readLe32(bytes, kBinSortCrit);
  readBinString(bytes, kBinDefCmtFile, s.DefCmtFile);
  readBinString(bytes, kBinLogFile, s.LogFile);
  char temp[kPathBuffer];
  readBinString(bytes, kBinTempDir, temp);
  offerTempDir(temp, s, check);
  const int32_t width = readLe32(bytes, kBinListWidth);
  kept.ListWidth = width == 0 ? kMinListWidth : width;
  return ConfigForm::Binary;
}

// ---------------------------------------------------------------------------
// The text form

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Comments and section names become blanks, so that only keys and values
// remain. A section without ']' runs to the end of the text.
void blankCommentsAndSections(std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ';') continue;
    while (i < text.size() && !isLineEnd(text[i])) text[i++] = ' ';
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '[') continue;
    while (i < text.size() && text[i] != ']') text[i++] = ' ';
    if (i < text.size()) text[i] = ' ';
  }
}

// The first occurrence of `key` at or after `from`, without regard to case.
size_t findNoCase(std::string_view text, std::string_view key, size_t from) {
  if (key.empty() || text.size() < key.size()) return std::string_view::npos;
  for (size_t i = from; i + key.size() <= text.size(); ++i) {
    if (startsWithIgnoringCase(text.data() + i, key.data(), key.size())) return i;
  }
  return std::string_view::npos;
}

// Where the value of `key` starts: after its first occurrence at or after
// `from` and the run of blanks and '=' that follows it. When that run holds
// no '=' the key counts as absent and nothing further on is looked at, so
// the letters of a key inside an earlier value (a path holding "LogFile")
// hide the real key.
std::optional<size_t> findValue(std::string_view text, std::string_view key, size_t from) {
  const size_t at = findNoCase(text, key, from);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + key.size();
  bool equals = false;
  while (i < text.size() && (isBlank(text[i]) || text[i] == '=')) {
    if (text[i] == '=') equals = true;
    ++i;
  }
  if (!equals) return std::nullopt;
  return i;
}

// The value of `key`: from its start to the first blank, CR or LF.
std::optional<std::string_view> keyValue(std::string_view text, std::string_view key) {
  const std::optional<size_t> start = findValue(text, key, 0);
  if (!start) return std::nullopt;
  size_t end = *start;
  while (end < text.size() && !isBlank(text[end]) && !isLineEnd(text[end])) ++end;
  return text.substr(*start, end - *start);
}

// A signed decimal number at the start of `value` (at most kNumberChars
// characters are looked at); values beyond 32 bits saturate.
std::optional<int32_t> parseNumber(std::string_view value) {
  value = value.substr(0, std::min(value.size(), kNumberChars));
  size_t i = 0;
  while (i < value.size() && isBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return std::nullopt;
  int64_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = std::min<int64_t>(n * 10 + (value[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) n = -n;
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// The number of `key`, or nothing when the key is absent or its value holds
// no number.
std::optional<int32_t> keyNumber(std::string_view text, std::string_view key) {
  const std::optional<std::string_view> value = keyValue(text, key);
  if (!value) return std::nullopt;
  return parseNumber(*value);
}

void readNumber(std::string_view text, std::string_view key, int32_t& field) {
  if (const std::optional<int32_t> n = keyNumber(text, key)) field = *n;
}

void readClamped(std::string_view text, std::string_view key, int32_t& field, int32_t low,
                 int32_t high) {
  if (const std::optional<int32_t> n = keyNumber(text, key)) field = std::clamp(*n, low, high);
}

void readFlag(std::string_view text, std::string_view key, int32_t& field) {
  if (const std::optional<int32_t> n = keyNumber(text, key)) field = *n != 0 ? 1 : 0;
}

// A file name: absent, or too long for its field, leaves the field as it
// is (the defaults make LogFile and DefCmtFile empty).
void readString(std::string_view text, std::string_view key, char (&field)[kPathBuffer]) {
  const std::optional<std::string_view> value = keyValue(text, key);
  if (!value || value->size() >= kPathBuffer) return;
  std::memcpy(field, value->data(), value->size());
  field[value->size()] = '\0';
}

std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The AV text: the rest of its line without the blanks that end it (a
// name holds blanks), in its stored form. One whose stored form is longer
// than kMaxAvTextBytes is not taken: a cut text would stamp archives with a
// name that is not the user's.
void readAvText(std::string_view text, char (&field)[kAvTextBuffer]) {
  const std::optional<size_t> start = findValue(text, "AVText", 0);
  if (!start) return;
  size_t end = *start;
  while (end < text.size() && !isLineEnd(text[end])) ++end;
  const std::string_view value = trimTrailingBlanks(text.substr(*start, end - *start));
  // The stored form is never longer than the UTF-8 text it comes from.
  if (value.size() > kMaxAvTextInputBytes) return;
  char utf8[kMaxAvTextInputBytes + 1];
  char stored[kMaxAvTextInputBytes + 1];
  std::memcpy(utf8, value.data(), value.size());
  utf8[value.size()] = '\0';
  platform::toStoredName(utf8, stored, sizeof stored);
  const size_t length = std::strlen(stored);
  if (length > kMaxAvTextBytes) return;
  std::memcpy(field, stored, length + 1);
}

// Every definition of `key` ("key = masks, command") into `table`, from the
// start of the text; each search goes on where the previous one found its
// value.
void readPrograms(std::string_view text, std::string_view key,
                  ExternalProgram (&table)[kMaxExternalPrograms], int& count) {
  count = 0;
  size_t from = 0;
  while (count < kMaxExternalPrograms) {
    const std::optional<size_t> start = findValue(text, key, from);
    if (!start) break;
    from = *start;
    // The line end is looked for no further than a rest may reach, so a
    // long line of many occurrences costs no more than a short one.
    size_t end = *start;
    while (end < text.size() && end - *start < kExternalLineChars && !isLineEnd(text[end])) ++end;
    const std::string_view rest = text.substr(*start, end - *start);
    const size_t comma = rest.find(',');
    if (rest.size() >= kExternalLineChars || comma == std::string_view::npos) continue;
    const std::string_view masks = trimTrailingBlanks(rest.substr(0, comma));
    std::string_view command = rest.substr(comma + 1);
    while (!command.empty() && isBlank(command.front())) command.remove_prefix(1);
    command = trimTrailingBlanks(command.substr(0, std::min(command.size(), kPathBuffer - 1)));
    if (masks.size() >= kPathBuffer) continue;  // does not fit its field
    setProgram(table[count++], masks, command);
  }
}

void applyText(std::string_view bytes, Settings& s, KeptOptions& kept, TempDirCheck check) {
  // The text ends at a NUL byte.
  std::string text(bytes.substr(0, std::min(bytes.size(), bytes.find('\0'))));
  blankCommentsAndSections(text);
  ArchiveOptions& a = s.Archive;

  if (const std::optional<std::string_view> temp = keyValue(text, "TempDir")) offerTempDir(*temp, s, check);
  readString(text, "LogFile", s.LogFile);
  readString(text, "DefCmtFile", s.DefCmtFile);
  readClamped(text, "ListWidth", kept.ListWidth, kMinListWidth, kMaxListWidth);
  readNumber(text, "DetectArcs", kept.DetectArcs);
  readFlag(text, "HiLiteArcs", kept.HiLiteArcs);
  readFlag(text, "ArangeArcs", kept.ArangeArcs);
  readFlag(text, "ArcInfo", kept.ArcInfo);
  readFlag(text, "ColMode", kept.ColMode);
  readFlag(text, "EgaMode", kept.EgaMode);
  readNumber(text, "SortCrit", kept.SortCrit);
  if (kept.SortCrit < 0 || kept.SortCrit > kMaxSortCrit) kept.SortCrit = 0;
  readFlag(text, "UseCurPswd", s.UseCurPswd);
  readFlag(text, "ViewCmts", s.ViewCmts);
  readNumber(text, "VolumeSize", a.VolumeSize);
  if (a.VolumeSize != kNoVolumes && a.VolumeSize != kDetectVolumes) a.VolumeSize = kNoVolumes;
  readFlag(text, "AddMainCmt", a.AddMainCmt);
  readFlag(text, "CreatSolid", a.CreatSolid);
  readFlag(text, "AddRecRec", a.AddRecRec);
  readFlag(text, "LockArcs", a.LockArcs);
  readFlag(text, "AddSFX", a.AddSFX);
  readFlag(text, "AddAV", a.AddAV);
  readAvText(text, s.AvText);
  readClamped(text, "ComprLevel", a.ComprLevel, kMinComprLevel, kMaxComprLevel);
  readClamped(text, "ComprDict", a.ComprDict, kMinComprDict, kMaxComprDict);
  readFlag(text, "SFXType", s.SFXType);
  readFlag(text, "TestAfter", s.TestAfter);
  readFlag(text, "StoreArcs", s.StoreArcs);
  readClamped(text, "Threads", s.Threads, 0, kMaxThreads);

  readPrograms(text, "F3", kept.ExternalF3, kept.ExternalF3Count);
  readPrograms(text, "Enter", kept.ExternalEnter, kept.ExternalEnterCount);
}

// ---------------------------------------------------------------------------
// Writing

void appendF(std::string& out, const char* format, auto... values) {
  char line[kPathBuffer * 3];
  const int n = std::snprintf(line, sizeof(line), format, values...);
  if (n > 0) out.append(line, std::min(static_cast<size_t>(n), sizeof(line) - 1));
}

int32_t flagOut(int32_t flag) { return flag > 0 ? 1 : 0; }

}  // namespace

void SetDefaults(Settings& s, KeptOptions& kept) {
  s.LogFile[0] = '\0';
  s.DefCmtFile[0] = '\0';
  kept.ListWidth = 12;
  kept.DetectArcs = 1;
  kept.HiLiteArcs = 1;
  kept.ArangeArcs = 1;
  kept.ArcInfo = 1;
  kept.ColMode = 1;
  kept.EgaMode = 0;
  kept.SortCrit = 0;
  s.UseCurPswd = 0;
  s.ViewCmts = 1;
  s.SFXType = 0;
  s.TestAfter = 0;
  s.StoreArcs = 0;
  s.Threads = 0;
  s.AvText[0] = '\0';

  // The archive options; the password is no setting of the configuration
  // and stays as it is.
  ArchiveOptions& a = s.Archive;
  a.VolumeSize = -1;
  a.AddMainCmt = 0;
  kept.Reserved = 0;
  a.ComprLevel = 3;
  a.CreatSolid = 1;
  a.LockArcs = 0;
  a.ComprDict = 20;
  a.AddRecRec = 0;
  a.AddAV = 0;
  a.AddSFX = 0;

  for (ExternalProgram& p : kept.ExternalF3) p = ExternalProgram{};
  for (ExternalProgram& p : kept.ExternalEnter) p = ExternalProgram{};
  setProgram(kept.ExternalF3[0], "*.exe *.com", "%s");
  setProgram(kept.ExternalF3[1], "*.lzh *.lha", "lha l %s");
  kept.ExternalF3Count = 2;
  setProgram(kept.ExternalEnter[0], "*.com", "%s");
  kept.ExternalEnterCount = 1;
}

ConfigForm parseSettings(std::string_view bytes, Settings& s, KeptOptions& kept, TempDirCheck check) {
  SetDefaults(s, kept);
  if (bytes.size() == kBinaryConfigBytes) {
    const ConfigForm form = applyBinary(bytes, s, kept, check);
    if (form == ConfigForm::DamagedBinary) SetDefaults(s, kept);
    return form;
  }
  applyText(bytes, s, kept, check);
  return ConfigForm::Text;
}

std::string formatSettings(const Settings& s, const KeptOptions& kept) {
  const ArchiveOptions& a = s.Archive;
  std::string out;
  out += "[Files, Directories]\r\n";
  appendF(out, "TempDir    = %-29s; temporary directory\r\n", s.TempDir);
  appendF(out, "LogFile    = %-29s; error log file\r\n", s.LogFile);
  appendF(out, "DefCmtFile = %-29s; default comment file\r\n", s.DefCmtFile);
  out += "\r\n[Display]\r\n";
  appendF(out, "ListWidth  = %2d ; width of file list at the left: 12..37\r\n", kept.ListWidth);
  appendF(out, "DetectArcs = %2d ; detect archives:        0=none, 1=by extension, 2=by content\r\n",
          kept.DetectArcs);
  appendF(out, "HiLiteArcs = %2d ; highlight archives:     0=no\r\n", kept.HiLiteArcs);
  appendF(out, "ArangeArcs = %2d ; arrange archive:        0=no\r\n", kept.ArangeArcs);
  appendF(out, "ArcInfo    = %2d ; display archive info:   0=no\r\n", kept.ArcInfo);
  appendF(out, "ColMode    = %2d ; colour mode:            0=black/white, 1=coloured\r\n", kept.ColMode);
  appendF(out, "EgaMode    = %2d ; EgaMode:                0=25 rows, 1=43/50 rows\r\n", kept.EgaMode);
  appendF(out, "SortCrit   = %2d ; sort criterion:         0=name, 1=ext, 2=time, 3=size, 4=none\r\n",
          kept.SortCrit);
  appendF(out, "UseCurPswd = %2d ; use current password:   0=no\r\n", s.UseCurPswd);
  appendF(out, "ViewCmts   = %2d ; view comments           0=no\r\n", s.ViewCmts);
  out += "\r\n[Archives]\r\n";
  appendF(out, "VolumeSize = %2d ; volume size:            in thousands, -1=none, -2=autodetect\r\n",
          a.VolumeSize);
  appendF(out, "AddMainCmt = %2d ; add main comment:       0=no\r\n", flagOut(a.AddMainCmt));
  appendF(out, "CreatSolid = %2d ; create solid archives:  0=no\r\n", flagOut(a.CreatSolid));
  appendF(out, "AddRecRec  = %2d ; add recovery record:    0=no\r\n", flagOut(a.AddRecRec));
  appendF(out, "LockArcs   = %2d ; lock archive:           0=no\r\n", flagOut(a.LockArcs));
  appendF(out, "AddSFX     = %2d ; add SFX module:         0=no\r\n", flagOut(a.AddSFX));
  appendF(out, "AddAV      = %2d ; add AV:                 0=no\r\n", flagOut(a.AddAV));
  if (s.AvText[0] != '\0') {
    // The file is UTF-8 text like every other text file of the system.
    char utf8[kAvTextBuffer * 3];
    platform::fromStoredName(s.AvText, utf8, sizeof utf8);
    out += "AVText     = ";
    out += utf8;
    out += "\r\n";
  }
  appendF(out, "ComprLevel = %2d ; compression level:      0(store)..5(best)\r\n", a.ComprLevel);
  appendF(out, "ComprDict  = %2d ; compression dictionary: 15(32Kb)..20(1Mb)\r\n", a.ComprDict);
  appendF(out, "SFXType    = %2d ; SFX type:               0=SFXSR, 1=SFXJR\r\n", s.SFXType);
  appendF(out, "TestAfter  = %2d ; test after add:         0=no\r\n", s.TestAfter);
  appendF(out, "StoreArcs  = %2d ; store archives:         0=no\r\n", s.StoreArcs);
  appendF(out, "Threads    = %2d ; threads:                0=every processor, 1..256\r\n", s.Threads);
  out += "\r\n[External programs] ; maximum at each key: 16 definitions\r\n";
  out += ";format: \"key = files, cmdline\", where %s can specify the file at the cursor";

  const auto appendTable = [&out](const char* key, const ExternalProgram* table, int count) {
    for (int i = 0; i < std::min(count, kMaxExternalPrograms); ++i) {
      if (out.size() + kExternalLineChars > kConfigTextBufferBytes) return;
      appendF(out, "\r\n%-11s= %-12s, %s", key, table[i].masks, table[i].command);
    }
  };
  appendTable("F3", kept.ExternalF3, kept.ExternalF3Count);
  appendTable("Enter", kept.ExternalEnter, kept.ExternalEnterCount);
  return out;
}

}  // namespace zok
