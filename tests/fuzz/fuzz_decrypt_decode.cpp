// Fuzz harness of reading encrypted entries the way extraction does: an
// archive file with two encrypted entries is opened with an arbitrary
// password, and each entry's data goes through the reader's decryption into
// the decoder in pieces of arbitrary size.
// - The first entry holds arbitrary bytes (stored or LZ, any declared size):
//   decoding must neither crash nor hang, nor deliver more than the size.
// - The second is a stored entry encrypted here with the same password (the
//   file's bytes zero-padded to whole blocks, chain from zero): it must come
//   back exactly, whatever the first entry did to the decoder.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_close.h"
#include "archive/decoder.h"
#include "archive/entry_data.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "base/crc32.h"
#include "base/run_state.h"
#include "crypto/cipher.h"
#include "options/settings.h"

#include "fuzz_support.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void appendEntry(std::string& archive, const char* name, uint8_t method, uint32_t unpacked, uint32_t crc,
                 const std::string& packed) {
  zok::HeaderBuffer buf;
  zok::FileHeader h;
  h.block.block_flags = zok::HAS_DATA | zok::ENCRYPTED;
  h.packed_size = static_cast<uint32_t>(packed.size());
  h.unpacked_size = unpacked;
  h.attributes = 0x20;
  h.data_crc = crc;
  h.method = method;
  h.method_params = 5;  // a 2^15 dictionary
  h.name_size = static_cast<uint16_t>(std::strlen(name));
  h.name = reinterpret_cast<const uint8_t*>(name);
  const size_t size = zok::buildFileHeader(buf, h);
  archive.append(reinterpret_cast<const char*>(buf.bytes), size);
  archive += packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok;
  static const zokfuzz::ScratchFile scratch("zok_fuzz_decrypt_");
  constexpr size_t kParameterBytes = 5;
  if (size < kParameterBytes) return 0;
  // Parameters: password length (0..56), method of the first entry, its
  // declared size (up to 65535), the piece size (1..256 plus the margin).
  const size_t password_length = std::min<size_t>(data[0] % 64, kPasswordMaxBytes);
  const uint8_t method = (data[1] & 1) != 0 ? kMethodLz : kMethodStore;
  const uint32_t first_size = uint32_t{data[2]} | uint32_t{data[3]} << 8;
  const size_t piece = 1 + data[4];
  data += kParameterBytes;
  size -= kParameterBytes;
  const size_t taken = std::min(password_length, size);
  char password[kPasswordBuffer] = {};
  std::memcpy(password, data, taken);
  // A NUL ends the password as it ends the option field.
  const size_t length = std::strlen(password);
  data += taken;
  size -= taken;
  const std::string noise(reinterpret_cast<const char*>(data), size);
  // The known entry: the last bytes of the input again, at most 100.
  const std::string plain = noise.substr(noise.size() - std::min<size_t>(noise.size(), 100));

  std::string known = plain;
  if (length > 0) {
    CipherState cipher;
    check(cipher.setupKey(reinterpret_cast<const uint8_t*>(password), length) == KeyStatus::Ok);
    known.resize(roundUpToCipherBlock(plain.size()));
    known.resize(cipher.encrypt(reinterpret_cast<uint8_t*>(known.data()), plain.size()));
  }

  std::string archive;
  {
    HeaderBuffer buf;
    MainHeader main;
    const size_t main_size = buildMainHeader(buf, main);
    archive.append(reinterpret_cast<const char*>(buf.bytes), main_size);
  }
  appendEntry(archive, "noise", method, first_size, 0, noise);
  appendEntry(archive, "known", kMethodStore, static_cast<uint32_t>(plain.size()),
              crcUpdate(kCrcStart, plain.data(), plain.size()), known);
  {
    std::ofstream out(scratch.path(), std::ios::binary | std::ios::trunc);
    out.write(archive.data(), std::streamsize(archive.size()));
  }

  RunState = 0;
  settings.Command = CmdT;
  settings.UseCurPswd = 0;
  std::memcpy(ReadOptions.Password, password, sizeof(password));
  std::memset(WriteOptions.Password, 0, sizeof(WriteOptions.Password));
  const auto owned_session = std::make_unique<ArchiveSession>();
  ArchiveSession& session = *owned_session;
  session.answers().use_password = true;
  if (!openArchive(session, scratch.path().c_str(), {.reset_passwords = true})) {
    RunState = 0;
    return 0;
  }
  check(allocateDecoder(session, 15, false));
  std::vector<uint8_t> out(piece + kPieceMargin + 1);
  int entry_number = 0;
  while (RunState == 0 && readNextHeader(session)) {
    FileHeader header;
    if (session.header.blockKind() != kBlockFile) continue;
    check(parseFileHeader(session.header, header) == HeaderStatus::Ok);
    std::string decoded;
    const PackedSource source{
        [](void* context, uint8_t* dest, size_t n) { return readData(*static_cast<ArchiveSession*>(context), dest, n); },
        &session};
    if (startEntry(session, header, source)) {
      for (;;) {
        const size_t n = decodePiece(session, out.data(), out.size());
        check(n < out.size());
        if (n == 0) break;
        decoded.append(reinterpret_cast<const char*>(out.data()), n);
        check(decoded.size() <= header.unpacked_size);
      }
    }
    if (entry_number == 1) {
      check(decoded == plain);
      check(decodedCrc(session) == header.data_crc);
    }
    ++entry_number;
  }
  check(entry_number == 2 || RunState != 0);
  releaseDecoder(session);
  closeArchive(session, false);
  RunState = 0;
  return 0;
}
