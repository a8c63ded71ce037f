// Cipher benchmark: encrypts a file in memory with ZOK's entry cipher as the
// archive writer does (one entry, chunks of 32 KB, the chain running on),
// decrypts it back as the reader does, checks the bytes, and reports the
// single-thread throughput of both directions from the process CPU time
// (median of several runs) and the time of one key set-up.
// 1 MB = 1,000,000 bytes.
//
//   zok_cipher_bench [-n runs] file
//   -> bytes=... encrypt_mbps=... decrypt_mbps=... key_setup_us=...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/cipher.h"

namespace {

constexpr size_t kChunkBytes = 32768;
constexpr char kPassword[] = "benchmark password";

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `op` over `bytes` in chunks; the last chunk may be partial.
template <typename Op>
void inChunks(std::vector<uint8_t>& bytes, size_t size, Op op) {
  for (size_t at = 0; at < size; at += kChunkBytes) op(bytes.data() + at, std::min(kChunkBytes, size - at));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: zok_cipher_bench [-n runs] file\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  const size_t size = text.size();
  // Room for the padding of the last block.
  std::vector<uint8_t> original(zok::roundUpToCipherBlock(size));
  std::memcpy(original.data(), text.data(), size);
  std::vector<uint8_t> work(original.size());

  zok::CipherState cipher;
  const double setup_start = cpuSeconds();
  constexpr int kSetups = 200;
  for (int i = 0; i < kSetups; ++i) {
    if (cipher.setupKey(reinterpret_cast<const uint8_t*>(kPassword), sizeof(kPassword) - 1) != zok::KeyStatus::Ok) {
      return 1;
    }
  }
  const double setup_us = (cpuSeconds() - setup_start) / kSetups * 1e6;

  std::vector<double> encrypt_times, decrypt_times;
  for (int r = 0; r < runs; ++r) {
    std::memcpy(work.data(), original.data(), size);
    double t = cpuSeconds();
    cipher.startEntry();
    size_t stored = 0;
    inChunks(work, size, [&](uint8_t* chunk, size_t n) { stored += cipher.encrypt(chunk, n); });
    encrypt_times.push_back(cpuSeconds() - t);
    if (stored != work.size()) {
      std::fprintf(stderr, "stored %zu bytes, expected %zu\n", stored, work.size());
      return 1;
    }
    t = cpuSeconds();
    cipher.startEntry();
    inChunks(work, stored, [&](uint8_t* chunk, size_t n) { cipher.decrypt(chunk, n); });
    decrypt_times.push_back(cpuSeconds() - t);
    if (std::memcmp(work.data(), original.data(), size) != 0) {
      std::fprintf(stderr, "round trip differs\n");
      return 1;
    }
  }
  auto mbps = [&](double seconds) { return static_cast<double>(size) / 1e6 / std::max(seconds, 1e-6); };
  std::printf("bytes=%zu encrypt_mbps=%.1f decrypt_mbps=%.1f key_setup_us=%.1f\n", size,
              mbps(median(encrypt_times)), mbps(median(decrypt_times)), setup_us);
  return 0;
}
