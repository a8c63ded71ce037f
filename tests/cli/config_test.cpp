// The configuration file through the real binary: where it is found, what
// its settings do to new archives, and how switches and -cfg- override it.
// Each test points the program at its own file through XDG_CONFIG_HOME (or
// HOME, or a copy of the program with the file beside it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/format.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;
namespace fs = std::filesystem;

namespace {

// The casts to uint8_t come first because char may be signed: a byte such as 0x80 would otherwise
// widen to a negative number and spoil the high bits. The low byte comes first, so 34 12 gives
// 0x1234. The caller makes sure that at + 1 is inside the string.
uint16_t le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
// The upper half is widened to uint32_t before the shift; as a uint16_t it would be promoted to
// int, where 0x8000 << 16 does not fit.
uint32_t le32(const std::string& bytes, size_t at) { return le16(bytes, at) | uint32_t{le16(bytes, at + 2)} << 16; }

struct Entry {
  uint16_t flags = 0;
  uint8_t method = 0;
  uint8_t level = 0;
  uint16_t method_params = 0;
};

// The main header's flags and every file header of an archive without a
// self-extracting module, walked block by block.
struct ArchiveFacts {
  // Set only at the end of a complete walk. While it is false the other fields may be empty or
  // partial, so tests assert it before looping over entries.
  bool readable = false;
  uint16_t main_flags = 0;
  std::vector<Entry> entries;
};

// Starts at offset 0 and steps from header to header, jumping over packed data without decoding
// it. Blocks of other kinds are stepped over too. An early return hands back what was gathered so
// far with readable still false.
ArchiveFacts factsOf(const std::string& path) {
  ArchiveFacts facts;
  const std::string bytes = readFile(path);
  size_t at = 0;
  while (at + zok::kBlockHeaderSize <= bytes.size()) {
    // The stored size does not count the first kHeaderPrefixSize bytes of the block, so they are
    // added to get the distance from the block's start to its data.
    const size_t header = le16(bytes, at + zok::kOffHeaderSize) + zok::kHeaderPrefixSize;
    const uint8_t kind = static_cast<uint8_t>(bytes[at + zok::kOffBlockKind]);
    const uint16_t flags = le16(bytes, at + zok::kOffBlockFlags);
    if (at + header > bytes.size()) return facts;
    // A block without HAS_DATA ends with its header, so nothing more is skipped for it.
    const uint32_t data = (flags & zok::HAS_DATA) ? le32(bytes, at + zok::kOffPackedSize) : 0;
    if (kind == zok::kBlockMain) {
      facts.main_flags = flags;
    } else if (kind == zok::kBlockFile) {
      facts.entries.push_back({flags, static_cast<uint8_t>(bytes[at + zok::kOffMethod]),
                               static_cast<uint8_t>(bytes[at + zok::kOffLevel]),
                               le16(bytes, at + zok::kOffMethodParams)});
    }
    at += header + data;
  }
  // Data running past the end leaves at beyond the size, and a tail too short for a block header
  // leaves it below; both fail the equality. An archive without file entries is rejected as well.
  facts.readable = at == bytes.size() && !facts.entries.empty();
  return facts;
}

class ConfigCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("src/a.txt", generateData(1, 40000, 0.8));
    dir.write("src/b.txt", generateData(2, 30000, 0.8));
  }

  // Writes the configuration file into the user's directory.
  void config(const std::string& text, const std::string& name = "zok.cfg") {
    // This is the directory zok() names in XDG_CONFIG_HOME, so the text takes effect from the next
    // run on.
    dir.write("xdg/zok/" + name, text);
  }

  // Fills in only what the caller left open. The options are taken by value, so these defaults do
  // not leak back into a test that reuses its own copy.
  RunResult zok(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir.at("src");
    // Tests for presence, not for content: a test that sets the variable to an empty string keeps
    // that value.
    if (!options.env.count("XDG_CONFIG_HOME")) options.env["XDG_CONFIG_HOME"] = dir.at("xdg");
    return runZokIn(dir, args, options);
  }

  // Puts the switches between the command and the archive name. An arc.zok left by an earlier run
  // would be updated rather than created, so tests that call this twice remove it in between. The
  // exit code is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  ArchiveFacts addAndRead(const std::vector<std::string>& switches, RunOptions options = {}) {
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {"arc", "a.txt", "b.txt"});
    const RunResult r = zok(args, options);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return factsOf(dir.at("src/arc.zok"));
  }

  // GoogleTest builds a new fixture object for each test, so no archive or configuration carries
  // over from one test to the next.
  ScratchDir dir;
};

// What an archive made with the built-in defaults looks like: solid,
// unlocked, every entry compressed at level 3 with the 1 MB dictionary.
void expectDefaultArchive(const ArchiveFacts& facts) {
  // Without this check an unreadable archive with no entries would pass the loop below unnoticed.
  // A failure here leaves only this helper, not the test that called it.
  ASSERT_TRUE(facts.readable);
  EXPECT_EQ(facts.main_flags & zok::LOCKED, 0);
  EXPECT_NE(facts.main_flags & zok::SOLID, 0);
  for (const Entry& e : facts.entries) {
    EXPECT_EQ(e.method, zok::kMethodLz);
    EXPECT_EQ(e.level, 3);
    // The header holds the dictionary's exponent less a base: 1 MB is 2^20, hence 20.
    EXPECT_EQ(e.method_params, 20 - zok::kDictionaryExponentBase);
  }
}

// Each of the three settings is the opposite of a built-in default, so a run that ignored the file
// would show in every one of them.
const char* const kStoredLockedFlat = "[Archives]\r\nComprLevel = 0\r\nLockArcs = 1\r\nCreatSolid = 0\r\n";

TEST_F(ConfigCli, StoredLockedAndNotSolidFromTheFile) {
  config(kStoredLockedFlat);
  const ArchiveFacts facts = addAndRead({});
  ASSERT_TRUE(facts.readable);
  EXPECT_NE(facts.main_flags & zok::LOCKED, 0);
  EXPECT_EQ(facts.main_flags & zok::SOLID, 0);
  ASSERT_EQ(facts.entries.size(), 2u);
  for (const Entry& e : facts.entries) {
    EXPECT_EQ(e.method, zok::kMethodStore);
    EXPECT_EQ(e.flags & zok::SOLID, 0);
  }
  // Locked means locked: the next change is refused.
  const RunResult again = zok({"a", "arc", "a.txt"});
  EXPECT_EQ(again.exit_code, 10) << again.out;
  EXPECT_NE(again.out.find("Modify of locked archives impossible."), std::string::npos) << again.out;
  // Testing only reads the archive, so the lock does not stand in its way.
  const RunResult test = zok({"t", "arc"});
  EXPECT_EQ(test.exit_code, 0) << test.out;
}

TEST_F(ConfigCli, CfgMinusRestoresTheDefaults) {
  config(kStoredLockedFlat);
  expectDefaultArchive(addAndRead({"-cfg-"}));
}

// XDG_CONFIG_HOME still points into the scratch directory, which keeps out the configuration of
// whoever runs the tests.
TEST_F(ConfigCli, WithoutAFileTheDefaultsHold) {
  expectDefaultArchive(addAndRead({}));
}

TEST_F(ConfigCli, SwitchesOverrideTheFile) {
  config(kStoredLockedFlat);
  expectDefaultArchive(addAndRead({"-m3", "-k-", "-s"}));
  // The first archive already looks like the default one; left in place, it could hide a ZOK
  // variable that has no effect.
  fs::remove(dir.at("src/arc.zok"));
  // The words of ZOK are switches too.
  RunOptions options;
  options.env["ZOK"] = "-m3 -k- -s+";
  expectDefaultArchive(addAndRead({}, options));
}

TEST_F(ConfigCli, LevelAndDictionaryFromTheFile) {
  // Bare line feeds, no spaces around the equals sign and no section heading: the settings must be
  // accepted in this form too. Exponent 15 means a 32 KB dictionary.
  config("ComprLevel=1\nComprDict=15\n");
  const ArchiveFacts facts = addAndRead({});
  ASSERT_TRUE(facts.readable);
  for (const Entry& e : facts.entries) {
    EXPECT_EQ(e.method, zok::kMethodLz);
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.method_params, 15 - zok::kDictionaryExponentBase);
  }
  EXPECT_EQ(zok({"t", "arc"}).exit_code, 0);
}

TEST_F(ConfigCli, TheBinaryForm) {
  // Every field not put below stays zero, and zero counts as a setting, not as a missing one: the
  // archive comes out not solid although the default is solid.
  std::string record(872, '\0');
  // Writes four bytes, lowest first: 20 becomes 14 00 00 00 and -1 becomes four FF bytes. The cast
  // to unsigned makes the shift fill with zeros whatever the sign.
  const auto put = [&record](size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) record[at + i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  };
  put(0, -1);   // VolumeSize
  put(12, 0);   // ComprLevel
  put(20, 1);   // LockArcs
  put(24, 20);  // ComprDict
  config(record, "ZOK.CFG");
  const ArchiveFacts facts = addAndRead({});
  ASSERT_TRUE(facts.readable);
  EXPECT_NE(facts.main_flags & zok::LOCKED, 0);
  EXPECT_EQ(facts.main_flags & zok::SOLID, 0);  // CreatSolid 0 as stored
  for (const Entry& e : facts.entries) EXPECT_EQ(e.method, zok::kMethodStore);
}

TEST_F(ConfigCli, ABinaryLevelOutOfRangeStillMakesAGoodArchive) {
  std::string record(872, '\0');
  const auto put = [&record](size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) record[at + i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  };
  put(0, -1);
  // One value below the levels 0 to 5 and one above them.
  for (const int32_t level : {-1, 9}) {
    put(12, level);
    config(record);
    // On the first pass there is nothing to remove, which fs::remove reports by returning false,
    // not by throwing.
    fs::remove(dir.at("src/arc.zok"));
    const ArchiveFacts facts = addAndRead({});
    ASSERT_TRUE(facts.readable) << level;
    // The level is read back as an unsigned byte, so a -1 written through unchanged would appear
    // as 255 and fail here, just as 9 would.
    for (const Entry& e : facts.entries) EXPECT_LE(e.level, 5) << level;
    const RunResult test = zok({"t", "arc"});
    EXPECT_EQ(test.exit_code, 0) << level << test.out;
    // Writing a placeholder makes the output directory exist before the extraction.
    dir.write("out/keep", "");
    const RunResult x = zok({"x", "-y", "arc", dir.at("out") + "/"});
    EXPECT_EQ(x.exit_code, 0) << level << x.out;
    EXPECT_EQ(dir.read("out/a.txt"), dir.read("src/a.txt")) << level;
  }
}

TEST_F(ConfigCli, LogFileReceivesTheLog) {
  // The comment and the space before it must be cut from the value, or the log would go to a file
  // of another name and the read below would miss it.
  config("LogFile = " + dir.at("zok.log") + " ; the log\n");
  const RunResult r = zok({"a", "arc", "a.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string log = dir.read("zok.log");
  EXPECT_NE(log.find(" command line: "), std::string::npos) << log;
  EXPECT_NE(log.find(" a arc a.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  adding a.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("added: 1 files"), std::string::npos) << log;
}

TEST_F(ConfigCli, ALogFileThatCannotBeOpenedIsNamed) {
  config("LogFile=" + dir.at("no/such/dir/zok.log") + "\n");
  const RunResult r = zok({"a", "arc", "a.txt"});
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_NE(r.out.find("Error opening output file " + dir.at("no/such/dir/zok.log")), std::string::npos)
      << r.out;
  // The run has to end before the archive is created, not after adding to it.
  EXPECT_FALSE(dir.exists("src/arc.zok"));
}

TEST_F(ConfigCli, TestAfterTestsTheNewArchive) {
  const RunResult plain = zok({"a", "arc", "a.txt"});
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  EXPECT_EQ(plain.out.find("testing"), std::string::npos) << plain.out;
  config("TestAfter=1\n");
  // Adds to the archive of the first run, so the test that follows must cover the old a.txt as
  // well as the new b.txt.
  const RunResult r = zok({"a", "arc", "b.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("  testing archive "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  testing a.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  testing b.txt"), std::string::npos) << r.out;
  // The summary counts what was added, not what was tested.
  EXPECT_NE(r.out.find("added: 1 files"), std::string::npos) << r.out;
}

TEST_F(ConfigCli, TestAfterReportsADamagedArchive) {
  // Stored and not solid: adding appends without reading the damaged entry,
  // and the test after it finds the damage.
  ASSERT_EQ(zok({"a", "-m0", "-s-", "arc", "a.txt"}).exit_code, 0);
  std::string bytes = dir.read("src/arc.zok");
  // Stored data is the file's own bytes, so a 32-byte piece of a.txt can be found in the archive
  // as it is. Flipping one bit there changes no header and no size; only the CRC can tell.
  const size_t at = bytes.find(dir.read("src/a.txt").substr(20000, 32));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  dir.write("src/arc.zok", bytes);
  config("TestAfter=1\n");
  const RunResult r = zok({"a", "arc", "b.txt"});
  // The adding itself succeeds and is still counted below; the exit code comes from the test after
  // it.
  EXPECT_EQ(r.exit_code, 9) << r.out;
  EXPECT_NE(r.out.find("  adding b.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CRC-check error on a.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Got CRC check errors on 1 file."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("added: 1 files"), std::string::npos) << r.out;
}

// All three files have the same content, so only the name can decide the method. The upper-case
// .ZOK shows that the extension's case does not matter.
TEST_F(ConfigCli, StoreArcsStoresArchivesMetWhileAdding) {
  const std::string text = generateData(3, 30000, 0.9);
  dir.write("src/packed.zip", text);
  dir.write("src/packed.ZOK", text);
  dir.write("src/plain.txt", text);
  const auto methods = [&]() {
    fs::remove(dir.at("src/arc.zok"));
    const RunResult r = zok({"a", "-s-", "arc", "packed.zip", "packed.ZOK", "plain.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<int> found;
    for (const Entry& e : factsOf(dir.at("src/arc.zok")).entries) found.push_back(e.method);
    return found;
  };
  const int lz = zok::kMethodLz, store = zok::kMethodStore;
  // The baseline: without the setting this content is compressed under every name, so the stored
  // entries below are not due to data that will not shrink.
  EXPECT_EQ(methods(), (std::vector<int>{lz, lz, lz}));
  config("StoreArcs=1\n");
  EXPECT_EQ(methods(), (std::vector<int>{store, store, lz}));
}

// ---------------------------------------------------------------------------
// Where the file is found

TEST_F(ConfigCli, TheNameIsMatchedWithoutRegardToCase) {
  config("LockArcs=1\n", "ZOK.CFG");
  EXPECT_NE(addAndRead({}).main_flags & zok::LOCKED, 0);
}

TEST_F(ConfigCli, WithoutXdgConfigHomeTheHomeConfigDirectory) {
  dir.write("home/.config/zok/zok.cfg", "LockArcs=1\n");
  RunOptions options;
  options.env["XDG_CONFIG_HOME"] = "";  // unset
  options.env["HOME"] = dir.at("home");
  EXPECT_NE(addAndRead({}, options).main_flags & zok::LOCKED, 0);
}

TEST_F(ConfigCli, TheProgramDirectoryWhenTheUserHasNoFile) {
  // A copy of the program with its own file beside it.
  fs::create_directories(dir.at("bin"));
  // The program looks beside its own binary, so a copy lets the test place a file there without
  // touching the real program's directory.
  fs::copy_file(zokBinary(), dir.at("bin/zok"));
  dir.write("bin/ZOK.CFG", "LockArcs=1\n");
  RunOptions options;
  options.binary = dir.at("bin/zok");
  EXPECT_NE(addAndRead({}, options).main_flags & zok::LOCKED, 0);

  // With a file of the user's own, only that one is read.
  config("ComprLevel=0\n");
  // The first archive is locked, and adding to it again would be refused.
  fs::remove(dir.at("src/arc.zok"));
  const ArchiveFacts facts = addAndRead({}, options);
  ASSERT_TRUE(facts.readable);
  // The lock set beside the program must not show: the two files are not merged, even for settings
  // the user's file leaves out.
  EXPECT_EQ(facts.main_flags & zok::LOCKED, 0);
  EXPECT_EQ(facts.entries[0].method, zok::kMethodStore);
}

TEST_F(ConfigCli, ABadFileNeverStopsTheProgram) {
  // Three kinds of bad input: bytes that are no text at all, a single overlong line, and settings
  // with broken syntax. What they set is not checked, only that adding and testing both succeed.
  const std::vector<std::string> files = {
      randomBytes(4, 5000),
      std::string(300000, ';') + "\nLockArcs=1",  // a comment beyond the read limit
      "[[[[ ComprLevel = = = \n\n\r\r ;;;; ] ] F3 = , \nEnter",
  };
  for (const std::string& text : files) {
    config(text);
    fs::remove(dir.at("src/arc.zok"));
    const RunResult r = zok({"a", "arc", "a.txt", "b.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(zok({"t", "arc"}).exit_code, 0);
  }
}

}  // namespace
