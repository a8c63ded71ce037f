// Input larger than one compression unit (8 MB) is packed in units on the
// workers: a solid tree of more than three units (with a file cut inside)
// and a single file of 100 MB make the same archive with -mt1, -mt2 and
// -mt8 (the creation time aside), and zok t and both self-extracting
// programs read it back. So do the changes of a solid archive of several
// units (files added behind its entries, entries compressed again behind a
// deleted or replaced one), and a break while they run on workers keeps
// the old archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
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

namespace {

// Archive bytes with the main header's creation time and the fields
// computed from it zeroed.
std::string maskedArchive(const ScratchDir& dir, const std::string& name) {
  std::string bytes = dir.read(name);
  for (const auto& [offset, size] : {std::pair{0, 2}, {18, 4}, {22, 2}, {24, 2}}) {
    std::fill_n(bytes.begin() + offset, size, '\0');
  }
  return bytes;
}

// src/ of a solid archive's run: five files of half a unit (two of them
// fill a unit), one cut inside (1.5 units) and a small one, written a day ago; the files added or
// updated later are written now.
void writeSolidRun(const ScratchDir& dir) {
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  for (int i = 0; i < 5; ++i) dir.write("src/a" + std::to_string(i) + ".txt", fastText(200 + i, kUnit / 2 + 1000 * i));
  dir.write("src/c_large.txt", fastText(210, kUnit + kUnit / 2));
  dir.write("src/s.txt", fastText(220, 30000));
  for (const char* name : {"a0.txt", "a1.txt", "a2.txt", "a3.txt", "a4.txt", "c_large.txt", "s.txt"}) {
    std::filesystem::last_write_time(dir.at(std::string("src/") + name), old_time);
  }
  for (int i = 0; i < 3; ++i) dir.write("src/b" + std::to_string(i) + ".txt", fastText(300 + i, kUnit / 2 + 500 * i));
  dir.write("src/t.txt", fastText(320, 20000));
  dir.write("src/zdir/z.txt", fastText(220, 30000));
  dir.write("src/zdir/empty.txt", "");
}

// The solid archive of the old files, made once on one thread (`inputs`
// names them): its bytes, for every run to start from.
std::string solidBase(const ScratchDir& dir, const std::vector<std::string>& inputs) {
  std::vector<std::string> args = {"a", "-s", "-m1", "-y", "-mt1", dir.at("base.zok")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  zoktest::RunOptions options;
  options.cwd = dir.at("src");
  runZokIn(dir, args, 0, options);
  return dir.read("base.zok");
}

}  // namespace

// Changes of a solid archive: the files added go on from the kept
// entries; the entries behind a deleted or replaced one are compressed
// again. Runs of more than one unit (the files added, or the entries
// compressed again, or both) and changes of one unit make the same archive
// on 1, 2 and 8 threads, and zok t finds every entry intact.
TEST(Units, ChangingASolidArchiveIsTheSameOnAnyNumberOfThreads) {
  ScratchDir dir;
  writeSolidRun(dir);
  const std::vector<std::string> old_files = {"a0.txt", "a1.txt", "a2.txt", "a3.txt", "a4.txt", "c_large.txt", "s.txt"};
  const std::string base = solidBase(dir, old_files);
  const struct {
    const char* name;
    std::vector<std::string> args;  // the archive follows the command word
    size_t files;                   // entries afterwards (a directory too)
    std::vector<std::string> before = {};  // run first on the copy, the same way
  } cases[] = {
      {"a of two units behind the kept entries", {"a", "-m1", "b0.txt", "b1.txt", "b2.txt"}, 10},
      {"a of one small file", {"a", "-m1", "t.txt"}, 8},
      // Two units that end at entry ends, then a small entry on its own.
      {"d of the first entry and one more", {"d", "-m1", "a0.txt", "c_large.txt"}, 5},
      {"d in the middle, a large entry behind", {"d", "-m1", "a4.txt"}, 6},
      {"d of the one before the last (one unit again)", {"d", "-m1", "c_large.txt"}, 6},
      {"a over an old entry, more files behind", {"a", "-m1", "-y", "a1.txt", "b0.txt", "b1.txt"}, 9},
      // A directory and an empty file among the entries compressed again.
      {"d in front of a directory", {"d", "-m1", "a0.txt"}, 9, {"a", "-m1", "-r", "zdir"}},
      {"a over an entry in front of a directory", {"a", "-m1", "-y", "a1.txt"}, 10, {"a", "-m1", "-r", "zdir"}},
      // The encrypted entry is compressed again on the calling thread,
      // behind the units of the entries before it.
      {"d in front of an encrypted entry", {"d", "-m1", "-psecret", "a0.txt"}, 7, {"a", "-m1", "-psecret", "t.txt"}},
      {"u of a file that changed, and new files", {"u", "-m1", "a0.txt", "b2.txt", "t.txt"}, 9},
  };
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.args[0] == "u") {
      dir.write("src/a0.txt", fastText(230, kUnit / 2 + 77));
      std::filesystem::last_write_time(dir.at("src/a0.txt"), now);
    }
    std::string reference;
    for (const char* threads : {"-mt1", "-mt2", "-mt8"}) {
      const std::string archive = std::string("changed") + threads + ".zok";
      dir.write(archive, base);
      zoktest::RunOptions options;
      options.cwd = dir.at("src");
      for (const auto* command : {&c.before, &c.args}) {
        if (command->empty()) continue;
        std::vector<std::string> args = {command->front(), threads, dir.at(archive)};
        args.insert(args.end(), command->begin() + 1, command->end());
        runZokIn(dir, args, 0, options);
      }
      const std::string bytes = maskedArchive(dir, archive);
      if (reference.empty()) {
        reference = bytes;
        const RunResult tested = runZokIn(dir, {"t", "-y", "-psecret", dir.at(archive)}, 0);
        EXPECT_EQ(zoktest::countOf(tested.out, "CRC OK"), c.files) << tested.out;
      } else {
        EXPECT_TRUE(bytes == reference) << "differs with " << threads;
      }
    }
  }
}

// A break while the entries behind a removed one are packed on workers (at
// a tenth, half and nine tenths of the bytes the change writes) gives the
// change up: exit code 255, the archive as it was, no temporary file left.
TEST(Units, ABreakWhileASolidArchiveIsRepackedKeepsTheOldArchive) {
  ScratchDir dir;
  writeSolidRun(dir);
  const std::string base = solidBase(dir, {"a0.txt", "a1.txt", "a2.txt", "a3.txt", "a4.txt", "c_large.txt", "s.txt"});
  std::filesystem::create_directories(dir.at("tmp"));
  const std::vector<std::string> changes[] = {
      {"d", "a0.txt"},
      {"a", "-y", "a1.txt", "b0.txt", "b1.txt"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change[0]);
    auto run = [&](const std::string& faults) {
      dir.write("arc.zok", base);
      std::vector<std::string> args = {change[0], "-mt8", "-m1", dir.at("arc.zok")};
      args.insert(args.end(), change.begin() + 1, change.end());
      zoktest::RunOptions options;
      options.cwd = dir.at("src");
      options.env["TEMP"] = dir.at("tmp");
      options.env["ZOK_TEST_FAULTS"] = faults;
      return runZokIn(dir, args, options);
    };
    const RunResult whole = run("report_bytes");
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    const std::string key = "zok-test-bytes-written=";
    ASSERT_NE(whole.err.rfind(key), std::string::npos) << whole.err;
    const long long written = std::stoll(whole.err.substr(whole.err.rfind(key) + key.size()));
    ASSERT_GT(written, 0);
    for (const long long point : {written / 10, written / 2, written * 9 / 10}) {
      SCOPED_TRACE(point);
      const RunResult broken = run("break_after_bytes=" + std::to_string(point));
      EXPECT_EQ(broken.exit_code, 255) << broken.out;
      EXPECT_TRUE(dir.read("arc.zok") == base);
      EXPECT_TRUE(std::filesystem::is_empty(dir.at("tmp"))) << "a temporary file is left";
    }
  }
}
