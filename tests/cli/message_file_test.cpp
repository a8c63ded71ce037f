// A translated message file: ZOK.MSG, made with zok-msgpack from the
// built-in catalog with a few lines changed, is read from the directory of
// the running program. Unusable files leave the built-in texts; a format line
// with other conversions shows the built-in line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;
namespace fs = std::filesystem;

namespace {

// Splits the built-in catalog at CRLF and drops the separators, so a message's number is its index
// here, counted from 0. A CRLF at the end of the text adds no empty last line, and a last line
// without one is still kept.
std::vector<std::string> catalogLines() {
  const std::string text = readFile(std::string(ZOK_SOURCE_DIR) + "/data/catalog.txt");
  std::vector<std::string> lines;
  // When no CRLF is left, end becomes the text size and start moves 2 past it, which ends the
  // loop.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Puts CRLF after each line, the last one included, so catalogLines() splits such a text back into
// the same lines.
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Changes five messages by index, so the catalog must have at least 646 lines. The format at 645
// keeps the built-in order of conversions (%s, %d, %s, %s); with another order ZOK would show its
// own line instead.
std::vector<std::string> translatedLines() {
  std::vector<std::string> lines = catalogLines();
  lines[97] = "erstelle Archiv";
  lines[363] = "packe";
  lines[532] = "Aufruf: ZOK <Befehl> [-<Schalter> ...] <Archiv> [<Basis>\\] [<Dateien>/@<Liste>]";
  lines[641] = "gepackt";
  lines[645] = "%s: %d Dateien, insgesamt %s Bytes (gepackt %s)";
  return lines;
}

// Runs zok-msgpack with its standard error going to `errors` (a path);
// returns its exit code.
int msgpack(const std::string& mode, const std::string& from, const std::string& to,
            const std::string& errors = "/dev/null") {
  // The command goes through a shell: the single quotes keep blanks in a path together, but a path
  // must not contain a single quote itself.
  const std::string command = std::string("'") + ZOK_MSGPACK_BINARY + "' " + mode + " '" + from + "' '" + to +
                              "' 2>'" + errors + "'";
  const int status = std::system(command.c_str());
  // -1 stands for a tool that did not exit normally, so it matches none of the codes the tests
  // expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch directory with a copy of zok in bin/ and an empty work/.
class MessageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.at("bin"));
    fs::create_directories(dir.at("work"));
    // The message file is looked for beside the executable, so each test runs its own copy and can
    // place a ZOK.MSG in bin/ without touching the build directory.
    fs::copy_file(zokBinary(), program());
    // Six bytes with the newline: the 6 in the expected summary lines.
    dir.write("work/f.txt", "hello\n");
  }
  std::string program() const { return dir.at("bin/zok"); }
  // The packed catalog made by the tool from `lines`.
  std::string packedFrom(const std::vector<std::string>& lines) {
    // Both work files lie in the scratch root, outside bin/, so packing alone does not change what
    // zok prints; a test has to write the result to bin/ZOK.MSG.
    dir.write("catalog.txt", join(lines));
    EXPECT_EQ(msgpack("pack", dir.at("catalog.txt"), dir.at("packed.msg")), 0);
    return dir.read("packed.msg");
  }
  RunResult addFile(const std::string& binary) {
    // Without the old archive each run creates a new one, so the "creating archive" message is due
    // every time, also when a test calls this repeatedly.
    fs::remove(dir.at("work/t.zok"));
    RunOptions options;
    options.cwd = dir.at("work");
    options.binary = binary;
    return runZok({"a", "t.zok", "f.txt"}, options);
  }

  ScratchDir dir;
};

// Pieces of the output of one addFile() run, searched for as substrings.
struct Texts {
  const char* creating;
  const char* adding;
  const char* summary;
};
const Texts kBuiltin = {"creating archive", "adding f.txt", "added: 1 files, totaling 6 bytes (compressed 6)"};
const Texts kTranslated = {"erstelle Archiv", "packe f.txt", "gepackt: 1 Dateien, insgesamt 6 Bytes (gepackt 6)"};

void expectTexts(const RunResult& result, const Texts& texts, const char* what) {
  EXPECT_EQ(result.exit_code, 0) << what << "\n" << result.out << result.err;
  for (const char* text : {texts.creating, texts.adding, texts.summary}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << what << ": no \"" << text << "\" in\n" << result.out;
  }
}

TEST_F(MessageFile, TranslatedLinesShow) {
  dir.write("bin/ZOK.MSG", packedFrom(translatedLines()));
  expectTexts(addFile(program()), kTranslated, "translated");
  // Finding the translation is not enough: the built-in text must be gone as well.
  EXPECT_EQ(addFile(program()).out.find("creating archive"), std::string::npos);

  RunOptions options;
  options.cwd = dir.at("work");
  options.binary = program();
  // Without arguments zok prints its help, which starts from message 532.
  const RunResult help = runZok({}, options);
  EXPECT_NE(help.out.find("Aufruf: ZOK <Befehl>"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("Usage:"), std::string::npos) << help.out;
}

TEST_F(MessageFile, UnusableFilesLeaveTheBuiltinTexts) {
  const std::string good = packedFrom(translatedLines());
  std::string flipped = good;
  // Flips a single bit; the size stays the same, so only the contents can give the damage away.
  flipped[9] = static_cast<char>(flipped[9] ^ 0x10);
  // The oversized case appends 40000 bytes, which passes the limit of 32768 however small the
  // packed catalog is.
  struct Case {
    const char* what;
    std::string contents;
  } cases[] = {
      {"code table damaged", flipped},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"cut inside its last data word", good.substr(0, good.size() - 6)},
      {"larger than 32768 bytes", good + std::string(40000, 'x')},
      {"not packed", join(translatedLines())},
  };
  for (const auto& c : cases) {
    // Each case overwrites the message file of the one before.
    dir.write("bin/ZOK.MSG", c.contents);
    expectTexts(addFile(program()), kBuiltin, c.what);
  }
  fs::remove(dir.at("bin/ZOK.MSG"));
  expectTexts(addFile(program()), kBuiltin, "no message file");
}

TEST_F(MessageFile, BrokenPlaceholderFallsBackForItsLineOnly) {
  std::vector<std::string> lines = translatedLines();
  // The number and the first size have swapped conversions (%s, %d for %d, %s) and the last %s is
  // missing.
  lines[645] = "%s: %s Dateien, insgesamt %d Bytes";
  dir.write("bin/ZOK.MSG", packedFrom(lines));
  const RunResult result = addFile(program());
  // Only message 645 falls back: its built-in format is still filled with the translated word
  // "gepackt" from message 641.
  const Texts mixed = {"erstelle Archiv", "packe f.txt", "gepackt: 1 files, totaling 6 bytes (compressed 6)"};
  expectTexts(result, mixed, "broken placeholder");
}

// The program directory is that of the running executable, not of the name
// it was started by, nor the current directory.
TEST_F(MessageFile, ProgramDirectoryIsThatOfTheExecutable) {
  dir.write("bin/ZOK.MSG", packedFrom(translatedLines()));
  fs::create_symlink(program(), dir.at("work/zok-link"));
  // work/ holds the link but no ZOK.MSG, so the translation can only come from bin/, where the
  // link leads.
  expectTexts(addFile(dir.at("work/zok-link")), kTranslated, "started through a link");

  fs::remove(dir.at("bin/ZOK.MSG"));
  // Now the other way round: the file lies in the current directory and bin/ has none.
  dir.write("work/ZOK.MSG", packedFrom(translatedLines()));
  expectTexts(addFile(program()), kBuiltin, "message file in the current directory");
}

TEST_F(MessageFile, ToolUnpacksWhatItPacked) {
  const std::string text = join(translatedLines());
  dir.write("in.txt", text);
  ASSERT_EQ(msgpack("pack", dir.at("in.txt"), dir.at("ZOK.MSG")), 0);
  ASSERT_EQ(msgpack("unpack", dir.at("ZOK.MSG"), dir.at("out.txt")), 0);
  // Unpacking must give back the text byte for byte, line ends included.
  EXPECT_EQ(dir.read("out.txt"), text);
  EXPECT_LT(dir.read("ZOK.MSG").size(), text.size());

  // Refusals: texts ZOK would not load, damaged files, missing files.
  std::vector<std::string> short_catalog = translatedLines();
  // Keeps messages 0 to 650.
  short_catalog.resize(651);  // stops before its end line
  dir.write("short.txt", join(short_catalog));
  EXPECT_EQ(msgpack("pack", dir.at("short.txt"), dir.at("short.msg")), 1);
  // A refused pack must not leave an output file behind.
  EXPECT_FALSE(dir.exists("short.msg"));
  dir.write("cut.msg", dir.read("ZOK.MSG").substr(0, 100));
  EXPECT_EQ(msgpack("unpack", dir.at("cut.msg"), dir.at("cut.txt")), 1);
  EXPECT_EQ(msgpack("pack", dir.at("missing.txt"), dir.at("x.msg")), 1);
  dir.write("long.txt", text + std::string(40000, 'x'));
  EXPECT_EQ(msgpack("pack", dir.at("long.txt"), dir.at("long.msg")), 1);
  EXPECT_FALSE(dir.exists("long.msg"));

  // A line ZOK would replace is packed, and named.
  std::vector<std::string> broken = translatedLines();
  broken[650] = "CRC-Fehler: %s";
  dir.write("broken.txt", join(broken));
  EXPECT_EQ(msgpack("pack", dir.at("broken.txt"), dir.at("broken.msg"), dir.at("errors.txt")), 0);
  EXPECT_NE(dir.read("errors.txt").find("message 650 (line 651 of the file)"), std::string::npos)
      << dir.read("errors.txt");
  // The input is the good text from above, so the 2 comes from the mode word; refused files give
  // 1.
  EXPECT_EQ(msgpack("check", dir.at("in.txt"), dir.at("x.msg")), 2);
}

}  // namespace
