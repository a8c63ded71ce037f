// Test archives built from the header builder and raw bytes, so the reader
// can be tested on exact layouts (and damaged ones) without the writer.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/crc32.h"
#include "archive/format.h"

namespace zoktest {

inline const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The bytes of the header held in a buffer.
inline std::string heldBytes(const zok::HeaderBuffer& buf) {
  return std::string(reinterpret_cast<const char*>(buf.bytes), buf.totalSize());
}

// A MainHeader with the given flags, creation time and AV text.
inline std::string mainHeaderBytes(uint16_t flags = 0, uint32_t created = 0x5A8C6B21u, const std::string& av = "",
                                   uint8_t volume_number = 0) {
  auto buf = std::make_unique<zok::HeaderBuffer>();
  zok::MainHeader h;
  h.block.block_flags = flags;
  h.created = created;
  h.volume_number = volume_number;
  h.av_length = uint8_t(av.size());
  h.av_text = u8(av);
  zok::buildMainHeader(*buf, h);
  return heldBytes(*buf);
}

struct EntrySpec {
  std::string name;       // stored form
  std::string data;       // stored bytes that follow the header
  uint32_t unpacked_size = 0;
  uint32_t attributes = 0x20;
  uint16_t flags = 0;
  uint8_t method = zok::kMethodStore;
  uint16_t method_params = 5;
  std::string comment;    // stored with HAS_COMMENT when not empty
};

// A FileHeader followed by its data; packed_size is the data's size.
inline std::string fileEntryBytes(const EntrySpec& e) {
  auto buf = std::make_unique<zok::HeaderBuffer>();
  zok::FileHeader h;
  h.block.block_flags = uint16_t(e.flags | (e.comment.empty() ? 0 : zok::HAS_COMMENT));
  h.packed_size = uint32_t(e.data.size());
  h.unpacked_size = e.unpacked_size != 0 ? e.unpacked_size : uint32_t(e.data.size());
  h.file_time = 0x5A8C6B21u;
  h.attributes = e.attributes;
  h.data_crc = zok::crcUpdate(zok::kCrcStart, e.data.data(), e.data.size());
  h.method = e.method;
  h.level = e.method == zok::kMethodLz ? 3 : 0;
  h.method_params = e.method_params;
  h.name_size = uint16_t(e.name.size());
  h.name = u8(e.name);
  h.comment_size = uint16_t(e.comment.size());
  h.comment = u8(e.comment);
  zok::buildFileHeader(*buf, h);
  return heldBytes(*buf) + e.data;
}

// An entry with only a name and stored data.
inline std::string fileEntryBytes(const std::string& name, const std::string& data) {
  EntrySpec e;
  e.name = name;
  e.data = data;
  return fileEntryBytes(e);
}

// Bytes that look like a module in front of an archive: "MZ" and filler that
// holds no signature.
inline std::string moduleBytes(size_t size) {
  std::string m(size, '\0');
  for (size_t i = 0; i < size; ++i) m[i] = char('a' + i % 23);
  if (size >= 2) m[0] = 'M', m[1] = 'Z';
  return m;
}

}  // namespace zoktest
