// zok-msgpack: makes a message file ZOK.MSG from a catalog text and turns one
// back into text, for translators and for the tests.
//
//   zok-msgpack pack <catalog.txt> <ZOK.MSG>
//   zok-msgpack unpack <ZOK.MSG> <catalog.txt>
//
// Packing checks the text the way ZOK checks it when it loads the file and
// says what ZOK would do with it: a text ZOK would not use is refused, and a
// format line that ZOK would replace by its built-in line is named.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/text_codec.h"
#include "console/catalog.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

bool readWhole(const char* path, std::string& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char chunk[8192];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

bool writeWhole(const char* path, const void* bytes, size_t size) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "zok-msgpack: %s: %s\n", path, what);
  return kExitFailed;
}

int pack(const char* from, const char* to) {
  std::string text;
  if (!readWhole(from, text)) return fail("cannot read", from);
  if (text.find('\0') != std::string::npos) return fail("a NUL byte would end the text early", from);
  if (text.size() > zok::kTextMaxLength) return fail("longer than 32767 bytes", from);
  const zok::TranslationCheck check = zok::checkTranslation(text.data(), text.size());
  if (!check.usable) return fail("needs at least 652 lines ended by CR LF, line 651 reading END OF FILE", from);
  for (int line : check.replaced_lines) {
    std::fprintf(stderr,
                 "zok-msgpack: message %d (line %d of the file) changes the %%-conversions of the built-in "
                 "line; ZOK will show the built-in line instead\n",
                 line, line + 1);
  }
  std::vector<uint8_t> packed(zok::kPackedTextMaxBytes);
  size_t size = 0;
  const zok::PackTextStatus status =
      zok::packText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), packed.data(), &size);
  if (status != zok::PackTextStatus::Ok) return fail("packed form longer than 16384 bytes", from);
  if (!writeWhole(to, packed.data(), size)) return fail("cannot write", to);
  return kExitOk;
}

int unpack(const char* from, const char* to) {
  std::string packed;
  if (!readWhole(from, packed)) return fail("cannot read", from);
  if (packed.size() > zok::kPackedTextInputBytes) return fail("larger than 32768 bytes", from);
  std::vector<uint8_t> text(zok::kTextBufferBytes);
  size_t length = 0;
  if (zok::unpackText(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), text.data(), &length) !=
      zok::UnpackTextStatus::Ok) {
    return fail("damaged or not a packed text", from);
  }
  if (!writeWhole(to, text.data(), length)) return fail("cannot write", to);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "pack") == 0) return pack(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) return unpack(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: zok-msgpack pack <catalog.txt> <ZOK.MSG>\n"
               "       zok-msgpack unpack <ZOK.MSG> <catalog.txt>\n");
  return kExitUsage;
}
