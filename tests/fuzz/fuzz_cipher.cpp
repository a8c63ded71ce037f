// Fuzz harness of the entry cipher: an arbitrary password (including empty
// and over-long ones) and arbitrary data, decrypted as if read from an
// archive and encrypted as if written, in arbitrary whole-block chunks.
// Whatever the input: a refused password is refused exactly when too long;
// decrypting then encrypting gives the stored bytes back; encrypting then
// decrypting gives the data back; the chunking never changes the result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/cipher.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Runs `op` over the first `length` bytes of `bytes` in chunks whose sizes
// (in blocks, 1..16) come from `sizes`, cycling; the last chunk takes what is
// left.
template <typename Op>
void inChunks(std::vector<uint8_t>& bytes, size_t length, const std::vector<uint8_t>& sizes, Op op) {
  size_t at = 0, turn = 0;
  while (at < length) {
    size_t n = zok::kCipherBlockBytes * (1 + (sizes.empty() ? 0 : sizes[turn++ % sizes.size()] % 16));
    n = std::min(n, length - at);
    op(bytes.data() + at, n);
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok;
  if (size < 2) return 0;
  // Byte 0: password length (0..63, so some are too long); byte 1: how many
  // chunk-size bytes follow the password; then the data.
  const size_t password_length = std::min<size_t>(data[0] % 64, size - 2);
  const uint8_t* password = data + 2;
  const size_t sizes_count = std::min<size_t>(data[1] % 8, size - 2 - password_length);
  const std::vector<uint8_t> sizes(password + password_length, password + password_length + sizes_count);
  const uint8_t* payload = password + password_length + sizes_count;
  const size_t payload_size = size - 2 - password_length - sizes_count;

  CipherState state;
  const KeyStatus status = state.setupKey(password, password_length);
  check((status == KeyStatus::TooLong) == (password_length > kPasswordMaxBytes));
  if (status != KeyStatus::Ok) {
    check(!state.active());
    return 0;
  }
  check(state.active() == (password_length != 0));

  // Read side: the stored bytes of an entry, whole blocks, decrypted in
  // chunks; encrypting the result in one go must give them back.
  const size_t whole = payload_size - payload_size % kCipherBlockBytes;
  const std::vector<uint8_t> stored(payload, payload + whole);
  std::vector<uint8_t> plain = stored;
  state.startEntry();
  inChunks(plain, plain.size(), sizes, [&](uint8_t* p, size_t n) { state.decrypt(p, n); });
  std::vector<uint8_t> again = plain;
  state.startEntry();
  check(state.encrypt(again.data(), again.size()) == again.size());
  check(again == stored);

  // Write side: any data, with room for the padding, encrypted in chunks
  // (the last one partial); one-go encryption and decryption agree.
  std::vector<uint8_t> buffer(payload, payload + payload_size);
  const size_t rounded = roundUpToCipherBlock(payload_size);
  buffer.resize(rounded + kCipherBlockBytes, 0xEE);
  std::vector<uint8_t> one_go = buffer;
  state.startEntry();
  const size_t written = state.encrypt(one_go.data(), payload_size);
  check(written == (state.active() ? rounded : payload_size));
  one_go.resize(written);

  std::vector<uint8_t> chunked(buffer.begin(), buffer.begin() + payload_size);
  chunked.resize(rounded, 0xEE);
  state.startEntry();
  inChunks(chunked, payload_size, sizes, [&](uint8_t* p, size_t n) {
    check(state.encrypt(p, n) == (state.active() ? roundUpToCipherBlock(n) : n));
  });
  chunked.resize(written);
  check(chunked == one_go);

  state.startEntry();
  state.decrypt(one_go.data(), one_go.size());
  check(payload_size == 0 || std::memcmp(one_go.data(), payload, payload_size) == 0);
  for (size_t i = payload_size; i < one_go.size(); ++i) check(one_go[i] == 0);
  return 0;
}
