// Input larger than one compression unit (8 MB) is packed in units on the
// workers: a solid tree of more than three units (with a file cut inside)
// and a single file of 100 MB make the same archive with -mt1, -mt2 and
// -mt8 (the creation time aside), and zok t and both self-extracting
// programs read it back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;

constexpr size_t kUnit = size_t{8} << 20;

// Compressible text, made quickly: words, numbers and runs of one byte
// from a xorshift generator, different for every seed.
std::string fastText(uint64_t seed, size_t size) {
  static const char* const kWords[] = {"unit", "solid", "window", "match", "stream", "entry", "piece", "block",
                                       "header", "volume", "archive", "dictionary", "repeat", "literal", "bit", "word"};
  std::string out;
  out.reserve(size + 64);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out += kWords[x % 16];
    if ((x >> 20) % 11 == 0) out += std::to_string((x >> 30) % 100000);
    // Runs of one byte: repeats of the nearest distance, also where a unit starts.
    if ((x >> 40) % 13 == 0) out.append(4 + (x >> 50) % 40, '=');
    out.push_back((x >> 8) % 9 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

// The archive made from src with `switches` and `threads`: its bytes with
// the main header's creation time and the fields computed from it zeroed
// (nothing else covers them: no recovery record).
std::string make(const ScratchDir& dir, const std::vector<std::string>& switches, const std::string& threads,
                 const std::string& what) {
  const std::string archive = dir.at("arc" + threads + ".zok");
  std::remove(archive.c_str());
  std::vector<std::string> args = {"a", "-r", "-y", "-d256", threads};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back(archive);
  args.push_back(what);
  zoktest::RunOptions options;
  options.cwd = dir.at("src");
  runZokIn(dir, args, 0, options);
  std::string bytes = dir.read("arc" + threads + ".zok");
  for (const auto& [offset, size] : {std::pair{0, 2}, {18, 4}, {22, 2}, {24, 2}}) {
    std::fill_n(bytes.begin() + offset, size, '\0');
  }
  return bytes;
}

std::string moduleBytes(const char* kind) {
  return zoktest::readFile(std::string(ZOK_SFX_MODULE_DIR) + "/zok_sfx_" + kind);
}

// The same archive on 1, 2 and 8 threads; zok t and both modules test the
// one made on 8 and find `files` entries intact.
void expectSameOnEveryThreadCount(const ScratchDir& dir, const std::vector<std::string>& switches,
                                  const std::string& what, size_t files) {
  const std::string one = make(dir, switches, "-mt1", what);
  for (const char* threads : {"-mt2", "-mt8"}) {
    EXPECT_TRUE(make(dir, switches, threads, what) == one) << "differs with " << threads;
  }
  const RunResult tested = runZokIn(dir, {"t", "-y", dir.at("arc-mt8.zok")}, 0);
  EXPECT_EQ(zoktest::countOf(tested.out, "CRC OK"), files) << tested.out;
  dir.write("arc.bin", moduleBytes("senior") + dir.read("arc-mt8.zok"));
  for (const char* program : {ZOK_SFX_HOST_SENIOR, ZOK_SFX_HOST_JUNIOR}) {
    zoktest::RunOptions options;
    options.cwd = dir.path();
    options.binary = program;
    const RunResult r = zoktest::runZok({"--a=" + dir.at("arc.bin"), "-t"}, options);
    EXPECT_EQ(r.exit_code, 0) << program << "\n" << r.out;
    EXPECT_EQ(zoktest::countOf(r.out, "OK"), files) << program << "\n" << r.out;
  }
}

// More than three units: small files that fill units and end them at their
// own ends, one file of 2.5 units cut inside, files that repeat one from an
// earlier unit, one that does not shrink (stored again), an empty one.
TEST(Units, SolidTreeOfSeveralUnitsIsTheSameOnAnyNumberOfThreads) {
  ScratchDir dir;
  const std::string shared = fastText(99, 600000);
  for (int i = 0; i < 30; ++i) dir.write("src/a" + std::to_string(100 + i) + ".txt", fastText(i, 500000 + 7919 * i));
  dir.write("src/b_large.txt", fastText(50, 2 * kUnit + kUnit / 2));
  dir.write("src/c_random.bin", zoktest::randomBytes(7, 300000));
  dir.write("src/d_empty.txt", "");
  for (int i = 0; i < 3; ++i) dir.write("src/e" + std::to_string(i) + ".txt", shared);
  expectSameOnEveryThreadCount(dir, {"-s"}, ".", 36);
}

TEST(Units, SingleFileOf100MbIsTheSameOnAnyNumberOfThreads) {
  ScratchDir dir;
  dir.write("src/big.txt", fastText(3, 100u << 20));
  expectSameOnEveryThreadCount(dir, {"-s-"}, "big.txt", 1);
}

}  // namespace
