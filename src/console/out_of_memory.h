// The memory report and the allocations that show it: the tracked allocator
// of system/memory.h for the callers whose failure the user is told about.
#pragma once
#include <cstddef>

namespace zok {

// Shows the error box "Not enough memory to perform operation." / "Select
// smaller dictionary size and try again." and sets RunState to 1.
void OutOfMemory();
// The form for overflowing name lists: "Not enough memory to handle file
// names." / "Make more memory available. Then try again."; RunState 1.
void outOfMemoryForNames();

// TrackedAlloc that calls OutOfMemory when it fails: the allocation other
// modules use by default. Released with TrackedFree.
void* Alloc(size_t size);

// ListAlloc (names and lists, outside the budget) that calls
// outOfMemoryForNames when the machine cannot deliver the block.
void* AllocNames(size_t size);

// Moves `block` into a new tracked block of `size` bytes (with report),
// copying the smaller of the two sizes, and releases the old one. Size 0
// only releases the block and returns nullptr. When the new block cannot be
// had, the old block is returned unchanged (and RunState is 1).
void* Resize(void* block, size_t size);

// Allocates (with report) a buffer of BufferSize(fraction) bytes, but at
// least kMinBufferBytes; stores its size in `size_out` (0 on failure).
void* AllocBuffer(size_t& size_out, int fraction);

// AllocBuffer whose size is also at most `limit` (applied after the minimum).
void* AllocBufferMax(size_t& size_out, int fraction, size_t limit);

}  // namespace zok
