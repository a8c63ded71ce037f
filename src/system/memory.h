// The memory budget and the tracked allocator.
//
// ZOK takes its large and long-lived blocks (copy buffers, name lists,
// compression and decompression windows) only through this module. A fixed
// budget of 12 MB is charged on allocation and credited on release, and work
// buffers are sized as powers of two from what is left of it, so the largest
// structures get the biggest share while smaller buffers still fit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

constexpr int32_t kMemoryBudgetBytes = 12 * 1024 * 1024;
// The smallest block AllocBuffer hands out, however little budget is left.
constexpr size_t kMinBufferBytes = 4096;

// Bytes that tracked allocations may still take. Starts at kMemoryBudgetBytes;
// lowered by each tracked allocation, raised by each release.
extern int32_t MemoryBudget;

// Entry i is the number of bits of i: 0 for 0, 1 for 1, 2 for 2..3, ...,
// 11 for 1024..2047. Filled by BuildBitLengthTable.
extern uint8_t BitLengthTable[2048];

// Fills BitLengthTable. Idempotent.
void BuildBitLengthTable();

// Number of bits of v, for v below 2^22 (from the table; it must be built).
inline int BitLength(uint32_t v) {
  return v < 2048 ? BitLengthTable[v] : BitLengthTable[v >> 11] + 11;
}

// Start-up: sets MemoryBudget to kMemoryBudgetBytes and probes the heap once
// (a block of the budget's size, shrinking by quarters down to 32 KB, taken
// and released at once).
void SetupMemoryBudget();

// Shows the error box "Not enough memory to perform operation." / "Select
// smaller dictionary size and try again." and sets RunState to 1.
void OutOfMemory();
// The form for overflowing name lists: "Not enough memory to handle file
// names." / "Make more memory available. Then try again."; RunState 1.
void OutOfMemoryForNames();

// Allocates `size` bytes charged to the budget. A request larger than the
// remaining budget fails even when the heap could deliver it. On failure
// returns nullptr; with `report` it first calls OutOfMemory. The block is
// uninitialised and is released with TrackedFree (never with free/delete).
void* TrackedAlloc(bool report, size_t size);

// TrackedAlloc with report: the allocation other modules use by default.
void* Alloc(size_t size);

// Releases the block `pointer` points to (nothing when it is nullptr),
// credits the budget with its size and sets `pointer` to nullptr.
void TrackedFreeBlock(void*& pointer);
template <typename T>
void TrackedFree(T*& pointer) {
  void* block = const_cast<void*>(static_cast<const void*>(pointer));
  TrackedFreeBlock(block);
  pointer = nullptr;
}

// The size a tracked block was allocated with (0 for nullptr).
size_t TrackedSize(const void* block);

// Moves `block` into a new tracked block of `size` bytes (with report),
// copying the smaller of the two sizes, and releases the old one. Size 0
// only releases the block and returns nullptr. When the new block cannot be
// had, the old block is returned unchanged (and RunState is 1).
void* Resize(void* block, size_t size);

// The size of a work buffer for `fraction` (0 to 20): the smallest power of
// two above MemoryBudget / 2^(fraction + 1) (1024 when that is 0), lowered
// by quarters until the heap can deliver it. Nothing is kept or charged.
// With the full budget, fraction 1 gives 4 MB and fraction 5 gives 256 KB.
size_t BufferSize(int fraction);

// Allocates (with report) a buffer of BufferSize(fraction) bytes, but at
// least kMinBufferBytes; stores its size in `size_out` (0 on failure).
void* AllocBuffer(size_t& size_out, int fraction);

// AllocBuffer whose size is also at most `limit` (applied after the minimum).
void* AllocBufferMax(size_t& size_out, int fraction, size_t limit);

// Defragments the heap by moving long-lived blocks. The heap of this
// platform does not need it: the routine moves nothing.
void Relocate();

}  // namespace zok
