// Fuzz harness of the LZ decoder core: arbitrary packed data, entry sizes,
// dictionary and window sizes, piece sizes and solid continuation. Whatever
// the input, the decoder must stay inside its buffers, end, and never deliver
// more than an entry's size; an entry it accepts delivers exactly that unless
// its packed data ran out, which it then reports.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/lz_decoder.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t offset;
  static size_t read(void* context, uint8_t* dest, size_t n) {
    auto* self = static_cast<Source*>(context);
    if (n > self->size - self->offset) n = self->size - self->offset;
    std::memcpy(dest, self->data + self->offset, n);
    self->offset += n;
    return n;
  }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok;
  constexpr size_t kParameterBytes = 8;
  if (size < kParameterBytes) return 0;
  // Parameters: method choice and solid flag, window bits (10..17),
  // dictionary exponent (10..25), entry sizes (up to 65535 and 16320; small
  // so that many inputs run per second), piece size (2..4097 plus the margin).
  const uint8_t mode = data[0];
  const int window_bits = 10 + data[1] % 8;
  const int exponent = 10 + (data[2] & 0x0F);
  const uint32_t first_size = uint32_t{data[3]} | uint32_t{data[4]} << 8;
  const uint32_t second_size = uint32_t{data[5]} << 6;
  const size_t piece = 2 + (size_t{data[6]} | (size_t{data[7]} & 0x0Fu) << 8);
  data += kParameterBytes;
  size -= kParameterBytes;

  std::vector<uint8_t> input(kBitReaderBufferBytes);
  std::vector<uint8_t> window((size_t{1} << window_bits) + kWindowSpareBytes);
  LzDecoder decoder;
  decoder.attach(input.data(), window.data(), window_bits);
  std::vector<uint8_t> out(piece + kPieceMargin);

  const uint8_t methods[4] = {kMethodLz, kMethodLz, kMethodStore, 7};
  for (int entry_number = 0; entry_number < 2; ++entry_number) {
    LzEntry entry;
    entry.method = methods[(mode >> (2 * entry_number)) & 3];
    entry.dictionary_exponent = exponent;
    entry.unpacked_size = entry_number == 0 ? first_size : second_size;
    entry.solid = entry_number == 1 && (mode & 0x10) != 0;
    // Both entries read the same packed bytes, the second from an offset.
    const size_t skip = entry_number == 0 ? 0 : (mode >> 5) * size / 8;
    Source source{data + skip, size - skip, 0};
    const LzStatus started = decoder.startEntry(entry, {&Source::read, &source});
    uint64_t total = 0;
    for (;;) {
      const size_t n = decoder.decodePiece(out.data(), out.size());
      check(n < out.size());
      if (n == 0) break;
      total += n;
      check(total <= entry.unpacked_size);
    }
    const bool known = entry.method == kMethodLz || entry.method == kMethodStore;
    if (known && started == LzStatus::Ok) check(total == entry.unpacked_size || decoder.ranOut());
    if (started != LzStatus::Ok || entry.method == 7) check(total == 0);
    check(decoder.windowPosition() < (1u << window_bits));
  }
  return 0;
}
