// The glue of the archive's compressor: what it takes from the archive
// options, what it charges to the memory budget, and the memory report.
#include "archive/archive_session.h"
#include "archive/compression.h"

#include <memory>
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
  // Tests that release the tables themselves still come through here, so releaseCompressor() gets
  // called twice in a row and must bear it.
  void TearDown() override {
    releaseCompressor(session);
  }
  std::string errors() const { return console.errors(); }
  zoktest::QuietConsole console;
  std::unique_ptr<ArchiveSession> owned_session = std::make_unique<ArchiveSession>();
  ArchiveSession& session = *owned_session;
};

TEST_F(CompressionGlue, TheTablesAreChargedToTheBudgetUntilRelease) {
  struct Case {
    int bits;
    size_t bytes;
  };
  // From 18 to 20 bits the charge grows by 786432, which is 2^20 - 2^18, one byte for each added
  // byte of dictionary. From 15 to 18 it grows by 5896000, far above the 229376 bytes of added
  // dictionary, so other tables grow there too.
  for (const Case c : {Case{15, 1883332}, Case{18, 7779332}, Case{20, 8565764}}) {
    const int32_t before = memoryAccount.MemoryBudget;
    ArchiveOptions options;
    options.ComprDict = c.bits;
    setUpCompressor(session, options, 0, false);
    EXPECT_EQ(static_cast<size_t>(before - memoryAccount.MemoryBudget), c.bytes) << c.bits;
    EXPECT_EQ(session.compressor.dictionaryBits(), c.bits);
    releaseCompressor(session);
    EXPECT_EQ(memoryAccount.MemoryBudget, before);
  }
}

TEST_F(CompressionGlue, ShortMemoryShrinksTheTablesOrShowsTheReport) {
  // Below the 7779332 bytes that 18 bits cost above but well over the 1883332 of 15 bits, so the
  // set-up can still succeed with less: the level stays 3 and the smaller hash shift shows the
  // cut.
  memoryAccount.MemoryBudget = 7000000;
  ArchiveOptions options;
  setUpCompressor(session, options, 0, false);
  EXPECT_EQ(RunState, StateOk);
  EXPECT_EQ(session.compressor.activeLevel(), 3);
  EXPECT_LT(session.compressor.hashShift(), 6);
  EXPECT_EQ(errors(), "");
  releaseCompressor(session);
  EXPECT_EQ(memoryAccount.MemoryBudget, 7000000);

  // Not even the smallest index tables fit: the memory report, RunState 1,
  // nothing stays charged, and every file will be stored.
  memoryAccount.MemoryBudget = 1500000;
  setUpCompressor(session, options, 0, false);
  EXPECT_EQ(RunState, StateNoMemory);
  EXPECT_EQ(session.compressor.activeLevel(), 0);
  EXPECT_EQ(memoryAccount.MemoryBudget, 1500000);
  EXPECT_NE(errors().find(Msg(MsgId::NotEnoughMemoryToPerformOperation)), std::string::npos);
  // Releasing after a failed set-up must not give back bytes that were not charged.
  releaseCompressor(session);
  EXPECT_EQ(memoryAccount.MemoryBudget, 1500000);
}

TEST_F(CompressionGlue, LevelZeroAndTheJuniorModuleSetTheDictionary) {
  const int32_t before = memoryAccount.MemoryBudget;
  ArchiveOptions store;
  store.ComprLevel = 0;
  setUpCompressor(session, store, 0, true);
  // Level 0 charges nothing, and its dictionary of 10 lies outside the 15..20 range that the last
  // loop checks.
  EXPECT_EQ(store.ComprDict, 10);
  EXPECT_EQ(memoryAccount.MemoryBudget, before);
  releaseCompressor(session);

  struct Case {
    bool created;
    int32_t sfx_type;
    bool password;
    int32_t dictionary;
  };
  // A newly created archive with module type 1 and no password has its 20 bits cut to 18; changing
  // one of the three conditions keeps 20.
  for (const Case k : {Case{true, 1, false, 18}, Case{true, 1, true, 20}, Case{false, 1, false, 20},
                       Case{true, 0, false, 20}}) {
    ArchiveOptions options;
    options.ComprDict = 20;
    options.AddSFX = 1;
    if (k.password) std::strcpy(options.Password, "secret");
    setUpCompressor(session, options, k.sfx_type, k.created);
    EXPECT_EQ(options.ComprDict, k.dictionary);
    EXPECT_EQ(session.compressor.dictionaryBits(), k.dictionary);
    releaseCompressor(session);
  }
  // Out-of-range dictionaries are held to 15..20.
  for (const auto& [asked, used] : {std::pair{12, 15}, std::pair{25, 20}}) {
    // Made anew in each pass, because setUpCompressor() writes the dictionary it settled on back
    // into the options.
    ArchiveOptions options;
    options.ComprDict = asked;
    setUpCompressor(session, options, 0, false);
    EXPECT_EQ(options.ComprDict, used);
    EXPECT_EQ(session.compressor.dictionaryBits(), used);
    releaseCompressor(session);
  }
}

}  // namespace
}  // namespace zok
