// The Huffman half of the compressor: gathers the match finder's literals and
// matches as symbols of the packed stream, and when a block is full builds
// two length-limited canonical codes from the block's own counts and writes
// the block (main table, length table, symbol count, symbols).
#pragma once
#include <cstdint>

#include "codec/bit_writer.h"
#include "codec/stream_format.h"

namespace zok {

// Entries of each block buffer array; the largest block size chosen is 9200.
constexpr uint32_t kBlockBufferEntries = 9500;
// Block size after every reset of the match finder.
constexpr uint32_t kInitialBlockCapacity = 8500;

// The symbols of the block being gathered. The three arrays are owned by
// whoever attaches them (the compression driver's tracked allocations).
struct BlockBuffer {
  uint16_t* symbols = nullptr;      // main symbols, one per literal or match
  uint32_t* distances = nullptr;    // distance code d of each match, repeats included
  uint8_t* length_codes = nullptr;  // length symbol of each match
  uint32_t entries = 0;             // size of each array
  uint32_t symbol_count = 0;
  uint32_t match_count = 0;
  // Symbols after which the block is written; chosen after each block from
  // the number of different literals it used, carried across files.
  uint32_t capacity = kInitialBlockCapacity;
};

// Block size chosen after a block in which u different literals had a code:
// entry (u - 1) / 12 of this table. Entry 15 is deliberately small.
constexpr uint16_t kBlockCapacityTable[22] = {
    8100, 8200, 8300, 8325, 8350, 8375, 8400, 8425, 8450, 8475, 8500,
    8500, 8525, 8525, 8550, 5550, 8550, 8600, 8700, 8800, 9100, 9200};

class BlockEncoder {
 public:
  // Hands over the block arrays (`entries` each; a block may hold at most
  // `entries` symbols and at most kMaxBlockSymbols) and the bit writer.
  void attach(uint16_t* symbols, uint32_t* distances, uint8_t* length_codes, uint32_t entries,
              BitWriter* writer);

  // Block size back to 8500 (with every reset of the match finder).
  void resetCapacity() { buffer_.capacity = kInitialBlockCapacity; }
  // Sets the block size (tests; at most the attached entries).
  void setCapacity(uint32_t capacity) { buffer_.capacity = capacity; }

  // Start of a file: empty block, zero counts, bit writer at its start. The
  // capacity carries over.
  void startFile();

  void recordLiteral(uint8_t byte) {
    buffer_.symbols[buffer_.symbol_count++] = byte;
    ++main_frequencies_[byte];
  }

  // Records a match of `length` bytes at distance code d (class
  // `distance_class`, ignored for a repeat) or, with `repeat`, a repeat of
  // recent distance number `rep_index`. The length is cut so that its length
  // symbol fits in 0..255; returns the length actually coded.
  int recordMatch(int length, uint32_t d, int distance_class, bool repeat, uint32_t rep_index) {
    const int base = static_cast<int>(repeat ? repeatLengthBase(rep_index) : newDistanceLengthBase(d));
    int symbol = length - base;
    if (symbol > 255) {
      length -= symbol - 255;
      symbol = 255;
    }
    const uint16_t main_symbol = static_cast<uint16_t>(
        repeat ? kFirstRepeatSymbol + static_cast<int>(rep_index) : kFirstDistanceSymbol + distance_class);
    buffer_.symbols[buffer_.symbol_count++] = main_symbol;
    buffer_.distances[buffer_.match_count] = d;
    buffer_.length_codes[buffer_.match_count++] = static_cast<uint8_t>(symbol);
    ++main_frequencies_[main_symbol];
    ++length_frequencies_[symbol];
    return length;
  }

  // Writes the block once it holds `capacity` symbols.
  void flushIfFull() {
    if (buffer_.symbol_count == buffer_.capacity) flushBlock();
  }

  // Writes the current block (even a short one) and empties the buffer.
  void flushBlock();

  // End of a file: writes the buffered symbols, if any, as a last block, then
  // pads to a 32-bit boundary and hands every remaining word to the sink.
  // Returns how many bits of the last word the stream uses (0: it ended on
  // a word boundary and no word was padded), so that a stream continued by
  // bits written elsewhere can be joined where this one ended.
  unsigned finishStream();

  const BlockBuffer& buffer() const { return buffer_; }

 private:
  BlockBuffer buffer_;
  BitWriter* writer_ = nullptr;
  uint16_t main_frequencies_[kMainAlphabetSize] = {};
  uint16_t length_frequencies_[kLengthAlphabetSize] = {};
  uint16_t main_codes_[kMainAlphabetSize] = {};
  uint8_t main_lengths_[kMainAlphabetSize] = {};
  uint16_t length_codes_[kLengthAlphabetSize] = {};
  uint8_t length_lengths_[kLengthAlphabetSize] = {};
};

// Builds a code for symbols 0..n from their frequencies: Huffman code
// lengths from a sorted list, limited to `max_length` bits, then canonical
// codes exactly as a decoder derives them from the lengths alone. Symbols
// with frequency 0 get length 0. When fewer than two symbols have a
// frequency, the first symbol of the frequency order gets length 1, code 0.
// Frequencies of one block must add up to less than 65536.
void buildCodes(const uint16_t* frequencies, int n, int max_length, uint8_t* lengths,
                uint16_t* codes);

// Writes the code table of an alphabet whose highest symbol is `highest`
// (282 main, 255 length): trims it to the highest symbol with a frequency,
// builds the code (maximum length 11) into codes/lengths (0..highest; symbols
// above the trimmed n get length 0), sends it and clears the frequencies.
void writeCodeTable(BitWriter& writer, uint16_t* frequencies, int highest, uint16_t* codes,
                    uint8_t* lengths);

}  // namespace zok
