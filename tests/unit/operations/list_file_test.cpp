/*
 * Checks how a list file's bytes are turned into names, one for each successful call of next, and
 * how reading ends. The helper writes the bytes to a scratch file, opens it and collects names
 * until next returns something other than Name. The tests then compare the names and, in the table
 * of line ends, also whether reading stopped at the end or at binary data. Opening a missing file
 * or a directory is tested separately.
 */
#include "operations/list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace zok {
namespace {

struct Outcome {
  std::vector<std::string> names;
  // The result that stopped the loop. Names read before a Binary result stay in the list.
  ListRead last = ListRead::End;
};

Outcome readAll(const std::string& bytes) {
  zoktest::ScratchDir dir;
  std::string path = dir.write("list.txt", bytes);
  ListFileReader reader;
  Outcome out;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_TRUE(reader.open(path.c_str()));
  std::string name;
  while ((out.last = reader.next(name)) == ListRead::Name) out.names.push_back(name);
  return out;
}

TEST(ListFileReader, LineEnds) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> names;
    ListRead last;
  };
  const std::string long_line(300, 'x');
  // In "a\rb\nc" all from the CR up to the LF is skipped, leaving "a" and "c". In "a.txt\nb\t.c\n"
  // the tab ends reading, and the "b" before it is not delivered. The NUL case passes its length,
  // as the literal would otherwise end at the NUL.
  const Case cases[] = {
      {"CR LF", "a.txt\r\nsrc/b.c\r\n", {"a.txt", "src/b.c"}, ListRead::End},
      {"LF only", "a.txt\nb.c\n", {"a.txt", "b.c"}, ListRead::End},
      {"last line without line end", "a.txt\r\nlast", {"a.txt", "last"}, ListRead::End},
      {"empty file", "", {}, ListRead::End},
      {"empty lines are names too", "\r\n\na\n", {"", "", "a"}, ListRead::End},
      {"text after a CR is dropped", "a\rb\nc", {"a", "c"}, ListRead::End},
      {"a long line is one name", long_line + "\n", {long_line}, ListRead::End},
      {"vertical tab and form feed are text", "a\x0b\x0c" "b\n", {"a\x0b\x0c" "b"},
       ListRead::End},
      {"a tab is binary", "a.txt\nb\t.c\n", {"a.txt"}, ListRead::Binary},
      {"a NUL is binary", std::string("a\0b\n", 4), {}, ListRead::Binary},
      {"an escape is binary", "\x1b[0m\n", {}, ListRead::Binary},
      {"UTF-8 names pass", "caf\xc3\xa9.txt\n", {"caf\xc3\xa9.txt"}, ListRead::End},
  };
  for (const Case& c : cases) {
    Outcome out = readAll(c.bytes);
    EXPECT_EQ(out.names, c.names) << c.label;
    EXPECT_EQ(out.last, c.last) << c.label;
  }
}

// The short name after the long line shows that no remainder of it comes back as a name of its
// own.
TEST(ListFileReader, LinesOfAnyLengthAreOneNameEach) {
  for (size_t length : {257u, 258u, 259u, 260u, 4096u, 5000u, 70000u}) {
    Outcome out = readAll(std::string(length, 'y') + "\r\nz\r\n");
    EXPECT_EQ(out.names, (std::vector<std::string>{std::string(length, 'y'), "z"})) << length;
  }
}

TEST(ListFileReader, MissingFileAndDirectoryCannotBeOpened) {
  zoktest::ScratchDir dir;
  ListFileReader reader;
  EXPECT_FALSE(reader.open(dir.at("nosuch").c_str()));
  // POSIX lets a directory be opened for reading, so a successful system call alone would not
  // prove that this is a file.
  EXPECT_FALSE(reader.open(dir.path().c_str()));
  EXPECT_FALSE(reader.isOpen());
}

}  // namespace
}  // namespace zok
