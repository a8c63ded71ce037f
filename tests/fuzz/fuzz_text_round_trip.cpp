// Fuzz harness of the text packer: any text (up to its first NUL) either is
// refused as too long to pack or packs to whole words and unpacks to exactly
// itself.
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
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t length = nul != nullptr ? static_cast<size_t>(nul - data) : size;
  std::vector<uint8_t> packed(kPackedTextMaxBytes);
  size_t packed_size = 0;
  const PackTextStatus status = packText(data, size, packed.data(), &packed_size);
  if (length > kTextMaxLength) {
    check(status == PackTextStatus::TooLong && packed_size == 0);
    return 0;
  }
  if (status == PackTextStatus::DoesNotFit) {
    check(packed_size == 0);
    return 0;
  }
  check(status == PackTextStatus::Ok);
  check(packed_size % 4 == 0 && packed_size <= kPackedTextMaxBytes);
  check((packed_size == 0) == (length == 0));
  std::vector<uint8_t> text(kTextBufferBytes, 0xEE);
  size_t unpacked = 0;
  check(unpackText(packed.data(), packed_size, text.data(), &unpacked) == UnpackTextStatus::Ok);
  check(unpacked == length);
  check(std::memcmp(text.data(), data, length) == 0);
  check(text[length] == 0);
  return 0;
}
