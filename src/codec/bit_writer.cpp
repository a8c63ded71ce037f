/*
 * Moves completed words from the buffer to the sink, mid-stream and at the end.
 */
#include "codec/bit_writer.h"

namespace zok {

void BitWriter::handOver() {
  sink_->writeData(buffer_, index_ * 4);
  index_ = 0;
}

void BitWriter::finish() {
  if (pending_ > 0) {
    const uint32_t word = static_cast<uint32_t>(accumulator_ << (32 - pending_));
    pending_ = 0;
    accumulator_ = 0;
    emit(word);
  }
  // index_ is already 0 if emit() just filled the buffer.
  if (index_ > 0 && sink_ != nullptr) handOver();
}

}  // namespace zok
