// A fresh temporary directory per test, removed with everything in it.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace zoktest {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string at(const std::string& relative) const;
  // Writes a file (creating parent directories) and returns its full path.
  std::string write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Everything written to `stream` so far (it is flushed and rewound first):
// the console output that unit tests capture in a temporary file.
std::string readStream(std::FILE* stream);
// The files and directories below `root`, relative and sorted; directories
// end in '/'. Empty when `root` does not exist.
std::vector<std::string> treeOf(const std::string& root);

// The files below `root` whose names begin with "$$$ZOK" (temporary files
// and archives), with their full paths.
std::vector<std::string> temporaryFiles(const std::string& root);

}  // namespace zoktest
