#include "codec/stream_format.h"

#include <utility>

namespace zok {

namespace {

template <typename Value>
inline void exchange(Value* values, uint16_t* symbols, int a, int b) {
  std::swap(values[a], values[b]);
  std::swap(symbols[a], symbols[b]);
}

// Quicksort of entries lo..hi (lo < hi) into descending order. The left part
// recurses, the right part loops. The partition stops when the indices meet
// (j <= i), not only when they cross, so the entry where they meet belongs to
// both parts; that is harmless for the result and fixes the order of equal
// values, which must not change.
template <typename Value>
void sortRange(Value* values, uint16_t* symbols, int lo, int hi) {
  for (;;) {
    const Value pivot = values[hi];
    int i = lo;
    int j = hi;
    do {
      // Both scans stop at the pivot or at an entry swapped in an earlier
      // round, so they never leave lo..hi.
      while (values[i] > pivot) ++i;
      while (values[j] < pivot) --j;
      if (i <= j) {
        exchange(values, symbols, i, j);
        ++i;
        --j;
      }
    } while (j > i);

    if (j > lo) {
      if (j == lo + 1) {
        if (values[lo] < values[j]) exchange(values, symbols, lo, j);
      } else {
        sortRange(values, symbols, lo, j);
      }
    }
    if (i >= hi) return;
    if (i == hi - 1) {
      if (values[i] < values[hi]) exchange(values, symbols, i, hi);
      return;
    }
    lo = i;
  }
}

}  // namespace

template <typename Value>
void SortCodeLengths(Value* values, uint16_t* symbols, int n) {
  if (n <= 0) return;
  sortRange(values, symbols, 0, n);
}

template void SortCodeLengths<uint8_t>(uint8_t*, uint16_t*, int);
template void SortCodeLengths<uint16_t>(uint16_t*, uint16_t*, int);
template void SortCodeLengths<uint32_t>(uint32_t*, uint16_t*, int);

void canonicalOrder(const uint8_t* lengths, int n, CanonicalOrder& order) {
  for (int k = 0; k <= n; ++k) {
    order.lengths[k] = lengths[k];
    order.symbols[k] = static_cast<uint16_t>(k);
  }
  SortCodeLengths(order.lengths, order.symbols, n);
  int used = 0;
  while (used <= n && order.lengths[used] != 0) ++used;
  order.lone = used < 2;
  order.used = used < 1 ? 1 : used;
}

void assignCanonicalCodes(uint8_t* lengths, int n, uint16_t* codes) {
  CanonicalOrder order;
  canonicalOrder(lengths, n, order);
  for (int s = 0; s <= n; ++s) codes[s] = 0;
  if (order.lone) {
    lengths[order.symbols[0]] = 1;
    return;  // its code is 0
  }
  uint32_t code = 0;
  int previous_length = order.lengths[order.used - 1];
  for (int k = order.used - 1; k >= 0; --k) {
    const int length = order.lengths[k];
    if (k != order.used - 1) code = (code + 1) << (length - previous_length);
    codes[order.symbols[k]] = static_cast<uint16_t>(code);
    previous_length = length;
  }
}

}  // namespace zok
