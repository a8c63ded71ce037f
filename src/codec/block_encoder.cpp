#include "codec/block_encoder.h"

#include <algorithm>
#include <cstring>

namespace zok {

namespace {

constexpr int kNoNode = -1;
constexpr int kMaxNodes = 2 * kMaxAlphabetSize;

// Huffman code lengths for the c leading entries of a frequency order
// (sorted descending); result by symbol in `lengths`.
void huffmanLengths(const uint16_t* sorted_weights, const uint16_t* sorted_symbols, int c,
                    uint8_t* lengths) {
  uint16_t weight[kMaxNodes];
  int16_t parent[kMaxNodes];
  int16_t next[kMaxNodes];
  bool taken[kMaxNodes];

  // Leaves in ascending weight order: the sorted order read backwards.
  for (int i = 0; i < c; ++i) {
    weight[i] = sorted_weights[c - 1 - i];
    next[i] = static_cast<int16_t>(i + 1 < c ? i + 1 : kNoNode);
    taken[i] = false;
  }
  int head = 0;
  int last_inserted = kNoNode;
  const int root = 2 * c - 2;
  for (int node = c; node <= root; ++node) {
    const int a = head;
    const int b = next[a];
    head = next[b];
    taken[a] = taken[b] = true;
    // 16-bit sums: a block's counts stay far below the limit.
    const uint16_t w = static_cast<uint16_t>(weight[a] + weight[b]);
    weight[node] = w;
    taken[node] = false;
    parent[a] = parent[b] = static_cast<int16_t>(node);
    // The list stays in ascending order; the new node goes behind every node
    // of equal or smaller weight. Sums never decrease, so the search resumes
    // at the node inserted last while that one is still in the list.
    if (head == kNoNode || weight[head] > w) {
      next[node] = static_cast<int16_t>(head);
      head = node;
    } else {
      int p = (last_inserted != kNoNode && !taken[last_inserted] && weight[last_inserted] <= w)
                  ? last_inserted
                  : head;
      while (next[p] != kNoNode && weight[next[p]] <= w) p = next[p];
      next[node] = next[p];
      next[p] = static_cast<int16_t>(node);
    }
    last_inserted = node;
  }

  // Depths: parents are created after their children, so one walk from the
  // root downwards suffices.
  uint8_t depth[kMaxNodes];
  depth[root] = 0;
  for (int i = root - 1; i >= 0; --i) depth[i] = static_cast<uint8_t>(depth[parent[i]] + 1);
  for (int i = 0; i < c; ++i) lengths[sorted_symbols[c - 1 - i]] = depth[i];
}

// Lowers code lengths above max_length: every symbol longer than the limit
// gets the limit, then the shortest codes below the limit are lengthened one
// step at a time until the Kraft sum fits again. The reassignment keeps the
// order of the lengths sorted longest first.
void limitLengths(uint8_t* lengths, int n, int max_length) {
  // Most codes need no limiting: the sort below is only done when one does.
  int longest = 0;
  for (int k = 0; k <= n; ++k) longest = std::max<int>(longest, lengths[k]);
  if (longest <= max_length) return;
  uint8_t sorted[kMaxAlphabetSize];
  uint16_t symbols[kMaxAlphabetSize];
  for (;;) {
    for (int k = 0; k <= n; ++k) {
      sorted[k] = lengths[k];
      symbols[k] = static_cast<uint16_t>(k);
    }
    SortCodeLengths(sorted, symbols, n);
    if (sorted[0] <= max_length) return;

    int count[256] = {};
    int c = 0;
    while (c <= n && sorted[c] != 0) ++count[sorted[c++]];
    for (int length = sorted[0]; length > max_length; --length) {
      count[max_length] += count[length];
      count[length] = 0;
    }
    uint32_t kraft = 0;
    for (int length = 1; length <= max_length; ++length) {
      kraft += static_cast<uint32_t>(count[length]) << (max_length - length);
    }
    int j = max_length - 1;
    while (kraft > (1u << max_length)) {
      while (j > 1 && count[j] == 0) --j;
      if (count[j] == 0) break;  // cannot happen for c <= 2^max_length
      --count[j];
      ++count[j + 1];
      kraft -= 1u << (max_length - 1 - j);
    }
    int k = 0;
    for (int length = max_length; length >= 1; --length) {
      for (int i = 0; i < count[length]; ++i) lengths[symbols[k++]] = static_cast<uint8_t>(length);
    }
  }
}

// One item of the code-length transmission: a value, or (symbol m) a run of
// 4..19 zero values.
struct LengthItem {
  uint8_t symbol;
  uint8_t run_extra;  // r - 4 for a run
};

// Splits the difference-coded values t[0..n] into items. A run only counts
// zeros below n, so the last value is always an item of its own.
int scanItems(const uint8_t* t, int n, int m, LengthItem* items) {
  int count = 0;
  int k = 0;
  while (k <= n) {
    int r = 0;
    while (k + r < n && r < kZeroRunMaximum && t[k + r] == 0) ++r;
    if (r >= kZeroRunMinimum) {
      items[count++] = {static_cast<uint8_t>(m), static_cast<uint8_t>(r - kZeroRunMinimum)};
      k += r;
    } else {
      items[count++] = {t[k], 0};
      ++k;
    }
  }
  return count;
}

// What flushBlock writes behind each main symbol: the distance's extra bits
// (their count, the class base they count from, a mask of that many bits)
// and whether a length code follows (all ones for a match, else zero).
struct SymbolFields {
  uint8_t extra_bits[kMainAlphabetSize] = {};
  uint32_t extra_base[kMainAlphabetSize] = {};
  uint32_t extra_mask[kMainAlphabetSize] = {};
  uint16_t match_mask[kMainAlphabetSize] = {};
};

constexpr SymbolFields makeSymbolFields() {
  SymbolFields fields;
  for (int s = 0; s < kMainAlphabetSize; ++s) {
    const int distance_class = s - kFirstDistanceSymbol;
    const int bits = distance_class >= 0 ? distanceExtraBits(distance_class) : 0;
    fields.extra_bits[s] = static_cast<uint8_t>(bits);
    fields.extra_base[s] = bits != 0 ? distanceClassBase(distance_class) : 0;
    fields.extra_mask[s] = (uint32_t{1} << bits) - 1;
    fields.match_mask[s] = s >= kLiteralSymbols ? 0xFFFF : 0;
  }
  return fields;
}

constexpr SymbolFields kSymbolFields = makeSymbolFields();

}  // namespace

void buildCodes(const uint16_t* frequencies, int n, int max_length, uint8_t* lengths,
                uint16_t* codes) {
  uint16_t weights[kMaxAlphabetSize];
  uint16_t symbols[kMaxAlphabetSize];
  for (int k = 0; k <= n; ++k) {
    weights[k] = frequencies[k];
    symbols[k] = static_cast<uint16_t>(k);
    lengths[k] = 0;
    codes[k] = 0;
  }
  SortCodeLengths(weights, symbols, n);
  int c = 0;
  while (c <= n && weights[c] != 0) ++c;
  if (c < 2) {
    lengths[symbols[0]] = 1;  // a lone symbol is sent as one 0 bit
    return;
  }
  huffmanLengths(weights, symbols, c, lengths);
  limitLengths(lengths, n, max_length);
  // The decoder sees only the lengths; derive the codes the same way it does.
  assignCanonicalCodes(lengths, n, codes);
}

void writeCodeTable(BitWriter& writer, uint16_t* frequencies, int highest, uint16_t* codes,
                    uint8_t* lengths) {
  int n = highest;
  while (n > 0 && frequencies[n] == 0) --n;
  writer.write(static_cast<uint32_t>(n), kTableHighestSymbolBits);

  buildCodes(frequencies, n, kMaxCodeLength, lengths, codes);
  for (int k = n + 1; k <= highest; ++k) {
    lengths[k] = 0;
    codes[k] = 0;
  }

  uint8_t t[kMaxAlphabetSize];
  int smallest = kMaxCodeLength;
  for (int k = 0; k <= n; ++k) {
    t[k] = lengths[k];
    if (t[k] != 0 && t[k] < smallest) smallest = t[k];
  }
  const int base = smallest - 1;
  writer.write(static_cast<uint32_t>(base), kTableLengthBaseBits);
  int largest = 0;
  for (int k = 0; k <= n; ++k) {
    if (t[k] != 0) t[k] = static_cast<uint8_t>(t[k] - base);
    if (t[k] > largest) largest = t[k];
  }
  const int m = largest + 1;
  writer.write(static_cast<uint32_t>(m), kTableCodeLengthCountBits);

  // Difference coding, from the top so that each step sees the unchanged
  // value below it.
  for (int k = n; k >= 1; --k) t[k] = static_cast<uint8_t>((t[k] - t[k - 1] + m) % m);

  LengthItem items[kMaxAlphabetSize];
  const int item_count = scanItems(t, n, m, items);
  uint16_t item_frequencies[kMaxCodeLengthSymbols] = {};
  for (int i = 0; i < item_count; ++i) ++item_frequencies[items[i].symbol];
  uint8_t item_lengths[kMaxCodeLengthSymbols];
  uint16_t item_codes[kMaxCodeLengthSymbols];
  buildCodes(item_frequencies, m, kMaxCodeLengthCodeLength, item_lengths, item_codes);

  for (int s = 0; s <= m; ++s) writer.write(item_lengths[s], kCodeLengthFieldBits);
  for (int i = 0; i < item_count; ++i) {
    const LengthItem& item = items[i];
    writer.write(item_codes[item.symbol], item_lengths[item.symbol]);
    if (item.symbol == m) writer.write(item.run_extra, kZeroRunExtraBits);
  }

  std::memset(frequencies, 0, sizeof(uint16_t) * static_cast<size_t>(n + 1));
}

void BlockEncoder::attach(uint16_t* symbols, uint32_t* distances, uint8_t* length_codes,
                          uint32_t entries, BitWriter* writer) {
  buffer_.symbols = symbols;
  buffer_.distances = distances;
  buffer_.length_codes = length_codes;
  buffer_.entries = entries;
  // flushBlock reads the entries behind a block's last match (and ignores
  // them): give them defined values.
  std::memset(distances, 0, sizeof(uint32_t) * entries);
  std::memset(length_codes, 0, entries);
  writer_ = writer;
  startFile();
}

void BlockEncoder::startFile() {
  buffer_.symbol_count = 0;
  buffer_.match_count = 0;
  std::memset(main_frequencies_, 0, sizeof(main_frequencies_));
  std::memset(length_frequencies_, 0, sizeof(length_frequencies_));
  if (writer_ != nullptr) writer_->reset();
}

void BlockEncoder::flushBlock() {
  BitWriter& w = *writer_;
  writeCodeTable(w, main_frequencies_, kMainHighestSymbol, main_codes_, main_lengths_);
  writeCodeTable(w, length_frequencies_, kLengthHighestSymbol, length_codes_, length_lengths_);
  w.write(buffer_.symbol_count, kSymbolCountBits);

  // One field per symbol with the distance bits behind the main code, and
  // one for the length code, whatever the symbol: a literal's distance bits
  // and length code have no bits (the buffers' entries behind the last
  // match are read, and masked away). Without a branch on the kind of
  // symbol, which no predictor guesses, the loop runs at the speed of its
  // loads.
  const SymbolFields& fields = kSymbolFields;
  const uint16_t* const symbols = buffer_.symbols;
  const uint32_t* const distances = buffer_.distances;
  const uint8_t* const length_symbols = buffer_.length_codes;
  const uint32_t count = buffer_.symbol_count;
  BitWriter::Run run = w.startRun();
  uint32_t match = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t s = symbols[i];
    const unsigned e = fields.extra_bits[s];
    w.put(run, static_cast<uint32_t>(main_codes_[s]) << e | ((distances[match] - fields.extra_base[s]) & fields.extra_mask[s]),
          main_lengths_[s] + e);
    const uint8_t length_symbol = length_symbols[match];
    const uint16_t is_match = fields.match_mask[s];
    w.put(run, length_codes_[length_symbol] & is_match, length_lengths_[length_symbol] & is_match);
    match += is_match & 1;
  }
  w.endRun(run);

  // Blocks with many different literals are made longer.
  int literals_used = 0;
  for (int s = 0; s < kLiteralSymbols; ++s) literals_used += main_lengths_[s] != 0;
  buffer_.capacity = kBlockCapacityTable[(literals_used - 1) / 12];
  buffer_.symbol_count = 0;
  buffer_.match_count = 0;
}

unsigned BlockEncoder::finishStream() {
  if (buffer_.symbol_count != 0) flushBlock();
  const unsigned last_word_bits = writer_->pendingBits();
  writer_->finish();
  return last_word_bits;
}

}  // namespace zok
