/*
 * Checks the archive's own block headers, and the small conversions around them, by building
 * values into a HeaderBuffer and reading them back. The build functions return the total size, or
 * 0 when the header does not fit; verifyHeader then checks size and CRC, and the parse functions
 * check kind, signature and layout before handing out fields. Damaged headers are made by changing
 * bytes of a freshly built one, resealed where the CRC is meant to match. The later tests cover
 * the AV check values, DOS times, version bytes and the conversion of entry names between stored
 * and in-memory form.
 */
#include "archive/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/crc32.h"

namespace {

using namespace zok;

// The result points into `s`. Header structs keep such pointers, so the string has to live,
// unchanged, until the header has been built.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Copies the header out of the buffer; the length comes from the size stored in it, so the header
// must have been built first.
std::vector<uint8_t> held(const HeaderBuffer& buf) { return {buf.bytes, buf.bytes + buf.totalSize()}; }

// Gives each test its own header buffer, held on the heap.
class FormatTest : public ::testing::Test {
 protected:
  std::unique_ptr<HeaderBuffer> buf_ = std::make_unique<HeaderBuffer>();
  // Members are initialized in the order of their declaration, so this reference has to come after
  // the pointer it is bound to.
  HeaderBuffer& buf = *buf_;
};

// The empty archive's MainHeader, laid out byte by byte as the format fixes it.
TEST_F(FormatTest, MainHeaderBytesAreLaidOutAtTheirOffsets) {
  MainHeader h;
  h.block.block_flags = SOLID | LOCKED | HAS_DATA;  // HAS_DATA must be dropped
  h.volume_number = 3;
  h.created = 0x5A8C6B21u;
  // The total of 31 bytes is 4 more than the stored header_size of 27, because header_size does
  // not count the CRC and itself, two bytes each.
  ASSERT_EQ(buildMainHeader(buf, h), 31u);
  const std::vector<uint8_t> b = held(buf);
  const std::vector<uint8_t> expected_tail = {
      27, 0,                                   // header_size
      0,                                       // block_kind
      0x00, 0xC0,                              // flags SOLID | LOCKED
      '*', '*', 'Z', 'O', 'K', '*', '*',       // signature
      10, 12, 2, 3,                            // versions, host, volume
      0x21, 0x6B, 0x8C, 0x5A,                  // created
  };
  // Bytes 2 to 21 are compared in one piece: size at 2, kind at 4, flags at 5, signature at 7,
  // versions, host and volume at 14, creation time at 18. Numbers are stored low byte first.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 2, b.begin() + 22), expected_tail);
  EXPECT_EQ(b[30], 0);  // av_length
  // header_crc: low half of the raw register over bytes 4..30.
  const uint16_t crc = crcLow16(crcUpdate(kCrcStart, b.data() + 4, 27));
  EXPECT_EQ(b[0] | b[1] << 8, crc);
  EXPECT_EQ(verifyHeader(buf, b.size()), HeaderStatus::Ok);
}

TEST_F(FormatTest, MainHeaderRoundTripWithAvAndComment) {
  const std::string av = "Registered to Example Ltd.";
  const std::string comment(1000, 'c');
  MainHeader h;
  h.block.block_flags = HAS_COMMENT | HAS_AV | MULTI_VOLUME;
  h.created = 0x12345678u;
  h.av_length = uint8_t(av.size());
  h.av_text = bytesOf(av);
  h.comment_size = uint16_t(comment.size());
  h.comment = bytesOf(comment);
  // The AV text takes 26 bytes and the comment its 2-byte size plus 1000, which makes 31 + 26 + 2
  // + 1000 = 1059.
  ASSERT_EQ(buildMainHeader(buf, h), 31 + av.size() + 2 + comment.size());
  ASSERT_EQ(verifyHeader(buf, buf.totalSize()), HeaderStatus::Ok);

  MainHeader p;
  ASSERT_EQ(parseMainHeader(buf, p), HeaderStatus::Ok);
  EXPECT_EQ(p.block.block_flags, HAS_COMMENT | HAS_AV | MULTI_VOLUME);
  EXPECT_EQ(p.created, 0x12345678u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.av_text), p.av_length), av);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.comment), p.comment_size), comment);
  // The test sets neither check value; the builder works them out from the AV text and the
  // creation time, and the second one builds on the first.
  EXPECT_EQ(p.av_check, computeAvCheck(bytesOf(av), av.size(), h.created));
  EXPECT_EQ(p.av_check2, computeAvCheck2(p.av_check, h.created));
  // A main header has no data behind it, so the next block would follow directly.
  EXPECT_EQ(blockDataSize(buf), 0u);
}

TEST_F(FormatTest, FileHeaderRoundTrip) {
  const std::string name = "docs\\read me.txt";
  const std::string comment = "note";
  FileHeader h;
  // HAS_DATA is left out here on purpose to show that the builder sets it by itself: it is among
  // the flags read back below.
  h.block.block_flags = HAS_COMMENT | TO_NEXT | ENCRYPTED | SOLID;
  // A size with the top bit set shows that sizes up to 4 GB survive the round trip without turning
  // negative.
  h.packed_size = 0xDEADBEEFu;
  h.unpacked_size = 123456;
  h.file_time = 0x5A8C6B21u;
  h.attributes = 0x20;
  h.data_crc = 0x01020304u;
  h.method = kMethodLz;
  h.level = 5;
  h.method_params = 10;
  h.name_size = uint16_t(name.size());
  h.name = bytesOf(name);
  h.comment_size = uint16_t(comment.size());
  h.comment = bytesOf(comment);
  // With a name of 16 bytes and a comment of 4 this is 35 + 16 + 2 + 4 = 57 bytes, of which
  // header_size counts 53.
  ASSERT_EQ(buildFileHeader(buf, h), 35 + name.size() + 2 + comment.size());
  EXPECT_EQ(buf.headerSize(), 31 + name.size() + 2 + comment.size());
  EXPECT_EQ(buf.get32(kOffDataCrc), 0x01020304u);
  EXPECT_EQ(std::memcmp(buf.bytes + 35, name.data(), name.size()), 0);
  ASSERT_EQ(verifyHeader(buf, buf.totalSize()), HeaderStatus::Ok);

  FileHeader p;
  ASSERT_EQ(parseFileHeader(buf, p), HeaderStatus::Ok);
  EXPECT_EQ(p.block.block_flags, HAS_DATA | HAS_COMMENT | TO_NEXT | ENCRYPTED | SOLID);
  EXPECT_EQ(p.packed_size, 0xDEADBEEFu);
  EXPECT_EQ(p.unpacked_size, 123456u);
  EXPECT_EQ(p.file_time, 0x5A8C6B21u);
  EXPECT_EQ(p.attributes, 0x20u);
  EXPECT_EQ(p.method, kMethodLz);
  EXPECT_EQ(p.level, 5);
  // The parameter 10 stored in method_params reads back as exponent 20.
  EXPECT_EQ(p.dictionaryExponent(), 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.name), p.name_size), name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.comment), p.comment_size), comment);
  EXPECT_EQ(blockDataSize(buf), 0xDEADBEEFu);
}

TEST_F(FormatTest, RecoveryHeaderRoundTrip) {
  RecoveryHeader h;
  // This gives 1038. The 7000 protected bytes need 7 sectors of 1024, since six hold only 6144.
  h.packed_size = 2 * 7 + 1024;
  h.protected_size = 7000;
  h.sector_count = 7;
  h.sector_size = 1024;
  h.parity_crc = 0xBEEF;
  ASSERT_EQ(buildRecoveryHeader(buf, h), 32u);
  EXPECT_EQ(buf.headerSize(), 28);
  EXPECT_EQ(buf.blockFlags(), HAS_DATA);
  ASSERT_EQ(verifyHeader(buf, 32), HeaderStatus::Ok);
  RecoveryHeader p;
  ASSERT_EQ(parseRecoveryHeader(buf, p), HeaderStatus::Ok);
  EXPECT_EQ(p.packed_size, h.packed_size);
  EXPECT_EQ(p.protected_size, 7000u);
  EXPECT_EQ(p.sector_count, 7u);
  EXPECT_EQ(p.sector_size, 1024u);
  EXPECT_EQ(p.parity_crc, 0xBEEF);
}

// Any changed byte inside the checked range must be noticed; a change of
// data after the header does not matter.
TEST_F(FormatTest, VerifyNoticesEveryChangedByte) {
  const std::string name = "a.txt";
  FileHeader h;
  h.name_size = uint16_t(name.size());
  h.name = bytesOf(name);
  // The header is 40 bytes long with a header_size of 36.
  const size_t total = buildFileHeader(buf, h);
  for (size_t i = 0; i < total; ++i) {
    buf.bytes[i] ^= 0x01;
    // A flipped header_size bit changes the checked range; either way the
    // header must not pass.
    EXPECT_NE(verifyHeader(buf, total + 1), HeaderStatus::Ok) << "byte " << i;
    buf.bytes[i] ^= 0x01;
  }
  buf.bytes[0] ^= 0x80;
  EXPECT_EQ(verifyHeader(buf, total), HeaderStatus::BadCrc);
  buf.bytes[0] ^= 0x80;
  // With one byte missing the answer is TooShort and not BadCrc, so a caller can tell an
  // incomplete header from a damaged one.
  EXPECT_EQ(verifyHeader(buf, total - 1), HeaderStatus::TooShort);
  buf.set16(kOffHeaderCrc, 0);
  // Sealing computes the CRC anew and stores it; whatever stood in the field before has no
  // influence, as the checked range starts behind it at byte 4.
  sealHeader(buf);
  EXPECT_EQ(verifyHeader(buf, total), HeaderStatus::Ok);
}

TEST_F(FormatTest, SizeLimitsOfTheHeaderBuffer) {
  // Building: the largest FileHeader that fits, and one byte more.
  std::string name(kMaxHeaderSize - kFileHeaderFixedSize, 'n');
  FileHeader h;
  h.name_size = uint16_t(name.size());
  h.name = bytesOf(name);
  EXPECT_EQ(buildFileHeader(buf, h), kHeaderBufferSize);
  EXPECT_EQ(verifyHeader(buf, kHeaderBufferSize), HeaderStatus::Ok);
  name.push_back('n');
  h.name_size = uint16_t(name.size());
  // The pointer has to be taken again, because push_back may have moved the string's bytes.
  h.name = bytesOf(name);
  EXPECT_EQ(buildFileHeader(buf, h), 0u);

  // Reading: a stored header_size that would overflow the buffer is broken.
  EXPECT_EQ(checkHeaderSize(uint16_t(kMaxHeaderSize)), HeaderStatus::Ok);
  EXPECT_EQ(checkHeaderSize(uint16_t(kMaxHeaderSize + 1)), HeaderStatus::TooLong);
  EXPECT_EQ(checkHeaderSize(65535), HeaderStatus::TooLong);
  EXPECT_EQ(checkHeaderSize(2), HeaderStatus::TooShort);
  buf.set16(kOffHeaderSize, 65535);
  EXPECT_EQ(verifyHeader(buf, kHeaderBufferSize), HeaderStatus::TooLong);
  // The stored size is still 65535 here; the CRC covers at most kMaxHeaderSize bytes from offset
  // 4, where the buffer ends.
  EXPECT_EQ(computeHeaderCrc(buf), crc16Of(buf.bytes + 4, kMaxHeaderSize));  // never reads past the buffer
}

// Length fields that point past header_size are refused even when the CRC
// matches, so no caller reads beyond the header it holds.
TEST_F(FormatTest, ParseRefusesFieldsOutsideTheHeader) {
  // One way to damage a valid file header and the status that parsing must then return. The
  // lambdas capture nothing, so they convert to the plain function pointer.
  struct Case {
    const char* what;
    void (*damage)(HeaderBuffer&);
    HeaderStatus expected;
  };
  // The undamaged header has a 5-byte name that ends exactly at header_size 36. A name_size of 6
  // therefore reaches one byte too far, and a comment flag finds no room for its 2-byte size. A
  // header_size of 30 is one below the 31 of the fixed part.
  const Case file_cases[] = {
      {"name_size past end", [](HeaderBuffer& b) { b.set16(kOffNameSize, 6); }, HeaderStatus::BadLayout},
      {"comment flag without room", [](HeaderBuffer& b) { b.set16(kOffBlockFlags, HAS_DATA | HAS_COMMENT); },
       HeaderStatus::BadLayout},
      {"header_size below fixed part", [](HeaderBuffer& b) { b.set16(kOffHeaderSize, 30); }, HeaderStatus::TooShort},
      {"wrong kind", [](HeaderBuffer& b) { b.set8(kOffBlockKind, 2); }, HeaderStatus::BadKind},
  };
  for (const Case& c : file_cases) {
    const std::string name = "abcde";
    FileHeader h;
    h.name_size = uint16_t(name.size());
    h.name = bytesOf(name);
    buildFileHeader(buf, h);
    c.damage(buf);
    // Without resealing, the CRC would already be wrong; with it, the parser's own checks are what
    // refuses the header.
    sealHeader(buf);
    FileHeader p;
    EXPECT_EQ(parseFileHeader(buf, p), c.expected) << c.what;
  }

  MainHeader m;
  buildMainHeader(buf, m);
  buf.set8(kOffAvLength, 1);  // AV text would run past the header
  sealHeader(buf);
  MainHeader pm;
  EXPECT_EQ(parseMainHeader(buf, pm), HeaderStatus::BadLayout);
  // Each case starts from a newly built header, so that the damage of the one before does not
  // linger.
  buildMainHeader(buf, m);
  buf.bytes[kOffMainSignature + 2] = 'X';
  // The header is not resealed here, yet the status names the signature: parsing does not report
  // the wrong CRC, so callers need verifyHeader for that.
  EXPECT_EQ(parseMainHeader(buf, pm), HeaderStatus::BadSignature);
  buildMainHeader(buf, m);
  buf.set16(kOffBlockFlags, HAS_COMMENT);  // comment_size field missing
  EXPECT_EQ(parseMainHeader(buf, pm), HeaderStatus::BadLayout);

  RecoveryHeader r;
  buildRecoveryHeader(buf, r);
  buf.bytes[kOffRecoverySignature] = '#';
  RecoveryHeader pr;
  EXPECT_EQ(parseRecoveryHeader(buf, pr), HeaderStatus::BadSignature);
}

// Changing the text, the low half of the creation time (+ 2) or its high half (+ 65536) changes
// the first check value, so AV text cannot be moved to an archive with another time unnoticed. The
// second value depends on both the first and the time.
TEST(AvCheck, TiesTextToCreationTime) {
  const std::string text = "Registered to A";
  const uint32_t created = 0x5A8C6B21u;
  const uint16_t base = computeAvCheck(bytesOf(text), text.size(), created);
  const std::string other = "Registered to B";
  EXPECT_NE(computeAvCheck(bytesOf(other), other.size(), created), base);
  EXPECT_NE(computeAvCheck(bytesOf(text), text.size(), created + 2), base);
  EXPECT_NE(computeAvCheck(bytesOf(text), text.size(), created + (1u << 16)), base);
  EXPECT_NE(computeAvCheck2(base, created), computeAvCheck2(base, created + 1));
  EXPECT_NE(computeAvCheck2(base, created), computeAvCheck2(uint16_t(base ^ 1), created));
  // With no AV text the CRC part is that of zero bytes: the untouched register.
  EXPECT_EQ(computeAvCheck(nullptr, 0, 0), 0xFFFF);
}

TEST(DosTime, PackAndUnpack) {
  DosDateTime t;
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;  // odd: rounds down
  const uint32_t v = packDosTime(t);
  // The year is stored as its distance from 1980, so 2024 gives 44, and seconds are stored halved:
  // 59 becomes 29 and comes back as 58.
  EXPECT_EQ(v, (44u << 25) | (2u << 21) | (29u << 16) | (23u << 11) | (59u << 5) | 29u);
  const DosDateTime u = unpackDosTime(v);
  EXPECT_EQ(u.year, 2024);
  EXPECT_EQ(u.month, 2);
  EXPECT_EQ(u.day, 29);
  EXPECT_EQ(u.hour, 23);
  EXPECT_EQ(u.minute, 59);
  EXPECT_EQ(u.second, 58);
  t.year = 1975;
  // Years before 1980 are raised to 1980. A plain subtraction would give -5, which wraps to 123 in
  // the 7-bit field and would read as 2103.
  EXPECT_EQ(unpackDosTime(packDosTime(t)).year, 1980);
}

// The byte holds ten times the major version plus the minor one: 12 is version 1.2, returned as 1
// * 256 + 2 = 258.
TEST(Versions, ByteToMajorMinor) {
  EXPECT_EQ(versionFromByte(12), 1 * 256 + 2);
  EXPECT_EQ(versionFromByte(10), 1 * 256 + 0);
  EXPECT_EQ(versionFromByte(255), 25 * 256 + 5);
}

}  // namespace

namespace {

using namespace zok;

// Converts a stored name and also checks that its recorded length matches the NUL-terminated text,
// so each caller tests that rule too. The returned string is a copy, as the EntryName is local.
std::string entryNameOf(const std::string& stored) {
  EntryName n;
  makeEntryName(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), n);
  EXPECT_EQ(n.length, std::strlen(n.text));
  return n.text;
}

// No flag says how a name is encoded: bytes that form valid UTF-8 are kept, others are read as
// code page 437. 0x84 alone is not valid UTF-8 and becomes "ä", while C3 A4 already is that
// letter.
TEST(EntryNameTest, StoredNamesBecomeInMemoryNames) {
  struct Case {
    std::string stored;
    std::string expected;
  } const cases[] = {
      {"docs\\readme.txt", "docs/readme.txt"},
      {"a\\b\\c", "a/b/c"},
      {"\x84rger\\\x94l.txt", "\xC3\xA4rger/\xC3\xB6l.txt"},       // code page 437 umlauts
      {"\xE6\x97\xA5\\\xC3\xA4.txt", "\xE6\x97\xA5/\xC3\xA4.txt"},  // UTF-8 kept as it is
      {std::string("cut\0here", 8), "cut"},                        // a NUL ends a damaged name
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(entryNameOf(c.stored), c.expected) << c.stored;
}

TEST(EntryNameTest, OverlongNameIsCutAtACharacterBoundary) {
  const std::string stored(kPathBuffer, '\x84');  // each byte becomes two UTF-8 bytes
  EntryName n;
  makeEntryName(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), n);
  EXPECT_TRUE(n.truncated);
  EXPECT_EQ(n.length, kPathBuffer - 2);  // whole characters; one more would not leave room for the NUL
  EXPECT_EQ(std::string(n.text, 2), "\xC3\xA4");

  EntryName fits;
  // 129 bytes of 0x84 grow to 129 * 2 = 258 bytes, which still fit, so nothing is cut.
  makeEntryName(reinterpret_cast<const uint8_t*>(stored.data()), 129, fits);
  EXPECT_FALSE(fits.truncated);
  EXPECT_EQ(fits.length, 258u);
}

TEST(EntryNameTest, StoredFormRoundTrips) {
  // The first name can be stored in code page 437. The third has characters missing there, so it
  // must be stored as UTF-8 to come back unchanged.
  const char* names[] = {"dir/\xC3\xA4.txt", "plain/name", "\xE6\x97\xA5\xE6\x9C\xAC/x"};
  for (const char* name : names) {
    char stored[kPathBuffer];
    const size_t len = makeStoredName(name, stored, sizeof stored);
    EXPECT_EQ(std::string(stored).find('/'), std::string::npos) << name;
    // The returned length is that of the stored text without its NUL; converting exactly those
    // bytes back must give the original name.
    EXPECT_EQ(entryNameOf(std::string(stored, len)), name);
  }
  char stored[kPathBuffer];
  makeStoredName("dir/\xC3\xA4.txt", stored, sizeof stored);
  EXPECT_EQ(std::string(stored), "dir\\\x84.txt");  // code page 437 when every character exists there
}

}  // namespace
