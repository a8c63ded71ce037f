// Mask matching on untrusted texts: masks from the command line and list
// files, names from archives. The input is a mask, a NUL, and a name; the
// matcher must never read or write outside its texts, and a
// mask must always match a name that is its own plain text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mask_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(bytes, 0, size);
  size_t mask_len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size;
  std::string mask(bytes, mask_len);
  std::string name = nul ? std::string(bytes + mask_len + 1, size - mask_len - 1) : std::string();
  name = name.substr(0, std::strlen(name.c_str()));

  for (bool full_path : {false, true}) {
    zok::matchMask(mask.c_str(), name.c_str(), full_path);
  }
  zok::matchPattern(mask, name);

  // A name without wildcards or '/' matches itself as a mask.
  if (!name.empty() && !zok::hasWildcards(name) && name.find('/') == std::string::npos) {
    if (!zok::matchMask(name.c_str(), name.c_str(), true)) std::abort();
  }
  return 0;
}
