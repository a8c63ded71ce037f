// The packed stream of an entry written from units: each part's bit stream
// joined at the bit where the part before it ended, handed to the archive
// writer in pieces of whole words as they complete. Used by the adding of
// files in units and by the repacking of a solid archive's entries in units.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zok {

struct ArchiveSession;
struct PackedPart;

// Packed data goes to the archive writer in pieces of this size, as the
// compressor's bit writer hands it over.
constexpr size_t kPackedWritePiece = 16384;

class JoinedStream {
 public:
  explicit JoinedStream(ArchiveSession& session) : session_(session) {}

  // A new entry: no bits held.
  void startEntry() {
    stream_.clear();
    bits_ = 0;
  }
  // Adds a part's bits and writes every full piece of complete words (all
  // of them once `last`, the entry's last part, is in). `crc` is the entry's
  // data CRC register at the part's end.
  void writeBits(const PackedPart& part, uint32_t crc, bool last);
  // Writes `size` bytes of the entry's data as they are (stored data, or
  // whole words of the stream).
  void writeOut(const uint8_t* bytes, size_t size, uint32_t crc);
  // Gives the buffers' memory back.
  void release() {
    stream_ = {};
    bits_ = 0;
    scratch_ = {};
  }

 private:
  ArchiveSession& session_;
  std::vector<uint8_t> stream_;
  uint64_t bits_ = 0;
  // The piece being written: the writer's encryption works in place and may
  // use a few bytes behind it.
  std::vector<uint8_t> scratch_;
};

}  // namespace zok
