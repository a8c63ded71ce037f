// Set-up shared by the harnesses that drive the archive layer through a
// real file: one scratch file per process (removed at exit), a console that
// writes nowhere and never gets a key, the built-in message catalog.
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

class ScratchFile {
 public:
  explicit ScratchFile(const char* prefix) {
    std::random_device rd;
    path_ = (std::filesystem::temp_directory_path() /
             (std::string(prefix) + std::to_string(rd()) + std::to_string(rd()) + ".zok"))
                .string();
    sink_ = std::fopen("/dev/null", "w");
    zok::ConsoleDevice device = {[] { return false; }, [] { return -1; }, [] { return true; },
                                 [] { return false; }, [](int) {},     sink_};
    zok::setConsoleDevice(device);
    zok::useBuiltinCatalog();
  }
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // The console keeps writing into the sink until the process ends.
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
  std::FILE* sink_ = nullptr;
};

}  // namespace zokfuzz
