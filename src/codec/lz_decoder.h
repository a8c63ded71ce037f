// The LZ decoder: turns an entry's packed data back into its bytes, one piece
// at a time, resolving matches in a dictionary window that a solid run of
// entries shares.
//
// `LzDecoder` is the pure core: explicit state, memory handed in by its
// owner, small status values, no messages. The process-wide decoder that
// owns the one core of the process, its memory and its messages is in
// archive/decoder.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/crc32.h"
#include "codec/bit_reader.h"
#include "codec/stream_format.h"

namespace zok {

// A piece may overshoot its target by one match of up to 258 bytes more than
// the single byte that reaches it; callers give capacity = piece size + this.
constexpr size_t kPieceMargin = kLongestMatch;
// The window is allocated this much longer than 2^b: a match that starts
// near the end is copied in one run into the spare bytes, and the part past
// the end is then moved to the start, so no copy wraps byte by byte. Matches
// are moved in steps of up to 32 bytes, and the bytes behind a match that
// such a step overwrites are read first and put back (they may be the
// window's oldest, which a later match can still read), so the spare holds
// one longest match and 32 bytes more.
constexpr size_t kWindowSpareBytes = kLongestMatch + 32;
constexpr int kMinWindowBits = 1;
constexpr int kMultiVolumeWindowBits = 20;
// Largest exponent a header can name (low 4 bits of method_params + 10).
constexpr int kMaxDictionaryExponent = kDictionaryExponentBase + 15;

// What the core reports about the last call.
enum class LzStatus {
  Ok,
  DictionaryTooLarge,  // the entry's dictionary exceeds the window: nothing is produced
  UnknownMethod,       // neither stored nor LZ: nothing is produced
  BadBlock,            // a block header was unusable: part of a piece became zeros
};

// The facts of an entry's header that the decoder needs.
struct LzEntry {
  uint8_t method = kMethodStore;   // kMethodStore or kMethodLz; others are unknown
  int dictionary_exponent = 15;    // window of 2^exponent bytes needed (method 1)
  uint32_t unpacked_size = 0;      // bytes the entry produces
  bool solid = false;              // continues the window of the previous entry
};

class LzDecoder {
 public:
  // Hands the decoder its memory, owned by the caller and kept alive while
  // it is used: `input` of kBitReaderBufferBytes bytes and `window` of
  // 2^window_bits + kWindowSpareBytes bytes (1 <= window_bits <= 25). Both
  // are cleared here. The next entry starts the window at position 0.
  void attach(uint8_t* input, uint8_t* window, int window_bits);

  // Starts an entry: resets the CRC, the remaining count and the recent
  // distances; for method 1 checks the dictionary against the window and
  // fills the input buffer from `source`. The window position restarts at 0
  // unless the entry is solid and a previous entry used the window (an empty
  // entry leaves it where it is). Returns DictionaryTooLarge (the entry then
  // produces nothing) or Ok.
  LzStatus startEntry(const LzEntry& entry, PackedSource source);

  // Decodes the next piece into `dest` (`capacity` bytes, more than
  // kPieceMargin) and returns the byte count: at most capacity - 1, 0 when
  // the entry is complete or cannot be decoded. Updates the CRC over the
  // bytes returned. status() tells whether a block failed (the bytes from
  // the failure up to the piece's target are zeros) or the method is unknown.
  // Once the packed data has run out (see ranOut) nothing more is produced.
  size_t decodePiece(uint8_t* dest, size_t capacity);

  // True when the current entry's packed data ended before its bytes did:
  // stored data shorter than the entry's size, or a packed stream that
  // needed bits past its end. Such an entry is damaged whatever its CRC
  // says; remaining() then tells how much is missing.
  bool ranOut() const { return ran_out_; }

  // Ends the current entry without decoding it: every later piece is empty
  // until the next startEntry.
  void cancelEntry() {
    entry_ok_ = false;
    ran_out_ = false;
    remaining_ = 0;
    crc_ = kCrcStart;
  }

  LzStatus status() const { return status_; }
  uint32_t crc() const { return crc_; }
  uint64_t remaining() const { return remaining_; }
  int windowBits() const { return window_bits_; }
  uint32_t windowPosition() const { return position_; }

 private:
  size_t decodeLzPiece(uint8_t* dest, size_t capacity);
  size_t decodeStoredPiece(uint8_t* dest, size_t capacity);
  // Produces bytes into the window until `produced` reaches `target`;
  // returns the count (target .. target + 258), or stops early on a bad
  // block and fills up to the target with zeros. Symbols are decoded and
  // their bytes produced in one loop.
  uint32_t expand(uint32_t target);
  // Decodes and produces the current block's symbols while the piece wants
  // bytes; returns the new `produced`.
  uint32_t expandBlock(uint32_t produced, uint32_t target);
  // Reads the next block's code tables and symbol count. false when the
  // block header is unusable.
  bool readBlockHeader();
  void storeInWindow(const uint8_t* bytes, size_t count);
  void copyFromWindow(uint8_t* dest, uint32_t start, uint32_t count) const;

  // Memory (owned by the caller).
  uint8_t* input_ = nullptr;
  uint8_t* window_ = nullptr;
  int window_bits_ = 0;
  uint32_t window_size_ = 0;   // 2^window_bits
  uint32_t window_mask_ = 0;
  // Where the next byte goes, 0..window_size_ - 1. attach sets it to 0, so
  // a solid entry right after allocation starts at 0 too.
  uint32_t position_ = 0;

  // Per entry.
  PackedSource source_;
  uint8_t method_ = kMethodStore;
  bool entry_ok_ = false;      // started and able to produce bytes
  bool ran_out_ = false;       // the packed data ended first (entry_ok_ is then false)
  uint64_t remaining_ = 0;     // bytes still to produce
  uint32_t crc_ = kCrcStart;
  LzStatus status_ = LzStatus::Ok;
  BitReader reader_;
  RecentDistances recent_;
  uint32_t block_left_ = 0;    // symbols of the current block not yet decoded
  DecodeTable main_table_;
  DecodeTable length_table_;
  // The main table as the decoding loop reads it: per entry the symbol (low
  // 9 bits), its code length (bits 9..15) and its code length plus its
  // extra distance bits (bits 16..21), so the length code's position is
  // known from the one lookup.
  uint32_t main_wide_[DecodeTable::kMaxEntries];
};

}  // namespace zok
