// The memory budget and the tracked allocator.
//
// ZOK takes its large and long-lived blocks (copy buffers, compression and
// decompression windows) only through this module. A fixed budget of 12 MB is
// charged on allocation and credited on release, and work buffers are sized
// as powers of two from what is left of it, so the largest structures get the
// biggest share while smaller buffers still fit.
//
// Names and lists (the selection and its indexes, the mask lists, an
// archive's directory, directory searches) are not charged: they take
// ListAlloc blocks, which grow as needed and are bounded only by the machine,
// so that a run over a million files is an ordinary run and the budget left
// for the tables does not depend on how many names a run has.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

constexpr int32_t kMemoryBudgetBytes = 12 * 1024 * 1024;
// The smallest block AllocBuffer hands out, however little budget is left.
constexpr size_t kMinBufferBytes = 4096;

// The account of the blocks this module hands out. Process-wide, as the
// heap it stands for is; only this module writes it, and the tests (which
// lower the limits to see what a failed allocation does), and the fault plan
// of the environment (ListMemoryLimit).
struct MemoryAccount {
  // Bytes that tracked allocations may still take. Starts at
  // kMemoryBudgetBytes; lowered by each tracked allocation and chargeBudget,
  // raised by each release and creditBudget.
  int32_t MemoryBudget = kMemoryBudgetBytes;
  // The bytes all ListAlloc blocks together may take: the machine's limit
  // (SIZE_MAX) unless a test lowers it (ZOK_TEST_FAULTS=list_memory=N).
  size_t ListMemoryLimit = SIZE_MAX;
  // The bytes of the ListAlloc blocks now held (listMemoryInUse).
  size_t listBytes = 0;
};
extern MemoryAccount memoryAccount;

// What is left of the budget (0 when it is overdrawn).
size_t budgetLeft();
// Charges and credits memory that an owner took from the heap itself
// within budgetLeft (the compressor's tables), so that the budget counts it.
void chargeBudget(size_t bytes);
void creditBudget(size_t bytes);

// Start-up: sets MemoryBudget to kMemoryBudgetBytes and probes the heap once
// (a block of the budget's size, shrinking by quarters down to 32 KB, taken
// and released at once).
void setupMemoryBudget();

// Allocates `size` bytes charged to the budget. A request larger than the
// remaining budget fails even when the heap could deliver it. Returns nullptr
// on failure and reports nothing (console/out_of_memory.h has the allocation
// that shows the memory report). The block is uninitialised and is released
// with TrackedFree (never with free/delete).
void* TrackedAlloc(size_t size);

// Allocates `size` bytes for names or a list, outside the budget. Returns
// nullptr when the heap cannot deliver them and reports nothing
// (console/out_of_memory.h has AllocNames, which does). Released with
// TrackedFree like every other block; releasing it credits nothing.
void* ListAlloc(size_t size);
// The bytes all ListAlloc blocks hold now (MemoryAccount::ListMemoryLimit
// bounds them).
size_t listMemoryInUse();
// Makes the ListAlloc block `block` (nullptr: none yet) `size` bytes large,
// keeping its contents up to the smaller size. Returns the block, possibly
// moved, or nullptr when the heap cannot deliver it; the old block then
// stays valid and unchanged.
void* ListResize(void* block, size_t size);

// Releases the block `pointer` points to (nothing when it is nullptr),
// credits the budget with its size (when it was charged) and sets `pointer`
// to nullptr.
void trackedFreeBlock(void*& pointer);
template <typename T>
void TrackedFree(T*& pointer) {
  void* block = const_cast<void*>(static_cast<const void*>(pointer));
  trackedFreeBlock(block);
  pointer = nullptr;
}

// Owns one tracked block of T: releases it (crediting the budget) when the
// owner goes out of scope or takes another block, so no path can leak it.
// Move-only; empty (nullptr) by default.
template <typename T>
class TrackedBlock {
 public:
  TrackedBlock() = default;
  explicit TrackedBlock(void* block) : block_(static_cast<T*>(block)) {}
  TrackedBlock(const TrackedBlock&) = delete;
  TrackedBlock& operator=(const TrackedBlock&) = delete;
  TrackedBlock(TrackedBlock&& other) noexcept : block_(other.release()) {}
  TrackedBlock& operator=(TrackedBlock&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~TrackedBlock() { reset(); }

  // Releases the block held and takes `block` (a tracked block or nullptr).
  void reset(void* block = nullptr) {
    TrackedFree(block_);
    block_ = static_cast<T*>(block);
  }
  // Hands the block over to the caller, who must release it.
  T* release() {
    T* block = block_;
    block_ = nullptr;
    return block;
  }
  T* get() const { return block_; }
  T& operator[](size_t i) const { return block_[i]; }
  explicit operator bool() const { return block_ != nullptr; }

 private:
  T* block_ = nullptr;
};

// The size a tracked block was allocated with (0 for nullptr).
size_t trackedSize(const void* block);

// The size of a work buffer for `fraction` (0 to 20): the smallest power of
// two above MemoryBudget / 2^(fraction + 1) (1024 when that is 0), lowered
// by quarters until the heap can deliver it. Nothing is kept or charged.
// With the full budget, fraction 1 gives 4 MB and fraction 5 gives 256 KB.
size_t BufferSize(int fraction);

}  // namespace zok
