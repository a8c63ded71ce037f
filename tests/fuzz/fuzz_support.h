// Set-up shared by the harnesses that drive the archive layer: a console
// that writes nowhere and never gets a key, the built-in message catalog,
// and for those that need a real file one scratch file per process (removed
// at exit).
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/crc32.h"
#include "console/catalog.h"
#include "console/console.h"

namespace zokfuzz {

// Makes the console write into /dev/null and never get a key, and loads the
// built-in catalog. The console keeps writing into the sink until the
// process ends.
inline void quietConsole() {
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  zok::ConsoleDevice device = {[] { return false; }, [] { return -1; }, [] { return true; },
                               [] { return false; }, [](int) {},     sink};
  zok::setConsoleDevice(device);
  zok::useBuiltinCatalog();
}

class ScratchFile {
 public:
  explicit ScratchFile(const char* prefix) {
    std::random_device rd;
    path_ = (std::filesystem::temp_directory_path() /
             (std::string(prefix) + std::to_string(rd()) + std::to_string(rd()) + ".zok"))
                .string();
    quietConsole();
  }
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

  // Replaces the file's contents with `size` bytes at `data`.
  void write(const void* data, size_t size) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
  }

 private:
  std::string path_;
};

}  // namespace zokfuzz
