// Fuzz target: any data compressed by the compressor must decode to
// itself. The first bytes choose the level, the dictionary, the chunk size
// and where the data is cut into two files of a solid run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/run_state.h"
#include "codec/compressor.h"
#include "codec/lz_decoder.h"

namespace {

using namespace zok;

// One half of the input as the compressor left it. The method is kept beside the bytes because
// storeAgain can change it, and the decoder's header must name the one that produced them.
struct Entry {
  std::vector<uint8_t> packed;
  uint8_t method = kMethodLz;
};

class Output : public CompressorOutput {
 public:
  Entry* entry = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t chunk = 0;
  CompressorState* compressor = nullptr;

  void writeData(uint8_t* bytes, uint32_t n) override { entry->packed.insert(entry->packed.end(), bytes, bytes + n); }
  EntryFacts entryFacts() override {
    EntryFacts f;
    f.packed_size = entry->packed.size();
    f.unpacked_size = size;
    return f;
  }
  // Discards what was packed for this half and feeds the same data through again from offset 0, so
  // packed never mixes the output of two methods.
  void storeAgain() override {
    entry->packed.clear();
    add(kMethodStore);
  }
  void add(uint8_t method) {
    entry->method = method;
    compressor->startFile(method);
    for (size_t offset = 0; offset < size; offset += chunk) {
      const size_t n = std::min(chunk, size - offset);
      // The compressor gets a writable copy with kChunkReadableTail zero bytes behind the n that
      // count, so reading past the chunk's end stays inside the buffer.
      std::vector<uint8_t> buffer(data + offset, data + offset + n);
      buffer.resize(n + kChunkReadableTail);
      compressor->writeChunk(buffer.data(), n);
    }
    compressor->endFile();
  }
};

// Copies at most what is left and advances the position held in the context pair; returns 0 once
// the packed bytes are used up.
size_t readPackedBytes(void* context, uint8_t* dest, size_t size) {
  auto* source = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(context);
  const size_t n = std::min(size, source->first->size() - source->second);
  std::memcpy(dest, source->first->data() + source->second, n);
  source->second += n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  CompressorConfig config;
  config.level = 1 + data[0] % 5;
  // A multiple of 8 gives 20 bits; otherwise even bytes give 15 and odd ones 16, so 9 gives 16.
  config.dictionary_bits = data[1] % 8 == 0 ? 20 : 15 + data[1] % 2;  // mostly small, fast windows
  config.solid = true;
  const size_t chunk = data[2] < 128 ? 1 + data[2] : 65536;
  data += 4;
  size -= 4;
  // data has moved past the four control bytes, so data[-1] is the fourth. A value of 128 cuts
  // 1000 bytes at 500; 0 leaves the first half empty.
  const size_t cut = size == 0 ? 0 : (size_t{data[-1]} * size) / 256;

  RunState = 0;
  CompressorState compressor;
  compressor.setUp(config);
  Output output;
  output.compressor = &compressor;
  output.chunk = chunk;
  compressor.setOutput(&output);
  Entry entries[2];
  const size_t starts[2] = {0, cut};
  const size_t sizes[2] = {cut, size - cut};
  for (int i = 0; i < 2; ++i) {
    output.entry = &entries[i];
    output.data = data + starts[i];
    output.size = sizes[i];
    output.add(kMethodLz);
  }
  compressor.release();

  std::vector<uint8_t> input(kBitReaderBufferBytes);
  // Sized for 20 bits, the largest dictionary chosen above, so one window serves every
  // configuration.
  std::vector<uint8_t> window((size_t{1} << 20) + zok::kWindowSpareBytes);
  LzDecoder decoder;
  decoder.attach(input.data(), window.data(), 20);
  std::vector<uint8_t> piece(20000);
  // Both halves go through one decoder in the order they were packed, as the second may refer back
  // to the first.
  for (int i = 0; i < 2; ++i) {
    LzEntry header;
    header.method = entries[i].method;
    header.dictionary_exponent = config.dictionary_bits;
    header.unpacked_size = static_cast<uint32_t>(sizes[i]);
    header.solid = sizes[i] != 0;
    std::pair<const std::vector<uint8_t>*, size_t> source{&entries[i].packed, 0};
    if (decoder.startEntry(header, PackedSource{readPackedBytes, &source}) != LzStatus::Ok) std::abort();
    size_t produced = 0;
    while (const size_t n = decoder.decodePiece(piece.data(), piece.size())) {
      if (decoder.status() != LzStatus::Ok) std::abort();
      // The length is tested first, which keeps memcmp inside this half of the input.
      if (produced + n > sizes[i] || std::memcmp(piece.data(), data + starts[i] + produced, n) != 0) std::abort();
      produced += n;
    }
    // Catches output that ends early, since the loop stops at the first empty piece.
    if (produced != sizes[i]) std::abort();
  }
  return 0;
}
