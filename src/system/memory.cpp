#include "system/memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/bits.h"

namespace zok {

int32_t MemoryBudget = kMemoryBudgetBytes;

namespace {

// Each tracked block carries its requested size in a prefix, so that release
// credits exactly what was charged and Resize knows how much to copy. The
// prefix keeps the block aligned for any type.
constexpr size_t kPrefixBytes = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t)
                                                                          : sizeof(size_t);
// The heap probe of start-up stops at this request size.
constexpr size_t kProbeFloorBytes = 32768;

size_t* prefixOf(const void* block) {
  return reinterpret_cast<size_t*>(static_cast<char*>(const_cast<void*>(block)) - kPrefixBytes);
}

// True when the heap can deliver `size` bytes now (the block is not kept).
bool heapCanDeliver(size_t size) {
  void* probe = std::malloc(size);
  if (probe == nullptr) return false;
  std::free(probe);
  return true;
}

}  // namespace

void setupMemoryBudget() {
  MemoryBudget = kMemoryBudgetBytes;
  size_t request = kMemoryBudgetBytes;
  // Only prepares the heap; the result is not kept.
  while (!heapCanDeliver(request) && request > kProbeFloorBytes) request -= request / 4;
}

size_t budgetLeft() { return MemoryBudget < 0 ? 0 : static_cast<size_t>(MemoryBudget); }

void chargeBudget(size_t bytes) { MemoryBudget -= static_cast<int32_t>(bytes); }

void creditBudget(size_t bytes) { MemoryBudget += static_cast<int32_t>(bytes); }

void* TrackedAlloc(size_t size) {
  if (MemoryBudget < 0 || size > budgetLeft()) return nullptr;
  void* raw = std::malloc(size + kPrefixBytes);
  if (raw == nullptr) return nullptr;
  *static_cast<size_t*>(raw) = size;
  MemoryBudget -= static_cast<int32_t>(size);
  return static_cast<char*>(raw) + kPrefixBytes;
}

void trackedFreeBlock(void*& pointer) {
  if (pointer == nullptr) return;
  size_t* prefix = prefixOf(pointer);
  MemoryBudget += static_cast<int32_t>(*prefix);
  std::free(prefix);
  pointer = nullptr;
}

size_t trackedSize(const void* block) { return block == nullptr ? 0 : *prefixOf(block); }

size_t BufferSize(int fraction) {
  int32_t budget = std::max<int32_t>(MemoryBudget, 0);
  uint32_t q = static_cast<uint32_t>(budget) >> std::clamp(fraction + 11, 0, 31);
  // The smallest power of two above budget / 2^(fraction + 1).
  size_t candidate = size_t{1} << (bitLength(q) + 10);
  while (candidate > 0 && !heapCanDeliver(candidate)) candidate -= candidate / 4 > 0 ? candidate / 4 : candidate;
  return candidate;
}


}  // namespace zok
