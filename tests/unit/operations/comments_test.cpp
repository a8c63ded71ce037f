// Storing a comment into a header and loading it back: the comment goes
// behind the AV text or the name, the sizes and the check value follow, and
// every other byte of the header stays.
#include "operations/comments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "archive/format.h"
#include "base/crc32.h"
#include "codec/text_codec.h"

namespace zok {
namespace {

PackedComment packed(const std::string& text) {
  PackedComment c;
  EXPECT_EQ(packText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), c.bytes, &c.size),
            PackTextStatus::Ok);
  return c;
}

std::string loaded(const HeaderBuffer& header) {
  auto text = std::make_unique<uint8_t[]>(kTextBufferBytes);
  const size_t length = loadComment(header, text.get());
  return std::string(reinterpret_cast<const char*>(text.get()), length);
}

// A main header with an AV text, and a file header with a name, both
// without a comment.
void buildHeaders(HeaderBuffer& main, HeaderBuffer& file) {
  MainHeader m;
  m.block.block_flags = HAS_AV | LOCKED | SOLID;
  m.created = 0x5A5A1234;
  m.av_text = reinterpret_cast<const uint8_t*>("creator");
  m.av_length = 7;
  ASSERT_NE(buildMainHeader(main, m), 0u);
  FileHeader f;
  f.block.block_flags = ENCRYPTED;
  f.packed_size = 77;
  f.unpacked_size = 99;
  f.data_crc = 0x12345678;
  f.name = reinterpret_cast<const uint8_t*>("dir\\name.txt");
  f.name_size = 12;
  ASSERT_NE(buildFileHeader(file, f), 0u);
}

TEST(Comments, StoreAndLoadInBothKindsOfHeader) {
  auto main = std::make_unique<HeaderBuffer>();
  auto file = std::make_unique<HeaderBuffer>();
  buildHeaders(*main, *file);
  struct Case {
    HeaderBuffer* header;
    size_t field;  // where comment_size goes
  };
  for (const Case& k : {Case{main.get(), kOffAvText + 7}, Case{file.get(), kOffName + 12}}) {
    SCOPED_TRACE(k.header->blockKind());
    const std::string fixed(reinterpret_cast<const char*>(k.header->bytes) + kOffBlockFlags + 2,
                            k.field - kOffBlockFlags - 2);
    const uint16_t flags = k.header->blockFlags();
    EXPECT_EQ(loaded(*k.header), "");
    for (const std::string text : {"first comment\nline two", "x", "", "again"}) {
      SCOPED_TRACE(text);
      const PackedComment comment = packed(text);
      storeComment(*k.header, comment);
      EXPECT_EQ(verifyHeader(*k.header, k.header->totalSize()), HeaderStatus::Ok);
      EXPECT_EQ(checkHeaderLayout(*k.header), HeaderStatus::Ok);
      EXPECT_EQ(k.header->blockFlags(), text.empty() ? flags : uint16_t(flags | HAS_COMMENT));
      EXPECT_EQ(k.header->totalSize(), text.empty() ? k.field : k.field + 2 + comment.size);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.header->bytes) + kOffBlockFlags + 2, fixed.size()), fixed);
      EXPECT_EQ(loaded(*k.header), text);
    }
  }
}

}  // namespace
}  // namespace zok
