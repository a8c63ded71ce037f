// The AV stamp through the real binary: the user's AV text comes from the
// configuration file, -av (or AddAV) stamps new archives with it, opening a
// stamped archive says who created it, a changed stamp is warned about once,
// and an archive stamped by someone else is read but not changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/format.h"
#include "base/crc32.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;

namespace {

// "Registered to Jürgen Müller": UTF-8 in the file, code page 437 in the
// archive.
const std::string kAvUtf8 = "Registered to J\xc3\xbcrgen M\xc3\xbcller";
const std::string kAvStored = "Registered to J\x81rgen M\x81ller";

const char* const kBroken = "Authenticity verification of archive is broken.";
const char* const kTooOld = "Archive too old or created with non-original program!";
const char* const kRefused = "Authenticity verification-check error.";
const char* const kNotYours = "AV has been manipulated or does not match yours.";

uint16_t le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
uint32_t le32(const std::string& bytes, size_t at) { return le16(bytes, at) | uint32_t{le16(bytes, at + 2)} << 16; }

// The main header of an archive without a module in front: its flags and AV text.
struct MainFacts {
  uint16_t flags = 0;
  uint32_t created = 0;
  std::string av_text;
};

MainFacts mainOf(const std::string& bytes) {
  MainFacts m;
  if (bytes.size() < zok::kOffAvText) return m;
  m.flags = le16(bytes, zok::kOffBlockFlags);
  m.created = le32(bytes, zok::kOffCreated);
  m.av_text = bytes.substr(zok::kOffAvText, static_cast<uint8_t>(bytes[zok::kOffAvLength]));
  return m;
}

// Gives the main header its check again after a byte of it was changed, as
// someone editing the stamp would.
void resealMainHeader(std::string& bytes) {
  const size_t size = le16(bytes, zok::kOffHeaderSize);
  const uint16_t crc = zok::crc16Of(bytes.data() + zok::kHeaderPrefixSize, size);
  bytes[zok::kOffHeaderCrc] = static_cast<char>(crc & 0xFF);
  bytes[zok::kOffHeaderCrc + 1] = static_cast<char>(crc >> 8);
}

class AvCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("src/a.txt", "the first file\n");
    dir.write("src/b.txt", "the second file\n");
  }

  // The user's configuration file.
  void config(const std::string& text) { dir.write("xdg/zok/zok.cfg", text); }

  RunResult zok(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.at("src");
    options.env["XDG_CONFIG_HOME"] = dir.at("xdg");
    return runZokIn(dir, args, options);
  }

  std::string archive() { return dir.read("src/arc.zok"); }

  ScratchDir dir;
};

TEST_F(AvCli, StampsNewArchivesOnlyWithTheOptionAndAText) {
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> switches;
    bool stamped;
  };
  const std::string text = "AVText = " + kAvUtf8 + "   ; the trailing blanks and comment are not part of it\n";
  const Case cases[] = {
      {"-av with a text", text, {"-av"}, true},
      {"AddAV=1 with a text", text + "AddAV=1\n", {}, true},
      {"no -av", text, {}, false},
      {"-av- overrides AddAV=1", text + "AddAV=1\n", {"-av-"}, false},
      {"-av without a text", "AddAV=1\n", {"-av"}, false},
      {"-av with an empty text", "AVText =\nAddAV=1\n", {"-av"}, false},
      {"-cfg- forgets the text", text + "AddAV=1\n", {"-cfg-", "-av"}, false},
  };
  for (const Case& c : cases) {
    config(c.config);
    std::filesystem::remove(dir.at("src/arc.zok"));
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"arc", "a.txt"});
    const RunResult r = zok(args);
    ASSERT_EQ(r.exit_code, 0) << c.what << "\n" << r.out;
    const MainFacts m = mainOf(archive());
    EXPECT_EQ((m.flags & zok::HAS_AV) != 0, c.stamped) << c.what;
    EXPECT_EQ(m.av_text, c.stamped ? kAvStored : "") << c.what;
    // Whoever made it, the archive reads without a word about its AV.
    const RunResult t = zok({"t", "arc"});
    EXPECT_EQ(t.exit_code, 0) << c.what << "\n" << t.out;
    EXPECT_EQ(t.out.find(kBroken), std::string::npos) << c.what << "\n" << t.out;
  }
}

TEST_F(AvCli, OpeningAStampedArchiveSaysWhoCreatedIt) {
  config("AVText=" + kAvUtf8 + "\n");
  ASSERT_EQ(zok({"a", "-av", "arc", "a.txt"}).exit_code, 0);
  const zok::DosDateTime t = zok::unpackDosTime(mainOf(archive()).created);
  char line[128];
  std::snprintf(line, sizeof line, "created on %d.%d.%d with ver 1.2 by", t.day, t.month, t.year);
  for (const char* command : {"l", "t"}) {
    const RunResult r = zok({command, "arc"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << command << "\n" << r.out;
    // The AV text, in UTF-8, begins the next line.
    EXPECT_EQ(r.out.find("\n" + kAvUtf8 + " ", at), r.out.find('\n', at)) << command << "\n" << r.out;
    EXPECT_EQ(countOf(r.out, "created on"), 1u) << r.out;
  }
  // An unstamped archive says nothing of the kind.
  std::filesystem::remove(dir.at("src/arc.zok"));
  ASSERT_EQ(zok({"a", "arc", "a.txt"}).exit_code, 0);
  EXPECT_EQ(zok({"l", "arc"}).out.find("created on"), std::string::npos);
}

TEST_F(AvCli, AChangedStampIsWarnedAboutOnceEachTime) {
  config("AVText=" + kAvUtf8 + "\n");
  ASSERT_EQ(zok({"a", "-av", "-s-", "arc", "a.txt", "b.txt"}).exit_code, 0);
  const std::string stamped = archive();
  struct Edit {
    const char* what;
    size_t at;
  };
  // One byte of the AV text; one byte of the creation time.
  const Edit edits[] = {{"text", zok::kOffAvText + 3}, {"created", zok::kOffCreated}};
  struct Command {
    std::vector<std::string> args;
    int exit_code;
  };
  const Command commands[] = {
      {{"l", "arc"}, 0},
      {{"v", "arc"}, 0},
      {{"t", "arc"}, 0},
      {{"x", "-y", "arc", "../out/"}, 0},
      // No longer the user's own stamp: refused, and warned about once.
      {{"a", "arc", "b.txt"}, 10},
      {{"d", "arc", "a.txt"}, 10},
  };
  for (const Edit& e : edits) {
    std::string edited = stamped;
    edited[e.at] = static_cast<char>(edited[e.at] ^ 0x01);
    resealMainHeader(edited);
    dir.write("src/arc.zok", edited);
    for (const Command& c : commands) {
      const RunResult r = zok(c.args);
      EXPECT_EQ(r.exit_code, c.exit_code) << e.what << " " << c.args[0] << "\n" << r.out;
      EXPECT_EQ(countOf(r.out, kBroken), 1u) << e.what << " " << c.args[0] << "\n" << r.out;
      EXPECT_EQ(countOf(r.out, kTooOld), 1u) << e.what << " " << c.args[0] << "\n" << r.out;
      EXPECT_EQ(archive(), edited) << e.what << " " << c.args[0];
    }
    EXPECT_EQ(dir.read("out/b.txt"), "the second file\n") << e.what;
  }
  // Two damaged archives in one run: each is told once.
  std::string edited = stamped;
  edited[zok::kOffAvText] = 'r';
  resealMainHeader(edited);
  dir.write("src/arc.zok", edited);
  dir.write("src/arc2.zok", edited);
  const RunResult r = zok({"t", "arc*.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(countOf(r.out, kBroken), 2u) << r.out;
}

TEST_F(AvCli, OnlyTheOwnerOfAStampMayChangeTheArchive) {
  config("AVText=" + kAvUtf8 + "\n");
  ASSERT_EQ(zok({"a", "-av", "-s-", "arc", "a.txt"}).exit_code, 0);
  // The owner adds and deletes; the stamp stays.
  ASSERT_EQ(zok({"a", "arc", "b.txt"}).exit_code, 0);
  ASSERT_EQ(zok({"d", "arc", "a.txt"}).exit_code, 0);
  EXPECT_EQ(mainOf(archive()).av_text, kAvStored);
  EXPECT_NE(mainOf(archive()).flags & zok::HAS_AV, 0);

  // Another user, and a user without an AV text: read, never changed.
  for (const std::string& other : {std::string("AVText=Registered to Somebody Else\n"), std::string()}) {
    config(other);
    const std::string before = archive();
    for (const char* command : {"a", "d"}) {
      const RunResult r = zok({command, "arc", command[0] == 'd' ? "b.txt" : "a.txt"});
      EXPECT_EQ(r.exit_code, 10) << other << command << "\n" << r.out;
      EXPECT_NE(r.out.find(kRefused), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(kNotYours), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(kBroken), std::string::npos) << r.out;
      EXPECT_EQ(archive(), before) << other << command;
    }
    const RunResult t = zok({"t", "arc"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
    EXPECT_NE(t.out.find(kAvUtf8), std::string::npos) << t.out;
  }
}

}  // namespace
