/*
 * Pairs each failed allocation with an error box and a RunState change, then still returns the
 * failure to the caller, with the resizing and buffer functions drawing their memory through Alloc
 * so that a failure is reported once.
 */
#include "console/out_of_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "system/memory.h"

namespace zok {

void OutOfMemory() {
  ErrorBox(Msg(MsgId::NotEnoughMemoryToPerformOperation), Msg(MsgId::SelectSmallerDictionarySizeAndTry));
  RunState = StateNoMemory;
}

void outOfMemoryForNames() {
  ErrorBox(Msg(MsgId::NotEnoughMemoryToHandleFile), Msg(MsgId::MakeMoreMemoryAvailableThenTry));
  RunState = StateNoMemory;
}

void* Alloc(size_t size) {
  void* block = TrackedAlloc(size);
  if (block == nullptr) OutOfMemory();
  return block;
}

void* AllocNames(size_t size) {
  void* block = ListAlloc(size);
  if (block == nullptr) outOfMemoryForNames();
  return block;
}

void* Resize(void* block, size_t size) {
  if (size == 0) {
    trackedFreeBlock(block);
    return nullptr;
  }
  // Both blocks exist during the move, so the budget must cover old and new size together.
  void* fresh = Alloc(size);
  if (fresh == nullptr) return block;  // the old block is never lost
  if (block != nullptr) {
    // Growing 100 to 300 bytes copies 100 and leaves the rest unset; shrinking 300 to 100 also
    // copies 100.
    std::memcpy(fresh, block, std::min(size, trackedSize(block)));
    trackedFreeBlock(block);
  }
  return fresh;
}

void* AllocBuffer(size_t& size_out, int fraction) {
  return AllocBufferMax(size_out, fraction, SIZE_MAX);
}

void* AllocBufferMax(size_t& size_out, int fraction, size_t limit) {
  size_t size = std::min(std::max(BufferSize(fraction), kMinBufferBytes), limit);
  void* block = Alloc(size);
  size_out = block ? size : 0;
  return block;
}

}  // namespace zok
