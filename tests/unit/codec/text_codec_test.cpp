#include "codec/text_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/block_encoder.h"
#include "support/test_data.h"
#include "unit/codec/stream_builder.h"

namespace zok {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes pack(const std::string& text, PackTextStatus expected = PackTextStatus::Ok) {
  Bytes packed(kPackedTextMaxBytes);
  size_t size = 12345;
  EXPECT_EQ(packText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), packed.data(), &size),
            expected);
  packed.resize(size);
  return packed;
}

struct Unpacked {
  UnpackTextStatus status;
  std::string text;  // the declared length, NULs included
  Bytes buffer;      // the whole text buffer afterwards
};

// Unpacks into a buffer first filled with 0xEE, so that bytes the unpacker
// should not have written (or should have cleared) stand out.
Unpacked unpack(const Bytes& packed) {
  Unpacked result;
  result.buffer.assign(kTextBufferBytes, 0xEE);
  size_t length = 99999;
  result.status = unpackText(packed.data(), packed.size(), result.buffer.data(), &length);
  EXPECT_LE(length, kTextMaxLength);
  EXPECT_EQ(result.buffer[length], 0) << "the text is NUL-terminated at its length";
  result.text.assign(reinterpret_cast<const char*>(result.buffer.data()), length);
  return result;
}

// Reads a packed text the plain way, with the stream's bit reader and table
// transmission but none of the unpacker's code: the declared length, the
// symbols until they cover it, and the number of bits they took.
struct Listing {
  uint32_t length = 0;
  std::vector<uint32_t> symbols;
  uint64_t bits = 0;
};

Listing list(const Bytes& packed) {
  Listing listing;
  Bytes input(kBitReaderBufferBytes, 0);
  std::memcpy(input.data(), packed.data(), packed.size());
  BitReader reader;
  reader.start(input.data(), {});
  listing.length = reader.readBits(kTextLengthBits);
  DecodeTable table;
  EXPECT_EQ(readCodeTable(reader, kMainHighestSymbol, table), TableStatus::Ok);
  uint32_t covered = 0;
  while (covered < listing.length) {
    const uint32_t symbol = table.decode(reader);
    listing.symbols.push_back(symbol);
    covered += symbol < 256 ? 1 : symbol - 254;
  }
  listing.bits = uint64_t{reader.wordIndex()} * 32 + reader.bitPosition();
  return listing;
}

// A packed text with chosen symbols: length field, the code table the
// packer would send for their counts, and their codes.
Bytes packedSymbols(uint32_t length, const std::vector<uint16_t>& symbols) {
  Bytes packed(kPackedTextMaxBytes);
  BitWriter writer;
  writer.attach(packed.data(), nullptr);
  writer.write(length, kTextLengthBits);
  uint16_t frequencies[kMainAlphabetSize] = {};
  for (uint16_t s : symbols) ++frequencies[s];
  uint16_t codes[kMainAlphabetSize];
  uint8_t lengths[kMainAlphabetSize];
  writeCodeTable(writer, frequencies, kMainHighestSymbol, codes, lengths);
  for (uint16_t s : symbols) writer.write(codes[s], lengths[s]);
  writer.finish();
  packed.resize(writer.bufferedBytes() + 4);
  return packed;
}

std::vector<uint32_t> symbolsOf(const std::string& text) {
  std::vector<uint32_t> symbols;
  for (unsigned char c : text) symbols.push_back(c);
  return symbols;
}

std::string allByteValues() {
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (int b = 1; b < 256; ++b) text += static_cast<char>(b);
  }
  return text;
}

std::string printableRandom(uint64_t seed, size_t size) {
  std::string text = zoktest::randomBytes(seed, size);
  for (char& c : text) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
  return text;
}

TEST(TextCodec, RoundTrips) {
  std::string compressible = zoktest::generateData(7, kTextMaxLength, 0.9);
  for (char& c : compressible) {
    if (c == '\0') c = '.';
  }
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one byte", "a"},
      {"two bytes", "ab"},
      {"16 bytes", "The quick brown "},
      {"17 bytes", "The quick brown f"},
      {"repeated byte", std::string(1000, 'x')},
      {"repeated pattern", "abcabcabcabcabcabcabcabcabc"},
      {"line ends", "first\r\nsecond\r\n\r\nfourth\r\n"},
      {"all byte values but NUL", allByteValues()},
      {"high bytes only", std::string(40, '\xFF') + "\x80\x81\xFE"},
      {"random printable text", printableRandom(11, 5000)},
      {"longest text", compressible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes packed = pack(c.text);
    EXPECT_EQ(packed.empty(), c.text.empty());
    EXPECT_EQ(packed.size() % 4, 0u);
    const Unpacked back = unpack(packed);
    EXPECT_EQ(back.status, UnpackTextStatus::Ok);
    EXPECT_EQ(back.text, c.text);
  }
}

// The text ends at its first NUL: what follows is not packed.
TEST(TextCodec, NulEndsTheText) {
  const std::string binary("\x01\x02\x03\xFF\x00\x10\x20", 7);
  EXPECT_EQ(unpack(pack(binary)).text, std::string("\x01\x02\x03\xFF", 4));
  const std::string everything = allByteValues() + std::string(1, '\0') + "after";
  EXPECT_EQ(unpack(pack(everything)).text, allByteValues());
  EXPECT_TRUE(pack(std::string("\0abc", 4)).empty());
}

TEST(TextCodec, RandomTextsRoundTrip) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const size_t size = static_cast<size_t>(seed * 97 % 3000);
    const std::string text = seed % 2 ? printableRandom(seed, size) : zoktest::generateData(seed, size, 0.6);
    const std::string expected = text.substr(0, text.find('\0'));
    const Unpacked back = unpack(pack(text));
    EXPECT_EQ(back.status, UnpackTextStatus::Ok) << "seed " << seed;
    EXPECT_EQ(back.text, expected) << "seed " << seed;
  }
}

// The symbols the packer chooses, read back with a plain reader.
TEST(TextCodec, PackerChoosesLiteralsAndContextCopies) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<uint32_t> symbols;
  } cases[] = {
      {"one byte", "a", {'a'}},
      {"two bytes: no context yet", "aa", {'a', 'a'}},
      // At position 3 the context "bc" was never entered: its entry 0 points
      // at position 0, and six bytes agree up to the text's end.
      {"abcabcabc", "abcabcabc", {'a', 'b', 'c', 260}},
      {"abababab", "abababab", {'a', 'b', 260}},
      // One agreeing byte is sent as a literal.
      {"single agreement", "abcaz", {'a', 'b', 'c', 'a', 'z'}},
      // Copies stop at 16 bytes: 17 equal bytes after their context are a
      // copy of 16 and a literal.
      {"19 equal bytes", std::string(19, 'x'), {'x', 'x', 270, 'x'}},
      // a+d and b+c have the same sum and share an entry: at position 5 the
      // context "bc" finds position 2, entered under "ad".
      {"shared context", "adxbcxb", {'a', 'd', 'x', 'b', 'c', 256}},
      {"no repeats", "abcdefgh", symbolsOf("abcdefgh")},
  };
  for (const auto& c : cases) {
    const Listing listing = list(pack(c.text));
    EXPECT_EQ(listing.length, c.text.size()) << c.what;
    EXPECT_EQ(listing.symbols, c.symbols) << c.what;
  }
}

// The packed size is (w + 2) words, w being the complete words before the
// last bits are padded, whether or not bits were pending.
TEST(TextCodec, PackedSizeIsTwoWordsPastTheCompleteOnes) {
  bool ended_on_boundary = false;
  bool ended_inside_word = false;
  for (size_t size = 1; size <= 400; ++size) {
    const std::string text = printableRandom(size, size);
    const Bytes packed = pack(text);
    const Listing listing = list(packed);
    const uint64_t complete_words = listing.bits / 32;
    EXPECT_EQ(packed.size(), (complete_words + 2) * 4) << "size " << size;
    (listing.bits % 32 == 0 ? ended_on_boundary : ended_inside_word) = true;
  }
  EXPECT_TRUE(ended_on_boundary);
  EXPECT_TRUE(ended_inside_word);
}

// One text worked out by hand, so the layout cannot drift unnoticed.
TEST(TextCodec, PackedBytesOfOneLetter) {
  // 15 bits length 1; table: n = 97, e = 0, m = 2, code-length code lengths
  // 2, 2, 1 (symbols 0, 1, run), then five runs of 19 zeros (run code 0,
  // extra 15), two zero values (code 11) and the value 1 (code 10); the lone
  // literal 'a' is one 0 bit. 73 bits: two complete words, so 16 bytes.
  const Bytes expected = {0x02, 0x61, 0x02, 0x00, 0x7B, 0xEF, 0xBD, 0x48,
                          0x00, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(pack("a"), expected);
}

TEST(TextCodec, PackerRefusesTextsItCannotHold) {
  const std::string too_long(kTextMaxLength + 1, 'a');
  EXPECT_TRUE(pack(too_long, PackTextStatus::TooLong).empty());
  // The longest text passes; NUL-ended, the length counts up to the NUL.
  EXPECT_FALSE(pack(too_long.substr(1)).empty());
  EXPECT_FALSE(pack(too_long.substr(1) + std::string(1, '\0') + "more").empty());
  // Random bytes do not shrink: 32767 of them need more than 16384 bytes.
  std::string random = zoktest::randomBytes(3, kTextMaxLength);
  for (char& c : random) {
    if (c == '\0') c = 1;
  }
  EXPECT_TRUE(pack(random, PackTextStatus::DoesNotFit).empty());
}

TEST(TextUnpacker, EmptyInputGivesAnEmptyText) {
  Bytes buffer(kTextBufferBytes, 0xEE);
  size_t length = 5;
  EXPECT_EQ(unpackText(nullptr, 0, buffer.data(), &length), UnpackTextStatus::Ok);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], 0);
}

TEST(TextUnpacker, CornerCasesOfCopies) {
  struct Case {
    const char* what;
    uint32_t length;
    std::vector<uint16_t> symbols;
    std::string text;
    UnpackTextStatus status;
  } cases[] = {
      // Before position 2 there is no context: the source is position 0, and
      // a copy may overlap its own output.
      {"copy at position 1", 4, {'a', 256, 'z'}, "aaaz", UnpackTextStatus::Ok},
      // Position 0 copies from itself: bytes not yet written read as zeros.
      {"copy at position 0", 3, {256, 'x'}, std::string("\0\0x", 3), UnpackTextStatus::Ok},
      {"copy cut at the length", 3, {'a', 'b', 270}, "aba", UnpackTextStatus::CopyCut},
      // Symbols above 270 copy up to 28 bytes.
      {"highest symbol", 30, {'a', 'b', 282}, "ababababababababababababababab", UnpackTextStatus::Ok},
      // Positions inside a copy are not entered: at position 4 the context
      // a+b still points at 2, not at 3 (where b+a, the same sum, stood).
      {"inside a copy", 6, {'a', 'b', 256, 256}, "ababab", UnpackTextStatus::Ok},
      {"shared context", 7, {'a', 'd', 'x', 'b', 'c', 256}, "adxbcxb", UnpackTextStatus::Ok},
      {"NUL literal inside", 3, {'a', 0, 'b'}, std::string("a\0b", 3), UnpackTextStatus::Ok},
  };
  for (const auto& c : cases) {
    const Unpacked back = unpack(packedSymbols(c.length, c.symbols));
    EXPECT_EQ(back.status, c.status) << c.what;
    EXPECT_EQ(back.text, c.text) << c.what;
    // Nothing past the terminating NUL is written.
    EXPECT_EQ(back.buffer[c.length + 1], 0xEE) << c.what;
  }
}

TEST(TextUnpacker, BrokenTableGivesZeroBytesOfTheDeclaredLength) {
  zoktest::BitSink sink;
  sink.put(5, kTextLengthBits);
  // Table: lengths shifted by e = 5 reach 12, above the 11-bit limit.
  sink.put(2, 9);
  sink.put(5, 4);
  sink.put(8, 4);
  for (int s = 0; s <= 8; ++s) sink.put(s < 7 ? 4 : 3, 3);
  const zoktest::TestCode code({4, 4, 4, 4, 4, 4, 4, 3, 3});
  code.put(sink, 7);
  code.put(sink, 0);
  code.put(sink, 0);
  sink.put(0xFFFF, 16);
  const Unpacked back = unpack(sink.bytes());
  EXPECT_EQ(back.status, UnpackTextStatus::BrokenTable);
  EXPECT_EQ(back.text, std::string(5, '\0'));
}

TEST(TextUnpacker, TruncatedInputIsReported) {
  const std::string text = printableRandom(5, 2000);
  const Bytes packed = pack(text);
  ASSERT_GT(packed.size(), 100u);
  // The last word is never read, so dropping it changes nothing.
  const Bytes without_last_word(packed.begin(), packed.end() - 4);
  const Unpacked whole = unpack(without_last_word);
  EXPECT_EQ(whole.status, UnpackTextStatus::Ok);
  EXPECT_EQ(whole.text, text);
  for (size_t keep : {packed.size() - 9, packed.size() / 2, size_t{3}}) {
    const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(keep));
    const Unpacked back = unpack(cut);
    EXPECT_EQ(back.status, UnpackTextStatus::Truncated) << keep << " bytes";
    // The length field sits in the first word; a cut inside it changes it.
    if (keep >= 4) {
      EXPECT_EQ(back.text.size(), text.size()) << "the declared length holds";
    }
  }
}

TEST(TextUnpacker, UsesAtMostOneReaderBufferOfInput) {
  Bytes packed = pack("hello, hello, hello");
  packed.resize(kPackedTextInputBytes + 5000, 0xA5);
  const Unpacked back = unpack(packed);
  EXPECT_EQ(back.status, UnpackTextStatus::Ok);
  EXPECT_EQ(back.text, "hello, hello, hello");
}

// The packed bytes may sit in the text buffer itself, as they do when a
// message file is read and unpacked in one buffer.
TEST(TextUnpacker, UnpacksInPlace) {
  const std::string text = zoktest::generateData(9, 20000, 0.8).c_str();
  const Bytes packed = pack(text);
  Bytes buffer(kTextBufferBytes, 0);
  std::memcpy(buffer.data(), packed.data(), packed.size());
  size_t length = 0;
  EXPECT_EQ(unpackText(buffer.data(), packed.size(), buffer.data(), &length), UnpackTextStatus::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), length), text);
}

}  // namespace
}  // namespace zok
