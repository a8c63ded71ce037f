// The packed form of short texts: main and file comments and the message
// file. A text of up to 32767 bytes is sent as one Huffman-coded run of
// symbols after its length, with no window and no distances: a copy repeats
// bytes from the place where the current two-byte context was last seen, so
// only its length is sent.
//
// Layout, in the bit order of the packed stream (32-bit little-endian words,
// most significant bit first):
//   15 bits      text length T (0..32767)
//   code table   as for a block's main code, highest symbol 282, lengths <= 11
//   symbols      one code each, no extra bits, until T bytes are produced
// Symbols 0..255 are literal bytes; a symbol s >= 256 copies s - 254 bytes
// (the packer sends 256..270, copies of 2..16 bytes). Before each symbol at
// output position p >= 2 the context c = text[p - 2] + text[p - 1] (0..510)
// gives the copy source q = table[c], and table[c] becomes p; the table
// starts all 0, so an unseen context copies from position 0. Positions
// inside a copy are never entered.
//
// The packed size is (w + 2) * 4 bytes, w being the number of complete words
// before the last bits are padded: the padded last word (or, when no bits
// were pending, a zero word) and one more word follow, neither of which the
// unpacker needs. Sizes therefore do not depend on where the bits happen to
// end.
//
// Both functions are pure: no messages, no settings, no globals.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/bit_writer.h"
#include "codec/bit_reader.h"

namespace zok {

constexpr size_t kTextMaxLength = 32767;                    // the 15-bit length field
constexpr size_t kTextBufferBytes = kTextMaxLength + 1;     // the longest text and its NUL
// The packer's output must fit into the bit writer's one buffer.
constexpr size_t kPackedTextMaxBytes = BitWriter::kBufferBytes;  // 16384
// The unpacker takes at most one bit-reader buffer of packed bytes.
constexpr size_t kPackedTextInputBytes = kBitReaderBufferBytes;  // 32768
constexpr unsigned kTextLengthBits = 15;
constexpr int kTextContexts = 511;         // sums of two byte values, 0..510
constexpr int kTextFirstCopySymbol = 256;  // copies s - kTextCopyBias bytes
constexpr int kTextCopyBias = 254;
constexpr int kTextLongestCopy = 16;       // the packer's longest copy (symbol 270)

enum class PackTextStatus {
  Ok,
  TooLong,     // the text has more than kTextMaxLength bytes: nothing is packed
  DoesNotFit,  // the packed form would exceed kPackedTextMaxBytes: nothing is packed
};

// Packs the text text[0..size), which ends early at its first NUL byte, into
// `packed` (kPackedTextMaxBytes bytes, owned by the caller) and sets
// *packed_size. An empty text packs to 0 bytes. On failure *packed_size is 0
// and the contents of `packed` are meaningless.
PackTextStatus packText(const uint8_t* text, size_t size, uint8_t* packed, size_t* packed_size);

// What the unpacker met. Damaged data still gives a text of the declared
// length; the status says what was wrong with it.
enum class UnpackTextStatus {
  Ok,
  BrokenTable,  // the code table cannot be built: the text is T zero bytes
  CopyCut,      // a copy ran past the declared length and was cut there
  Truncated,    // decoding needed bits beyond the packed bytes
};

// Unpacks packed[0..packed_size) into `text` (kTextBufferBytes bytes, owned
// by the caller): the declared length T goes to *length and text[T] is a NUL.
// A NUL byte inside the text is kept (a caller that shows the text stops at
// it). Only the first kPackedTextInputBytes packed bytes are used; a
// packed_size of 0 gives an empty text without reading anything. Copies that
// take unwritten positions read zeros, and nothing past text[T] is touched.
// `packed` may lie inside `text`: every packed byte is taken in before the
// first byte of text is written. Allocates one 32768-byte reader buffer for
// the call.
UnpackTextStatus unpackText(const uint8_t* packed, size_t packed_size, uint8_t* text, size_t* length);

}  // namespace zok
