// Main and file comments through the real binary: a new archive's main
// comment from -z, cm from a file, a pipe and a terminal, cf on a mask, cw to
// a file, the display by v and with -c, and comments that stay through every
// later change of the archive. What is stored is read back from the archive
// bytes with the format's parser and the text unpacker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/format.h"
#include "codec/text_codec.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using namespace zoktest;
namespace fs = std::filesystem;

namespace {

// What an archive holds in the way of comments.
struct StoredComments {
  bool parsed = false;
  bool main_flag = false;
  std::string main;
  std::map<std::string, std::string> files;  // entry name -> comment (entries with HAS_COMMENT only)
  std::vector<std::string> names;            // every file entry, in order
  std::map<std::string, int> methods;        // entry name -> method
};

std::string unpacked(const uint8_t* packed, size_t size) {
  static uint8_t text[zok::kTextBufferBytes];
  size_t length = 0;
  zok::unpackText(packed, size, text, &length);
  return std::string(reinterpret_cast<const char*>(text), length);
}

// Walks the blocks of the archive at `path` (no module in front).
StoredComments commentsOf(const std::string& path) {
  StoredComments result;
  const std::string bytes = readFile(path);
  static zok::HeaderBuffer buf;
  size_t at = 0;
  bool first = true;
  while (at + zok::kHeaderPrefixSize <= bytes.size()) {
    const size_t size = (uint8_t(bytes[at + 2]) | uint8_t(bytes[at + 3]) << 8) + zok::kHeaderPrefixSize;
    if (at + size > bytes.size() || size > sizeof buf.bytes) return result;
    std::memcpy(buf.bytes, bytes.data() + at, size);
    if (zok::verifyHeader(buf, size) != zok::HeaderStatus::Ok) return result;
    if (first) {
      zok::MainHeader main;
      if (zok::parseMainHeader(buf, main) != zok::HeaderStatus::Ok) return result;
      result.main_flag = (main.block.block_flags & zok::HAS_COMMENT) != 0;
      if (result.main_flag) result.main = unpacked(main.comment, main.comment_size);
      first = false;
    } else if (buf.blockKind() == zok::kBlockFile) {
      zok::FileHeader file;
      if (zok::parseFileHeader(buf, file) != zok::HeaderStatus::Ok) return result;
      const std::string name(reinterpret_cast<const char*>(file.name), file.name_size);
      result.names.push_back(name);
      result.methods[name] = file.method;
      if (file.block.block_flags & zok::HAS_COMMENT) result.files[name] = unpacked(file.comment, file.comment_size);
    }
    at += size + zok::blockDataSize(buf);
  }
  result.parsed = at == bytes.size();
  return result;
}

class Comments : public ::testing::Test {
 protected:
  RunResult zok(const std::vector<std::string>& args, Input input = Input::DevNull, const std::string& keys = "") {
    RunOptions o;
    o.input = input;
    o.stdin_text = keys;
    return runZokIn(dir, args, o);
  }
  // An archive t.zok of three files and a directory, with main comment
  // "main text" and no file comments.
  void makeArchive(const std::vector<std::string>& switches = {}) {
    dir.write("in/a.txt", generateData(1, 3000));
    dir.write("in/b.txt", generateData(2, 2000));
    dir.write("in/c.bin", generateData(3, 1000));
    dir.write("in/sub/d.txt", "d");
    dir.write("main.cmt", "main text");
    std::vector<std::string> args = {"a", "-r", "-zmain.cmt"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {"t.zok", "in"});
    ASSERT_EQ(zok(args).exit_code, 0);
  }
  std::string archive() const { return dir.at("t.zok"); }

  ScratchDir dir;
};

TEST_F(Comments, NewArchiveTakesTheMainCommentOfTheCommentFile) {
  makeArchive();
  const StoredComments c = commentsOf(archive());
  ASSERT_TRUE(c.parsed);
  EXPECT_TRUE(c.main_flag);
  EXPECT_EQ(c.main, "main text");
  EXPECT_TRUE(c.files.empty());
  // Without -z no archive gets one.
  dir.write("x.txt", "x");
  ASSERT_EQ(zok({"a", "plain.zok", "x.txt"}).exit_code, 0);
  EXPECT_FALSE(commentsOf(dir.at("plain.zok")).main_flag);
}

TEST_F(Comments, MainCommentIsShownOnOpeningWithC) {
  makeArchive();
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  const std::vector<Case> cases = {
      {{"l", "-c", "t.zok"}, true},      {{"l", "-c-", "t.zok"}, false}, {{"x", "-c", "t.zok", "o1/"}, true},
      {{"x", "-c-", "t.zok", "o2/"}, false}, {{"t", "-c", "t.zok"}, true},  {{"t", "-c-", "t.zok"}, false},
  };
  for (const Case& k : cases) {
    const RunResult r = zok(k.args);
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    EXPECT_EQ(r.exit_code, 0);
    const size_t title = r.out.find("Main comment");
    EXPECT_EQ(title != std::string::npos, k.shown) << r.out;
    if (k.shown) {
      EXPECT_NE(r.out.find("\nmain text", title), std::string::npos) << r.out;
    }
  }
}

// A comment stored as UTF-8 (it holds a character code page 437 lacks) is
// shown as stored names are: every character as itself, none as '?'.
TEST_F(Comments, AUtf8CommentShowsEveryCharacterAsItself) {
  makeArchive();
  dir.write("u.cmt", "Berg \xe5\xb1\xb1, caf\xc3\xa9");
  ASSERT_EQ(zok({"cm", "-zu.cmt", "t.zok"}).exit_code, 0);
  const RunResult r = zok({"l", "-c", "t.zok"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\nBerg \xe5\xb1\xb1, caf\xc3\xa9"), std::string::npos) << r.out;
}

TEST_F(Comments, CmFromAFileReplacesOrClearsTheMainComment) {
  makeArchive();
  struct Case {
    std::string file_text;  // "" with missing: the file does not exist
    bool missing;
    bool flag;
  };
  const std::vector<Case> cases = {
      {"new\nmain comment\n", false, true},
      {"", false, false},  // an empty comment clears the flag
      {"again", false, true},
      {"", true, false},  // a comment file that cannot be opened gives an empty comment
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file_text);
    if (k.missing) {
      std::remove(dir.at("c.cmt").c_str());
    } else {
      dir.write("c.cmt", k.file_text);
    }
    const RunResult r = zok({"cm", "-zc.cmt", "t.zok"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    if (k.missing) {
      EXPECT_NE(r.out.find("Warning: Could not open file:"), std::string::npos) << r.out;
    }
    const StoredComments c = commentsOf(archive());
    ASSERT_TRUE(c.parsed);
    EXPECT_EQ(c.main_flag, k.flag);
    EXPECT_EQ(c.main, k.file_text);
    // The entries are all still there and whole.
    EXPECT_EQ(c.names.size(), 6u);  // two directories and four files
    EXPECT_EQ(zok({"t", "t.zok"}).exit_code, 0);
  }
}

TEST_F(Comments, CmFromAPipeStoresLinesWithLfAndStopsAtCtrlZ) {
  makeArchive();
  struct Case {
    std::string keys;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"one\ntwo\nthree", "one\ntwo\nthree"},  // the end of input ends the text
      {"abc\x1a" "def", "abc"},               // so does a Ctrl+Z byte
      {"a\tb\x01\x02" "c", "a\tbc"},          // Tab is kept, other control keys are not
      {"ab\bc", "ac"},                         // Backspace removes the last character
      {"\bx", "x"},                            // ... but not at the start of the text
      {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\x81\xe1" "e"},  // UTF-8 is stored in code page 437
      // CR, LF and CR LF are each one Enter, stored as one LF.
      {"one\r\ntwo\r\nthree\r\n", "one\ntwo\nthree\n"},
      {"one\rtwo\rthree", "one\ntwo\nthree"},
      {"a\r\nb\rc\nd", "a\nb\nc\nd"},
      {"a\r\n\r\nb", "a\n\nb"},  // an empty line in between
      {"a\n\rb", "a\n\nb"},      // LF then CR: two line ends
      {"a\r\r\nb", "a\n\nb"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    const RunResult r = zok({"cm", "t.zok"}, Input::Pipe, k.keys);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("(Enter comment please, press CTRL+D for end)"), std::string::npos);
    EXPECT_EQ(commentsOf(archive()).main, k.stored);
  }
}

TEST_F(Comments, BackspaceDoesNotReachBackOverTheStartOfAnEightyCharacterLine) {
  makeArchive();
  const std::string line(80, 'x');
  const RunResult r = zok({"cm", "t.zok"}, Input::Pipe, line + "\b\by");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(commentsOf(archive()).main, line + "y");
  const RunResult r2 = zok({"cm", "t.zok"}, Input::Pipe, line + "z\b\b");
  EXPECT_EQ(r2.exit_code, 0);
  EXPECT_EQ(commentsOf(archive()).main, line);
}

TEST_F(Comments, TypedAtATerminalWithBackspaceAndCtrlD) {
  makeArchive();
  const RunResult r = zok({"cm", "t.zok"}, Input::Terminal, "first\rsecx\x7f" "ond\x04");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(commentsOf(archive()).main, "first\nsecond");
}

TEST_F(Comments, EscapeLeavesTheArchiveByteIdentical) {
  makeArchive();
  const std::string before = readFile(archive());
  struct Case {
    std::vector<std::string> args;
    Input input;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {{"cm", "t.zok"}, Input::Pipe, "some text\x1b more"},
      {{"cf", "t.zok", "*.txt"}, Input::Pipe, "file text\x1b"},
      {{"cm", "t.zok"}, Input::Terminal, "typed\x1b"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0]);
    const RunResult r = zok(k.args, k.input, k.keys);
    EXPECT_EQ(r.exit_code, 255) << r.out;
    EXPECT_TRUE(readFile(archive()) == before);
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
  }
}

TEST_F(Comments, CfCommentsTheSelectedFilesAndVShowsThem) {
  makeArchive();
  dir.write("f.cmt", "about the text files");
  const RunResult r = zok({"cf", "-zf.cmt", "t.zok", "*.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(countOf(r.out, "adding comment to"), 3u) << r.out;
  const StoredComments c = commentsOf(archive());
  ASSERT_TRUE(c.parsed);
  const std::map<std::string, std::string> expected = {
      {"in\\a.txt", "about the text files"},
      {"in\\b.txt", "about the text files"},
      {"in\\sub\\d.txt", "about the text files"},
  };
  EXPECT_EQ(c.files, expected);
  EXPECT_EQ(c.main, "main text");
  EXPECT_EQ(zok({"t", "t.zok"}).exit_code, 0);

  // v shows each comment below its entry's line; l does not.
  const RunResult v = zok({"v", "-c-", "t.zok"});
  EXPECT_EQ(countOf(v.out, "File comment"), 3u) << v.out;
  const size_t a = v.out.find("in/a.txt");
  const size_t cbin = v.out.find("in/c.bin");
  ASSERT_NE(a, std::string::npos);
  EXPECT_NE(v.out.find("File comment", a), std::string::npos);
  EXPECT_EQ(v.out.find("\nabout the text files", cbin) == std::string::npos,
            v.out.find("File comment", cbin) == std::string::npos);
  EXPECT_EQ(zok({"l", "-c-", "t.zok"}).out.find("File comment"), std::string::npos);

  // Typed through a pipe, a CR LF text comes out as its lines.
  const RunResult piped = zok({"cf", "t.zok", "c.bin"}, Input::Pipe, "first\r\nsecond\r\n");
  EXPECT_EQ(piped.exit_code, 0) << piped.out;
  EXPECT_EQ(commentsOf(archive()).files["in\\c.bin"], "first\nsecond\n");
}

TEST_F(Comments, FileCommentsShowBeforeExtractedDataWithCNotInTests) {
  makeArchive();
  dir.write("f.cmt", "note on b");
  ASSERT_EQ(zok({"cf", "-zf.cmt", "t.zok", "b.txt"}).exit_code, 0);
  const RunResult x = zok({"x", "-c", "t.zok", "out/"});
  EXPECT_EQ(x.exit_code, 0);
  EXPECT_EQ(countOf(x.out, "File comment"), 1u) << x.out;
  EXPECT_NE(x.out.find("\nnote on b"), std::string::npos);
  EXPECT_EQ(dir.read("out/in/b.txt"), generateData(2, 2000));
  EXPECT_EQ(zok({"x", "-c-", "t.zok", "out2/"}).out.find("File comment"), std::string::npos);
  EXPECT_EQ(zok({"t", "-c", "t.zok"}).out.find("File comment"), std::string::npos);
}

TEST_F(Comments, CwWritesTheMainCommentToAFile) {
  makeArchive();
  dir.write("c.cmt", "Gr\xc3\xbc\xc3\x9f" "e\nzweite Zeile\n");
  ASSERT_EQ(zok({"cm", "-zc.cmt", "t.zok"}).exit_code, 0);
  // Stored in code page 437 and written as stored, byte for byte.
  EXPECT_EQ(commentsOf(archive()).main, "Gr\x81\xe1" "e\nzweite Zeile\n");
  const RunResult r = zok({"cw", "t.zok", "deep/dir/out.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(dir.read("deep/dir/out.txt"), "Gr\x81\xe1" "e\nzweite Zeile\n");

  // Whatever the stored bytes are (code page 437, UTF-8 of a character code
  // page 437 lacks, a lone 0xE9), cw writes them unchanged.
  const std::string stored[] = {"caf\xe9\r\n\xb3", "\xe5\xb1\xb1 \xc3\xa9", "\xe9"};
  for (const std::string& text : stored) {
    SCOPED_TRACE(text);
    dir.write("raw.cmt", text);
    ASSERT_EQ(zok({"cm", "-zraw.cmt", "t.zok"}).exit_code, 0);
    ASSERT_EQ(commentsOf(archive()).main, text);
    ASSERT_EQ(zok({"cw", "-y", "t.zok", "raw.out"}).exit_code, 0);
    EXPECT_EQ(dir.read("raw.out"), text);
  }

  // An archive without a main comment gives an empty file.
  dir.write("x.txt", "x");
  ASSERT_EQ(zok({"a", "plain.zok", "x.txt"}).exit_code, 0);
  ASSERT_EQ(zok({"cw", "plain.zok", "empty.txt"}).exit_code, 0);
  EXPECT_TRUE(dir.exists("empty.txt"));
  EXPECT_EQ(dir.read("empty.txt"), "");
}

TEST_F(Comments, FileNamesAreTakenFromWhereTheRunStarted) {
  dir.write("x.txt", "x");
  dir.write("c.cmt", "from the start directory");
  fs::create_directories(dir.at("arc"));
  ASSERT_EQ(zok({"a", "arc/t.zok", "x.txt"}).exit_code, 0);
  ASSERT_EQ(zok({"cm", "-zc.cmt", "arc/t.zok"}).exit_code, 0);
  EXPECT_EQ(commentsOf(dir.at("arc/t.zok")).main, "from the start directory");
  ASSERT_EQ(zok({"cw", "arc/t.zok", "out.txt"}).exit_code, 0);
  EXPECT_EQ(dir.read("out.txt"), "from the start directory");
}

TEST_F(Comments, CwRefusesAWildcardDestination) {
  makeArchive();
  for (const char* destination : {"out*.txt", "o?t.txt"}) {
    const RunResult r = zok({"cw", "t.zok", destination});
    EXPECT_EQ(r.exit_code, 8) << r.out;
    EXPECT_NE(r.out.find("Destination file for comment must not contain wildcards."), std::string::npos);
    EXPECT_NE(r.out.find("Specify valid file name please."), std::string::npos);
  }
  EXPECT_EQ(treeOf(dir.path()), (std::vector<std::string>{"in/", "in/a.txt", "in/b.txt", "in/c.bin", "in/sub/",
                                                           "in/sub/d.txt", "main.cmt", "t.zok"}));
}

// Every later change keeps the main comment and the file comments; an
// entry replaced by a newer file passes its comment on to the new entry.
class CommentsKept : public Comments, public ::testing::WithParamInterface<bool> {};

TEST_P(CommentsKept, ThroughEveryChangeOfTheArchive) {
  makeArchive({GetParam() ? "-s" : "-s-"});
  dir.write("f.cmt", "kept");
  ASSERT_EQ(zok({"cf", "-zf.cmt", "t.zok", "*"}).exit_code, 0);
  const std::map<std::string, std::string> all = {
      {"in\\a.txt", "kept"}, {"in\\b.txt", "kept"}, {"in\\c.bin", "kept"}, {"in\\sub\\d.txt", "kept"}};
  ASSERT_EQ(commentsOf(archive()).files, all);
  std::map<std::string, std::string> after_delete = all;
  after_delete.erase("in\\a.txt");

  struct Step {
    std::string what;
    std::vector<std::string> args;
    std::string change;  // a file of in/ written anew (and newer) before the step; "" for none
    std::string data;
    std::map<std::string, std::string> files;
  };
  const std::vector<Step> steps = {
      {"add", {"a", "-r", "t.zok", "in/new.txt"}, "new.txt", "new", all},
      {"update", {"u", "-r", "t.zok", "in"}, "b.txt", generateData(7, 4000), all},
      // An incompressible replacement falls back to being stored.
      {"freshen, stored", {"f", "-r", "t.zok", "in"}, "c.bin", randomBytes(9, 5000), all},
      {"delete", {"d", "t.zok", "in/a.txt"}, "", "", after_delete},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (!s.change.empty()) {
      const std::string path = dir.write("in/" + s.change, s.data);
      fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(1));
    }
    const RunResult r = zok(s.args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const StoredComments c = commentsOf(archive());
    ASSERT_TRUE(c.parsed);
    EXPECT_EQ(c.main, "main text");
    EXPECT_EQ(c.files, s.files);
    EXPECT_EQ(zok({"t", "t.zok"}).exit_code, 0);
    if (s.change == "c.bin") {
      EXPECT_EQ(c.methods.at("in\\c.bin"), zok::kMethodStore);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NormalAndSolid, CommentsKept, ::testing::Bool());

TEST_F(Comments, LongTexts) {
  makeArchive();
  // A comment file longer than a comment: its first 32767 bytes.
  const std::string text = generateData(4, 40000, 0.9);
  dir.write("long.cmt", text);
  ASSERT_EQ(zok({"cm", "-zlong.cmt", "t.zok"}).exit_code, 0);
  EXPECT_EQ(commentsOf(archive()).main, text.substr(0, 32767));

  // A text whose packed form would not fit is refused; nothing changes.
  const std::string before = readFile(archive());
  // (No NUL in it: a NUL would end the text.)
  std::string noise = randomBytes(5, 32767);
  for (char& c : noise) c = c == '\0' ? '\1' : c;
  dir.write("random.cmt", noise);
  const RunResult r = zok({"cm", "-zrandom.cmt", "t.zok"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_NE(r.out.find("Comment not stored"), std::string::npos) << r.out;
  EXPECT_TRUE(readFile(archive()) == before);
}

TEST_F(Comments, ColourSequencesAreFollowedByAReset) {
  makeArchive();
  dir.write("c.cmt", "\x1b[31mred\x1b[0m plain");
  ASSERT_EQ(zok({"cm", "-zc.cmt", "t.zok"}).exit_code, 0);
  const RunResult r = zok({"l", "-c", "t.zok"});
  EXPECT_NE(r.out.find("\n\x1b[31mred\x1b[0m plain\x1b[0m"), std::string::npos) << r.out;
}

}  // namespace
