// The bit writer of the packed stream: values are appended most significant
// bit first into 32-bit words that fill from bit 31 down to bit 0; each full
// word is stored little-endian in a 16384-byte output buffer, and every full
// buffer goes to a packed-data sink.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "base/little_endian.h"

namespace zok {

// Receives packed output. `writeData` may change the bytes in place (the
// archive writer encrypts them) and, for a final piece whose size is not a
// multiple of 8, may use up to 7 bytes behind it: the bit writer's pieces are
// 16384 bytes or a multiple of 4 bytes that leaves at least 4 bytes of room
// in its buffer, so both hold.
class PackedDataSink {
 public:
  virtual void writeData(uint8_t* bytes, uint32_t size) = 0;

 protected:
  ~PackedDataSink() = default;
};

class BitWriter {
 public:
  static constexpr uint32_t kBufferWords = 4096;
  static constexpr uint32_t kBufferBytes = kBufferWords * 4;  // 16384
  static constexpr unsigned kMaxValueBits = 24;

  // Hands the writer its output buffer (kBufferBytes bytes, owned by the
  // caller) and the sink that receives full buffers. With no sink the buffer
  // must hold the whole output; words beyond it are dropped and overflowed()
  // says so.
  void attach(uint8_t* buffer, PackedDataSink* sink) {
    buffer_ = buffer;
    sink_ = sink;
    reset();
  }

  // Start of a stream: no pending bits, word index 0.
  void reset() {
    accumulator_ = 0;
    pending_ = 0;
    index_ = 0;
    overflow_ = false;
  }

  // Appends the low n bits of `value` (n <= 24, value < 2^n), most
  // significant first.
  void write(uint32_t value, unsigned n) {
    assert(n <= 24 && (value >> n) == 0);
    accumulator_ = (accumulator_ << n) | value;
    pending_ += n;
    if (pending_ >= 32) {
      pending_ -= 32;
      emit(static_cast<uint32_t>(accumulator_ >> pending_));
    }
  }

  // The writer's position as plain values, for a loop that writes many
  // fields: kept in locals, they stay in registers, whereas the members of
  // the object would be stored and loaded again around every word put into
  // the byte buffer (whose stores may alias any object). Taken with
  // startRun, advanced only by put, and given back with endRun; the writer
  // itself is not used in between.
  struct Run {
    uint64_t accumulator;
    unsigned pending;
    uint32_t index;
  };
  Run startRun() const { return {accumulator_, pending_, index_}; }
  void endRun(const Run& run) {
    accumulator_ = run.accumulator;
    pending_ = run.pending;
    index_ = run.index;
  }
  // write() for a run, of up to 32 bits (the 64-bit accumulator holds at
  // most 31 pending bits between calls).
  void put(Run& run, uint32_t value, unsigned n) {
    assert(n <= 32 && (uint64_t{value} >> n) == 0);
    run.accumulator = (run.accumulator << n) | value;
    run.pending += n;
    if (run.pending >= 32) {
      run.pending -= 32;
      const uint32_t word = static_cast<uint32_t>(run.accumulator >> run.pending);
      if (run.index == kBufferWords) {  // only without a sink
        overflow_ = true;
        return;
      }
      storeLe32(buffer_ + run.index * 4, word);
      if (++run.index == kBufferWords && sink_ != nullptr) {
        index_ = run.index;
        handOver();
        run.index = 0;
      }
    }
  }

  // Completes the pending bits with zeros to a full word and hands every
  // complete word still in the buffer to the sink. The stream then ends on a
  // 32-bit boundary.
  void finish();

  // Bytes of complete words in the buffer (not yet handed on).
  uint32_t bufferedBytes() const { return index_ * 4; }
  unsigned pendingBits() const { return pending_; }
  const uint8_t* buffer() const { return buffer_; }
  bool overflowed() const { return overflow_; }

 private:
  void emit(uint32_t word) {
    if (index_ == kBufferWords) {  // only without a sink
      overflow_ = true;
      return;
    }
    storeLe32(buffer_ + index_ * 4, word);
    if (++index_ == kBufferWords && sink_ != nullptr) handOver();
  }
  void handOver();

  uint8_t* buffer_ = nullptr;
  PackedDataSink* sink_ = nullptr;
  // Bits not yet in a complete word sit in the low `pending_` bits; at most
  // 31 + 24 bits are meaningful, so 64 bits never lose one.
  uint64_t accumulator_ = 0;
  unsigned pending_ = 0;  // 0..31 between calls
  uint32_t index_ = 0;    // word being filled, 0..kBufferWords - 1
  bool overflow_ = false;
};

}  // namespace zok
