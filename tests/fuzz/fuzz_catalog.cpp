// Fuzzes the catalog text check: any unpacked message-file text must either
// be refused or give 652 readable lines and four answer letters.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= zok::kMessageBufferBytes) return 0;
  zok::InstallCatalogText(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (int i = 0; i < zok::kCatalogLines; ++i) total += std::strlen(zok::Msg(i));
  total += std::strlen(zok::HotKeys);
  zok::UseBuiltinCatalog();
  return total == static_cast<size_t>(-1);
}
