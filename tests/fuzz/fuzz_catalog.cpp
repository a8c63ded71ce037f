// Fuzzes the catalog text check: any unpacked message-file text must either
// be refused or give 652 readable lines and four answer letters. Installed as
// a translation, its format lines must also take the arguments the program
// passes them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/catalog.h"

namespace {

size_t readAll(bool formatLinesChecked) {
  size_t total = 0;
  for (int i = 0; i < zok::kCatalogLines; ++i) total += std::strlen(zok::catalogLine(i));
  total += std::strlen(zok::hotKeys());
  if (!formatLinesChecked) return total;
  // The two format lines, with the arguments the end-of-run summary gives.
  char line[256];
  std::snprintf(line, sizeof line, zok::Msg(zok::MsgId::FilesTotalingBytesCompressed), zok::Msg(zok::MsgId::Added), 3, "1,234", "567");
  total += std::strlen(line);
  std::snprintf(line, sizeof line, zok::Msg(zok::MsgId::GotCrcCheckErrorsOn), 2, zok::Msg(zok::MsgId::Files));
  total += std::strlen(line);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= zok::kMessageBufferBytes) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  zok::installCatalogText(text, size);
  size_t total = readAll(false);
  zok::useBuiltinCatalog();
  zok::installTranslatedCatalog(text, size);
  total += readAll(true);
  zok::useBuiltinCatalog();
  return total == static_cast<size_t>(-1);
}
