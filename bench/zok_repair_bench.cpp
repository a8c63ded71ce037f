// Repair benchmark: builds a damaged archive in memory (100 MB by default)
// and times both repair paths on it, single-threaded, from the process CPU
// time (the wall clock is printed too).
//
//   zok_repair_bench [megabytes]
//
// The archive holds stored entries of 1 byte to 256 KB; its data is random
// bytes, text, or zeros (zeros send every position through the full
// plausibility check, the slowest case for the scan). The scan runs on the
// archive with its MainHeader destroyed and one FileHeader in every hundred
// broken (the questions answered Yes); the record repair on the archive with
// a record and one damaged sector. 1 MB = 1,000,000 bytes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "archive/format.h"
#include "archive/recovery.h"

namespace {

using namespace zok;

struct SplitMix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

enum class Data { Random, Text, Zeros };

void fillData(Data kind, SplitMix& g, uint8_t* out, size_t size) {
  static const char kText[] = "the archive header of a file and its data, compressed or stored; ";
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case Data::Random: out[i] = uint8_t(g.next()); break;
      case Data::Text: out[i] = uint8_t(kText[i % (sizeof kText - 1)]); break;
      case Data::Zeros: out[i] = 0; break;
    }
  }
}

// An archive of about `size` bytes; `starts` gets the offset of each
// FileHeader.
std::vector<uint8_t> buildArchive(size_t size, Data kind, std::vector<size_t>& starts) {
  std::vector<uint8_t> archive;
  archive.reserve(size + 300000);
  auto header = std::make_unique<HeaderBuffer>();
  MainHeader main;
  const size_t main_size = buildMainHeader(*header, main);
  archive.insert(archive.end(), header->bytes, header->bytes + main_size);
  SplitMix g{42};
  std::vector<uint8_t> data;
  for (int i = 0; archive.size() < size; ++i) {
    data.resize(1 + g.next() % 262144);
    fillData(kind, g, data.data(), data.size());
    const std::string name = "dir/file" + std::to_string(i) + ".bin";
    FileHeader h;
    h.packed_size = h.unpacked_size = uint32_t(data.size());
    h.data_crc = crcUpdate(kCrcStart, data.data(), data.size());
    h.name_size = uint16_t(name.size());
    h.name = reinterpret_cast<const uint8_t*>(name.data());
    const size_t header_size = buildFileHeader(*header, h);
    starts.push_back(archive.size());
    archive.insert(archive.end(), header->bytes, header->bytes + header_size);
    archive.insert(archive.end(), data.begin(), data.end());
  }
  return archive;
}

struct Timer {
  std::clock_t cpu = std::clock();
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpuSeconds() const { return double(std::clock() - cpu) / CLOCKS_PER_SEC; }
  double wallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  }
};

struct CountingHost : ScanRepairHost {
  uint64_t bytes = 0;
  int entries = 0;
  bool askMarkSolid() override { return false; }
  bool askAddBrokenFile(const FileHeader&) override { return true; }
  bool createOutput(bool, uint8_t, bool) override { return true; }
  bool beginEntry(const HeaderBuffer&) override {
    ++entries;
    return true;
  }
  bool writeData(const uint8_t*, size_t size) override {
    bytes += size;
    return true;
  }
  bool endEntry(uint32_t) override { return true; }
  bool stopRequested() override { return false; }
};

struct CountingSink : ByteSink {
  std::vector<uint8_t>* keep = nullptr;
  uint64_t bytes = 0;
  bool write(const void* data, size_t size) override {
    bytes += size;
    if (keep) keep->insert(keep->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return true;
  }
};

void report(const char* what, size_t size, const Timer& t, const std::string& detail) {
  const double mb = double(size) / 1e6;
  std::printf("%-34s %8.1f MB  cpu %6.2f s  %8.1f MB/s  wall %6.2f s  %s\n", what, mb, t.cpuSeconds(),
              mb / t.cpuSeconds(), t.wallSeconds(), detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 100;
  const size_t size = megabytes * 1000000;
  const struct {
    const char* name;
    Data kind;
  } kinds[] = {{"random", Data::Random}, {"text", Data::Text}, {"zeros", Data::Zeros}};

  for (const auto& k : kinds) {
    std::vector<size_t> starts;
    std::vector<uint8_t> archive = buildArchive(size, k.kind, starts);

    // Scanning: MainHeader destroyed, and one FileHeader in a hundred or
    // every one broken. Only the data behind a broken header is walked byte
    // by byte, so the second is the scan over the whole file.
    for (size_t every : {size_t(100), size_t(1)}) {
      std::vector<uint8_t> damaged = archive;
      for (size_t i = 0; i < kOffAvText; ++i) damaged[i] = 0x55;
      for (size_t e = every / 2; e < starts.size(); e += every) damaged[starts[e] + kOffFileTime] ^= 0xFF;
      MemoryByteSource source(damaged.data(), damaged.size());
      CountingHost host;
      std::vector<uint8_t> window(1 << 20), copy(1 << 16);
      Timer t;
      scanRepair(source, host, window.data(), window.size(), copy.data(), copy.size());
      const std::string what = std::string("scan, ") + k.name + (every == 1 ? ", all broken" : ", 1% broken");
      report(what.c_str(), damaged.size(), t,
             std::to_string(host.entries) + " of " + std::to_string(starts.size()) + " entries");
    }

    // The record: appended, one sector damaged, located, checked, written.
    {
      MemoryByteSource source(archive.data(), archive.size());
      CountingSink record;
      std::vector<uint8_t> record_bytes;
      record.keep = &record_bytes;
      Timer t;
      writeRecoveryRecord(source, 0, uint32_t(archive.size()), record);
      report((std::string("record written, ") + k.name).c_str(), archive.size(), t,
             std::to_string(record_bytes.size()) + " bytes");
      archive.insert(archive.end(), record_bytes.begin(), record_bytes.end());
    }
    archive[archive.size() / 3] ^= 0x01;
    {
      MemoryByteSource source(archive.data(), archive.size());
      RecordRepair repair(source);
      std::vector<uint8_t> buffer(1 << 20);
      CountingSink out;
      Timer t;
      const bool ok = repair.locate(buffer.data(), buffer.size()) == RecordRepairStatus::Found &&
                      repair.check() == RecordRepairStatus::Repairable &&
                      repair.write(out) == RecordRepairStatus::Repaired;
      report((std::string("record repair, ") + k.name).c_str(), archive.size(), t, ok ? "repaired" : "FAILED");
    }
  }
  return 0;
}
