// Passwords as they arrive: on the command line, typed at a terminal, piped
// in with either line-end convention, and given to the self-extracting
// program all make the same key, also outside ASCII; -p without a value when
// adding asks twice and never stores anything unencrypted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;

namespace {

constexpr const char* kConfirm = "Enter the password again to confirm it.";

RunOptions typed(Input input, const std::string& keys, const std::string& binary = "") {
  RunOptions o;
  o.input = input;
  o.stdin_text = keys;
  o.binary = binary;
  o.key_delay_ms = 500;
  return o;
}

// A password in code page 437, one with a character that code page lacks
// (stored as its UTF-8 bytes), and plain ASCII.
const char* const kPasswords[] = {"caf\xc3\xa9", ("Gr\xc3\xbc\xc3\x9f" "e"), "\xe5\xb1\xb1\xe7\x94\xb0", "plain"};

TEST(Passwords, EveryWayAPasswordArrivesMakesTheSameKey) {
  for (const char* password : kPasswords) {
    SCOPED_TRACE(password);
    ScratchDir dir;
    const std::string data = generateData(5, 6000);
    dir.write("f.txt", data);
    const std::string p = std::string("-p") + password;
    runZokIn(dir, {"a", "-s-", p, "arc.zok", "f.txt"}, 0);
    runZokIn(dir, {"a", "-y", "-sfx", p, "sfx.zok", "f.txt"}, 0);
    // The same password typed at the prompt of a new archive (twice, piped
    // with CR LF) makes the same key as well.
    runZokIn(dir, {"a", "-s-", "-p", "typed.zok", "f.txt"}, 0,
             typed(Input::Pipe, std::string(password) + "\r\n" + password + "\r\n"));
    const std::string sfx = dir.at("sfx.exe");
    struct Way {
      const char* label;
      std::vector<std::string> args;
      RunOptions options;
    } const ways[] = {
        {"-p", {"t", p, "arc.zok"}, {}},
        {"made at the prompt, read with -p", {"t", p, "typed.zok"}, {}},
        {"pipe, LF", {"t", "arc.zok"}, typed(Input::Pipe, std::string(password) + "\n")},
        {"pipe, CR LF", {"t", "arc.zok"}, typed(Input::Pipe, std::string(password) + "\r\n")},
        {"pipe, CR", {"t", "arc.zok"}, typed(Input::Pipe, std::string(password) + "\r")},
        {"terminal", {"t", "arc.zok"}, typed(Input::Terminal, std::string(password) + "\r")},
        {"self-extracting, -p", {"-t", p}, typed(Input::DevNull, "", sfx)},
        {"self-extracting, pipe CR LF", {"-t"}, typed(Input::Pipe, std::string(password) + "\r\n", sfx)},
        {"self-extracting, pipe CR", {"-t"}, typed(Input::Pipe, std::string(password) + "\r", sfx)},
        {"self-extracting, terminal", {"-t"}, typed(Input::Terminal, std::string(password) + "\r", sfx)},
    };
    for (const Way& w : ways) {
      SCOPED_TRACE(w.label);
      const RunResult r = runZokIn(dir, w.args, 0, w.options);
      EXPECT_EQ(countOf(r.out, "CRC-check error"), 0u) << r.out;
    }
    // A wrong one is still a CRC error.
    runZokIn(dir, {"t", "-pcafe", "arc.zok"}, 9);
    runZokIn(dir, {"-t", "-pcafe"}, 9, typed(Input::DevNull, "", sfx));
    runZokIn(dir, {"x", p, "arc.zok", "out/"}, 0);
    EXPECT_EQ(dir.read("out/f.txt"), data);
  }
}

// -p without a value when adding: the password is asked for twice, masked;
// a mismatch, an empty answer, Escape or no answer at all end the run with
// nothing written. Reading commands ask once, as they did.
TEST(Passwords, AddingWithAnEmptyPSwitchAsksTwice) {
  ScratchDir dir;
  const std::string data = generateData(6, 5000);
  struct Case {
    const char* label;
    std::vector<std::string> args;  // the archive is arc.zok
    Input input;
    const char* keys;
    int code;
    const char* line;  // shown when nothing is written
  } const cases[] = {
      {"a, pipe", {"a", "-p"}, Input::Pipe, "pw42\npw42\n", 0, ""},
      {"a, pipe CR LF", {"a", "-p"}, Input::Pipe, "pw42\r\npw42\r\n", 0, ""},
      {"a, terminal", {"a", "-p"}, Input::Terminal, "pw42\rpw42\r", 0, ""},
      {"m, pipe", {"m", "-p"}, Input::Pipe, "pw42\npw42\n", 0, ""},
      {"u, pipe", {"u", "-p"}, Input::Pipe, "pw42\npw42\n", 0, ""},
      {"a, mismatch", {"a", "-p"}, Input::Pipe, "pw42\npw43\n", 10, "The passwords do not match"},
      {"a, mismatch at a terminal", {"a", "-p"}, Input::Terminal, "pw42\rpw4\r", 10, "The passwords do not match"},
      {"m, mismatch", {"m", "-p"}, Input::Pipe, "pw42\npx\n", 10, "The passwords do not match"},
      {"a, empty", {"a", "-p"}, Input::Pipe, "\npw42\n", 10, "An empty password encrypts nothing"},
      {"a, no answer", {"a", "-p"}, Input::DevNull, "", 10, "Time-out error!"},
      {"a, no second answer", {"a", "-p"}, Input::Pipe, "pw42\n", 10, "Time-out error!"},
      {"a, Escape", {"a", "-p"}, Input::Pipe, "\x1b", 255, "User break"},
      {"a, Escape at the confirmation", {"a", "-p"}, Input::Terminal, "pw42\r\x1b", 255, "User break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir.write("f.txt", data);
    std::remove(dir.at("arc.zok").c_str());
    if (c.args[0] == "u") runZokIn(dir, {"a", "arc.zok", "g.txt"}, 10);  // nothing there yet
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"arc.zok", "f.txt"});
    const RunResult r = runZokIn(dir, args, c.code, typed(c.input, c.keys));
    // The password never shows; each prompt shows its stars.
    EXPECT_EQ(countOf(r.out, "pw4"), 0u) << r.out;
    if (c.code != 0) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
      EXPECT_FALSE(dir.exists("arc.zok"));
      EXPECT_EQ(dir.read("f.txt"), data);  // not moved
      continue;
    }
    EXPECT_EQ(countOf(r.out, "Enter password."), 1u) << r.out;
    EXPECT_EQ(countOf(r.out, kConfirm), 1u) << r.out;
    EXPECT_EQ(countOf(r.out, "****"), 2u) << r.out;
    // Encrypted with what was typed, and only with it.
    runZokIn(dir, {"t", "-ppw42", "arc.zok"}, 0);
    runZokIn(dir, {"t", "-pother", "arc.zok"}, 9);
  }

  // An existing archive is left byte-identical by a mismatch.
  dir.write("f.txt", data);
  runZokIn(dir, {"a", "-ppw42", "arc.zok", "f.txt"}, 0);
  const std::string before = dir.read("arc.zok");
  dir.write("g.txt", "more");
  runZokIn(dir, {"a", "-p", "arc.zok", "g.txt"}, 10, typed(Input::Pipe, "a\nb\n"));
  EXPECT_EQ(dir.read("arc.zok"), before);

  // A reading command keeps its rule: one prompt at the encrypted entry, no
  // confirmation.
  const RunResult x = runZokIn(dir, {"x", "-p", "arc.zok", "out/"}, 0, typed(Input::Pipe, "pw42\n"));
  EXPECT_EQ(countOf(x.out, kConfirm), 0u) << x.out;
  EXPECT_EQ(dir.read("out/f.txt"), data);
}

}  // namespace
