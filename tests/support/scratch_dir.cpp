/*
 * Gives a test its own directory under the system's temporary directory, with helpers to fill and
 * inspect it. The constructor creates the directory, the member functions reach into it through
 * at, and the destructor deletes the tree. File contents pass through readFile and writeFile in
 * binary mode, so bytes come back unchanged.
 */
#include "support/scratch_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace zoktest {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::random_device rd;
  // create_directory returns false for a directory that already exists, so a collision draws a new
  // name instead of sharing it.
  for (;;) {
    std::ostringstream name;
    name << "zoktest-" << std::hex << rd() << rd();
    fs::path p = fs::temp_directory_path() / name.str();
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Make everything writable first so read-only files and directories go too.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before increment descends, so a directory without read permission can still be entered.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string ScratchDir::at(const std::string& relative) const { return path_ + "/" + relative; }

std::string ScratchDir::write(const std::string& relative, const std::string& bytes) const {
  fs::path p = at(relative);
  fs::create_directories(p.parent_path());
  writeFile(p.string(), bytes);
  return p.string();
}

std::string ScratchDir::read(const std::string& relative) const { return readFile(at(relative)); }

bool ScratchDir::exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(at(relative), ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The read stops at end of file, so output written to the stream afterwards is appended.
std::string readStream(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
  return text;
}

std::vector<std::string> treeOf(const std::string& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root).string();
    if (e.is_directory()) name += "/";
    names.push_back(name);
  }
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> temporaryFiles(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(root, ec)) {
    // rfind with position 0 tests the prefix only; directories with such names are listed too.
    if (e.path().filename().string().rfind("$$$ZOK", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zoktest
