// zok l and zok v on RAR, ZIP and ARJ archives, and every other command on
// them. The expected tables come from what each archive stores (names,
// sizes, dates as the reference listings of tests/files/README.md give them);
// where a reference listing resolves something the archive stores as an
// entry of its own (a link's target is its data), ZOK shows the entry as
// stored. Runs with TZ=UTC: the formats that store seconds since 1970 are
// shown in local time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc32.h"
#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;

namespace {

// A line as it reaches a pipe: a newline, then the text padded with blanks
// to 59 characters (counted as characters, not bytes).
// The cells a character takes on a terminal, for the names of these
// fixtures: two for the CJK blocks (kana and ideographs), else one.
size_t cellsOf(uint32_t cp) { return (cp >= 0x3000 && cp <= 0x9FFF) ? 2 : 1; }

std::string line(const std::string& text) {
  size_t cells = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : (c & (0x7F >> n));
    for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    cells += cellsOf(cp);
    i += n;
  }
  return "\n" + text + std::string(cells < 59 ? 59 - cells : 0, ' ');
}

// A path longer than `columns` characters shows as "\.." and its end.
std::string shortened(const std::string& path, size_t columns) {
  return path.size() > columns ? "\\.." + path.substr(path.size() - (columns - 4)) : path;
}

std::string heading(const std::string& kind, const std::string& path) {
  return line("Contents of " + kind + " archive " + shortened(path, 35)) + line("") +
         line("Date    │Time │Packed     │Size     │Ratio│File") + line("");
}

std::string fixture(const std::string& name) {
  return readFile(std::string(ZOK_TEST_FILES_DIR) + "/foreign/" + name);
}

RunResult zok(const ScratchDir& dir, const std::vector<std::string>& args) {
  RunOptions o;
  o.env["TZ"] = "UTC";
  return runZokIn(dir, args, o);
}

// The table of `file` from its heading on, as long as `expected`.
std::string tableOf(const std::string& out, const std::string& kind, const std::string& path,
                    const std::string& expected) {
  const size_t at = out.find(heading(kind, path));
  return at == std::string::npos ? "" : out.substr(at, expected.size());
}

struct FixtureListing {
  const char* file;
  const char* kind;
  std::vector<const char*> lines;  // the entry lines of v
  const char* totals;
  const char* summary;  // "" for a volume, which the summary does not count
};

const std::vector<FixtureListing>& fixtureListings() {
  static const std::vector<FixtureListing> cases = {
      // The link testlink stores its 8-byte target as its data.
      {"rar.rar", "RAR",
       {"26.06.11│14:53│         20│       20│ 100%│ test.txt", "24.06.11│09:38│          8│        8│ 100%│ testlink",
        "26.06.11│14:59│         20│       20│ 100%│ testdir/test.txt"},
       "                        48│       48│ 100%│ 3 files",
       "listed: 3 files, totaling 48 bytes (compressed 48)"},
      {"rar4_encrypted.rar", "RAR",
       {"22.03.24│10:59│         18│       18│ 100%│ a.txt", "22.03.24│10:59│         32│       18│ 177%│*b.txt",
        "22.03.24│10:59│         18│       18│ 100%│ c.txt", "22.03.24│12:34│         32│       18│ 177%│*d.txt"},
       "                       100│       72│ 138%│ 4 files",
       "listed: 4 files, totaling 72 bytes (compressed 100)"},
      {"rar_compress_normal.rar", "RAR",
       {"26.06.11│22:25│       7091│    20111│  35%│ LibarchiveAddingTest.html",
        "13.07.11│21:04│         25│       25│ 100%│ testlink",
        "26.06.11│14:59│         30│       20│ 150%│ testdir/test.txt",
        "26.06.11│22:25│       7091│    20111│  35%│ testdir/LibarchiveAddingTest.html"},
       "                     14237│    40267│  35%│ 4 files",
       "listed: 4 files, totaling 40.267 bytes (compressed 14.237)"},
      {"rar_multivolume_single_file_vol1.rar", "RAR",
       {"01.01.12│12:31│ ►     6893│    20111│  34%│ LibarchiveAddingTest.html"},
       "                      6893│    20111│  34%│ 1 file", ""},
      {"rar_multivolume_single_file_vol2.rar", "RAR",
       {"01.01.12│12:31│◄►     6893│    20111│  34%│ LibarchiveAddingTest.html"},
       "                      6893│    20111│  34%│ 1 file", ""},
      {"rar_noeof.rar", "RAR", {"26.06.11│14:53│         20│       20│ 100%│ test.txt"},
       "                        20│       20│ 100%│ 1 file", "listed: 1 files, totaling 20 bytes (compressed 20)"},
      {"rar_subblock.rar", "RAR", {"26.06.11│14:53│         20│       20│ 100%│ test.txt"},
       "                        20│       20│ 100%│ 1 file", "listed: 1 files, totaling 20 bytes (compressed 20)"},
      // Names are shown as they are, and shortened to 35 cells, two for
      // each CJK character; the link 表だよ/ファイル stores its 54-byte target.
      {"rar_unicode.rar", "RAR",
       {"01.07.11│13:09│          0│        0│   0%│ \\../新規テキスト ドキュメント.txt",
        "20.03.11│10:37│          5│        5│ 100%│ \\..イル名long-filename-in-漢字.txt",
        "11.08.11│10:34│         54│       54│ 100%│ 表だよ/ファイル",
        "07.03.12│16:38│         15│       16│  93%│ abcdefghijklmnopqrsテスト.txt"},
       "                        74│       75│  98%│ 4 files",
       "listed: 4 files, totaling 75 bytes (compressed 74)"},
      {"rar_windows.rar", "RAR",
       {"18.08.11│12:11│         16│       16│ 100%│ testdir/test.txt",
        "18.08.11│12:11│         16│       16│ 100%│ test.txt",
        "18.08.11│12:14│        441│      441│ 100%│ testshortcut.lnk"},
       "                       473│      473│ 100%│ 3 files",
       "listed: 3 files, totaling 473 bytes (compressed 473)"},
      {"rar5_empty_solid.rar", "RAR",
       {"12.03.24│08:35│         88│      640│  13%│ hello.txt", "12.03.24│08:35│         25│       35│  71%│ docs/notes.md",
        "12.03.24│08:35│          0│        0│   0%│ docs/empty.txt",
        "12.03.24│08:35│         50│       70│  71%│ pics/dot.png",
        "12.03.24│08:35│         22│       24│  91%│ Ünïcode ñame.txt"},
       "                       185│      769│  24%│ 5 files",
       "listed: 5 files, totaling 769 bytes (compressed 185)"},
      // The hard link is stored with its size and no data, the symbolic
      // link as an empty entry; the link to a directory is a directory.
      {"rar5_unicode.rar", "RAR",
       {"06.03.24│22:24│         33│       33│ 100%│ 𝒻𝒾𝓁𝑒.txt", "06.03.24│22:24│          0│       33│   0%│ 𝒽𝒶𝓇𝒹𝓁𝒾𝓃𝓀.txt",
        "09.03.24│00:07│          0│        0│   0%│ 𝓈𝓎𝓂𝓁𝒾𝓃𝓀.txt"},
       "                        33│       66│  50%│ 3 files",
       "listed: 3 files, totaling 66 bytes (compressed 33)"},
      {"plain.zip", "ZIP",
       {"03.02.01│04:05│      54405│   152089│  35%│ alice29.txt",
        "03.02.01│04:05│     122909│   123093│  99%│ sub/fireworks.jpeg",
        "03.02.01│04:05│         12│       12│ 100%│ sub/hello.txt", "03.02.01│04:05│          0│        0│   0%│ empty.txt"},
       "                    177326│   275194│  64%│ 4 files",
       "listed: 4 files, totaling 275.194 bytes (compressed 177.326)"},
      // Unpacked sizes and the directory offset in the 64-bit extension.
      {"zip64.zip", "ZIP",
       {"03.02.01│04:05│         12│       12│ 100%│ hello.txt", "03.02.01│04:05│          8│       31│  25%│ sub/abc.txt",
        "03.02.01│04:05│          0│        0│   0%│ empty.txt"},
       "                        20│       43│  46%│ 3 files", "listed: 3 files, totaling 43 bytes (compressed 20)"},
      {"encrypted.zip", "ZIP", {"03.02.01│04:05│         24│       12│ 200%│*sub/hello.txt"},
       "                        24│       12│ 200%│ 1 file", "listed: 1 files, totaling 12 bytes (compressed 24)"},
      {"plain.arj", "ARJ",
       {"03.02.01│04:05│      55124│   152089│  36%│ alice29.txt",
        "03.02.01│04:05│     122974│   123093│  99%│ sub/fireworks.jpeg",
        "03.02.01│04:05│         12│       12│ 100%│ sub/hello.txt", "03.02.01│04:05│          0│        0│   0%│ empty.txt"},
       "                    178110│   275194│  64%│ 4 files",
       "listed: 4 files, totaling 275.194 bytes (compressed 178.110)"},
      {"encrypted.arj", "ARJ", {"03.02.01│04:05│         22│       12│ 183%│*sub/hello.txt"},
       "                        22│       12│ 183%│ 1 file", "listed: 1 files, totaling 12 bytes (compressed 22)"},
  };
  return cases;
}

TEST(ForeignListing, EveryFixtureListsAsItsReference) {
  for (const FixtureListing& c : fixtureListings()) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    const std::string path = dir.write(c.file, fixture(c.file));
    RunResult r = zok(dir, {"v", c.file});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string expected = heading(c.kind, path);
    for (const char* entry : c.lines) expected += line(entry);
    expected += line("") + line(c.totals);
    EXPECT_EQ(tableOf(r.out, c.kind, path, expected), expected) << r.out;
    if (c.summary[0] != '\0') {
      EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("listed:"), std::string::npos) << "a volume is not counted: " << r.out;
    }
  }
}

// The entry lines of a table: those that begin with a date.
std::vector<std::string> entryLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string text = out.substr(at, end - at);
    if (text.size() > 9 && text[2] == '.' && text[5] == '.' && text.compare(8, 3, "│") == 0) lines.push_back(text);
    at = end + 1;
  }
  return lines;
}

// l shows the bare names; masks and -x select on the stored paths, whatever
// the name's characters.
TEST(ForeignListing, BareNamesAndSelection) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
    std::vector<const char*> names;  // the names in the table, in order
  } cases[] = {
      {"rar.rar", {"l"}, {" test.txt", " testlink", " test.txt"}},
      {"plain.arj", {"l"}, {" alice29.txt", " fireworks.jpeg", " hello.txt", " empty.txt"}},
      {"plain.zip", {"v", "-x*.txt"}, {" sub/fireworks.jpeg"}},
      {"plain.zip", {"v", "sub/*"}, {" sub/fireworks.jpeg", " sub/hello.txt"}},
      {"rar_unicode.rar", {"v", "abcdefghijklmnopqrsテスト.txt"}, {" abcdefghijklmnopqrsテスト.txt"}},
      {"rar5_empty_solid.rar", {"v", "Ünïcode ñame.txt", "docs/e*"}, {" docs/empty.txt", " Ünïcode ñame.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (" " + c.args.back()));
    ScratchDir dir;
    dir.write(c.file, fixture(c.file));
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, c.file);
    RunResult r = zok(dir, args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> shown;
    for (const std::string& entry : entryLines(r.out)) {
      std::string name = entry.substr(entry.rfind("│") + std::string("│").size());
      name.erase(name.find_last_not_of(' ') + 1);
      shown.push_back(name);
    }
    std::vector<std::string> expected(c.names.begin(), c.names.end());
    EXPECT_EQ(shown, expected) << r.out;
  }
}

// Nothing but listing is done with these archives: every other command says
// so in one line, ends with exit code 10 and leaves the archive and the
// directory as they were.
TEST(ForeignListing, OtherCommandsAreRefusedInOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
    const char* kind;
  } cases[] = {
      {{"x"}, "plain.zip", "ZIP"},          {{"e"}, "rar.rar", "RAR"},
      {{"t"}, "plain.arj", "ARJ"},          {{"t"}, "rar5_unicode.rar", "RAR"},
      {{"a", "new.txt"}, "encrypted.zip", "ZIP"}, {{"m", "new.txt"}, "rar_noeof.rar", "RAR"},
      {{"u", "new.txt"}, "plain.arj", "ARJ"}, {{"f", "new.txt"}, "rar.rar", "RAR"},
      {{"d", "test.txt"}, "rar.rar", "RAR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.file);
    ScratchDir dir;
    const std::string original = fixture(c.file);
    const std::string path = dir.write(c.file, original);
    dir.write("new.txt", "new file");
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, c.file);
    RunResult r = zok(dir, args);
    EXPECT_EQ(r.exit_code, 10) << r.out;
    const std::string message = std::string("Error: ") + c.kind + " archives can only be listed: " + shortened(path, 30);
    // One line on standard output, and the same line on standard error.
    EXPECT_EQ(countOf(r.out, message), 1u) << r.out;
    EXPECT_EQ(countOf(r.err, message), 1u) << r.err;
    EXPECT_EQ(r.out.find("processing archive"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(path), original);
    EXPECT_TRUE(dir.exists("new.txt"));
    for (const char* extracted : {"test.txt", "alice29.txt", "hello.txt", "sub", "testdir"})
      EXPECT_FALSE(dir.exists(extracted)) << extracted;
  }
}

// The CRC-32 of `bytes` in the inverted form the foreign formats store.
uint32_t storedCrc(const std::string& bytes) { return ~zok::crcUpdate(zok::kCrcStart, bytes.data(), bytes.size()); }

void putLe16(std::string& bytes, size_t at, uint32_t value) {
  bytes[at] = char(value & 0xFF);
  bytes[at + 1] = char(value >> 8 & 0xFF);
}

// Where several archives start in the first 512 bytes, the one found at the
// smallest position is listed; a ZIP end record is looked for only within
// 5000 + 12 * 4900 bytes of the end of the file.
TEST(ForeignListing, DetectionTakesTheEarliestArchive) {
  ScratchDir dir;
  const std::string rar = fixture("rar.rar");
  // A ZOK archive that stores a RAR archive: both start in the first window.
  ASSERT_TRUE(writeStoredArchive(dir.at("first.zok"), {{"inner.rar", rar}}));
  const std::string zok_first = readFile(dir.at("first.zok"));
  ASSERT_LT(zok_first.find("Rar!"), 400u);
  // A RAR archive with a ZOK archive behind it.
  ASSERT_TRUE(writeStoredArchive(dir.at("zok.tmp"), {{"behind.txt", "behind"}}));
  const std::string rar_first = rar + readFile(dir.at("zok.tmp"));
  ASSERT_LT(rar_first.find("**ZOK**"), 512u);
  // A ZIP archive whose comment keeps its end record in reach, and one whose
  // comment puts it beyond.
  auto withComment = [](std::string zip, size_t length) {
    putLe16(zip, zip.size() - 2, uint32_t(length));
    return zip + std::string(length, 'c');
  };
  const std::string zip = fixture("encrypted.zip");

  struct Case {
    const char* name;
    std::string bytes;
    const char* heading_kind;  // "" for a ZOK archive, nullptr when none is found
    const char* entry;  // the first entry listed
  } cases[] = {
      {"first.zok", zok_first, "", " inner.rar"},
      {"first.rar", rar_first, "RAR ", " test.txt"},
      {"in_reach.zip", withComment(zip, 60000), "ZIP ", "*sub/hello.txt"},
      {"beyond.zip", withComment(zip, 65535), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.bytes);
    RunResult r = zok(dir, {"v", c.name});
    if (c.heading_kind == nullptr) {
      EXPECT_EQ(r.exit_code, 10) << r.out;
      EXPECT_NE(r.out.find("Error: Is no ZOK archive:\n " + shortened(path, 30)), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("Contents of ") + c.heading_kind + "archive " + shortened(path, 35)), std::string::npos) << r.out;
    const std::vector<std::string> entries = entryLines(r.out);
    ASSERT_FALSE(entries.empty()) << r.out;
    EXPECT_NE(entries[0].find(std::string("│") + c.entry), std::string::npos) << r.out;
  }
}

// A directory that cannot be read whole: what could be read is listed, then
// the reason, and the table has no totals line.
TEST(ForeignListing, DamageAndEncryptedNamesAreReportedAfterTheTable) {
  // plain.arj with the check of its second entry's header no longer fitting
  // (a reserved byte changed).
  std::string arj = fixture("plain.arj");
  const size_t second = arj.rfind("\x60\xEA", arj.find("sub/fireworks.jpeg"));
  ASSERT_NE(second, std::string::npos);
  arj[second + 4 + 7] ^= 0x01;
  // rar.rar with the main header's flag for encrypted headers (and a check
  // that fits again).
  std::string rar = fixture("rar.rar");
  rar[7 + 3] |= char(0x80);
  putLe16(rar, 7, storedCrc(rar.substr(7 + 2, 11)) & 0xFFFF);
  // The newer RAR layout with an encryption block in place of its main
  // header: size, type 4, no flags, version 0, flags, KDF count, 16 bytes of salt.
  std::string body = std::string("\x04\x00\x00\x00\x0F", 5) + std::string(16, 's');
  std::string head = char(body.size()) + body;
  const uint32_t crc = storedCrc(head);
  std::string rar5 = std::string("Rar!\x1A\x07\x01\x00", 8);
  for (int i = 0; i < 4; ++i) rar5 += char(crc >> (8 * i) & 0xFF);
  rar5 += head;

  const std::string broken = "\nError: Error while reading archive.\n Archive is broken.";
  struct Case {
    const char* name;
    std::string bytes;
    const char* kind;
    std::vector<const char*> lines;
    int exit_code;
    std::string message;  // what follows the table (then the archive's name for exit code 10)
  } cases[] = {
      {"broken.arj", arj, "ARJ",
       {"03.02.01│04:05│      55124│   152089│  36%│ alice29.txt",
        "03.02.01│04:05│     122974│   123093│  99%│ sub/fireworks.jpeg",
        "03.02.01│04:05│         12│       12│ 100%│ sub/hello.txt", "03.02.01│04:05│          0│        0│   0%│ empty.txt"},
       9, broken},
      {"hidden.rar", rar, "RAR", {}, 10, "\nError: Names encrypted, cannot list archive:\n "},
      {"hidden5.rar", rar5, "RAR", {}, 10, "\nError: Names encrypted, cannot list archive:\n "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.write(c.name, c.bytes);
    RunResult r = zok(dir, {"v", c.name});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    std::string expected = heading(c.kind, path);
    for (const char* entry : c.lines) expected += line(entry);
    expected += c.message;
    if (c.exit_code == 10) expected += shortened(path, 26);
    EXPECT_EQ(tableOf(r.out, c.kind, path, expected), expected) << r.out;
    EXPECT_EQ(r.out.find("files  "), std::string::npos) << "no totals line: " << r.out;
    EXPECT_EQ(r.out.find("listed:"), std::string::npos) << r.out;
  }
}

}  // namespace
