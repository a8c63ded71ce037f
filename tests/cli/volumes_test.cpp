// Volume sets through the real binary: writing a tree and a large file into
// volumes of a fixed or detected size and reading them back from the first
// and from a middle volume; the layout of a file cut across volumes and the
// data_crc of each part; the names of a set past .999; the volume
// questions through a pipe and at a terminal; a missing volume; and a
// break, a full disk or a file size limit while the set is written, which
// removes the set.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/format.h"
#include "base/crc32.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::countOf;
using zoktest::Input;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::ScratchDir;
using zoktest::treeOf;

constexpr const char* kPassword = "-pVolumes7";
constexpr uint64_t kMinVolume = 65600;
const std::string kFromPrevMark = "\xE2\x97\x84";  // U+25C4
const std::string kToNextMark = "\xE2\x96\xBA";    // U+25BA

uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t le32(const std::string& b, size_t at) {
  return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

// The first FileHeader of a volume (behind its MainHeader): flags, packed
// size and where its data ends.
struct FirstEntry {
  uint16_t flags = 0;
  uint32_t packed = 0;
  size_t data_end = 0;
};
FirstEntry firstEntryOf(const std::string& volume) {
  const size_t file_header = le16(volume, 2) + 4u;
  FirstEntry e;
  e.flags = le16(volume, file_header + 5);
  e.packed = le32(volume, file_header + 7);
  e.data_end = file_header + le16(volume, file_header + 2) + 4u + e.packed;
  return e;
}
constexpr uint16_t kFromPrev = 0x1000;
constexpr uint16_t kToNext = 0x2000;

class Volumes : public ::testing::Test {
 protected:
  ScratchDir dir;

  RunResult zok(const std::vector<std::string>& args, int expected = 0, RunOptions o = {}) {
    return zoktest::runZokIn(dir, args, expected, o);
  }

  // The volumes of save.* in the scratch directory, in set order.
  std::vector<std::string> volumes(const std::string& stem = "save") {
    std::vector<std::string> names;
    if (dir.exists(stem + ".zok")) names.push_back(stem + ".zok");
    for (int n = 0; n < 1000; ++n) {
      char ext[8];
      std::snprintf(ext, sizeof ext, n < 100 ? "c%02d" : "%03d", n);
      const std::string name = stem + "." + ext;
      if (!dir.exists(name)) break;
      names.push_back(name);
    }
    return names;
  }

  // A tree of 48 files of 4 to 80 KB in three directories (about 2 MB).
  void makeTree() {
    for (int i = 0; i < 48; ++i) {
      const std::string name = "tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
      dir.write(name, zoktest::generateData(100 + i, 4000 + static_cast<size_t>(i) * 1600, 0.2));
    }
  }

  // Every file below `from` is in `to` with the same bytes.
  void expectSameFiles(const std::string& from, const std::string& to) {
    for (const std::string& name : treeOf(dir.at(from))) {
      if (name.back() == '/') continue;
      EXPECT_EQ(dir.read(to + "/" + name), dir.read(from + "/" + name)) << name;
    }
  }
};

// Round trips of a tree and of a 5 MB random file: volumes of 70 and 200
// thousand bytes, solid and not, levels 0, 3 and 5, with and without a
// password; tested and extracted from the first volume and from one in the
// middle. A non-solid set read from the middle gives the files from the one
// that continues into that volume on; a solid one is read from its start.
TEST_F(Volumes, RoundTripsFromFirstAndMiddleVolume) {
  struct Case {
    const char* label;
    bool tree;
    const char* size;
    uint64_t bytes;
    bool solid;
    int level;
    bool password;
  };
  const Case cases[] = {
      {"tree v70 solid m3", true, "-v70", 70000, true, 3, false},
      {"tree v70 m5 password", true, "-v70", 70000, false, 5, true},
      {"tree v200 m0", true, "-v200", 200000, false, 0, false},
      {"big v200 m3 password", false, "-v200", 200000, false, 3, true},
      {"big v70 solid m0", false, "-v70", 70000, true, 0, false},
      {"big v200 solid m5 password", false, "-v200", 200000, true, 5, true},
  };
  makeTree();
  dir.write("big/big.bin", zoktest::randomBytes(7, 5000000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& old : volumes()) std::filesystem::remove(dir.at(old));
    std::filesystem::remove_all(dir.at("out"));
    std::filesystem::remove_all(dir.at("mid"));
    std::vector<std::string> add = {"a", "-y", "-r", c.size, c.solid ? "-s" : "-s-", "-m" + std::to_string(c.level)};
    if (c.password) add.push_back(kPassword);
    add.push_back("save.zok");
    add.push_back(c.tree ? "tree" : "big");
    zok(add);
    const std::vector<std::string> set = volumes();
    ASSERT_GE(set.size(), 3u);
    for (size_t i = 0; i + 1 < set.size(); ++i) {
      const uint64_t size = dir.read(set[i]).size();
      EXPECT_LE(size, c.bytes) << set[i];
      EXPECT_GE(size, c.bytes - 32780) << set[i];  // a header that did not fit moved on
    }
    std::vector<std::string> read = {"-y"};
    if (c.password) read.push_back(kPassword);
    const std::string middle = set[set.size() / 2];

    auto args = [&](const char* command, const std::string& volume, const char* to) {
      std::vector<std::string> a = {command};
      a.insert(a.end(), read.begin(), read.end());
      a.push_back(volume);
      if (to != nullptr) a.push_back(to);
      return a;
    };
    zok(args("t", "save.zok", nullptr));
    zok(args("t", middle, nullptr));
    zok(args("x", "save.zok", "out/"));
    const std::string source = c.tree ? "tree" : "big";
    EXPECT_EQ(treeOf(dir.at("out/" + source)), treeOf(dir.at(source)));
    expectSameFiles(source, "out/" + source);

    const RunResult mid = zok(args("x", middle, "mid/"));
    if (c.solid) {
      EXPECT_EQ(treeOf(dir.at("mid/" + source)), treeOf(dir.at(source)));
    } else {
      // The entry that continues into the volume named comes whole, from
      // the volume where it begins.
      EXPECT_NE(mid.out.find("looking for"), std::string::npos);
      EXPECT_FALSE(treeOf(dir.at("mid")).empty());
    }
    expectSameFiles("mid/" + source, source);
  }
}

// A file several volumes long: the middle part has both marks, each part's
// packed_size counts only the bytes in its own volume, and they add up to
// the file's packed size. -v65 still gives volumes of 65600 bytes. With a
// password the cuts fall inside cipher blocks and the chaining runs on.
TEST_F(Volumes, FileCutAcrossVolumesCountsEachPartOnItsOwn) {
  dir.write("big.bin", zoktest::randomBytes(3, 300000));
  for (bool password : {false, true}) {
    SCOPED_TRACE(password ? "password" : "plain");
    std::vector<std::string> add = {"a", "-y", "-m0", "-v65"};
    if (password) add.push_back(kPassword);
    add.push_back("cut.zok");
    add.push_back("big.bin");
    // The summary counts the packed bytes of all parts.
    EXPECT_NE(zok(add).out.find("(compressed 300.000)"), std::string::npos);
    const std::vector<std::string> set = volumes("cut");
    ASSERT_EQ(set.size(), 5u);
    uint64_t total = 0;
    bool inside_block = false;
    for (size_t i = 0; i < set.size(); ++i) {
      SCOPED_TRACE(set[i]);
      const std::string volume = dir.read(set[i]);
      if (i + 1 < set.size()) {
        EXPECT_EQ(volume.size(), kMinVolume);
      }
      const FirstEntry e = firstEntryOf(volume);
      EXPECT_EQ((e.flags & kFromPrev) != 0, i > 0);
      EXPECT_EQ((e.flags & kToNext) != 0, i + 1 < set.size());
      EXPECT_EQ(e.data_end, volume.size());
      total += e.packed;
      inside_block = inside_block || e.packed % 8 != 0;
    }
    EXPECT_EQ(total, 300000u);
    EXPECT_EQ(inside_block, true);
    // Read from a middle volume of the set renamed to upper case: found
    // volume by volume.
    std::vector<std::string> renamed;
    for (const std::string& name : set) {
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::filesystem::rename(dir.at(name), dir.at(upper));
      renamed.push_back(upper);
    }
    std::filesystem::remove_all(dir.at("out"));
    std::vector<std::string> extract = {"x", "-y"};
    if (password) extract.push_back(kPassword);
    extract.push_back("CUT.C01");
    extract.push_back("out/");
    zok(extract);
    EXPECT_EQ(dir.read("out/big.bin"), dir.read("big.bin"));
    for (const std::string& name : renamed) std::filesystem::remove(dir.at(name));
  }
  const RunResult refused = zok({"a", "-y", "-v10", "other.zok", "big.bin"}, 255);
  EXPECT_NE(refused.out.find("Invalid volume size."), std::string::npos);
  EXPECT_FALSE(dir.exists("other.zok"));
}

// The data_crc of every part of a file cut across volumes holds the CRC
// register as it stood when that part's header was completed: over the
// data taken from the file so far (a prefix at least as long as what the
// earlier parts store, for stored data), never the untouched 0xFFFFFFFF;
// the last part's is the whole file's. A set whose earlier parts hold
// 0xFFFFFFFF there, as earlier builds wrote it, is read all the same, by
// zok and by the self-extracting module.
TEST_F(Volumes, EachPartHoldsTheCrcReachedWhenItsHeaderWasCompleted) {
  struct Case {
    const char* label;
    const char* level;
    bool random;
    bool password;
  };
  const Case cases[] = {
      {"stored", "-m0", true, false},
      {"packed, random data", "-m3", true, false},
      {"packed text, password", "-m5", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& old : volumes("cut")) std::filesystem::remove(dir.at(old));
    std::filesystem::remove_all(dir.at("out"));
    const std::string data = c.random ? zoktest::randomBytes(21, 700000) : zoktest::generateData(22, 1000000, 0.2);
    dir.write("big.bin", data);
    std::vector<std::string> add = {"a", "-y", c.level, "-v65"};
    if (c.password) add.push_back(kPassword);
    add.insert(add.end(), {"cut.zok", "big.bin"});
    zok(add);
    const std::vector<std::string> set = volumes("cut");
    ASSERT_GE(set.size(), 3u);

    // The register after each prefix of the file, and where it is reached.
    std::unordered_map<uint32_t, size_t> prefix_of;
    uint32_t reg = zok::kCrcStart;
    for (size_t n = 1; n <= data.size(); ++n) {
      reg = zok::crcUpdate(reg, data.data() + n - 1, 1);
      prefix_of.emplace(reg, n);
    }
    uint64_t stored_before = 0;
    size_t last_prefix = 0;
    for (size_t i = 0; i < set.size(); ++i) {
      SCOPED_TRACE(set[i]);
      const std::string volume = dir.read(set[i]);
      const size_t at = le16(volume, zok::kOffHeaderSize) + 4u;
      const uint32_t data_crc = le32(volume, at + zok::kOffDataCrc);
      const FirstEntry e = firstEntryOf(volume);
      stored_before += e.packed;
      if (i + 1 == set.size()) {
        EXPECT_EQ(data_crc, reg);
        break;
      }
      EXPECT_NE(data_crc, zok::kCrcStart);
      const auto found = prefix_of.find(data_crc);
      ASSERT_NE(found, prefix_of.end()) << std::hex << data_crc;
      EXPECT_GE(found->second, last_prefix);
      if (std::string(c.level) == "-m0") {
        EXPECT_GE(found->second, stored_before);
      }
      last_prefix = found->second;
    }

    // The set as earlier builds wrote it: 0xFFFFFFFF in every part but the
    // last, each header's check made again.
    for (size_t i = 0; i + 1 < set.size(); ++i) {
      std::string volume = dir.read(set[i]);
      const size_t at = le16(volume, zok::kOffHeaderSize) + 4u;
      for (size_t k = 0; k < 4; ++k) volume[at + zok::kOffDataCrc + k] = static_cast<char>(0xFF);
      const uint16_t check = zok::crc16Of(volume.data() + at + 4, le16(volume, at + zok::kOffHeaderSize));
      volume[at] = static_cast<char>(check & 0xFF);
      volume[at + 1] = static_cast<char>(check >> 8);
      dir.write(set[i], volume);
    }
    std::vector<std::string> extract = {"x", "-y"};
    if (c.password) extract.push_back(kPassword);
    extract.insert(extract.end(), {"cut.zok", "out/"});
    zok(extract);
    EXPECT_EQ(dir.read("out/big.bin"), data);
    // The self-extracting module's code (its host build, which reads a
    // named archive) tests the set.
    RunOptions host;
    host.binary = ZOK_SFX_HOST_SENIOR;
    std::vector<std::string> test = {"--a=" + dir.at("cut.zok"), "-y", "-t"};
    if (c.password) test.push_back(kPassword);
    const RunResult tested = zok(test, 0, host);
    EXPECT_NE(tested.out.find("tested: 1 file"), std::string::npos) << tested.out;
  }
}

// A set of more than 1001 volumes (the smallest volumes, a stored file of
// 66 MB): after .999 the names go on with .1000, .1001 ..., so no volume
// takes the name of an earlier one, each carries the low 8 bits of its
// number, and zok and the senior module read the set through (zok also
// from a volume past .999, going back to where the file begins).
TEST_F(Volumes, MoreThanAThousandVolumesEachHaveANameOfTheirOwn) {
  std::string pattern;
  for (int i = 0; i < 65536; ++i) pattern += static_cast<char>((i * 7 + i / 256) & 0xFF);
  std::string data;
  data.reserve(pattern.size() * 1004);
  for (int i = 0; i < 1004; ++i) data += pattern;
  dir.write("big.bin", data);
  struct Case {
    const char* label;
    const char* sfx;  // the switch, or nullptr
    const char* first;
  };
  for (const Case& c : {Case{"zok", nullptr, "save.zok"}, Case{"self-extracting", "-sfx", "save.exe"}}) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> add = {"a", "-y", "-m0", "-v65"};
    if (c.sfx != nullptr) add.push_back(c.sfx);
    add.insert(add.end(), {"save.zok", "big.bin"});
    zok(add);
    // The names the set must have, in order, as many as there are volumes.
    std::vector<std::string> names = {c.first};
    const size_t count = treeOf(dir.path()).size() - 1;
    ASSERT_GE(count, 1003u);
    for (size_t n = 0; names.size() < count; ++n) {
      char ext[16];
      std::snprintf(ext, sizeof ext, n < 100 ? "c%02zu" : "%03zu", n);
      names.push_back(std::string("save.") + ext);
    }
    std::vector<std::string> expected = names;
    expected.push_back("big.bin");
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(treeOf(dir.path()), expected);
    EXPECT_EQ(names[1000], "save.999");
    EXPECT_EQ(names[1001], "save.1000");
    // Volume k (the first is 0; the module stands in front of it) has
    // volume_number k % 256.
    for (size_t k : {size_t{1}, size_t{255}, size_t{256}, size_t{1001}, count - 1}) {
      EXPECT_EQ(static_cast<uint8_t>(dir.read(names[k])[zok::kOffVolumeNumber]), k & 0xFF) << names[k];
    }
    if (c.sfx == nullptr) {
      zok({"t", "-y", "save.zok"});
      zok({"x", "-y", names[count - 2], "out/"});
      EXPECT_EQ(dir.read("out/big.bin"), data);
      std::filesystem::remove_all(dir.at("out"));
    } else {
      RunOptions module;
      module.binary = dir.at("save.exe");
      const RunResult tested = zok({"-y", "-t"}, 0, module);
      EXPECT_NE(tested.out.find("processing " + dir.at(names[count - 1])), std::string::npos);
      EXPECT_NE(tested.out.find("tested: 1 files"), std::string::npos);
    }
    for (const std::string& name : names) std::filesystem::remove(dir.at(name));
  }
}

// -rr gives each volume a recovery record of its own, within the volume
// size. Updating an existing archive with -v makes no volumes.
TEST_F(Volumes, EachVolumeHasItsRecordAndUpdatesMakeNoVolumes) {
  dir.write("big.bin", zoktest::randomBytes(12, 250000));
  zok({"a", "-y", "-rr", "-m0", "-v70", "save.zok", "big.bin"});
  const std::vector<std::string> set = volumes();
  ASSERT_EQ(set.size(), 4u);
  for (const std::string& name : set) {
    const std::string volume = dir.read(name);
    EXPECT_LE(volume.size(), 70000u) << name;
    // The MainHeader's signature and the record's.
    EXPECT_EQ(countOf(volume, "**ZOK**"), 2u) << name;
  }
  zok({"t", "-y", "save.zok"});

  dir.write("small.txt", "small");
  zok({"a", "-y", "-m0", "one.zok", "small.txt"});
  zok({"a", "-y", "-m0", "-v70", "one.zok", "big.bin"});
  EXPECT_FALSE(dir.exists("one.c00"));
  const std::string one = dir.read("one.zok");
  EXPECT_GT(one.size(), 250000u);
  EXPECT_EQ(le16(one, 5) & 0x0800, 0);  // MULTI_VOLUME
  zok({"t", "-y", "one.zok"});
}

// `l` of each volume: the continuation marks, a totals line per volume,
// and no run summary counting the entries of volumes.
TEST_F(Volumes, ListingShowsMarksAndLeavesVolumesOutOfTheSummary) {
  dir.write("big.bin", zoktest::randomBytes(4, 250000));
  dir.write("small.txt", "small");
  zok({"a", "-y", "-m0", "-s-", "-v70", "save.zok", "small.txt", "big.bin"});
  const std::vector<std::string> set = volumes();
  ASSERT_EQ(set.size(), 4u);
  const RunResult all = zok({"l", "save.*"});
  EXPECT_EQ(countOf(all.out, "Contents of archive"), set.size());
  EXPECT_EQ(countOf(all.out, kFromPrevMark), 3u);
  EXPECT_EQ(countOf(all.out, kToNextMark), 3u);
  EXPECT_EQ(countOf(all.out, " 1 file "), 3u);
  EXPECT_EQ(countOf(all.out, " 2 files"), 1u);
  EXPECT_EQ(all.out.find("listed:"), std::string::npos);
  const RunResult first = zok({"l", "save.zok"});
  EXPECT_NE(first.out.find(kToNextMark), std::string::npos);
  EXPECT_EQ(first.out.find(kFromPrevMark), std::string::npos);
  EXPECT_NE(first.out.find(" 2 files"), std::string::npos);
}

// "Ready to process next volume" while writing: No asks again, Yes goes
// on, Cancel ends the run with 255 and removes every volume made.
TEST_F(Volumes, WritingQuestionsAnsweredThroughAPipe) {
  dir.write("big.bin", zoktest::randomBytes(5, 250000));
  RunOptions o;
  o.input = Input::Pipe;
  o.stdin_text = "nyc";
  const RunResult r = zok({"a", "-m0", "-v70", "save.zok", "big.bin"}, 255, o);
  EXPECT_EQ(countOf(r.out, "Ready to process next volume"), 3u);
  EXPECT_EQ(treeOf(dir.path()), std::vector<std::string>{"big.bin"});

  // A file in the way of save.c01: No at the overwrite question is an
  // error creating the volume and leads back to the question; the volume
  // made then has the number it was meant to have.
  dir.write("save.c01", "in the way");
  o.stdin_text = "yynyyy";
  const RunResult made = zok({"a", "-m0", "-v70", "save.zok", "big.bin"}, 0, o);
  EXPECT_EQ(countOf(made.out, "Error creating volume"), 1u);
  const std::vector<std::string> set = volumes();
  ASSERT_EQ(set.size(), 4u);
  for (size_t i = 0; i < set.size(); ++i) EXPECT_EQ(static_cast<size_t>(dir.read(set[i])[17]), i) << set[i];
  zok({"t", "-y", "save.zok"});
}

// A volume that cannot be created: "Error creating volume" and the
// question again; giving up removes the volumes made, and leaves what
// stood in the way.
TEST_F(Volumes, VolumeThatCannotBeCreatedIsAskedForAgain) {
  dir.write("big.bin", zoktest::randomBytes(6, 250000));
  std::filesystem::create_directory(dir.at("save.c01"));
  RunOptions o;
  o.input = Input::Pipe;
  o.stdin_text = "c";
  const RunResult r = zok({"a", "-y", "-m0", "-v70", "save.zok", "big.bin"}, 255, o);
  EXPECT_EQ(countOf(r.out, "Error creating volume"), 1u);
  EXPECT_EQ(countOf(r.out, "Ready to process next volume"), 1u);
  EXPECT_EQ(treeOf(dir.path()), (std::vector<std::string>{"big.bin", "save.c01/"}));
}

// A break and a full disk while volume 3 is written: every volume of the
// set goes, nothing else changes; exit 255, and 7 with "Not enough space to
// save" (as for any archive being saved; 4 is for extracted files).
TEST_F(Volumes, BreakOrFullDiskWhileWritingRemovesTheSet) {
  dir.write("big.bin", zoktest::randomBytes(8, 400000));
  dir.write("keep/other.zok", "not touched");
  const std::vector<std::string> before = treeOf(dir.path());
  struct Case {
    const char* faults;
    long long file_size_limit;  // ulimit -f in bytes, -1 for none
    int code;
  };
  // The file size limit lets volumes of 70000 bytes through and stops the
  // first of 200000 bytes; the volume named is where the run stops.
  const Case cases[] = {
      {"break_after_bytes=160000", -1, 255},
      {"write_bytes=160000", -1, 7},
      {"", 150000, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    RunOptions o;
    o.env["ZOK_TEST_FAULTS"] = c.faults;
    o.rlimit_fsize = c.file_size_limit;
    const char* size = c.file_size_limit < 0 ? "-v70" : "-v200";
    const RunResult r = zok({"a", "-y", "-m0", size, "save.zok", "big.bin"}, c.code, o);
    EXPECT_NE(r.out.find(c.file_size_limit < 0 ? "save.c01" : "save.zok"), std::string::npos);
    if (c.code == 7) {
      EXPECT_NE(r.out.find("Not enough space to save"), std::string::npos);
    }
    EXPECT_EQ(treeOf(dir.path()), before);
    EXPECT_EQ(dir.read("keep/other.zok"), "not touched");
  }
}

// A missing middle volume: the question comes although -y is given,
// No asks for the directory that holds it, and the files come back the
// same through a pipe and at a terminal; Cancel ends with 255.
TEST_F(Volumes, MissingMiddleVolumeIsAskedFor) {
  makeTree();
  zok({"a", "-y", "-r", "-s-", "-m0", "-v70", "save.zok", "tree"});
  ASSERT_GE(volumes().size(), 4u);
  std::filesystem::create_directory(dir.at("elsewhere"));
  std::filesystem::rename(dir.at("save.c01"), dir.at("elsewhere/save.c01"));

  for (Input input : {Input::Pipe, Input::Terminal}) {
    SCOPED_TRACE(input == Input::Pipe ? "pipe" : "terminal");
    std::filesystem::remove_all(dir.at("out"));
    RunOptions o;
    o.input = input;
    // -y takes the volumes that are there; at the missing one No and a new
    // path, then Always again after it.
    o.stdin_text = "nelsewhere\ra";
    // A terminal's keys typed ahead of a question are flushed: the first
    // key waits for the question, the others follow as a user types them.
    o.key_delay_ms = 1500;
    o.key_gap_ms = 400;
    const RunResult r = zok({"x", "-y", "save.zok", "out/"}, 0, o);
    EXPECT_NE(r.out.find("Enter new source path."), std::string::npos);
    EXPECT_EQ(treeOf(dir.at("out/tree")), treeOf(dir.at("tree")));
    expectSameFiles("tree", "out/tree");
  }
  std::filesystem::remove_all(dir.at("out"));
  RunOptions o;
  o.input = Input::Pipe;
  o.stdin_text = "c";
  zok({"x", "-y", "save.zok", "out/"}, 255, o);
}

// -v alone sizes each volume from the free space of its destination: the
// first volume takes what the disk has less 2 KB; the disk is then full
// and the set is removed again.
TEST_F(Volumes, DetectedSizeFollowsTheFreeSpace) {
  dir.write("big.bin", zoktest::randomBytes(9, 500000));
  RunOptions o;
  o.env["ZOK_TEST_FAULTS"] = "free_space=300000";
  zok({"a", "-y", "-m0", "-v", "save.zok", "big.bin"}, 0, o);
  const std::vector<std::string> set = volumes();
  ASSERT_GE(set.size(), 2u);
  const uint64_t first = dir.read(set[0]).size();
  EXPECT_LE(first, 300000u - 2048u);
  EXPECT_GE(first, 290000u);
  zok({"t", "-y", "save.zok"});
}

// The same on a real small file system, when the test may mount one.
TEST_F(Volumes, DetectedSizeOnASmallFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string mnt = dir.at("mnt");
  std::filesystem::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=400k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // Unmounted however the test ends, so the scratch directory can go.
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{mnt};
  dir.write("small.bin", zoktest::randomBytes(10, 300000));
  dir.write("big.bin", zoktest::randomBytes(11, 500000));
  zok({"a", "-y", "-m0", "-v", "mnt/one.zok", "small.bin"});
  EXPECT_TRUE(dir.exists("mnt/one.zok"));
  const RunResult full = zok({"a", "-y", "-m0", "-v", "mnt/save.zok", "big.bin"}, 7);
  EXPECT_NE(full.out.find("Not enough space to save"), std::string::npos);
  EXPECT_EQ(treeOf(mnt), std::vector<std::string>{"one.zok"});
}

}  // namespace
