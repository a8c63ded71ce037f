// The configuration file: the text and binary forms as pure parsing, the
// reference layout written back, where the file is found, and the bounded
// read from disk.
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/catalog.h"
#include "console/console.h"
#include "options/settings.h"
#include "support/scratch_dir.h"
#include "system/platform.h"

namespace {

using namespace zok;
using namespace zoktest;

// Every configurable field, one per line, so a failing comparison names the
// fields that differ.
// A settings record together with the kept options, as the configuration
// reader fills them, so that a test names a field of either as `s.Field`.
struct ConfigRecord : Settings, KeptOptions {};

// The record is passed twice, because it converts to its Settings base for one parameter and to
// its KeptOptions base for the other. The wrappers below do the same, so a test handles one object
// only.
void SetDefaults(ConfigRecord& r) { zok::SetDefaults(r, r); }
// The return value tells which form the bytes were taken for. The check is handed through, so a
// test decides which TempDir values are accepted without touching the disk.
ConfigForm parseSettings(std::string_view bytes, ConfigRecord& r, TempDirCheck check) {
  return zok::parseSettings(bytes, r, r, check);
}
std::string formatSettings(const ConfigRecord& r) { return zok::formatSettings(r, r); }
// Takes no check, unlike parseSettings: here the loader judges TempDir by the real file system, so
// tests using this need directories that exist.
void loadSettingsFrom(const char* path, ConfigRecord& r) { zok::loadSettingsFrom(path, r, r); }

// The global settings and a run's kept options as one record.
ConfigRecord globalRecord(const KeptOptions& kept) {
  // Assigning through a reference to a base replaces just that part of the record. The two
  // assignments together fill both halves, and the record is a copy, so later changes to the
  // globals don't show in it.
  ConfigRecord r;
  static_cast<Settings&>(r) = settings;
  static_cast<KeptOptions&>(r) = kept;
  return r;
}

// The tests compare two records through this text instead of field by field. Program entries at or
// behind their count are left out, so leftovers there don't matter, and the OutputLog and ErrorLog
// pointers take no part either.
std::string describe(const ConfigRecord& s) {
  const ArchiveOptions& a = s.Archive;
  std::string out;
  const auto line = [&out](const char* name, const std::string& value) {
    out += name;
    out += '=';
    out += value;
    out += '\n';
  };
  line("TempDir", s.TempDir);
  line("LogFile", s.LogFile);
  line("DefCmtFile", s.DefCmtFile);
  line("AVText", s.AvText);
  // A numeric field missing from this table is invisible to the comparisons made with describe(),
  // so a new setting has to be added here as well as to kAllKeys and expectAllKeys.
  const std::pair<const char*, int32_t> numbers[] = {
      {"ListWidth", s.ListWidth},   {"DetectArcs", s.DetectArcs}, {"HiLiteArcs", s.HiLiteArcs},
      {"ArangeArcs", s.ArangeArcs}, {"ArcInfo", s.ArcInfo},       {"ColMode", s.ColMode},
      {"EgaMode", s.EgaMode},       {"SortCrit", s.SortCrit},     {"UseCurPswd", s.UseCurPswd},
      {"ViewCmts", s.ViewCmts},     {"VolumeSize", a.VolumeSize}, {"AddMainCmt", a.AddMainCmt},
      {"Reserved", s.Reserved},     {"CreatSolid", a.CreatSolid}, {"AddRecRec", a.AddRecRec},
      {"LockArcs", a.LockArcs},     {"AddSFX", a.AddSFX},         {"AddAV", a.AddAV},
      {"ComprLevel", a.ComprLevel}, {"ComprDict", a.ComprDict},   {"SFXType", s.SFXType},
      {"TestAfter", s.TestAfter},   {"StoreArcs", s.StoreArcs},   {"Threads", s.Threads},
  };
  for (const auto& [name, value] : numbers) line(name, std::to_string(value));
  // The count goes unprinted, but a wrong one still shows as a missing or additional line. Masks
  // and command are joined by '|', so a split at the wrong place in the configuration line is
  // visible too.
  for (int i = 0; i < s.ExternalF3Count; ++i) {
    line("F3", std::string(s.ExternalF3[i].masks) + "|" + s.ExternalF3[i].command);
  }
  for (int i = 0; i < s.ExternalEnterCount; ++i) {
    line("Enter", std::string(s.ExternalEnter[i].masks) + "|" + s.ExternalEnter[i].command);
  }
  return out;
}

// The TempDir check of these tests: paths below /exists exist.
bool existsBelowExists(char* path) { return std::strncmp(path, "/exists", 7) == 0; }

// Distinct from the paths in the test files, so finding it after a parse proves that a missing or
// refused TempDir left the field alone.
constexpr const char* kInitialTempDir = "/initial";

// A Settings record as the program has it before the file is read: only
// TempDir is set (from the environment), everything else is arbitrary.
ConfigRecord freshSettings() {
  ConfigRecord s;
  std::strcpy(s.TempDir, kInitialTempDir);
  // 77 lies outside both ranges (0..5 for the level, 12..37 for the width), so a reader that
  // forgets to set its defaults first can't pass by accident. The stale strings below serve the
  // same purpose for text fields.
  s.Archive.ComprLevel = 77;
  s.ListWidth = 77;
  std::strcpy(s.LogFile, "stale.log");
  std::strcpy(s.AvText, "stale AV");
  return s;
}

// What an empty text file gives: every default and empty program tables.
ConfigRecord textBase() {
  ConfigRecord s = freshSettings();
  SetDefaults(s);
  // SetDefaults fills in built-in program definitions, which the reference layout test shows. A
  // text file replaces them by what it defines itself, so without F3 or Enter lines the tables end
  // up empty.
  s.ExternalF3Count = 0;
  s.ExternalEnterCount = 0;
  return s;
}

// Differs from textBase() in keeping the built-in program tables. It is the expectation where no
// text is parsed: a missing file, a damaged record, and the starting point for a good binary
// record.
ConfigRecord defaultsBase() {
  ConfigRecord s = freshSettings();
  SetDefaults(s);
  return s;
}

// The argument is the text as stored, so characters beyond ASCII are given as code page 437 bytes,
// not as UTF-8. A failing ASSERT here leaves only this helper, not the calling test; the field
// then keeps its old value and the later comparison fails too.
void setAv(ConfigRecord& s, const std::string& stored) {
  ASSERT_LT(stored.size(), kAvTextBuffer);
  std::memcpy(s.AvText, stored.c_str(), stored.size() + 1);
}

// Taking the array by reference to its exact size makes the compiler reject a pointer or a buffer
// of another length. The size is checked to be below kPathBuffer because the terminating zero is
// copied along.
void setString(char (&field)[kPathBuffer], const std::string& text) {
  ASSERT_LT(text.size(), kPathBuffer);
  std::memcpy(field, text.c_str(), text.size() + 1);
}

// ---------------------------------------------------------------------------
// The text form: one file each, and the settings it yields.

struct TextCase {
  const char* name;
  // A std::string and not a C string, because some cases hold a NUL byte that has to reach the
  // parser.
  std::string text;
  std::function<void(ConfigRecord&)> expect;  // applied to textBase()
};

// These values all differ from the defaults (ListWidth 20 against 12, ComprDict 16 against 20,
// CreatSolid 0 against 1), so a key the reader fails to find shows up as a difference. Keep that
// property when a key is added.
const std::string kAllKeys =
    "TempDir = /exists/tmp\n"
    "LogFile = /var/log/zok.log\n"
    "DefCmtFile = /home/u/comment.txt\n"
    "ListWidth = 20\n"
    "DetectArcs = 2\n"
    "HiLiteArcs = 0\n"
    "ArangeArcs = 0\n"
    "ArcInfo = 0\n"
    "ColMode = 0\n"
    "EgaMode = 1\n"
    "SortCrit = 3\n"
    "UseCurPswd = 1\n"
    "ViewCmts = 0\n"
    "VolumeSize = -2\n"
    "AddMainCmt = 1\n"
    "CreatSolid = 0\n"
    "AddRecRec = 1\n"
    "LockArcs = 1\n"
    "AddSFX = 1\n"
    "AddAV = 1\n"
    "AVText = Registered to Example Ltd.\n"
    "ComprLevel = 5\n"
    "ComprDict = 16\n"
    "SFXType = 1\n"
    "TestAfter = 1\n"
    "StoreArcs = 1\n"
    "Threads = 8\n";

// Counterpart of kAllKeys; the two must change together. The write test also uses it as a source
// of values that aren't defaults.
void expectAllKeys(ConfigRecord& s) {
  setString(s.TempDir, "/exists/tmp");
  setString(s.LogFile, "/var/log/zok.log");
  setString(s.DefCmtFile, "/home/u/comment.txt");
  s.ListWidth = 20;
  s.DetectArcs = 2;
  s.HiLiteArcs = s.ArangeArcs = s.ArcInfo = s.ColMode = 0;
  s.EgaMode = 1;
  s.SortCrit = 3;
  s.UseCurPswd = 1;
  s.ViewCmts = 0;
  s.Archive.VolumeSize = -2;
  s.Archive.AddMainCmt = 1;
  s.Archive.CreatSolid = 0;
  s.Archive.AddRecRec = s.Archive.LockArcs = s.Archive.AddSFX = s.Archive.AddAV = 1;
  setAv(s, "Registered to Example Ltd.");
  s.Archive.ComprLevel = 5;
  s.Archive.ComprDict = 16;
  s.SFXType = s.TestAfter = s.StoreArcs = 1;
  s.Threads = 8;
}

// Expects text with bare LF line ends: a CR already present would be kept and a second one put
// behind it.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string repeated(char c, size_t n) { return std::string(n, c); }

// The third member of an entry names just the fields that should differ from textBase(). Since
// whole records are compared, an entry also proves that its file changed nothing else.
std::vector<TextCase> textCases() {
  return {
      {"every key at a normal value, LF", kAllKeys, expectAllKeys},
      {"every key at a normal value, CR LF", withCrLf(kAllKeys), expectAllKeys},
      {"every key without blanks, CR only", "ComprLevel=1\rLockArcs=1\rListWidth=30\r",
       [](ConfigRecord& s) {
         // No LF occurs in this file; the CR alone ends the numbers.
         s.Archive.ComprLevel = 1;
         s.Archive.LockArcs = 1;
         s.ListWidth = 30;
       }},
      {"below the ranges",
       "ListWidth=3\nComprLevel=-1\nComprDict=12\nSortCrit=-2\nVolumeSize=-3\nDetectArcs=-5\nThreads=-4\n",
       [](ConfigRecord& s) {
         // Two treatments meet here. Threads, ListWidth, ComprLevel and ComprDict move to the
         // nearest bound (3 becomes 12, 12 becomes 15), while SortCrit and VolumeSize fall back to
         // their defaults 0 and -1.
         s.Threads = 0;
         s.ListWidth = 12;
         s.Archive.ComprLevel = 0;
         s.Archive.ComprDict = 15;
         s.SortCrit = 0;
         s.Archive.VolumeSize = -1;
         s.DetectArcs = -5;  // no range: display only, kept as read
       }},
      {"above the ranges",
       "ListWidth=99\nComprLevel=9\nComprDict=21\nSortCrit=4\nVolumeSize=1457\nDetectArcs=7\nThreads=300\n",
       [](ConfigRecord& s) {
         // At the upper end the same split applies: 300 threads become 256 and a width of 99
         // becomes 37, but VolumeSize 1457 returns to -1 instead of stopping at a bound.
         s.Threads = 256;
         s.ListWidth = 37;
         s.Archive.ComprLevel = 5;
         s.Archive.ComprDict = 20;
         s.SortCrit = 0;
         s.Archive.VolumeSize = -1;
         s.DetectArcs = 7;
       }},
      {"the edges of the ranges",
       "ListWidth=37\nComprLevel=0\nComprDict=15\nSortCrit=1\nVolumeSize=-1\n",
       [](ConfigRecord& s) {
         // Values on a bound pass unchanged. VolumeSize=-1 is accepted too, but equals the default
         // and therefore needs no line here.
         s.ListWidth = 37;
         s.Archive.ComprLevel = 0;
         s.Archive.ComprDict = 15;
         s.SortCrit = 1;
       }},
      {"flags: any nonzero number is 1",
       "CreatSolid=7\nLockArcs=-1\nHiLiteArcs=0\nTestAfter=2\nStoreArcs=-7\nEgaMode=100\n",
       [](ConfigRecord& s) {
         // This holds for the text form. The binary form keeps a flag's number as stored, as
         // someRecordSettings() shows with LockArcs 7.
         s.Archive.CreatSolid = 1;
         s.Archive.LockArcs = 1;
         s.HiLiteArcs = 0;
         s.TestAfter = 1;
         s.StoreArcs = 1;
         s.EgaMode = 1;
       }},
      {"numbers beyond 32 bits saturate",
       "ComprLevel=99999999999999999999\nLockArcs=4294967296\nComprDict=-99999999999\n",
       [](ConfigRecord& s) {
         // Saturation comes before the range check: the huge positive number is still above 5 and
         // becomes 5, the huge negative one is still below 15 and becomes 15.
         s.Archive.ComprLevel = 5;
         s.Archive.LockArcs = 1;  // wrapping would give 0
         s.Archive.ComprDict = 15;
       }},
      {"a number is read from its first 160 characters",
       "ComprLevel=" + repeated('0', 160) + "4\nListWidth=+" + repeated('0', 157) + "25\n",
       [](ConfigRecord& s) {
         // The 160 zeros use up the limit, so the 4 behind them is never seen and the value is 0.
         // In the second line the sign, 157 zeros and "25" make exactly 160 characters, so both
         // digits count.
         s.Archive.ComprLevel = 0;
         s.ListWidth = 25;  // sign and 159 more characters: the whole number
       }},
      {"a missing key keeps its default", "ComprLevel=1\n",
       [](ConfigRecord& s) { s.Archive.ComprLevel = 1; }},
      {"non-numeric values keep the defaults",
       "ComprLevel=fast\nComprDict=\nListWidth=+\nSortCrit=-x\nLockArcs=yes\nVolumeSize=-\n",
       [](ConfigRecord&) {}},
      {"a number ends at the first other character", "ComprLevel=4k\nListWidth=25px\nLockArcs=1abc\n",
       [](ConfigRecord& s) {
         // One leading digit is enough to make a number; what follows is dropped. That is the
         // difference from values such as "fast" or "-x" in the case before, which hold no number
         // at their start and leave the default.
         s.Archive.ComprLevel = 4;
         s.ListWidth = 25;
         s.Archive.LockArcs = 1;
       }},
      {"trailing comments",
       "ComprLevel=2;best\r\nLockArcs = 1 ; lock them\r\nLogFile = /l.log;the log\r\n; ComprDict=16\r\n",
       [](ConfigRecord& s) {
         // The ';' ends a value with or without a blank before it. ComprDict stands behind a ';'
         // at the start of its line and so keeps its default, which is why it isn't listed.
         s.Archive.ComprLevel = 2;
         s.Archive.LockArcs = 1;
         setString(s.LogFile, "/l.log");
       }},
      {"a duplicated key: the first occurrence wins", "ComprLevel=1\nComprLevel=4\nLockArcs=0\nLockArcs=1\n",
       [](ConfigRecord& s) { s.Archive.ComprLevel = 1; }},
      {"a key without '=' is absent", "ComprLevel 2\nLockArcs\t1\n", [](ConfigRecord&) {}},
      {"an occurrence without '=' makes the key absent; the search stops there",
       "ComprLevel 2\nComprLevel=4\nLockArcs=1\n", [](ConfigRecord& s) { s.Archive.LockArcs = 1; }},
      {"blanks and several '=' before the value", "ComprLevel = = 1\nListWidth\t=\t30\n",
       [](ConfigRecord& s) {
         // Blanks, tabs and further '=' signs between the key and its value are skipped, provided
         // that at least one '=' is there.
         s.Archive.ComprLevel = 1;
         s.ListWidth = 30;
       }},
      {"keys are found in any section and in any case",
       "[Display]\ncomprlevel=0\n[Files, Directories]\nSORTCRIT=2\n[Nonsense]\nLockArcs=1\n",
       [](ConfigRecord& s) {
         // Sections don't restrict the search: SortCrit is accepted under [Files, Directories],
         // although the writer puts it under [Display], and LockArcs under a section name the
         // program doesn't use.
         s.Archive.ComprLevel = 0;
         s.SortCrit = 2;
         s.Archive.LockArcs = 1;
       }},
      {"several keys on one line", "ComprLevel=1 LockArcs=1 CreatSolid=0",
       [](ConfigRecord& s) {
         // A key needn't start a line, because the search looks for its letters wherever they
         // stand in the text. That same rule is behind the cases further down where a value hides
         // a key.
         s.Archive.ComprLevel = 1;
         s.Archive.LockArcs = 1;
         s.Archive.CreatSolid = 0;
       }},
      {"a section name hides what it holds, up to its ']'",
       "[ComprLevel=1]LockArcs=1\n[Archives\nCreatSolid=0\n",
       [](ConfigRecord& s) { s.Archive.LockArcs = 1; }},
      {"an empty file", "", [](ConfigRecord&) {}},
      {"no line end at the end", "LockArcs=1\nComprLevel=4",
       [](ConfigRecord& s) {
         s.Archive.LockArcs = 1;
         s.Archive.ComprLevel = 4;
       }},
      {"binary junk: a NUL byte ends the text",
       std::string("\x01\xff\x80\x1b" "ComprLevel=1 \x7f") + std::string(1, '\0') + "LockArcs=1\n",
       [](ConfigRecord& s) { s.Archive.ComprLevel = 1; }},
      {"binary junk: a '[' hides everything after it",
       std::string("\x01\xff\x1b[2J" "ComprLevel=1\n"), [](ConfigRecord&) {}},
      {"binary junk before a key",
       std::string("\x01\xff\x80\x02\x03", 5) + "ComprLevel=1\x90\x91\nLockArcs=1\x00\x00", [](ConfigRecord& s) {
         // The unprintable bytes before the key don't disturb the search, and those behind the 1
         // end the number just as a letter would.
         s.Archive.ComprLevel = 1;
         s.Archive.LockArcs = 1;
       }},
      {"TempDir: the value ends at a blank", "TempDir = /exists/My Temp\n",
       [](ConfigRecord& s) { setString(s.TempDir, "/exists/My"); }},
      {"TempDir: a path the check refuses stays out", "TempDir = /missing/tmp\n", [](ConfigRecord&) {}},
      {"TempDir: wildcards and an empty value stay out", "TempDir = /exists/t*\n", [](ConfigRecord&) {}},
      {"TempDir: empty", "TempDir =\nLogFile = ; none\n", [](ConfigRecord&) {}},
      {"a key inside an earlier value hides the real key",
       "TempDir = /exists/LogFiles\nLogFile = /x.log\nDefCmtFile=/ComprLevel9\nComprLevel=1\nLockArcs=1\n",
       [](ConfigRecord& s) {
         // The search for LogFile first meets the letters in "/exists/LogFiles", finds 's' where
         // '=' should be, and gives up, so LogFile stays empty. "ComprLevel9" hides ComprLevel in
         // the same way, leaving 3. LockArcs has no such earlier occurrence and is read.
         setString(s.TempDir, "/exists/LogFiles");
         setString(s.DefCmtFile, "/ComprLevel9");
         s.Archive.LockArcs = 1;
       }},
      {"a key inside a value followed by '=' is taken there", "LogFile=/a/ComprLevel=1\nComprLevel=4\n",
       [](ConfigRecord& s) {
         // The first occurrence of ComprLevel lies inside the path and is followed by '=', so its
         // 1 is taken and the 4 on the key's own line is ignored. LogFile still receives the whole
         // path.
         setString(s.LogFile, "/a/ComprLevel=1");
         s.Archive.ComprLevel = 1;
       }},
      {"a file name of the longest path is taken", "LogFile=/" + repeated('l', kPathBuffer - 2) + "\n",
       [](ConfigRecord& s) { setString(s.LogFile, "/" + repeated('l', kPathBuffer - 2)); }},
      {"a file name longer than a path is not", "LogFile=/" + repeated('l', kPathBuffer - 1) + "\nDefCmtFile=/c\n",
       [](ConfigRecord& s) { setString(s.DefCmtFile, "/c"); }},
      {"AV text: blanks inside it belong to it, the line end and a comment end it",
       "AVText =  Jane Q.\tPublic  ; that is me\r\nLockArcs=1\r\n",
       [](ConfigRecord& s) {
         // The blanks before the name and before the ';' are dropped, while the blank and the tab
         // within it stay. A TempDir value would already have ended at the first blank.
         setAv(s, "Jane Q.\tPublic");
         s.Archive.LockArcs = 1;
       }},
      {"AV text: empty, and the next line is not taken for it", "avtext =\nLockArcs=1\n",
       [](ConfigRecord& s) { s.Archive.LockArcs = 1; }},
      {"AV text: kept in code page 437", "AVText=J\xc3\xbcrgen M\xc3\xbcller \xe2\x94\x82 Z\xc3\xbcrich\n",
       [](ConfigRecord& s) { setAv(s, "J\x81rgen M\x81ller \xb3 Z\x81rich"); }},
      {"AV text: a character code page 437 lacks keeps the UTF-8 bytes",
       "AVText=\xe5\xb1\xb1\xe7\x94\xb0 Taro\n",
       [](ConfigRecord& s) { setAv(s, "\xe5\xb1\xb1\xe7\x94\xb0 Taro"); }},
      {"AV text: 255 bytes are taken", "AVText=" + repeated('a', 255) + "\n",
       [](ConfigRecord& s) { setAv(s, repeated('a', 255)); }},
      {"AV text: 256 bytes are not", "AVText=" + repeated('a', 256) + "\nLockArcs=1\n",
       [](ConfigRecord& s) { s.Archive.LockArcs = 1; }},
      {"AV text: the length counts the stored form",
       [] {
         // Measured in the file's own bytes this text would be twice the limit and refused; it
         // fits because it is converted first and counted afterwards.
         std::string text = "AVText=";
         for (int i = 0; i < 255; ++i) text += "\xc3\xbc";  // 510 bytes, 255 in code page 437
         return text;
       }(),
       [](ConfigRecord& s) { setAv(s, repeated('\x81', 255)); }},
      {"external programs",
       "[External programs]\r\n"
       "F3 = *.txt *.doc  ,  less %s  \r\n"
       "Enter=*.sh,sh %s\t\r\n"
       "F3 = no comma here\r\n"
       "F3=*.c, cc %s",
       [](ConfigRecord& s) {
         // The comma separates masks from command, and blanks around either part are trimmed. The
         // F3 line without a comma is skipped but doesn't end the table, so "*.c" becomes entry 1.
         // F3 and Enter lines may alternate, as they fill separate tables.
         s.ExternalF3Count = 2;
         std::strcpy(s.ExternalF3[0].masks, "*.txt *.doc");
         std::strcpy(s.ExternalF3[0].command, "less %s");
         std::strcpy(s.ExternalF3[1].masks, "*.c");
         std::strcpy(s.ExternalF3[1].command, "cc %s");
         s.ExternalEnterCount = 1;
         std::strcpy(s.ExternalEnter[0].masks, "*.sh");
         std::strcpy(s.ExternalEnter[0].command, "sh %s");
       }},
      {"external programs: the key's letters inside a value end the table",
       "TempDir=/exists/1f3e\nF3 = *.a, a\n", [](ConfigRecord& s) { setString(s.TempDir, "/exists/1f3e"); }},
      {"external programs: an occurrence without '=' ends the table",
       "F3 = *.a, a\nxF3y\nF3 = *.b, b\n",
       [](ConfigRecord& s) {
         // The letters F3 within "xF3y" count as an occurrence, and no '=' follows them, so the
         // search ends before "*.b". A line that merely lacks its comma is passed over instead.
         s.ExternalF3Count = 1;
         std::strcpy(s.ExternalF3[0].masks, "*.a");
         std::strcpy(s.ExternalF3[0].command, "a");
       }},
      {"external programs: long lines",
       "F3 = *.a, " + repeated('x', 515) + "\n" +      // rest of 520 characters: skipped
           "F3 = *.b, " + repeated('y', 514) + "\n",  // 519: taken whole
       [](ConfigRecord& s) {
         // "*.a, " has 5 characters, so with 515 more the first line reaches 520 and is dropped.
         // The second has 5 + 514 = 519 and is kept. Dropping a line doesn't end the table, hence
         // "*.b" is entry 0.
         s.ExternalF3Count = 1;
         std::strcpy(s.ExternalF3[0].masks, "*.b");
         std::memset(s.ExternalF3[0].command, 'y', 514);
       }},
  };
}

TEST(ConfigText, EachFileGivesItsSettings) {
  // The parsed record starts from stale values and the expected one from the defaults, so equality
  // also shows that the parser resets the fields its input doesn't mention. EXPECT rather than
  // ASSERT lets the remaining cases run after a failure.
  for (const TextCase& c : textCases()) {
    ConfigRecord expected = textBase();
    c.expect(expected);
    ConfigRecord got = freshSettings();
    EXPECT_EQ(parseSettings(c.text, got, existsBelowExists), ConfigForm::Text) << c.name;
    EXPECT_EQ(describe(got), describe(expected)) << c.name;
  }
}

TEST(ConfigText, AtMostSixteenDefinitionsPerKey) {
  std::string text;
  // Twenty lines for sixteen places: definitions 0 to 15 are kept in file order, and 16 to 19 are
  // dropped without replacing earlier ones.
  for (int i = 0; i < 20; ++i) text += "Enter = *." + std::to_string(i) + ", run " + std::to_string(i) + "\n";
  ConfigRecord s = freshSettings();
  parseSettings(text, s, existsBelowExists);
  // Must stop the test on failure, because entry 15 read below has no meaning unless the table is
  // full.
  ASSERT_EQ(s.ExternalEnterCount, kMaxExternalPrograms);
  EXPECT_STREQ(s.ExternalEnter[15].masks, "*.15");
  EXPECT_STREQ(s.ExternalEnter[15].command, "run 15");
  EXPECT_EQ(s.ExternalF3Count, 0);
}

TEST(ConfigText, TheCheckSeesTheValueAndMayRewriteIt) {
  ConfigRecord s = freshSettings();
  // The callback receives a buffer it may change, and what it leaves there is stored. For an
  // unexpected value it returns false, so TempDir would stay "/initial" and the assertion below
  // would fail.
  parseSettings("TempDir=rel/dir\n", s, [](char* path) {
    if (std::strcmp(path, "rel/dir") != 0) return false;
    // The new path is longer than the value in the file, so the buffer given to a check must have
    // room for more than the value itself.
    std::strcpy(path, "/abs/rel/dir");
    return true;
  });
  EXPECT_STREQ(s.TempDir, "/abs/rel/dir");
}

// ---------------------------------------------------------------------------
// The binary form

void putLe32(std::string& record, size_t offset, int32_t value) {
  // Converted to unsigned so that the shifts work on the plain bit pattern. The bytes go out
  // lowest first whatever the machine's own order is: -2 becomes FE FF FF FF.
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<char>(v >> (8 * i));
}

// The record's path fields are 260 bytes, whatever paths the program handles.
constexpr size_t kRecordPathField = 260;

// Overwrites in place, so the record keeps its length as long as the text fits behind the offset.
// No zero is added: "/gone" put over "/exists/bin" leaves "/gonets/bin", which the check refuses
// just as well.
void putString(std::string& record, size_t offset, const std::string& text) {
  record.replace(offset, text.size(), text);
}

// Byte positions within the record. They fit together: 348 + 260 = 608 and 608 + 260 = 868, so
// LogFile, TempDir and ListWidth follow one another, and the last 4 bytes end at 872, the full
// length.
constexpr size_t kOffComprLevel = 12, kOffCreatSolid = 16, kOffLockArcs = 20, kOffComprDict = 24,
                 kOffSortCrit = 84, kOffLogFile = 348, kOffTempDir = 608, kOffListWidth = 868;

// A record with a few fields set; the others are zero.
std::string someRecord() {
  // The length alone decides that the bytes are a record, so the helpers that fill it must never
  // make it grow. The zeros also terminate the strings placed into it.
  std::string record(kBinaryConfigBytes, '\0');
  putLe32(record, 0, -2);  // VolumeSize
  putLe32(record, kOffComprLevel, 0);
  putLe32(record, kOffCreatSolid, 0);
  putLe32(record, kOffLockArcs, 7);
  putLe32(record, kOffComprDict, 17);
  putLe32(record, kOffSortCrit, 2);
  putString(record, kOffLogFile, "/var/log/zok.log");
  putString(record, kOffTempDir, "/exists/bin");
  putLe32(record, kOffListWidth, 30);
  return record;
}

// Every field of the record as stored (zero where someRecord set nothing).
ConfigRecord someRecordSettings() {
  // Built on the defaults, because fields not assigned below, such as Threads and the program
  // tables, are expected to keep them after a record is read.
  ConfigRecord s = defaultsBase();
  ArchiveOptions& a = s.Archive;
  a.VolumeSize = -2;
  // A stored zero is a real value, not a missing one: CreatSolid goes from its default 1 to 0 and
  // ComprLevel from 3 to 0.
  s.Reserved = a.AddMainCmt = a.ComprLevel = a.CreatSolid = a.AddRecRec = a.AddAV = a.AddSFX = 0;
  a.LockArcs = 7;  // as stored, not normalised
  a.ComprDict = 17;
  s.SFXType = s.TestAfter = s.StoreArcs = s.UseCurPswd = s.ViewCmts = s.DetectArcs = 0;
  s.HiLiteArcs = s.ArangeArcs = s.ArcInfo = s.ColMode = s.EgaMode = 0;
  s.SortCrit = 2;
  std::strcpy(s.LogFile, "/var/log/zok.log");
  std::strcpy(s.TempDir, "/exists/bin");
  s.ListWidth = 30;
  return s;
}

TEST(ConfigBinary, FieldsAreTakenAsStored) {
  ConfigRecord s = freshSettings();
  EXPECT_EQ(parseSettings(someRecord(), s, existsBelowExists), ConfigForm::Binary);
  EXPECT_EQ(describe(s), describe(someRecordSettings()));
}

TEST(ConfigBinary, RecordCases) {
  struct Case {
    const char* name;
    // Applied to a fresh copy of someRecord(), so the cases can't influence one another. An edit
    // must keep the length at kBinaryConfigBytes, or the bytes would be parsed as text.
    std::function<void(std::string&)> edit;
    std::function<void(ConfigRecord&)> expect;  // applied to someRecordSettings()
  };
  const std::vector<Case> cases = {
      {"ListWidth 0 means 12", [](std::string& r) { putLe32(r, kOffListWidth, 0); },
       [](ConfigRecord& s) { s.ListWidth = 12; }},
      {"SortCrit 5 is still a record", [](std::string& r) { putLe32(r, kOffSortCrit, 5); },
       [](ConfigRecord& s) { s.SortCrit = 5; }},
      {"a TempDir the check refuses stays out", [](std::string& r) { putString(r, kOffTempDir, "/gone"); },
       [](ConfigRecord& s) { std::strcpy(s.TempDir, kInitialTempDir); }},
      {"an unterminated file name is cut to 259 characters",
       [](std::string& r) { putString(r, kOffLogFile, std::string(kRecordPathField, 'L')); },
       [](ConfigRecord& s) {
         // The 260 letters fill the field and leave no zero, and the next byte already belongs to
         // TempDir. The reader therefore has to stop at the field's end and give up the last
         // letter for the terminator.
         std::memset(s.LogFile, 'L', kRecordPathField - 1);
         s.LogFile[kRecordPathField - 1] = '\0';
       }},
      {"a level or dictionary outside its range is brought into it",
       [](std::string& r) {
         // Together with the next case this covers both ends of both ranges: level -1 becomes 0
         // and 9 becomes 5, dictionary 30 becomes 20 and 3 becomes 15.
         putLe32(r, kOffComprLevel, -1);
         putLe32(r, kOffComprDict, 30);
       },
       [](ConfigRecord& s) {
         s.Archive.ComprLevel = 0;
         s.Archive.ComprDict = 20;
       }},
      {"a level above 5 becomes 5",
       [](std::string& r) {
         putLe32(r, kOffComprLevel, 9);
         putLe32(r, kOffComprDict, 3);
       },
       [](ConfigRecord& s) {
         s.Archive.ComprLevel = 5;
         s.Archive.ComprDict = 15;
       }},
  };
  for (const Case& c : cases) {
    std::string record = someRecord();
    c.edit(record);
    ConfigRecord expected = someRecordSettings();
    c.expect(expected);
    ConfigRecord s = freshSettings();
    EXPECT_EQ(parseSettings(record, s, existsBelowExists), ConfigForm::Binary) << c.name;
    EXPECT_EQ(describe(s), describe(expected)) << c.name;
  }
}

TEST(ConfigBinary, SortCritAboveFiveGivesEveryDefault) {
  std::string record = someRecord();
  // One more than the 5 that RecordCases still accepts. The whole record is then discarded,
  // including fields stored ahead of SortCrit such as the VolumeSize of -2 at offset 0.
  putLe32(record, kOffSortCrit, 6);
  ConfigRecord s = freshSettings();
  EXPECT_EQ(parseSettings(record, s, existsBelowExists), ConfigForm::DamagedBinary);
  EXPECT_EQ(describe(s), describe(defaultsBase()));  // TempDir too stays as it was
}

TEST(ConfigBinary, OnlyExactly872BytesAreTheRecord) {
  // 871 and 873 bytes are text; 872 bytes of text are a record, and these
  // blanks make its SortCrit 0x20202020: damaged, so every default.
  for (const size_t size : {kBinaryConfigBytes - 1, kBinaryConfigBytes + 1, kBinaryConfigBytes}) {
    std::string text = "ComprLevel=1\r\n";
    // Pads with blanks to the wanted length; the key at the start stays readable as text in all
    // three sizes.
    text.resize(size, ' ');
    ConfigRecord s = freshSettings();
    const ConfigForm form = parseSettings(text, s, existsBelowExists);
    if (size == kBinaryConfigBytes) {
      EXPECT_EQ(form, ConfigForm::DamagedBinary);
      // 3 is the default. The 1 in the bytes isn't picked up, which shows that a damaged record
      // isn't tried again as text.
      EXPECT_EQ(s.Archive.ComprLevel, 3);
    } else {
      EXPECT_EQ(form, ConfigForm::Text) << size;
      EXPECT_EQ(s.Archive.ComprLevel, 1) << size;
    }
  }
}

// ---------------------------------------------------------------------------
// The reference layout

TEST(ConfigWrite, TheDefaultsInTheReferenceLayout) {
  ConfigRecord s = defaultsBase();
  // The default record carries the test's own "/initial" here, so the path is set to the one in
  // the expected text.
  std::strcpy(s.TempDir, "/tmp");
  // Compared byte by byte, so the padding and the CR LF line ends belong to the format. The
  // program lines bring their CR LF in front, which is why the text ends without a line end.
  const std::string expected =
      "[Files, Directories]\r\n"
      "TempDir    = /tmp                         ; temporary directory\r\n"
      "LogFile    =                              ; error log file\r\n"
      "DefCmtFile =                              ; default comment file\r\n"
      "\r\n"
      "[Display]\r\n"
      "ListWidth  = 12 ; width of file list at the left: 12..37\r\n"
      "DetectArcs =  1 ; detect archives:        0=none, 1=by extension, 2=by content\r\n"
      "HiLiteArcs =  1 ; highlight archives:     0=no\r\n"
      "ArangeArcs =  1 ; arrange archive:        0=no\r\n"
      "ArcInfo    =  1 ; display archive info:   0=no\r\n"
      "ColMode    =  1 ; colour mode:            0=black/white, 1=coloured\r\n"
      "EgaMode    =  0 ; EgaMode:                0=25 rows, 1=43/50 rows\r\n"
      "SortCrit   =  0 ; sort criterion:         0=name, 1=ext, 2=time, 3=size, 4=none\r\n"
      "UseCurPswd =  0 ; use current password:   0=no\r\n"
      "ViewCmts   =  1 ; view comments           0=no\r\n"
      "\r\n"
      "[Archives]\r\n"
      "VolumeSize = -1 ; volume size:            in thousands, -1=none, -2=autodetect\r\n"
      "AddMainCmt =  0 ; add main comment:       0=no\r\n"
      "CreatSolid =  1 ; create solid archives:  0=no\r\n"
      "AddRecRec  =  0 ; add recovery record:    0=no\r\n"
      "LockArcs   =  0 ; lock archive:           0=no\r\n"
      "AddSFX     =  0 ; add SFX module:         0=no\r\n"
      "AddAV      =  0 ; add AV:                 0=no\r\n"
      "ComprLevel =  3 ; compression level:      0(store)..5(best)\r\n"
      "ComprDict  = 20 ; compression dictionary: 15(32Kb)..20(1Mb)\r\n"
      "SFXType    =  0 ; SFX type:               0=SFXSR, 1=SFXJR\r\n"
      "TestAfter  =  0 ; test after add:         0=no\r\n"
      "StoreArcs  =  0 ; store archives:         0=no\r\n"
      "Threads    =  0 ; threads:                0=every processor, 1..256\r\n"
      "\r\n"
      "[External programs] ; maximum at each key: 16 definitions\r\n"
      ";format: \"key = files, cmdline\", where %s can specify the file at the cursor"
      "\r\nF3         = *.exe *.com , %s"
      "\r\nF3         = *.lzh *.lha , lha l %s"
      "\r\nEnter      = *.com       , %s";
  EXPECT_EQ(formatSettings(s), expected);
}

TEST(ConfigWrite, ArchiveFlagsAreWrittenAsZeroOrOne) {
  ConfigRecord s = defaultsBase();
  s.Archive.LockArcs = 7;
  // The sign matters when writing: 7 becomes 1 but -1 becomes 0. The text reader, in contrast,
  // takes LockArcs=-1 as 1.
  s.Archive.CreatSolid = -1;
  s.TestAfter = 7;  // not an archive option: written as it is
  const std::string text = formatSettings(s);
  // The patterns include the padding around '=' and the number, so a change of the column widths
  // breaks them as well.
  EXPECT_NE(text.find("LockArcs   =  1 ;"), std::string::npos);
  EXPECT_NE(text.find("CreatSolid =  0 ;"), std::string::npos);
  EXPECT_NE(text.find("TestAfter  =  7 ;"), std::string::npos);
}

TEST(ConfigWrite, WhatIsWrittenReadsBackTheSame) {
  ConfigRecord s = textBase();
  expectAllKeys(s);
  // File names without the letters of a key: those would hide the key's
  // line further on (ConfigText cases).
  setString(s.TempDir, "/exists/tmp-1e7/work");
  setString(s.LogFile, "/var/log/zok.log");
  // The text holds a byte beyond ASCII, which has to survive writing and reading, and the letters
  // and '=' of its own key. Those do no harm, since the key at the start of the line is found
  // first.
  setAv(s, "J\x81rgen's AVText = x");
  s.ExternalF3Count = 3;
  for (int i = 0; i < 3; ++i) {
    std::snprintf(s.ExternalF3[i].masks, kPathBuffer, "*.%d *.x%d", i, i);
    // The doubled percent sign leaves a literal "%s" in the command, the place for the file name,
    // which must come back unchanged.
    std::snprintf(s.ExternalF3[i].command, kPathBuffer, "view -n %d %%s", i);
  }
  // Fills this table to its limit while F3 has only three entries, so both a full and a partly
  // filled table make the round trip.
  s.ExternalEnterCount = kMaxExternalPrograms;
  for (int i = 0; i < kMaxExternalPrograms; ++i) {
    std::snprintf(s.ExternalEnter[i].masks, kPathBuffer, "*.e%d", i);
    std::snprintf(s.ExternalEnter[i].command, kPathBuffer, "run %d", i);
  }
  // Starts from stale values, so a field the writer leaves out can't match by chance.
  ConfigRecord back = freshSettings();
  ASSERT_EQ(parseSettings(formatSettings(s), back, existsBelowExists), ConfigForm::Text);
  EXPECT_EQ(describe(back), describe(s));
}

// ---------------------------------------------------------------------------
// Where the file is

TEST(ConfigPlace, UserConfigDir) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // An absolute xdg path wins, with or without a slash at its end. A relative or empty one is
  // treated like an unset one and home is used with "/.config" added. If home is empty or null as
  // well, the result is an empty string.
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config/zok"}, {"/x/config/", "/home/u", "/x/config/zok"},
      {"relative", "/home/u", "/home/u/.config/zok"}, {"", "/home/u/", "/home/u/.config/zok"},
      {nullptr, "/home/u", "/home/u/.config/zok"}, {nullptr, "", ""}, {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(userConfigDir(c.xdg, c.home), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(ConfigPlace, TheUserDirectoryFirstThenTheProgramDirectory) {
  // The steps build on one another: the directory gains one entry at a time, and the result may
  // change only when a real file appears in the user directory. Reordering the writes would change
  // what is tested.
  ScratchDir dir;
  const std::string user = dir.at("user");
  const std::string program = dir.at("program");
  dir.write("program/ZOK.CFG", "program");
  EXPECT_EQ(findConfigFile(user.c_str(), program.c_str()), program + "/ZOK.CFG");  // no user directory
  // Writing a file below it creates "zok.cfg" as a directory. It has the preferred name, yet the
  // search must pass over it, here and also once "Zok.Cfg" stands beside it.
  dir.write("user/zok.cfg/inner", "a directory of that name is no file");
  EXPECT_EQ(findConfigFile(user.c_str(), program.c_str()), program + "/ZOK.CFG");
  dir.write("user/Zok.Cfg", "user");
  EXPECT_EQ(findConfigFile(user.c_str(), program.c_str()), user + "/Zok.Cfg");
  EXPECT_EQ(findConfigFile(nullptr, program.c_str()), program + "/ZOK.CFG");
  // An empty user path and a directory that doesn't exist are both no error; the empty result
  // means that no file was found.
  EXPECT_EQ(findConfigFile("", dir.at("nowhere").c_str()), "");
}

TEST(ConfigPlace, InOneDirectoryTheLowerCaseNameWins) {
  ScratchDir dir;
  // The names differ only in case, so this test needs a file system that keeps them apart.
  dir.write("ZOK.CFG", "1");
  dir.write("Zok.cfg", "2");
  // 'O' sorts before 'o' in byte order, so ZOK.CFG is chosen over Zok.cfg. The exact name zok.cfg
  // would come last in that order and still wins below, so it has a rule of its own.
  EXPECT_EQ(findConfigFile(dir.path().c_str(), nullptr), dir.at("ZOK.CFG"));  // first in byte order
  dir.write("zok.cfg", "3");
  EXPECT_EQ(findConfigFile(dir.path().c_str(), nullptr), dir.at("zok.cfg"));
}

// ---------------------------------------------------------------------------
// Reading from disk

TEST(ConfigLoad, AMissingFileGivesTheDefaults) {
  ScratchDir dir;
  ConfigRecord s = freshSettings();
  loadSettingsFrom(dir.at("none.cfg").c_str(), s);
  // Compared with defaultsBase() and not textBase(): a missing file keeps the built-in program
  // definitions, whereas an empty one clears them.
  EXPECT_EQ(describe(s), describe(defaultsBase()));
}

TEST(ConfigLoad, TheBinaryFormFromDisk) {
  ScratchDir dir;
  std::string record(kBinaryConfigBytes, '\0');
  putLe32(record, kOffComprLevel, 1);
  putLe32(record, kOffComprDict, 20);
  // Has to be a directory that really exists, because loading from disk checks the path there.
  putString(record, kOffTempDir, dir.path());
  ConfigRecord s = freshSettings();
  loadSettingsFrom(dir.write("zok.cfg", record).c_str(), s);
  EXPECT_EQ(s.Archive.ComprLevel, 1);
  // The default would be 1, so this zero can only come from the record.
  EXPECT_EQ(s.Archive.CreatSolid, 0);
  EXPECT_STREQ(s.TempDir, dir.path().c_str());
}

TEST(ConfigLoad, TempDirMustBeADirectoryAndIsMadeAbsolute) {
  ScratchDir dir;
  dir.write("sub/file.txt", "x");
  // The path exists but names a file, so existence alone must not be enough for TempDir.
  const std::string config = dir.write("zok.cfg", "TempDir=" + dir.at("sub/file.txt") + "\n");
  ConfigRecord s = freshSettings();
  loadSettingsFrom(config.c_str(), s);
  EXPECT_STREQ(s.TempDir, kInitialTempDir);

  // The current directory belongs to the whole process. It is noted first and restored right after
  // loading, before the result is checked, so a wrong result doesn't leave later tests in the
  // scratch directory.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // "sub" can be found only relative to the current directory, hence the chdir above. The
  // configuration file itself is still reached afterwards through the full path in `config`.
  writeFile(config, "TempDir=sub\n");
  loadSettingsFrom(config.c_str(), s);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(std::string(s.TempDir), dir.at("sub"));
}

TEST(ConfigLoad, TheReadIsBoundedAndKeepsWholeLines) {
  ScratchDir dir;
  // A key at the start, a line cut by the read limit ("SortCrit=1" of
  // "SortCrit=10"), a key behind the limit, then a sparse stretch that
  // makes the file 4 GiB long.
  std::string text = "ComprLevel=4\n";
  // "\nSortCrit=1" has 11 characters, so the blanks leave exactly that much room and the limit
  // falls between the 1 and the 0 of "SortCrit=10".
  text.resize(kConfigReadLimitBytes - 11, ' ');
  text += "\nSortCrit=1";
  ASSERT_EQ(text.size(), kConfigReadLimitBytes);
  text += "0\nLockArcs=1\n";
  const std::string path = dir.write("zok.cfg", text);
  // Extends the file with zeros that take up hardly any disk space where sparse files are
  // supported. A reader that trusted the file's size would try to take in 4 GiB.
  ASSERT_EQ(truncate(path.c_str(), 4LL << 30), 0);
  ConfigRecord s = freshSettings();
  loadSettingsFrom(path.c_str(), s);
  EXPECT_EQ(s.Archive.ComprLevel, 4);
  // A 1 here would mean that the cut line was parsed as if it were complete. The last line without
  // its end has to be dropped, which leaves the default 0.
  EXPECT_EQ(s.SortCrit, 0);
  EXPECT_EQ(s.Archive.LockArcs, 0);
}

// ---------------------------------------------------------------------------
// Writing to disk

// A setup writer as a future command would have it, built on formatSettings:
// writes formatSettings(settings, kept) as `directory`/zok.cfg. On failure
// the file is deleted, the error box "Error while saving setup at" names the
// directory, and the result is false.
bool SaveSettings(const char* directory, const KeptOptions& kept) {
  std::string path = directory;
  // The separator is added only when needed, so a directory given with a slash at its end doesn't
  // get two.
  if (path.empty() || path.back() != '/') path += '/';
  path += kConfigFileName;
  const std::string text = zok::formatSettings(settings, kept);
  const int handle = platform::createFile(path.c_str(), platform::kWrite, platform::TakenName::Replace);
  // A short write counts as a failure, since the number of bytes written must equal the length of
  // the text. When the file couldn't be created, the write isn't attempted.
  bool written = handle >= 0 && platform::writeFile(handle, text.data(), text.size()) ==
                                    static_cast<int64_t>(text.size());
  // Closing can report an error the write didn't, so its result decides too. It happens before the
  // deletion below and also after a failed write, so the handle isn't left open.
  if (handle >= 0 && platform::closeFile(handle) != 0) written = false;
  if (written) return true;
  // Without a handle nothing was created here, so nothing is deleted; a file that already has the
  // name but couldn't be opened stays.
  if (handle >= 0) platform::deleteFile(path.c_str());
  char shown[kPathBuffer * 2];
  ErrorBox(Msg(MsgId::ErrorWhileSavingSetupAt), displayName(directory, shown, sizeof(shown)));
  return false;
}

// Gives each test a console whose output lands in a temporary file, and puts the global settings
// back afterwards, since SaveSettings reads them and the tests change them.
class ConfigSave : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    // The callbacks are stubs with fixed answers, so no terminal is needed. The stream given last
    // collects what is shown, and the tests read it back with readStream.
    ConsoleDevice device = {[] { return false; }, [] { return -1; }, [] { return true; },
                            [] { return false; }, [](int) {},     out_};
    setConsoleDevice(device);
    settings.OutputLog = nullptr;
    settings.ErrorLog = nullptr;
    // The failure test looks for the English wording of a message, so the catalog has to be a
    // known one.
    useBuiltinCatalog();
    // Taken after the two log fields are cleared, so TearDown restores the settings with both of
    // them null.
    saved_ = settings;
  }
  void TearDown() override {
    settings = saved_;
    // Must come before the stream is closed, because the device set in SetUp still refers to it.
    resetConsoleDevice();
    std::fclose(out_);
  }
  std::FILE* out_ = nullptr;
  Settings saved_;
  KeptOptions kept_;  // the run's kept options
};

TEST_F(ConfigSave, WritesTheReferenceLayoutThatLoadsBack) {
  ScratchDir dir;
  zok::SetDefaults(settings, kept_);
  // A directory whose name holds no key: a scratch name may hold "f3", and
  // a key's letters inside an earlier value hide the key (the F3 lines).
  std::strcpy(settings.TempDir, "/");
  // Two values that differ from the defaults (3 and 0), so a file holding nothing but defaults
  // would fail the comparison after loading.
  settings.Archive.ComprLevel = 1;
  settings.StoreArcs = 1;
  ASSERT_TRUE(SaveSettings(dir.path().c_str(), kept_));
  // Compares the bytes on disk, so a line end changed on the way or a tail left out would be
  // noticed.
  EXPECT_EQ(dir.read("zok.cfg"), zok::formatSettings(settings, kept_));
  ConfigRecord back = freshSettings();
  loadSettingsFrom(dir.at("zok.cfg").c_str(), back);
  // TempDir survives the trip because "/" is an absolute path to a directory that exists, which
  // the check on loading demands.
  EXPECT_EQ(describe(back), describe(globalRecord(kept_)));
  // A successful save must show nothing.
  EXPECT_EQ(readStream(out_), "");
}

TEST_F(ConfigSave, AFailureLeavesNoFileAndSaysWhere) {
  ScratchDir dir;
  zok::SetDefaults(settings, kept_);
  // The directory "missing" is never made, so creating the file fails and the error branch runs
  // without a handle.
  EXPECT_FALSE(SaveSettings(dir.at("missing").c_str(), kept_));
  EXPECT_FALSE(dir.exists("missing/zok.cfg"));
  const std::string shown = readStream(out_);
  EXPECT_NE(shown.find("Error while saving setup at"), std::string::npos) << shown;
  // The message must name the place as well. Only the last part of the path is looked for, so a
  // shortened display of the directory still passes.
  EXPECT_NE(shown.find("missing"), std::string::npos) << shown;
}

}  // namespace
