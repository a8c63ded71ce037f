#include "system/memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>


namespace zok {

int32_t MemoryBudget = kMemoryBudgetBytes;
uint8_t BitLengthTable[2048];

namespace {

// Each tracked block carries its requested size in a prefix, so that release
// credits exactly what was charged and Resize knows how much to copy. The
// prefix keeps the block aligned for any type.
constexpr size_t kPrefixBytes = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t)
                                                                          : sizeof(size_t);
// The heap probe of start-up stops at this request size.
constexpr size_t kProbeFloorBytes = 32768;

size_t* PrefixOf(const void* block) {
  return reinterpret_cast<size_t*>(static_cast<char*>(const_cast<void*>(block)) - kPrefixBytes);
}

// True when the heap can deliver `size` bytes now (the block is not kept).
bool HeapCanDeliver(size_t size) {
  void* probe = std::malloc(size);
  if (probe == nullptr) return false;
  std::free(probe);
  return true;
}

}  // namespace

void BuildBitLengthTable() {
  BitLengthTable[0] = 0;
  for (uint32_t i = 1; i < 2048; ++i) {
    BitLengthTable[i] = static_cast<uint8_t>(BitLengthTable[i >> 1] + 1);
  }
}

void SetupMemoryBudget() {
  MemoryBudget = kMemoryBudgetBytes;
  size_t request = kMemoryBudgetBytes;
  // Only prepares the heap; the result is not kept.
  while (!HeapCanDeliver(request) && request > kProbeFloorBytes) request -= request / 4;
}

size_t BudgetLeft() { return MemoryBudget < 0 ? 0 : static_cast<size_t>(MemoryBudget); }

void ChargeBudget(size_t bytes) { MemoryBudget -= static_cast<int32_t>(bytes); }

void CreditBudget(size_t bytes) { MemoryBudget += static_cast<int32_t>(bytes); }

void* TrackedAlloc(size_t size) {
  if (MemoryBudget < 0 || size > BudgetLeft()) return nullptr;
  void* raw = std::malloc(size + kPrefixBytes);
  if (raw == nullptr) return nullptr;
  *static_cast<size_t*>(raw) = size;
  MemoryBudget -= static_cast<int32_t>(size);
  return static_cast<char*>(raw) + kPrefixBytes;
}

void TrackedFreeBlock(void*& pointer) {
  if (pointer == nullptr) return;
  size_t* prefix = PrefixOf(pointer);
  MemoryBudget += static_cast<int32_t>(*prefix);
  std::free(prefix);
  pointer = nullptr;
}

size_t TrackedSize(const void* block) { return block == nullptr ? 0 : *PrefixOf(block); }

size_t BufferSize(int fraction) {
  if (BitLengthTable[1] == 0) BuildBitLengthTable();
  int32_t budget = std::max<int32_t>(MemoryBudget, 0);
  uint32_t q = static_cast<uint32_t>(budget) >> std::clamp(fraction + 11, 0, 31);
  // The smallest power of two above budget / 2^(fraction + 1).
  size_t candidate = size_t{1} << (BitLength(q) + 10);
  while (candidate > 0 && !HeapCanDeliver(candidate)) candidate -= candidate / 4 > 0 ? candidate / 4 : candidate;
  return candidate;
}


}  // namespace zok
