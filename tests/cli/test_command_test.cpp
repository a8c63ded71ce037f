// The t command through the real binary, on archives written byte by byte:
// every file entry is decoded and its CRC checked; a damaged one is named,
// the summary counts what was tested and the exit code is 9.
#include <gtest/gtest.h>

#include <string>

#include "archive/format.h"
#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;
using zoktest::StoredEntry;

using zoktest::countOf;

TEST(TestCommand, AnIntactArchiveIsTestedFileByFile) {
  ScratchDir dir;
  // The sizes are chosen for the sum checked below: 3000 + 40000 + 0 = 43000 bytes. The empty
  // entry shows that a file without data still gets a line and a verdict of its own.
  zoktest::writeArchiveBytes(dir.at("good.zok"), {{"one.txt", zoktest::generateData(1, 3000)},
                                                   {"docs/two.txt", zoktest::generateData(2, 40000)},
                                                   {"empty.txt", ""}});
  const RunResult r = runZokIn(dir, {"t", "good.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("  testing archive "), std::string::npos) << r.out;
  for (const char* name : {"one.txt", "docs/two.txt", "empty.txt"}) {
    EXPECT_NE(r.out.find(std::string("  testing ") + name), std::string::npos) << r.out;
  }
  EXPECT_EQ(countOf(r.out, "CRC OK"), 3u) << r.out;
  // The dot groups thousands, so 43.000 is forty-three thousand. Both totals agree because the
  // entries are stored, not compressed; changing a size above means changing both figures here.
  EXPECT_NE(r.out.find("tested: 3 files, totaling 43.000 bytes (compressed 43.000)"), std::string::npos) << r.out;
  // Testing writes nothing.
  EXPECT_FALSE(dir.exists("one.txt"));
  EXPECT_FALSE(dir.exists("docs"));
}

TEST(TestCommand, ADamagedEntryIsNamedAndTheRunEndsWithNine) {
  ScratchDir dir;
  const std::string second = zoktest::generateData(21, 5000, 0.2);
  std::string damaged = second;
  // XOR with a nonzero value is sure to change the byte, and the length stays 5000, so the entry
  // after it still begins where it should.
  damaged[2500] ^= 0x20;
  zoktest::writeArchiveBytes(dir.at("bad.zok"), {{"first.txt", zoktest::generateData(20, 4000)},
                                                  {"second.txt", second, damaged, true},
                                                  {"third.txt", zoktest::generateData(22, 3000)}});
  const RunResult r = runZokIn(dir, {"t", "bad.zok"});
  EXPECT_EQ(r.exit_code, 9) << r.out;
  // The leading line break requires the error to start a line of its own.
  EXPECT_NE(r.out.find("\nCRC-check error on second.txt"), std::string::npos) << r.out;
  // The hyphen matters: the closing line says "CRC check errors on" without one, so it is not
  // counted here.
  EXPECT_EQ(countOf(r.out, "CRC-check error on"), 1u) << r.out;
  EXPECT_EQ(countOf(r.out, "CRC OK"), 2u) << r.out;  // the test goes on after the damaged entry
  // The damaged entry counts as tested too, hence 3 files though only two are OK.
  const size_t summary = r.out.find("tested: 3 files");
  const size_t crcLine = r.out.find("Got CRC check errors on 1 file.");
  // Both positions must be real before they are used: substr throws when it starts at npos.
  ASSERT_NE(summary, std::string::npos) << r.out;
  ASSERT_NE(crcLine, std::string::npos) << r.out;
  EXPECT_LT(summary, crcLine);
  // Nothing but that line lies between the two.
  EXPECT_EQ(r.out.substr(summary, crcLine - summary).find('\n'),
            r.out.substr(summary, crcLine - summary).rfind('\n'));
}

TEST(TestCommand, ALockedArchiveSaysSoInItsHeading) {
  ScratchDir dir;
  // The flag goes in for the whole archive, and the exit code 0 below shows that a lock does not
  // hinder testing.
  zoktest::writeArchiveBytes(dir.at("locked.zok"), {{"a.txt", "a"}}, zok::LOCKED);
  const RunResult r = runZokIn(dir, {"t", "locked.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("  testing *LOCKED* archive "), std::string::npos) << r.out;
}

TEST(TestCommand, EveryArchiveThePatternMatchesIsTestedAndCountedOnce) {
  ScratchDir dir;
  zoktest::writeArchiveBytes(dir.at("a.zok"), {{"x.txt", "xx"}});
  zoktest::writeArchiveBytes(dir.at("b.zok"), {{"y.txt", "yyy"}, {"z.txt", "z"}});
  const RunResult r = runZokIn(dir, {"t", "*.zok"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(countOf(r.out, "testing archive"), 2u) << r.out;
  // One summary covers both archives: 2 bytes from the first and 3 + 1 from the second make 6.
  EXPECT_NE(r.out.find("tested: 3 files, totaling 6 bytes (compressed 6)"), std::string::npos) << r.out;
}

}  // namespace
