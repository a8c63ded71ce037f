// Names reach the terminal without their control characters: an entry name
// or a file name holding escape sequences, BEL, CR, LF, DEL or C1 controls
// is shown with '?' in their place by every command that shows names, in
// listings, per-file lines, questions and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;

namespace {

// Bytes a terminal acts upon: C0 controls other than the line feed that
// ends the program's own lines, DEL, and the C1 controls as UTF-8 (C2 80 to
// C2 9F). Returns a description of the first one found, or "".
std::string firstControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return "byte " + std::to_string(c) + " at " + std::to_string(i);
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return "C1 control at " + std::to_string(i);
    }
  }
  return "";
}

// Entry names that try to drive the terminal: a title change ended by BEL,
// a screen clear by C1 CSI, a carriage return that overwrites the line, DEL.
const char* const kHostileNames[] = {
    "title\x1B]0;owned\a.txt",
    "clear\xC2\x9B\x32J.txt",  // \x32 is '2', kept apart from the escape before it
    "over\rwrite.txt",
    "rub\x7Fout.txt",
    "dir\x1B[31m/red.txt",
};
// How the same names are shown.
const char* const kShownNames[] = {
    "title?]0;owned?.txt", "clear?2J.txt", "over?write.txt", "rub?out.txt", "red.txt",
};

class ShownNames : public ::testing::Test {
 protected:
  RunResult zok(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = dir.path();
    return runZokIn(dir, args, options);
  }

  ScratchDir dir;
};

TEST_F(ShownNames, EveryCommandMasksControlCharactersInNames) {
  std::vector<StoredEntry> files;
  for (const char* name : kHostileNames) files.push_back({name, std::string("data of ") + name});
  files.push_back({"line\nbreak.txt", "a name with a line break"});
  const std::string archive = dir.at("evil.zok");
  writeArchiveBytes(archive, files);

  struct Case {
    std::vector<std::string> args;
    RunOptions options;
  };
  RunOptions answers;
  answers.input = Input::Pipe;
  answers.stdin_text = "nnnnnnnn";
  const std::vector<Case> cases = {
      {{"l", archive}, {}},
      {{"v", archive}, {}},
      {{"t", archive}, {}},
      {{"x", archive, dir.at("out") + "/"}, {}},
      // Again, into the files just made: the overwrite question names each.
      {{"x", archive, dir.at("out") + "/"}, answers},
      {{"e", archive, dir.at("flat") + "/"}, {}},
      {{"d", archive, "line*"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = zok(c.args, c.options);
    EXPECT_EQ(firstControl(r.out), "") << r.out;
    const bool verbose = c.args[0] == "v" || c.args[0] == "x";
    for (size_t i = 0; i < std::size(kShownNames); ++i) {
      if (c.args[0] == "d") break;
      // l and e show the last part of a path, v and x the whole.
      const std::string expected = verbose && i == 4 ? std::string("dir?[31m/") + kShownNames[i] : kShownNames[i];
      EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("line?break.txt"), std::string::npos) << r.out;
  }
}

// Files on disk with such names: the adding lines, the refusal of a name
// with a line break, and the listing of what was added.
TEST_F(ShownNames, AddingMasksControlCharactersInFileNames) {
  for (const char* name : {"bell\a.txt", "esc\x1B[2J.txt", "c1\xC2\x85.txt", "line\nbreak.txt"}) {
    dir.write(std::string("src/") + name, name);
  }
  RunOptions options;
  options.cwd = dir.at("src");
  RunResult r = runZok({"a", dir.at("arc.zok")}, options);
  EXPECT_EQ(r.exit_code, 10) << r.out;  // the name with the line break is left out
  EXPECT_EQ(firstControl(r.out), "") << r.out;
  for (const char* shown : {"adding bell?.txt", "adding esc?[2J.txt", "adding c1?.txt",
                            "line?break.txt: a name with a line break cannot be handled, left out"}) {
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
  }
  r = runZok({"l", dir.at("arc.zok")}, options);
  EXPECT_EQ(firstControl(r.out), "") << r.out;
  EXPECT_NE(r.out.find("listed: 3 files"), std::string::npos) << r.out;
}

}  // namespace
