// Encrypted archives through the real binary: adding with -p, reading with
// the right, a wrong or no password, repacking, and the password questions
// answered through a pipe and at a terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::countOf;
using zoktest::Input;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::ScratchDir;

constexpr const char* kPassword = "Secret42";
constexpr const char* kAsked = "Use current password?";
constexpr const char* kNotice = "Found encrypted file. No password specified.";

class Encryption : public ::testing::Test {
 protected:
  ScratchDir dir;

  RunResult zok(const std::vector<std::string>& args, int expected = 0, RunOptions o = {}) {
    return zoktest::runZokIn(dir, args, expected, o);
  }
  RunResult zokIn(const std::string& sub, const std::vector<std::string>& args, int expected = 0) {
    RunOptions o;
    o.cwd = dir.at(sub);
    return zok(args, expected, o);
  }

  // Two encrypted entries (not solid) in arc.zok, added with kPassword.
  void twoEncryptedEntries() {
    dir.write("src/e1.txt", zoktest::generateData(71, 3000, 0.5));
    dir.write("src/e2.txt", zoktest::generateData(72, 5000, 0.5));
    zokIn("src", {"a", "-s-", std::string("-p") + kPassword, "../arc.zok", "e1.txt", "e2.txt"});
  }
};

// One line of a `v` listing: packed size and whether the entry shows '*'.
struct Listed {
  uint64_t packed = 0;
  bool encrypted = false;
};

// The entries of a `v` listing by name.
std::map<std::string, Listed> listingOf(const std::string& out) {
  static const std::string kBar = "\xE2\x94\x82";  // the column separator
  std::map<std::string, Listed> entries;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      const size_t bar = line.find(kBar, at);
      fields.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + kBar.size();
    }
    if (fields.size() != 6 || fields[5].empty()) continue;
    std::string name = fields[5].substr(1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty() || name.find(" files") != std::string::npos) continue;
    std::string digits;
    for (char c : fields[2]) {
      if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.empty()) continue;
    entries[name] = Listed{std::stoull(digits), fields[5][0] == '*'};
  }
  return entries;
}

// Every level, solid and not, stored and compressed, at the sizes around
// the cipher block: the files come back, each entry with data is marked
// encrypted and stores whole blocks, the empty file is not encrypted, and
// nothing of the text is in the archive in the clear.
TEST_F(Encryption, EveryLevelAndSizeRoundTrips) {
  const std::map<std::string, std::string> files = {
      {"size0", ""},
      {"size1", "x"},
      {"size7", "seven b"},
      {"size8", "eight by"},
      {"size9", "nine byte"},
      {"size13", "thirteen byte"},
      {"text.txt", zoktest::generateData(11, 100003, 0.7)},
      // Does not shrink: stored again, still encrypted.
      {"noise.bin", zoktest::randomBytes(12, 120001)},
  };
  for (const auto& [name, bytes] : files) dir.write("src/" + name, bytes);
  const std::string clear = files.at("text.txt").substr(50000, 40);
  for (int level = 0; level <= 5; ++level) {
    for (bool solid : {false, true}) {
      const std::string label = "m" + std::to_string(level) + (solid ? "s" : "n");
      SCOPED_TRACE(label);
      const std::string archive = "../" + label + ".zok";
      zokIn("src", {"a", "-m" + std::to_string(level), solid ? "-s" : "-s-", std::string("-p") + kPassword,
                    archive, "*"});
      const std::string stored = dir.read(label + ".zok");
      EXPECT_EQ(stored.find(clear), std::string::npos);
      const std::map<std::string, Listed> listed = listingOf(zok({"v", label + ".zok"}).out);
      ASSERT_EQ(listed.size(), files.size()) << zok({"v", label + ".zok"}).out;
      for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ASSERT_EQ(listed.count(name), 1u);
        EXPECT_EQ(listed.at(name).encrypted, !bytes.empty());
        EXPECT_EQ(listed.at(name).packed % 8, 0u);
      }
      zok({"t", std::string("-p") + kPassword, label + ".zok"});
      zok({"x", std::string("-p") + kPassword, label + ".zok", dir.at("out-" + label)});
      for (const auto& [name, bytes] : files) EXPECT_EQ(dir.read("out-" + label + "/" + name), bytes) << name;
    }
  }
}

// The stored data of an entry is the file's bytes, zero-padded to whole
// blocks, encrypted with the chaining value starting at zero: entries with
// equal content store equal bytes, and the cipher module decrypts them.
TEST_F(Encryption, StoredDataIsTheCipherOfTheFileFromAZeroChain) {
  const std::string content = "thirteen byte";
  dir.write("src/one.bin", content);
  dir.write("src/two.bin", content);
  zokIn("src", {"a", "-m0", "-s-", std::string("-p") + kPassword, "../arc.zok", "one.bin", "two.bin"});
  const std::string archive = dir.read("arc.zok");
  // A header ends with the stored name; the data follows it.
  auto dataAfter = [&](const std::string& name) {
    const size_t at = archive.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    return at == std::string::npos ? std::string() : archive.substr(at + name.size(), 16);
  };
  const std::string one = dataAfter("one.bin");
  EXPECT_EQ(one, dataAfter("two.bin"));

  zok::CipherState cipher;
  ASSERT_EQ(cipher.setupKey(reinterpret_cast<const uint8_t*>(kPassword), std::string(kPassword).size()),
            zok::KeyStatus::Ok);
  uint8_t expected[16] = {};
  std::copy(content.begin(), content.end(), expected);
  cipher.startEntry();
  ASSERT_EQ(cipher.encrypt(expected, content.size()), 16u);
  EXPECT_EQ(one, std::string(reinterpret_cast<const char*>(expected), 16));
}

// A wrong password: every entry fails its CRC check, the run ends with 9,
// and no file of undecryptable bytes is left or counted as extracted.
TEST_F(Encryption, AWrongPasswordIsACrcErrorAndLeavesNoFile) {
  twoEncryptedEntries();
  const RunResult x = zok({"x", "-pWrong", "arc.zok", dir.at("out")}, 9);
  EXPECT_NE(x.out.find("\nCRC-check error on e1.txt"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("\nCRC-check error on e2.txt"), std::string::npos) << x.out;
  EXPECT_EQ(countOf(x.out, "CRC OK"), 0u) << x.out;
  EXPECT_EQ(x.out.find("extracted:"), std::string::npos) << x.out;
  EXPECT_EQ(zoktest::treeOf(dir.at("out")), std::vector<std::string>{});
  const RunResult t = zok({"t", "-pWrong", "arc.zok"}, 9);
  EXPECT_EQ(countOf(t.out, "CRC-check error on"), 2u) << t.out;
  // The right password still reads both.
  zok({"x", std::string("-p") + kPassword, "arc.zok", dir.at("out")});
  EXPECT_EQ(dir.read("out/e2.txt"), dir.read("src/e2.txt"));
}

// Deleting from the middle of an encrypted solid archive repacks the
// entries behind it under the same password.
TEST_F(Encryption, ASolidArchiveStaysReadableAfterADeleteFromTheMiddle) {
  for (int i = 1; i <= 5; ++i) {
    dir.write("src/f" + std::to_string(i) + ".txt", zoktest::generateData(80 + i, 20000 + 1001 * i, 0.6));
  }
  const std::string p = std::string("-p") + kPassword;
  zokIn("src", {"a", "-s", p, "../arc.zok", "*.txt"});
  const RunResult d = zok({"d", p, "arc.zok", "f3.txt"});
  EXPECT_NE(d.out.find("repacking f4.txt"), std::string::npos) << d.out;
  const RunResult t = zok({"t", p, "arc.zok"});
  EXPECT_EQ(countOf(t.out, "CRC OK"), 4u) << t.out;
  const std::map<std::string, Listed> listed = listingOf(zok({"v", "arc.zok"}).out);
  EXPECT_EQ(listed.size(), 4u);
  for (const auto& [name, entry] : listed) EXPECT_TRUE(entry.encrypted) << name;
  zok({"x", p, "arc.zok", dir.at("out")});
  for (int i : {1, 2, 4, 5}) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(dir.read("out/" + name), dir.read("src/" + name)) << name;
  }
  // Updating with another password would compress new files against bytes
  // the old entries do not hold: refused, and the archive stays as it was.
  const std::string before = dir.read("arc.zok");
  dir.write("src/new.txt", "new");
  const RunResult u = zokIn("src", {"a", "-pOther", "../arc.zok", "new.txt"}, 9);
  EXPECT_NE(u.out.find("CRC-check error. Archive broken or password incorrect."), std::string::npos) << u.out;
  EXPECT_EQ(dir.read("arc.zok"), before);
}

// Plain and encrypted entries added in two runs: only the encrypted one
// asks for a password.
TEST_F(Encryption, OnlyEncryptedEntriesAskForAPassword) {
  dir.write("src/plain.txt", "plain text");
  dir.write("src/secret.txt", "secret text");
  zokIn("src", {"a", "-s-", "../arc.zok", "plain.txt"});
  zokIn("src", {"a", "-s-", std::string("-p") + kPassword, "../arc.zok", "secret.txt"});
  RunOptions o;
  o.input = Input::Pipe;
  o.stdin_text = std::string(kPassword) + "\n";
  const RunResult x = zok({"x", "arc.zok", dir.at("out")}, 0, o);
  EXPECT_EQ(countOf(x.out, kNotice), 1u) << x.out;
  EXPECT_LT(x.out.find("plain.txt"), x.out.find(kNotice)) << x.out;
  EXPECT_EQ(dir.read("out/plain.txt"), "plain text");
  EXPECT_EQ(dir.read("out/secret.txt"), "secret text");
}

// The password questions, answered through a pipe and at a terminal. The
// archive holds two encrypted entries; "-y-" after "-p" leaves the password
// in place but asks before using it.
TEST_F(Encryption, PasswordQuestionsAndPrompt) {
  twoEncryptedEntries();
  dir.write("config-on/zok/zok.cfg", "UseCurPswd=1\n");
  dir.write("config-off/zok/zok.cfg", "UseCurPswd=0\n");
  struct Case {
    const char* label;
    std::vector<std::string> switches;
    const char* keys;
    int code;
    size_t asked;     // "Use current password?"
    size_t notices;   // "Found encrypted file. No password specified."
    size_t extracted; // files that come out right
    int gap_ms = 400; // at a terminal, between two keys
    bool use_current = false;  // the configuration sets UseCurPswd
  } cases[] = {
      {"-p given", {"-pSecret42"}, "", 0, 0, 0, 2},
      {"yes twice", {"-pSecret42", "-y-"}, "yy", 0, 2, 0, 2},
      {"always", {"-pSecret42", "-y-"}, "a", 0, 1, 0, 2},
      {"no, then a new password", {"-pWrong", "-y-"}, "nSecret42\ny", 0, 2, 0, 2},
      {"no, an empty one, then the new", {"-pWrong", "-y-"}, "n\nnSecret42\na", 0, 3, 0, 2},
      {"cancel", {"-pSecret42", "-y-"}, "c", 255, 1, 0, 0},
      {"typed, then asked", {}, "Secret42\ny", 0, 1, 1, 2},
      {"escape at the prompt", {}, "\x1b", 255, 0, 1, 0},
      // The CRC error of the first entry holds the program for half a second.
      {"nothing typed", {}, "\n\n", 9, 0, 2, 0, 2000},
      // UseCurPswd: the current password is used without a question.
      {"UseCurPswd with -p", {"-pSecret42", "-y-"}, "", 0, 0, 0, 2, 400, true},
      {"UseCurPswd, typed once", {}, "Secret42\n", 0, 0, 1, 2, 400, true},
  };
  for (Input input : {Input::Pipe, Input::Terminal}) {
    for (const Case& c : cases) {
      const bool terminal = input == Input::Terminal;
      SCOPED_TRACE(std::string(terminal ? "terminal: " : "pipe: ") + c.label);
      RunOptions o;
      o.input = input;
      o.stdin_text = c.keys;
      // At a terminal a key typed while the program works is drained: each
      // one comes once the question stands.
      o.key_delay_ms = 1500;
      o.key_gap_ms = terminal ? c.gap_ms : 0;
      o.env["XDG_CONFIG_HOME"] = dir.at(c.use_current ? "config-on" : "config-off");
      const std::string out = dir.at(std::string("out-") + (terminal ? "t-" : "p-") + c.label);
      std::vector<std::string> args = {"x"};
      args.insert(args.end(), c.switches.begin(), c.switches.end());
      args.push_back("arc.zok");
      args.push_back(out);
      const RunResult r = zok(args, c.code, o);
      EXPECT_EQ(countOf(r.out, kAsked), c.asked) << r.out;
      EXPECT_EQ(countOf(r.out, kNotice), c.notices) << r.out;
      // What is typed at the prompt never shows.
      EXPECT_EQ(countOf(r.out, kPassword), 0u) << r.out;
      if (c.notices > 0 && c.keys[0] != '\x1b' && c.keys[0] != '\n') {
        EXPECT_NE(r.out.find("********"), std::string::npos) << r.out;
      }
      size_t right = 0;
      for (const char* name : {"e1.txt", "e2.txt"}) {
        const std::string file = out + "/" + name;
        if (std::filesystem::exists(file) && zoktest::readFile(file) == dir.read(std::string("src/") + name)) {
          ++right;
        }
      }
      EXPECT_EQ(right, c.extracted);
      if (c.extracted == 0) {
        EXPECT_EQ(zoktest::treeOf(out), std::vector<std::string>{});
      }
    }
  }
}

// A password from the command line is never shown or logged, and never
// stored in the archive.
TEST_F(Encryption, ThePasswordIsNeitherShownNorLoggedNorStored) {
  dir.write("src/a.txt", zoktest::generateData(90, 4000, 0.5));
  const RunResult a = zokIn("src", {"a", std::string("-p") + kPassword, "-out../log.txt", "../arc.zok", "a.txt"});
  const RunResult x = zok({"x", std::string("-p") + kPassword, "-out" + dir.at("log.txt"), "arc.zok", dir.at("out")});
  for (const std::string& text : {a.out, a.err, x.out, x.err, dir.read("log.txt"), dir.read("arc.zok")}) {
    EXPECT_EQ(countOf(text, kPassword), 0u) << text;
  }
  EXPECT_NE(dir.read("log.txt").find("-p***"), std::string::npos) << dir.read("log.txt");
}

}  // namespace
