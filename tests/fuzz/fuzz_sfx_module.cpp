// Fuzz target: the self-extracting module's own archive walk (finding the
// archive behind the program, block headers, entries, decoding, decryption,
// following a volume set) on arbitrary bytes, testing without writing. Runs
// the module's code as the host build has it.
//
// The input is the first volume; each "\n--VOLUME--\n" in it starts the
// next one (written as .c00, .c01, ... beside it), so that the fuzzer can
// reach the reading of later volumes too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sfx/sfx_system.h"

namespace {

constexpr std::string_view kVolumeMark = "\n--VOLUME--\n";
constexpr size_t kMaxVolumes = 4;

void writeFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string stem = "/tmp/zok_fuzz_sfx_" + std::to_string(getpid());
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths;
  while (paths.size() < kMaxVolumes) {
    const size_t mark = paths.size() + 1 < kMaxVolumes ? rest.find(kVolumeMark) : std::string_view::npos;
    const std::string path = paths.empty() ? stem + ".exe" : stem + ".c0" + std::to_string(paths.size() - 1);
    writeFile(path, rest.substr(0, mark));
    paths.push_back(path);
    if (mark == std::string_view::npos) break;
    rest.remove_prefix(mark + kVolumeMark.size());
  }
  std::string archive = "--a=" + paths.front();
  char program[] = "sfx";
  char test[] = "-t";
  char password[] = "-pfuzz";
  // -y: a next volume that is not there ends the run instead of asking on
  // standard input.
  char yes[] = "-y";
  char* argv[] = {program, test, password, yes, archive.data(), nullptr};
  char* envp[] = {nullptr};
  zok::sfx::runModule(5, argv, envp);
  for (const std::string& path : paths) std::remove(path.c_str());
  return 0;
}
