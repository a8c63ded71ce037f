// The glue of the process-wide compressor: what it takes from the archive
// options, what it charges to the memory budget, and the memory report.
#include "archive/compression.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "options/settings.h"
#include "system/memory.h"
#include "support/quiet_console.h"

namespace zok {
namespace {

class CompressionGlue : public ::testing::Test {
 protected:
  void TearDown() override {
    releaseCompressor();
  }
  std::string errors() const { return console.errors(); }
  zoktest::QuietConsole console;
};

TEST_F(CompressionGlue, TheTablesAreChargedToTheBudgetUntilRelease) {
  struct Case {
    int bits;
    size_t bytes;
  };
  for (const Case c : {Case{15, 1883332}, Case{18, 7779332}, Case{20, 8565764}}) {
    const int32_t before = memoryAccount.MemoryBudget;
    ArchiveOptions options;
    options.ComprDict = c.bits;
    setUpCompressor(options, 0, false);
    EXPECT_EQ(static_cast<size_t>(before - memoryAccount.MemoryBudget), c.bytes) << c.bits;
    EXPECT_EQ(compressor.dictionaryBits(), c.bits);
    releaseCompressor();
    EXPECT_EQ(memoryAccount.MemoryBudget, before);
  }
}

TEST_F(CompressionGlue, ShortMemoryShrinksTheTablesOrShowsTheReport) {
  memoryAccount.MemoryBudget = 7000000;
  ArchiveOptions options;
  setUpCompressor(options, 0, false);
  EXPECT_EQ(RunState, StateOk);
  EXPECT_EQ(compressor.activeLevel(), 3);
  EXPECT_LT(compressor.hashShift(), 6);
  EXPECT_EQ(errors(), "");
  releaseCompressor();
  EXPECT_EQ(memoryAccount.MemoryBudget, 7000000);

  // Not even the smallest index tables fit: the memory report, RunState 1,
  // nothing stays charged, and every file will be stored.
  memoryAccount.MemoryBudget = 1500000;
  setUpCompressor(options, 0, false);
  EXPECT_EQ(RunState, StateNoMemory);
  EXPECT_EQ(compressor.activeLevel(), 0);
  EXPECT_EQ(memoryAccount.MemoryBudget, 1500000);
  EXPECT_NE(errors().find(Msg(MsgId::NotEnoughMemoryToPerformOperation)), std::string::npos);
  releaseCompressor();
  EXPECT_EQ(memoryAccount.MemoryBudget, 1500000);
}

TEST_F(CompressionGlue, LevelZeroAndTheJuniorModuleSetTheDictionary) {
  const int32_t before = memoryAccount.MemoryBudget;
  ArchiveOptions store;
  store.ComprLevel = 0;
  setUpCompressor(store, 0, true);
  EXPECT_EQ(store.ComprDict, 10);
  EXPECT_EQ(memoryAccount.MemoryBudget, before);
  releaseCompressor();

  struct Case {
    bool created;
    int32_t sfx_type;
    bool password;
    int32_t dictionary;
  };
  for (const Case k : {Case{true, 1, false, 18}, Case{true, 1, true, 20}, Case{false, 1, false, 20},
                       Case{true, 0, false, 20}}) {
    ArchiveOptions options;
    options.ComprDict = 20;
    options.AddSFX = 1;
    if (k.password) std::strcpy(options.Password, "secret");
    setUpCompressor(options, k.sfx_type, k.created);
    EXPECT_EQ(options.ComprDict, k.dictionary);
    EXPECT_EQ(compressor.dictionaryBits(), k.dictionary);
    releaseCompressor();
  }
  // Out-of-range dictionaries are held to 15..20.
  for (const auto& [asked, used] : {std::pair{12, 15}, std::pair{25, 20}}) {
    ArchiveOptions options;
    options.ComprDict = asked;
    setUpCompressor(options, 0, false);
    EXPECT_EQ(options.ComprDict, used);
    EXPECT_EQ(compressor.dictionaryBits(), used);
    releaseCompressor();
  }
}

}  // namespace
}  // namespace zok
