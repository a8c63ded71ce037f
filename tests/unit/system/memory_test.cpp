#include "console/out_of_memory.h"
#include "system/memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "console/catalog.h"
#include "base/run_state.h"
#include "support/fresh_state.h"

namespace zok {
namespace {

// Each test starts from the full budget and a clear run state.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalog block is taken at start-up, before any measured work: an
    // error box shown by a test must not charge the budget it checks.
    (void)Msg(MsgId::Yes);
    setupMemoryBudget();
  }
  zoktest::FreshState fresh;
};

TEST_F(Memory, BufferSizeFollowsTheRemainingBudget) {
  EXPECT_EQ(memoryAccount.MemoryBudget, 12582912);
  EXPECT_EQ(BufferSize(1), 4u << 20);
  EXPECT_EQ(BufferSize(5), 256u << 10);
  void* big = TrackedAlloc(8u << 20);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(BufferSize(1), 2u << 20);
  TrackedFree(big);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(memoryAccount.MemoryBudget, 12582912);
  memoryAccount.MemoryBudget = 0;
  EXPECT_EQ(BufferSize(1), 1024u);  // nothing left: the smallest candidate
}

TEST_F(Memory, AllocBufferGivesAtLeastTheMinimumAndHonoursTheLimit) {
  memoryAccount.MemoryBudget = 900 * 1024;  // less than 1 MB: BufferSize(9) is only 1 KB
  size_t size = 0;
  void* b = AllocBuffer(size, 9);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(size, kMinBufferBytes);
  EXPECT_EQ(memoryAccount.MemoryBudget, 900 * 1024 - 4096);
  TrackedFree(b);
  b = AllocBufferMax(size, 1, 100000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(size, 100000u);
  TrackedFree(b);
  b = AllocBufferMax(size, 9, 1000);  // the limit applies after the minimum
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(size, 1000u);
  TrackedFree(b);
  EXPECT_EQ(memoryAccount.MemoryBudget, 900 * 1024);
}

TEST_F(Memory, RequestOverTheBudgetFailsAndReportsOnlyWhenAsked) {
  memoryAccount.MemoryBudget = 1000;
  EXPECT_EQ(TrackedAlloc(1001), nullptr);
  EXPECT_EQ(RunState, StateOk);
  EXPECT_EQ(memoryAccount.MemoryBudget, 1000);
  void* exact = TrackedAlloc(1000);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(memoryAccount.MemoryBudget, 0);
  EXPECT_EQ(Alloc(1), nullptr);
  EXPECT_EQ(RunState, StateNoMemory);
  TrackedFree(exact);
  EXPECT_EQ(memoryAccount.MemoryBudget, 1000);
}

TEST_F(Memory, ResizeKeepsContentsAndNeverLosesTheOldBlock) {
  auto* p = static_cast<char*>(Alloc(10));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  p = static_cast<char*>(Resize(p, 20));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(trackedSize(p), 20u);
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  p = static_cast<char*>(Resize(p, 4));
  EXPECT_EQ(std::memcmp(p, "0123", 4), 0);
  EXPECT_EQ(memoryAccount.MemoryBudget, kMemoryBudgetBytes - 4);

  // A failing enlargement returns the old block, contents intact.
  char* same = static_cast<char*>(Resize(p, static_cast<size_t>(kMemoryBudgetBytes)));
  EXPECT_EQ(same, p);
  EXPECT_EQ(std::memcmp(p, "0123", 4), 0);
  EXPECT_EQ(RunState, StateNoMemory);

  EXPECT_EQ(Resize(p, 0), nullptr);
  EXPECT_EQ(memoryAccount.MemoryBudget, kMemoryBudgetBytes);
}

TEST_F(Memory, FreeingNothingIsHarmless) {
  int* none = nullptr;
  TrackedFree(none);
  EXPECT_EQ(memoryAccount.MemoryBudget, kMemoryBudgetBytes);
  EXPECT_EQ(trackedSize(nullptr), 0u);
}

}  // namespace
}  // namespace zok
