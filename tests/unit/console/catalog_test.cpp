#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "codec/text_codec.h"
#include "console/builtin_catalog.h"
#include "console/catalog.h"
#include "support/scratch_dir.h"
#include "system/memory.h"

namespace {

using zok::catalogLine;

// The built-in catalog as a list of lines (without their CR LF).
std::vector<std::string> builtinLines() {
  std::string text(reinterpret_cast<const char*>(zok::kBuiltinCatalog), zok::kBuiltinCatalogSize);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines, const char* ending = "\r\n") {
  std::string text;
  for (const auto& line : lines) text += line + ending;
  return text;
}

bool install(const std::string& text) { return zok::installCatalogText(text.data(), text.size()); }

class Catalog : public ::testing::Test {
 protected:
  void SetUp() override { zok::useBuiltinCatalog(); }
  void TearDown() override { zok::useBuiltinCatalog(); }
};

TEST_F(Catalog, BuiltinFileHasTheCatalogLayout) {
  std::vector<std::string> lines = builtinLines();
  ASSERT_GE(lines.size(), 652u);
  EXPECT_LE(lines.size(), static_cast<size_t>(zok::kCatalogLines));
  EXPECT_EQ(lines[651], "END OF FILE");
  EXPECT_EQ(lines[527], "");
  EXPECT_LE(lines[44].size(), 26u);
  EXPECT_FALSE(lines[44].empty());
  EXPECT_FALSE(lines[528].empty());
  // The file is exactly the lines with CR LF ends, nothing more.
  EXPECT_EQ(join(lines), std::string(reinterpret_cast<const char*>(zok::kBuiltinCatalog),
                                     zok::kBuiltinCatalogSize));
}

TEST_F(Catalog, BuiltinTextsAsShown) {
  struct Case {
    int n;
    const char* text;
  } cases[] = {
      {0, "Yes"}, {3, "Cancel"}, {6, "Fastest"}, {96, "User break"}, {100, "  creating temporary archive"},
      {153, " *LOCKED*"}, {290, "Add recovery record"}, {342, "Programs called at Enter"},
      {353, "Time-out error!"}, {383, "Error"},
      {532, "Usage: ZOK <command> [-<sw1> ...] <archive> [<base_dir>\\] [<files>/@<filelist>]"},
      {544, "<Commands>                            "},
      {589, "Date    \xB3Time \xB3Packed     \xB3Size     \xB3Ratio\xB3" "File"},
      {645, "%s: %d files, totaling %s bytes (compressed %s)"}, {651, "END OF FILE"},
      {63, ""}, {639, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(catalogLine(c.n), c.text) << "message " << c.n;
  EXPECT_STREQ(zok::hotKeys(), "YANC");
  EXPECT_STREQ(catalogLine(-1), "");
  EXPECT_STREQ(catalogLine(652), "%s: this volume was read already; the set is read no further");
  EXPECT_STREQ(catalogLine(zok::kCatalogLines), "");
}

TEST_F(Catalog, MarksAreRemovedAndTheirPositionsKept) {
  EXPECT_EQ(zok::markedPosition(6), 1);     // F&astest
  EXPECT_EQ(zok::markedPosition(290), 4);   // Add &recovery record
  EXPECT_EQ(zok::markedPosition(306), 1);   // S&hell options
  EXPECT_EQ(zok::markedPosition(0), 0);     // Yes: no mark
  // A '&' in a message outside the marked set stays.
  std::vector<std::string> lines = builtinLines();
  lines[200] = "R&D";
  lines[7] = "&Fa&st";
  ASSERT_TRUE(install(join(lines)));
  EXPECT_STREQ(catalogLine(200), "R&D");
  EXPECT_STREQ(catalogLine(7), "Fa&st");  // only the first mark goes
  EXPECT_EQ(zok::markedPosition(7), 0);
}

TEST_F(Catalog, VersionLineLayout) {
  const char* line = catalogLine(zok::kVersionLineSlot);
  std::string expected = "ZOK v1.2b            " + builtinLines()[44];
  expected.resize(47, ' ');
  expected += "           Jul 01 1998  09:45:22";
  EXPECT_EQ(std::string(line), expected);
  EXPECT_EQ(std::strlen(line), 79u);

  // The maker line is padded to 26 columns, never cut: a shorter one gets
  // blanks, a longer one stands whole and widens the line.
  struct MakerCase {
    std::string maker;
    std::string line;
  };
  const MakerCase cases[] = {
      {"short maker", "ZOK v1.2b            short maker                          Jul 01 1998  09:45:22"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ZOK v1.2b            ABCDEFGHIJKLMNOPQRSTUVWXYZ           Jul 01 1998  09:45:22"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
       "ZOK v1.2b            ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789           Jul 01 1998  09:45:22"},
      {std::string(200, 'm'), "ZOK v1.2b            " + std::string(200, 'm') + "           Jul 01 1998  09:45:22"},
  };
  for (const MakerCase& c : cases) {
    std::vector<std::string> lines = builtinLines();
    lines[44] = c.maker;
    ASSERT_TRUE(install(join(lines)));
    EXPECT_EQ(std::string(catalogLine(527)), c.line) << c.maker;
  }
}

TEST_F(Catalog, TranslatedAnswerWordsGiveTheHotKeys) {
  std::vector<std::string> lines = builtinLines();
  lines[0] = "&Ja";
  lines[1] = "immer";
  lines[2] = "N&ein";
  lines[3] = "abbrechen&";  // a mark with nothing after it: the first letter serves
  ASSERT_TRUE(install(join(lines)));
  EXPECT_STREQ(zok::hotKeys(), "JIEA");
  EXPECT_STREQ(catalogLine(0), "Ja");
  EXPECT_STREQ(catalogLine(1), "immer");
  EXPECT_STREQ(catalogLine(2), "Nein");
  EXPECT_STREQ(catalogLine(3), "abbrechen");
  EXPECT_EQ(zok::markedPosition(2), 1);
  // Non-ASCII letters are not upper-cased; an empty word keeps the default key.
  lines[0] = "\x84h";
  lines[1] = "";
  ASSERT_TRUE(install(join(lines)));
  EXPECT_EQ(zok::hotKeys()[0], '\x84');
  EXPECT_EQ(zok::hotKeys()[1], 'A');
}

TEST_F(Catalog, LineCheckAcceptsAndRejects) {
  // A message file of the lines every one holds, up to its end line.
  std::vector<std::string> good = builtinLines();
  good.resize(zok::kMessageFileLines);
  good[0] = "Oui";
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  std::vector<std::string> lower = good;
  lower[651] = "end of file";
  std::vector<std::string> suffix = good;
  suffix[651] = "End Of File and more";
  std::vector<std::string> shortEnd = good;
  shortEnd[651] = "END OF FIL";
  std::vector<std::string> missing = good;
  missing.pop_back();
  std::vector<std::string> extra = good;
  extra.push_back("after the end");
  std::string withNul = join(good);
  withNul[1000] = '\0';
  std::string noFinalEnd = join(good);
  noFinalEnd.resize(noFinalEnd.size() - 2);
  Case cases[] = {
      {"as built", join(good), true},
      {"lower case end line", join(lower), true},
      {"end line with more text", join(suffix), true},
      {"end line cut short", join(shortEnd), false},
      {"651 lines", join(missing), false},
      {"lines after the end", join(extra), true},
      {"NUL in the middle ends the text", withNul, false},
      {"last line without CR LF", noFinalEnd, true},
      {"empty text", std::string(), false},
  };
  for (const auto& c : cases) {
    zok::useBuiltinCatalog();
    EXPECT_EQ(install(c.text), c.accepted) << c.what;
    // A rejected text leaves the catalog in use unchanged.
    EXPECT_STREQ(catalogLine(0), c.accepted ? "Oui" : "Yes") << c.what;
  }
  // A message file that stops at its end line shows the built-in text of the
  // lines added after it.
  ASSERT_TRUE(zok::installTranslatedCatalog(join(good).data(), join(good).size()));
  EXPECT_STREQ(catalogLine(0), "Oui");
  EXPECT_STREQ(catalogLine(652), "%s: this volume was read already; the set is read no further");
  // A line after the end line is a line of its own, not part of the end line.
  ASSERT_TRUE(install(join(extra)));
  EXPECT_STREQ(catalogLine(652), "after the end");
  EXPECT_STREQ(catalogLine(653), "");
}

// The catalog block is charged to the memory budget, and a replaced or
// refused block is given back.
TEST_F(Catalog, BlockIsATrackedAllocation) {
  const int32_t withBuiltin = zok::memoryAccount.MemoryBudget;
  std::vector<std::string> lines = builtinLines();
  lines[0] = "Yes, and some more text";
  std::string text = join(lines);
  ASSERT_TRUE(install(text));
  EXPECT_EQ(zok::memoryAccount.MemoryBudget, withBuiltin + static_cast<int32_t>(zok::kBuiltinCatalogSize) -
                                   static_cast<int32_t>(text.size()));
  EXPECT_FALSE(install(text.substr(0, 100)));
  EXPECT_EQ(zok::memoryAccount.MemoryBudget, withBuiltin + static_cast<int32_t>(zok::kBuiltinCatalogSize) -
                                   static_cast<int32_t>(text.size()));
  zok::useBuiltinCatalog();
  EXPECT_EQ(zok::memoryAccount.MemoryBudget, withBuiltin);
}

TEST_F(Catalog, EmptyLinesKeepTheNumbering) {
  std::vector<std::string> lines = builtinLines();
  lines[100] = "";
  lines[101] = "";
  ASSERT_TRUE(install(join(lines)));
  EXPECT_STREQ(catalogLine(99), "to create temporary archive.");
  EXPECT_STREQ(catalogLine(100), "");
  EXPECT_STREQ(catalogLine(101), "");
  EXPECT_STREQ(catalogLine(102), "  repacking");
}

// Lines ended by LF alone still end where they should instead of running into
// the next line.
TEST_F(Catalog, LinesEndedByLfAlone) {
  std::vector<std::string> lines = builtinLines();
  lines[0] = "Si";
  lines[100] = "";
  ASSERT_TRUE(install(join(lines, "\n")));
  EXPECT_STREQ(catalogLine(0), "Si");
  EXPECT_STREQ(catalogLine(99), "to create temporary archive.");
  EXPECT_STREQ(catalogLine(100), "");
  EXPECT_STREQ(catalogLine(102), "  repacking");
  EXPECT_STREQ(catalogLine(651), "END OF FILE");
}

TEST(CatalogLoad, UnusableMessageFilesGiveTheBuiltinCatalog) {
  zoktest::ScratchDir dir;
  std::vector<std::string> lines = builtinLines();
  lines[0] = "Ja";
  std::string notPacked = join(lines);

  struct Case {
    const char* what;
    std::string directory;
    std::string contents;  // empty: no file written
  } cases[] = {
      {"no such directory", dir.at("missing"), ""},
      {"no message file", dir.path(), ""},
      {"file larger than the message buffer", dir.at("big"), std::string(zok::kMessageBufferBytes + 1, 'x')},
      {"garbage", dir.at("garbage"), std::string("\x01\x02\x03\x04 not a packed text", 23)},
  };
  for (const auto& c : cases) {
    if (!c.contents.empty()) dir.write(c.directory.substr(dir.path().size() + 1) + "/ZOK.MSG", c.contents);
    zok::installCatalogText(notPacked.data(), notPacked.size());
    ASSERT_STREQ(catalogLine(0), "Ja");
    zok::LoadCatalog(c.directory.c_str());
    EXPECT_STREQ(catalogLine(0), "Yes") << c.what;
    EXPECT_STREQ(zok::hotKeys(), "YANC") << c.what;
  }
  zok::useBuiltinCatalog();
}

// A message file's contents: the text packed as the translator's tool packs it.
std::string packed(const std::string& text) {
  std::string out(zok::kPackedTextMaxBytes, '\0');
  size_t size = 0;
  EXPECT_EQ(zok::packText(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &size),
            zok::PackTextStatus::Ok);
  out.resize(size);
  return out;
}

std::vector<std::string> translatedLines() {
  std::vector<std::string> lines = builtinLines();
  lines.resize(zok::kMessageFileLines);
  lines[0] = "&Ja";
  lines[1] = "&Immer";
  lines[2] = "&Nein";
  lines[3] = "&Abbrechen";
  lines[96] = "Abbruch durch Benutzer";
  lines[645] = "%s: %d Dateien, insgesamt %s Bytes (gepackt %s)";
  lines[650] = "CRC-Fehler bei %d %s.";
  return lines;
}

TEST(CatalogLoad, PackedMessageFileReplacesTheBuiltinCatalog) {
  zoktest::ScratchDir dir;
  dir.write("ZOK.MSG", packed(join(translatedLines())));
  zok::LoadCatalog(dir.path().c_str());
  EXPECT_STREQ(catalogLine(0), "Ja");
  EXPECT_STREQ(catalogLine(96), "Abbruch durch Benutzer");
  EXPECT_STREQ(catalogLine(645), "%s: %d Dateien, insgesamt %s Bytes (gepackt %s)");
  EXPECT_STREQ(catalogLine(650), "CRC-Fehler bei %d %s.");
  EXPECT_STREQ(catalogLine(99), "to create temporary archive.");  // lines left alone stay
  EXPECT_STREQ(zok::hotKeys(), "JINA");
  zok::useBuiltinCatalog();
}

TEST(CatalogLoad, DamagedMessageFilesGiveTheBuiltinCatalog) {
  const std::string good = packed(join(translatedLines()));
  ASSERT_GT(good.size(), 1000u);
  std::vector<std::string> missing = translatedLines();
  missing.pop_back();
  std::string flippedTable = good;
  flippedTable[9] = static_cast<char>(flippedTable[9] ^ 0x10);
  struct Case {
    const char* what;
    std::string contents;
  } cases[] = {
      {"cut in half", good.substr(0, good.size() / 2)},
      {"last data word cut", good.substr(0, good.size() - 8)},
      {"a few bytes", good.substr(0, 6)},
      {"bit flipped in the code table", flippedTable},
      {"651 lines", packed(join(missing))},
      {"the plain text, not packed", join(translatedLines())},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    zoktest::ScratchDir dir;
    dir.write("ZOK.MSG", c.contents);
    zok::LoadCatalog(dir.path().c_str());
    EXPECT_STREQ(catalogLine(0), "Yes") << c.what;
    EXPECT_STREQ(catalogLine(96), "User break") << c.what;
    EXPECT_STREQ(zok::hotKeys(), "YANC") << c.what;
  }
  // The word behind the last data word is never read: without it the file
  // still loads.
  zoktest::ScratchDir dir;
  dir.write("ZOK.MSG", good.substr(0, good.size() - 4));
  zok::LoadCatalog(dir.path().c_str());
  EXPECT_STREQ(catalogLine(0), "Ja");
  zok::useBuiltinCatalog();
}

// The packed form carries no check sum, so a flipped bit among the symbols
// can give a text that still has its 652 lines. Whatever such a file gives,
// the format lines keep the conversions the program passes arguments for.
TEST(CatalogLoad, DamageThatKeepsTheLinesStillKeepsTheFormatLinesSafe) {
  const std::string good = packed(join(translatedLines()));
  const std::vector<std::string> builtin = builtinLines();
  // Every '%' with what may follow it up to the conversion letter.
  const std::regex conversion("%[-+ #0'0-9.*$hlLqjzt]*[^-+ #0'0-9.*$hlLqjzt]?");
  auto conversions = [&](const std::string& line) {
    std::string found;
    for (std::sregex_iterator it(line.begin(), line.end(), conversion), end; it != end; ++it) {
      if (it->str() != "%%") found += it->str() + " ";
    }
    return found;
  };
  int loaded = 0;
  zoktest::ScratchDir dir;
  for (size_t bit = 100; bit < good.size() * 8; bit += 211) {
    std::string damaged = good;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    dir.write("ZOK.MSG", damaged);
    zok::LoadCatalog(dir.path().c_str());
    loaded += std::string(catalogLine(0)) != "Yes";
    EXPECT_EQ(conversions(catalogLine(645)), conversions(builtin[645])) << "bit " << bit;
    EXPECT_EQ(conversions(catalogLine(650)), conversions(builtin[650])) << "bit " << bit;
  }
  // Some damaged files load (the property is not checked vacuously).
  EXPECT_GT(loaded, 0);
  zok::useBuiltinCatalog();
}

// A format line whose conversions differ from the built-in line's shows the
// built-in line; the rest of the translation stays.
TEST(CatalogLoad, FormatLinesMustKeepTheirConversions) {
  struct Case {
    const char* what;
    std::string line645;
    bool kept;
  } cases[] = {
      {"same conversions", "%s: %d Dateien, insgesamt %s Bytes (gepackt %s)", true},
      {"percent sign added", "%s: %d Dateien (100%%), insgesamt %s Bytes (gepackt %s)", true},
      {"order changed", "%d Dateien %s: insgesamt %s Bytes (gepackt %s)", false},
      {"one missing", "%s: %d Dateien, insgesamt %s Bytes", false},
      {"one more", "%s: %d Dateien, insgesamt %s Bytes (gepackt %s) %s", false},
      {"width added", "%s: %5d Dateien, insgesamt %s Bytes (gepackt %s)", false},
      {"kind changed", "%s: %s Dateien, insgesamt %s Bytes (gepackt %s)", false},
      {"length letter added", "%s: %ld Dateien, insgesamt %s Bytes (gepackt %s)", false},
      {"writes through %n", "%s: %d Dateien%n, insgesamt %s Bytes (gepackt %s)", false},
      {"star width", "%s: %*d Dateien, insgesamt %s Bytes (gepackt %s)", false},
      {"positional", "%1$s: %2$d Dateien, insgesamt %3$s Bytes (gepackt %4$s)", false},
      {"lone percent at the end", "%s: %d Dateien, insgesamt %s Bytes (gepackt %s) %", false},
      {"no conversions", "Zusammenfassung", false},
  };
  const std::string builtin645 = builtinLines()[645];
  for (const auto& c : cases) {
    std::vector<std::string> lines = translatedLines();
    lines[645] = c.line645;
    const std::string text = join(lines);
    const zok::TranslationCheck check = zok::checkTranslation(text.data(), text.size());
    EXPECT_TRUE(check.usable) << c.what;
    EXPECT_EQ(check.replaced_lines, c.kept ? std::vector<int>{} : std::vector<int>{645}) << c.what;
    ASSERT_TRUE(zok::installTranslatedCatalog(text.data(), text.size())) << c.what;
    EXPECT_EQ(std::string(catalogLine(645)), c.kept ? c.line645 : builtin645) << c.what;
    // Each line is judged alone.
    EXPECT_STREQ(catalogLine(650), "CRC-Fehler bei %d %s.") << c.what;
    EXPECT_STREQ(catalogLine(0), "Ja") << c.what;
  }
  zok::useBuiltinCatalog();
}

TEST(CatalogLoad, OnlyFormatLinesAreCompared) {
  std::vector<std::string> lines = translatedLines();
  lines[96] = "Abbruch (100%)";  // not a format line: shown as written
  lines[650] = "CRC-Fehler bei %s %d.";
  const std::string text = join(lines);
  EXPECT_EQ(zok::checkTranslation(text.data(), text.size()).replaced_lines, std::vector<int>{650});
  ASSERT_TRUE(zok::installTranslatedCatalog(text.data(), text.size()));
  EXPECT_STREQ(catalogLine(96), "Abbruch (100%)");
  EXPECT_STREQ(catalogLine(650), "Got CRC check errors on %d %s.");
  EXPECT_STREQ(catalogLine(645), "%s: %d Dateien, insgesamt %s Bytes (gepackt %s)");
  // An unusable text is refused whole.
  EXPECT_FALSE(zok::checkTranslation(text.data(), 500).usable);
  EXPECT_FALSE(zok::installTranslatedCatalog(text.data(), 500));
  EXPECT_STREQ(catalogLine(96), "Abbruch (100%)");
  zok::useBuiltinCatalog();
}

// A message file made when lines 617 to 640 were unused leaves them empty:
// those that ZOK shows now keep the built-in text; a translated one and the
// empty lines elsewhere stay as the file has them.
TEST(CatalogLoad, LinesAddedLaterFallBackWhenLeftEmpty) {
  const std::vector<std::string> builtin = builtinLines();
  std::vector<std::string> lines = translatedLines();
  for (int n = zok::kLaterLinesFirst; n <= zok::kLaterLinesLast; ++n) lines[n].clear();
  lines[630] = "Nichts hinzuzuf\x81gen: keine Datei gew\x84hlt";
  lines[300].clear();  // shown elsewhere: a translation may leave it empty
  const std::string text = join(lines);
  const std::vector<int> replaced = zok::checkTranslation(text.data(), text.size()).replaced_lines;
  ASSERT_TRUE(zok::installTranslatedCatalog(text.data(), text.size()));
  for (int n = zok::kLaterLinesFirst; n <= zok::kLaterLinesLast; ++n) {
    if (n == 630) continue;
    EXPECT_EQ(std::string(catalogLine(n)), builtin[size_t(n)]) << n;
  }
  EXPECT_STREQ(catalogLine(630), lines[630].c_str());
  EXPECT_STREQ(catalogLine(300), "");
  EXPECT_EQ(std::count(replaced.begin(), replaced.end(), 631), 1);
  EXPECT_EQ(std::count(replaced.begin(), replaced.end(), 630), 0);
  EXPECT_EQ(std::count(replaced.begin(), replaced.end(), 639), 0);  // empty in the built-in text too
  zok::useBuiltinCatalog();
}

// A broken placeholder in the file on disk falls back for that line only.
TEST(CatalogLoad, MessageFileWithABrokenPlaceholder) {
  std::vector<std::string> lines = translatedLines();
  lines[645] = "%s: %s Dateien";
  zoktest::ScratchDir dir;
  dir.write("ZOK.MSG", packed(join(lines)));
  zok::LoadCatalog(dir.path().c_str());
  EXPECT_STREQ(catalogLine(645), "%s: %d files, totaling %s bytes (compressed %s)");
  EXPECT_STREQ(catalogLine(650), "CRC-Fehler bei %d %s.");
  EXPECT_STREQ(catalogLine(0), "Ja");
  zok::useBuiltinCatalog();
}

}  // namespace
