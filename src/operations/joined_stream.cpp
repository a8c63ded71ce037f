#include "operations/joined_stream.h"

#include <cstring>

#include "archive/archive_session.h"
#include "base/run_state.h"
#include "codec/unit_codec.h"

namespace zok {

namespace {

// Room behind a piece that the writer's encryption may use.
constexpr size_t kCipherSlack = 8;

}  // namespace

void JoinedStream::writeOut(const uint8_t* bytes, size_t size, uint32_t crc) {
  if (scratch_.size() < size + kCipherSlack) scratch_.resize(size + kCipherSlack);
  std::memcpy(scratch_.data(), bytes, size);
  session_.compressor.data_crc = crc;
  session_.compressor_output.writeData(scratch_.data(), static_cast<uint32_t>(size));
}

void JoinedStream::writeBits(const PackedPart& part, uint32_t crc, bool last) {
  appendPackedBits(stream_, bits_, part);
  const size_t complete = last ? stream_.size() : static_cast<size_t>(bits_ / 32) * 4;
  size_t written = 0;
  while (RunState == 0 && complete - written >= kPackedWritePiece) {
    writeOut(stream_.data() + written, kPackedWritePiece, crc);
    written += kPackedWritePiece;
  }
  if (last && RunState == 0 && complete > written) {
    writeOut(stream_.data() + written, complete - written, crc);
    written = complete;
  }
  stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(written));
  bits_ -= uint64_t{written} * 8;
}

}  // namespace zok
