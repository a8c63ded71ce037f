// Fuzz target: the self-extracting module's own archive walk (finding the
// archive behind the program, block headers, entries, decoding, decryption)
// on arbitrary bytes, testing without writing, following a volume set as
// far as its volumes are there. Runs the module's code as the
// host build has it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sfx/sfx_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/zok_fuzz_sfx_" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string archive = "--a=" + path;
  char program[] = "sfx";
  char test[] = "-t";
  char password[] = "-pfuzz";
  // -y: an entry said to go on in a next volume that is not there ends the
  // run instead of asking on standard input.
  char yes[] = "-y";
  char* argv[] = {program, test, password, yes, archive.data(), nullptr};
  char* envp[] = {nullptr};
  zok::sfx::runModule(5, argv, envp);
  std::remove(path.c_str());
  return 0;
}
