// Fuzz harness of the packed-text unpacker (comments and message files):
// arbitrary packed bytes must never make it write outside its 32768-byte text
// buffer or read outside the packed bytes, and it must always end with a
// NUL-terminated text of at most 32767 bytes. A text it accepts without
// complaint packs and unpacks again to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/text_codec.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok;
  // The packed bytes in a buffer of their own size, so that a read past them
  // is seen by the address sanitizer.
  std::vector<uint8_t> packed(data, data + size);
  std::vector<uint8_t> text(kTextBufferBytes);
  size_t length = kTextBufferBytes;
  const UnpackTextStatus status = unpackText(packed.data(), packed.size(), text.data(), &length);
  check(length <= kTextMaxLength);
  check(text[length] == 0);
  if (status != UnpackTextStatus::Ok) return 0;

  // Up to the first NUL, the text round-trips when its packed form fits.
  const size_t shown = std::strlen(reinterpret_cast<const char*>(text.data()));
  std::vector<uint8_t> repacked(kPackedTextMaxBytes);
  size_t repacked_size = 0;
  if (packText(text.data(), length, repacked.data(), &repacked_size) != PackTextStatus::Ok) return 0;
  std::vector<uint8_t> again(kTextBufferBytes);
  size_t again_length = 0;
  check(unpackText(repacked.data(), repacked_size, again.data(), &again_length) == UnpackTextStatus::Ok);
  check(again_length == shown);
  check(std::memcmp(again.data(), text.data(), shown) == 0);
  return 0;
}
