#include "system/memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/bits.h"

namespace zok {

constinit MemoryAccount memoryAccount;

namespace {

// Each block carries its requested size and whether the budget was charged
// for it in a prefix, so that release credits exactly what was charged and
// Resize knows how much to copy. The prefix keeps the block aligned for any
// type.
struct BlockPrefix {
  size_t size;
  size_t charged;  // 1: a TrackedAlloc block, 0: a ListAlloc block
};
constexpr size_t kPrefixBytes = alignof(std::max_align_t) > sizeof(BlockPrefix) ? alignof(std::max_align_t)
                                                                               : sizeof(BlockPrefix);
// The heap probe of start-up stops at this request size.
constexpr size_t kProbeFloorBytes = 32768;
// True when ListAlloc blocks may grow by `more` bytes.
bool listMayTake(size_t more) {
  const MemoryAccount& account = memoryAccount;
  return more <= SIZE_MAX - kPrefixBytes - account.listBytes && account.listBytes + more <= account.ListMemoryLimit;
}

BlockPrefix* prefixOf(const void* block) {
  return reinterpret_cast<BlockPrefix*>(static_cast<char*>(const_cast<void*>(block)) - kPrefixBytes);
}

void* withPrefix(void* raw, size_t size, size_t charged) {
  *static_cast<BlockPrefix*>(raw) = BlockPrefix{size, charged};
  return static_cast<char*>(raw) + kPrefixBytes;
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
  memoryAccount.MemoryBudget = kMemoryBudgetBytes;
  size_t request = kMemoryBudgetBytes;
  // Only prepares the heap; the result is not kept.
  while (!heapCanDeliver(request) && request > kProbeFloorBytes) request -= request / 4;
}

size_t budgetLeft() { return memoryAccount.MemoryBudget < 0 ? 0 : static_cast<size_t>(memoryAccount.MemoryBudget); }

void chargeBudget(size_t bytes) { memoryAccount.MemoryBudget -= static_cast<int32_t>(bytes); }

void creditBudget(size_t bytes) { memoryAccount.MemoryBudget += static_cast<int32_t>(bytes); }

void* TrackedAlloc(size_t size) {
  if (memoryAccount.MemoryBudget < 0 || size > budgetLeft()) return nullptr;
  void* raw = std::malloc(size + kPrefixBytes);
  if (raw == nullptr) return nullptr;
  memoryAccount.MemoryBudget -= static_cast<int32_t>(size);
  return withPrefix(raw, size, 1);
}

size_t listMemoryInUse() { return memoryAccount.listBytes; }

void* ListAlloc(size_t size) {
  if (!listMayTake(size)) return nullptr;
  void* raw = std::malloc(size + kPrefixBytes);
  if (raw == nullptr) return nullptr;
  memoryAccount.listBytes += size;
  return withPrefix(raw, size, 0);
}

void* ListResize(void* block, size_t size) {
  if (block == nullptr) return ListAlloc(size);
  const BlockPrefix old = *prefixOf(block);
  if (old.charged != 0) return nullptr;  // only ListAlloc blocks move this way
  if (size > old.size && !listMayTake(size - old.size)) return nullptr;
  if (size > SIZE_MAX - kPrefixBytes) return nullptr;
  void* raw = std::realloc(prefixOf(block), size + kPrefixBytes);
  if (raw == nullptr) return nullptr;
  memoryAccount.listBytes = memoryAccount.listBytes - old.size + size;
  return withPrefix(raw, size, 0);
}

void trackedFreeBlock(void*& pointer) {
  if (pointer == nullptr) return;
  BlockPrefix* prefix = prefixOf(pointer);
  if (prefix->charged != 0) {
    memoryAccount.MemoryBudget += static_cast<int32_t>(prefix->size);
  } else {
    memoryAccount.listBytes -= prefix->size;
  }
  std::free(prefix);
  pointer = nullptr;
}

size_t trackedSize(const void* block) { return block == nullptr ? 0 : prefixOf(block)->size; }

size_t BufferSize(int fraction) {
  int32_t budget = std::max<int32_t>(memoryAccount.MemoryBudget, 0);
  uint32_t q = static_cast<uint32_t>(budget) >> std::clamp(fraction + 11, 0, 31);
  // The smallest power of two above budget / 2^(fraction + 1).
  size_t candidate = size_t{1} << (bitLength(q) + 10);
  while (candidate > 0 && !heapCanDeliver(candidate)) candidate -= candidate / 4 > 0 ? candidate / 4 : candidate;
  return candidate;
}


}  // namespace zok
