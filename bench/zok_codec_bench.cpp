// Codec benchmark: compresses a file in memory with ZOK's compressor at a
// given level and dictionary, decodes it back with the LZ decoder, checks
// that the bytes (and the data CRC) match, and reports the packed size, the
// single-thread throughput of both directions (median of several runs) and
// the peak resident memory of the process.
//
// Throughput is reported twice: from the process CPU time (robust on a
// loaded machine, the figure run.sh compares) and from the wall clock.
// 1 MB = 1,000,000 bytes.
//
// With --stream the tool instead compresses the file once while reading it
// in 64 KB chunks, never holding it whole, so the peak resident memory is
// that of a compression as the archiver runs it: the codec's tables plus a
// fixed overhead (program, C++ runtime, read buffer).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "codec/compressor.h"
#include "codec/lz_decoder.h"
#include "base/run_state.h"
#include "system/memory.h"

namespace {

using zok::CompressorOutput;
using zok::CompressorState;

// Appends packed output to a vector; never asks for a stored copy, so the
// packed stream is always the LZ stream (its size is reported as is, also
// when the archiver would have stored the file instead).
class VectorOutput final : public CompressorOutput {
 public:
  std::vector<uint8_t> bytes;
  uint64_t count = 0;
  bool keep = true;  // false: only count the bytes
  uint64_t unpacked = 0;
  bool store_suggested = false;

  void writeData(uint8_t* data, uint32_t size) override {
    if (keep) bytes.insert(bytes.end(), data, data + size);
    count += size;
  }
  EntryFacts entryFacts() override {
    EntryFacts facts;
    facts.packed_size = count;
    facts.unpacked_size = unpacked;
    return facts;
  }
  // The archiver would store the file again; the benchmark keeps the LZ
  // stream so that its decoding can still be measured, and notes the fact.
  void storeAgain() override { store_suggested = true; }
};

struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

size_t readMemory(void* context, uint8_t* dest, size_t size) {
  auto* source = static_cast<MemorySource*>(context);
  const size_t n = std::min(size, source->size - source->offset);
  std::memcpy(dest, source->data + source->offset, n);
  source->offset += n;
  return n;
}

// Peak and current resident set of this process in KB, from /proc.
long procStatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t key_length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, key_length, key) == 0) return std::strtol(line.c_str() + key_length + 1, nullptr, 10);
  }
  return -1;
}

struct Timing {
  double cpu_seconds;
  double wall_seconds;
};

class Stopwatch {
 public:
  Stopwatch() : cpu_(std::clock()), wall_(std::chrono::steady_clock::now()) {}
  Timing elapsed() const {
    const double cpu = static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    return {cpu, wall};
  }

 private:
  std::clock_t cpu_;
  std::chrono::steady_clock::time_point wall_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Options {
  int level = 3;
  int dictionary_bits = 20;
  int runs = 3;
  size_t chunk = 65536;
  size_t piece = 65536;
  bool stream = false;
  bool compress_only = false;
  const char* path = nullptr;
};

void usage() {
  std::fprintf(stderr,
               "usage: zok_codec_bench [-l level 1..5] [-d dictionary_bits 15..20] [-n runs]\n"
               "                       [-c chunk_bytes] [-p piece_bytes] [--compress-only] [--stream] file\n");
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](long low, long high, long& out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      out = std::strtol(argv[++i], &end, 10);
      return *end == '\0' && out >= low && out <= high;
    };
    long v = 0;
    if (arg == "-l") {
      if (!value(1, 5, v)) return false;
      options.level = static_cast<int>(v);
    } else if (arg == "-d") {
      if (!value(15, 20, v)) return false;
      options.dictionary_bits = static_cast<int>(v);
    } else if (arg == "-n") {
      if (!value(1, 1000, v)) return false;
      options.runs = static_cast<int>(v);
    } else if (arg == "-c") {
      if (!value(1, 1L << 30, v)) return false;
      options.chunk = static_cast<size_t>(v);
    } else if (arg == "-p") {
      if (!value(1024, 1L << 26, v)) return false;
      options.piece = static_cast<size_t>(v);
    } else if (arg == "--stream") {
      options.stream = true;
    } else if (arg == "--compress-only") {
      options.compress_only = true;
    } else if (options.path == nullptr && !arg.empty() && arg[0] != '-') {
      options.path = argv[i];
    } else {
      return false;
    }
  }
  return options.path != nullptr;
}

void setUp(CompressorState& state, const Options& options, CompressorOutput* output) {
  zok::CompressorConfig config;
  config.level = options.level;
  config.dictionary_bits = options.dictionary_bits;
  config.memory_limit = zok::kMemoryBudgetBytes;
  if (state.setUp(config) != zok::CompressorStatus::Ok) zok::RunState = zok::StateNoMemory;
  state.setOutput(output);
}

// Compresses `size` bytes of `data` (which has kChunkReadableTail readable
// bytes behind it) as one file, in chunks of `chunk` bytes.
void compressFile(CompressorState& state, const uint8_t* data, size_t size, size_t chunk) {
  state.startFile(zok::kMethodLz);
  state.data_crc = zok::kCrcStart;
  for (size_t offset = 0; offset < size; offset += chunk) {
    const size_t n = std::min(chunk, size - offset);
    // writeChunk may change stored chunks in place; compressed ones are only
    // read, so the const cast never writes.
    state.writeChunk(const_cast<uint8_t*>(data + offset), n);
  }
  state.endFile();
}

int runStream(const Options& options) {
  std::ifstream in(options.path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", options.path);
    return 2;
  }
  std::vector<uint8_t> buffer(options.chunk + zok::kChunkReadableTail);
  const long baseline_kb = procStatusKb("VmRSS");
  CompressorState state;
  VectorOutput output;
  output.keep = false;
  setUp(state, options, &output);
  if (!state.isSetUp() || state.activeLevel() == 0) {
    std::fprintf(stderr, "compressor set-up failed\n");
    return 2;
  }
  const size_t tables = zok::compressorMemoryBytes(state.dictionaryBits(), state.hashShift(), state.chainBits());
  in.seekg(0, std::ios::end);
  output.unpacked = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  state.startFile(zok::kMethodLz);
  state.data_crc = zok::kCrcStart;
  uint64_t total = 0;
  const Stopwatch watch;
  while (in) {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(options.chunk));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    state.writeChunk(buffer.data(), n);
    total += n;
  }
  state.endFile();
  const Timing t = watch.elapsed();
  state.release();
  std::printf("zok-stream level=%d dict=%d size=%llu packed=%llu comp_mbps=%.2f comp_wall_mbps=%.2f "
              "tables_kb=%zu baseline_rss_kb=%ld peak_rss_kb=%ld\n",
              options.level, options.dictionary_bits, static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(output.count), total / 1e6 / t.cpu_seconds,
              total / 1e6 / t.wall_seconds, tables / 1024, baseline_kb, procStatusKb("VmHWM"));
  return zok::RunState == 0 ? 0 : 1;
}

int runInMemory(const Options& options) {
  std::ifstream in(options.path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", options.path);
    return 2;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t size = data.size();
  if (size > 0xFFFFFFFFu) {
    std::fprintf(stderr, "files of 4 GB and more are not supported\n");
    return 2;
  }
  data.resize(size + zok::kChunkReadableTail, 0);
  const uint32_t expected_crc = zok::crcUpdate(zok::kCrcStart, data.data(), size);

  CompressorState state;
  VectorOutput output;
  output.unpacked = size;
  output.bytes.reserve(size + size / 8 + 65536);
  setUp(state, options, &output);
  if (!state.isSetUp() || state.activeLevel() == 0) {
    std::fprintf(stderr, "compressor set-up failed\n");
    return 2;
  }

  std::vector<double> comp_cpu, comp_wall, decomp_cpu, decomp_wall;
  std::vector<uint8_t> decoded(size + options.piece + zok::kPieceMargin + 1);
  std::vector<uint8_t> input_buffer(zok::kBitReaderBufferBytes);
  std::vector<uint8_t> window((size_t{1} << options.dictionary_bits) + zok::kWindowSpareBytes);
  for (int run = 0; run < options.runs; ++run) {
    output.bytes.clear();
    output.count = 0;
    output.store_suggested = false;
    const Stopwatch watch;
    compressFile(state, data.data(), size, options.chunk);
    const Timing t = watch.elapsed();
    comp_cpu.push_back(t.cpu_seconds);
    comp_wall.push_back(t.wall_seconds);
    if (state.data_crc != expected_crc || zok::RunState != 0) {
      std::fprintf(stderr, "compression failed (RunState %d)\n", static_cast<int>(zok::RunState));
      return 1;
    }
  }
  state.release();

  if (!options.compress_only) {
    for (int run = 0; run < options.runs; ++run) {
      zok::LzDecoder decoder;
      decoder.attach(input_buffer.data(), window.data(), options.dictionary_bits);
      MemorySource source{output.bytes.data(), output.bytes.size(), 0};
      zok::LzEntry entry;
      entry.method = zok::kMethodLz;
      entry.dictionary_exponent = options.dictionary_bits;
      entry.unpacked_size = static_cast<uint32_t>(size);
      std::memset(decoded.data(), 0, size);
      const Stopwatch watch;
      if (decoder.startEntry(entry, zok::PackedSource{readMemory, &source}) != zok::LzStatus::Ok) {
        std::fprintf(stderr, "decoder refused the entry\n");
        return 1;
      }
      size_t offset = 0;
      for (;;) {
        const size_t n = decoder.decodePiece(decoded.data() + offset, options.piece + zok::kPieceMargin + 1);
        if (n == 0 || decoder.status() != zok::LzStatus::Ok) break;
        offset += n;
      }
      const Timing t = watch.elapsed();
      decomp_cpu.push_back(t.cpu_seconds);
      decomp_wall.push_back(t.wall_seconds);
      if (offset != size || decoder.status() != zok::LzStatus::Ok || decoder.crc() != expected_crc ||
          std::memcmp(decoded.data(), data.data(), size) != 0) {
        std::fprintf(stderr, "MISMATCH: decoded %zu of %zu bytes differently\n", offset, size);
        return 1;
      }
    }
  }

  const double mb = size / 1e6;
  std::printf("zok level=%d dict=%d size=%zu packed=%zu comp_mbps=%.2f comp_wall_mbps=%.2f", options.level,
              options.dictionary_bits, size, output.bytes.size(), mb / median(comp_cpu),
              mb / median(comp_wall));
  if (!options.compress_only) {
    std::printf(" decomp_mbps=%.2f decomp_wall_mbps=%.2f", mb / median(decomp_cpu), mb / median(decomp_wall));
  }
  // The CRC of the packed stream tells whether a change to the compressor
  // kept its output byte for byte.
  const uint32_t packed_crc = zok::crcUpdate(zok::kCrcStart, output.bytes.data(), output.bytes.size());
  std::printf(" runs=%d store_suggested=%d peak_rss_kb=%ld verified=%s packed_crc=%08x\n", options.runs,
              output.store_suggested ? 1 : 0, procStatusKb("VmHWM"), options.compress_only ? "no" : "yes",
              static_cast<unsigned>(packed_crc));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    usage();
    return 2;
  }
  zok::setupMemoryBudget();
  return options.stream ? runStream(options) : runInMemory(options);
}
