#include "codec/match_finder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <iterator>

#include "base/bits.h"
#include "codec/block_encoder.h"
#include "codec/index_keys.h"

namespace zok {

namespace {

// Chain-walk budgets by band row (dictionary bits 15..20) and level 1..5.
constexpr int kBudgets[6][5] = {
    {1, 4, 33, 100, 400},  // 15
    {1, 4, 30, 80, 360},   // 16
    {1, 4, 27, 80, 320},   // 17
    {4, 8, 20, 75, 300},   // 18
    {4, 8, 15, 60, 300},   // 19
    {4, 8, 15, 45, 240},   // 20
};

// The row of budgets a freshly set-up compressor starts with.
constexpr int kFirstBandRow = 18;

// A repeat match this much longer in cost than the best normal match wins
// per byte it is shorter; the same weight decides the lazy evaluation.
constexpr int kCostPerByte = 6;

// Number of equal leading bytes of a and b, at most kMatchLookahead. Reads
// whole 8-byte words, so up to 263 bytes at each pointer: the window's spare
// bytes cover that.
inline uint32_t commonPrefix(const uint8_t* a, const uint8_t* b) {
  uint32_t n = 0;
  while (n < kMatchLookahead) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    const uint64_t diff = x ^ y;
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        n += static_cast<uint32_t>(std::countr_zero(diff)) >> 3;
      } else {
        n += static_cast<uint32_t>(std::countl_zero(diff)) >> 3;
      }
      return std::min(n, kMatchLookahead);
    }
    n += 8;
  }
  return kMatchLookahead;
}

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// The bytes of a 4-byte load that lie at its three lowest addresses.
constexpr uint32_t kProbeMask = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

inline int distanceCost(uint32_t d) { return bitLength(d); }

// The recent distances, counted from the newest, that may repeat a match
// of kMinMatchBytes: the first, and each after it whose shortest repeat is
// that short.
constexpr uint32_t shortRepeatTries() {
  uint32_t k = 1;
  while (k < kRecentDistances && repeatLengthBase(k) <= static_cast<uint32_t>(kMinMatchBytes)) ++k;
  return k;
}
constexpr uint32_t kShortRepeatTries = shortRepeatTries();

// Insertion runs shorter than this insert position by position rather than
// computing their keys in a pass of whole groups first.
constexpr uint32_t kShortestKeyedRun = 6;

// Positions ahead of the current one whose triple bucket is fetched into the
// cache early: the bucket table is too large for the cache, and the bytes of
// the positions ahead are already in the window.
constexpr uint32_t kPrefetchDistance = 12;

inline void prefetchForWrite(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

}  // namespace

void MatchFinder::attach(const MatchFinderTables& tables, int dictionary_bits, int hash_shift,
                         int chain_bits, int level) {
  window_ = tables.window;
  pairs_ = tables.pairs;
  buckets_ = tables.buckets;
  chain_ = tables.chain;
  dictionary_bits_ = dictionary_bits;
  size_ = 1u << dictionary_bits;
  mask_ = size_ - 1;
  shift_ = hash_shift;
  triple_entries_ = tripleTableEntries(hash_shift);
  chain_bits_ = chain_bits;
  chain_mask_ = (1u << chain_bits) - 1;
  level_ = level;
  std::memset(window_, 0, size_ + kMatchWindowSpareBytes);
  std::memset(buckets_, 0, sizeof(TripleBucket) * triple_entries_);
  std::memset(chain_, 0, sizeof(uint32_t) * (chain_mask_ + 1));
  setBandLimits(std::min(dictionary_bits, kFirstBandRow));
  // Every index table is clear now: the reset below has only the first
  // entries to clear again, not the whole tables a second time.
  position_ = 0;
  full_window_ = false;
  tables_clear_ = true;
  reset();
}

void MatchFinder::reset() {
  clearIndexes();
  position_ = 0;
  cursor_ = size_;
  wrap_ = false;
  full_window_ = false;
  indexed_end_ = 0;
  retire_cursor_ = 0;
  window_fed_ = false;
}

// Since the tables were last cleared, and as long as the position has not
// gone round the window, every index entry that was written belongs to a
// position below position + 2 (the end of a file takes out the last
// positions it indexed, but leaves their chain entries), and the window
// still holds the bytes each key was computed from: everything stored since
// lies at or beyond the position. So only the entries of those keys and that
// part of the chain table need clearing, which for small files of a
// non-solid archive is far less than the whole tables. Clearing an entry
// that was never written is harmless, hence the margin.
void MatchFinder::clearIndexes() {
  std::memset(pairs_, 0, sizeof(uint32_t) * kPairTableEntries);
  const uint32_t used = position_ + 4;
  // Beyond this many positions one pass over the whole tables is cheaper
  // than a scattered store per position.
  const uint32_t scattered_limit = triple_entries_ / 16;
  if (tables_clear_ && !full_window_ && used <= scattered_limit && used <= chain_mask_ + 1) {
    uint32_t offsets[kAgingBlockBytes];
    for (uint32_t start = 0; start < used; start += kAgingBlockBytes) {
      const uint32_t n = std::min(used - start, kAgingBlockBytes);
      bucketOffsets(start, n, offsets);
      for (uint32_t i = 0; i < n; ++i) bucketAt(offsets[i]).count = 0;
    }
    std::memset(chain_, 0, sizeof(uint32_t) * used);
  } else {
    std::memset(chain_, 0, sizeof(uint32_t) * (chain_mask_ + 1));
    TripleBucket* const buckets = buckets_;
    for (uint32_t h = 0; h < triple_entries_; ++h) buckets[h].count = 0;
  }
  tables_clear_ = true;
}

void MatchFinder::setBandLimits(int row) {
  const int budget = kBudgets[row - kMinDictionaryBits][level_ - 1];
  for (int k = 0; k < kBandCount; ++k) band_limits_[k] = 0;
  band_limits_[kNearestBand] = budget;
  for (int i = 1; i <= kNearestBand; ++i) band_limits_[kNearestBand - i] = budget / (2 * i * i);
  // Bands beyond the reach of the chain table walk no further.
  const int unreachable = static_cast<int>((kBandOrigin - (1u << chain_bits_)) >> kBandDistanceBits);
  for (int k = 0; k < unreachable; ++k) band_limits_[k] = 0;
  band_row_ = row;
}

void MatchFinder::growBandRow() {
  if ((wrap_ && band_row_ < dictionary_bits_) ||
      (!wrap_ && position_ > (1u << band_row_))) {
    setBandLimits(band_row_ + 1);
  }
}

uint16_t MatchFinder::bucketCount(uint32_t position) const { return buckets_[tripleKey(position & mask_)].count; }

// ---- Storing and indexing ---------------------------------------------------

inline void MatchFinder::storeByte() {
  const uint8_t b = *input_++;
  window_[cursor_ & mask_] = b;
  window_[cursor_] = b;  // the mirror copy while the cursor is at or above size
  ++cursor_;
  --lookahead_;
  --remaining_;
}

// Stores bytes at the write cursor without touching the counters. The cursor
// is brought into range first so that bytes with an index below 259 reach
// the mirror too.
void MatchFinder::storeRun(const uint8_t* data, uint32_t size) {
  assert(size <= kAgingBlockBytes);
  normalizeCursor();
  copyAtCursor(data, size);
}

// Stores n bytes at the write cursor, each at cursor & mask and at the
// unmasked cursor, in blocks rather than byte by byte. The cursor is at most
// size + 258 and n at most 1024, so both copies stay inside the window and
// its spare bytes, and they do not overlap.
inline void MatchFinder::copyAtCursor(const uint8_t* data, uint32_t n) {
  const uint32_t c = cursor_;
  std::memcpy(window_ + c, data, n);  // the unmasked copies
  if (c + n > size_) {
    // Bytes at or beyond the end of the window belong at the start too.
    const uint32_t first = c >= size_ ? c : size_;
    std::memcpy(window_ + (first - size_), data + (first - c), c + n - first);
  }
  cursor_ = c + n;
}

inline void MatchFinder::insert(uint32_t p) {
  const uint8_t* w = window_ + p;
  pairs_[pairKey(w[0], w[1])] = p;
  const uint32_t h = tripleKey(p);
  TripleBucket& bucket = buckets_[h];
  chain_[p & chain_mask_] = bucket.head;
  bucket.head = p;
  ++bucket.count;
}

// The key passes write whole groups: a run of up to one aging block fits.
static_assert(kAgingBlockBytes % kKeyGroup == 0);
static_assert(kPairKeyStride == 16, "pairKeys computes b0 + (b1 << 4)");
static_assert(*std::max_element(std::begin(kHashShiftByBits), std::end(kHashShiftByBits)) <= kMaxKeyShift);

// Byte offsets of the triple buckets of `n` consecutive positions from
// window index p on (n <= 1024): the bytes do not change while they are read.
inline void MatchFinder::bucketOffsets(uint32_t p, uint32_t n, uint32_t* offsets) const {
  scaledTripleKeys(window_ + p, n, shift_, sizeof(TripleBucket), offsets);
}

inline TripleBucket& MatchFinder::bucketAt(uint32_t offset) const {
  return *reinterpret_cast<TripleBucket*>(reinterpret_cast<uint8_t*>(buckets_) + offset);
}

// Inserts positions p .. p + n - 1, which lie in one aging block, into the
// three indexes, in order. The bytes read do not change meanwhile, so the
// keys of the whole run are computed first; the chain table's size is a
// multiple of the block size, so the run's chain entries are consecutive.
void MatchFinder::insertRun(uint32_t p, uint32_t n) {
  if (n < kShortestKeyedRun) {
    // Too few positions to pay for the key passes: one at a time, each byte
    // loaded once and carried in registers.
    const uint8_t* const w = window_ + p;
    size_t b0 = w[0];
    size_t b1 = w[1];
    for (uint32_t i = 0; i < n; ++i) {
      const size_t b2 = w[i + 2];
      const uint32_t q = p + i;
      pairs_[b0 + kPairKeyStride * b1] = q;
      TripleBucket& bucket = buckets_[(((b2 << shift_) + b1) << shift_) + b0];
      chain_[q & chain_mask_] = bucket.head;
      bucket.head = q;
      ++bucket.count;
      b0 = b1;
      b1 = b2;
    }
    return;
  }
  uint32_t offsets[kAgingBlockBytes];
  uint16_t pair_keys[kAgingBlockBytes];
  bucketOffsets(p, n, offsets);
  pairKeys(window_ + p, n, pair_keys);
  uint32_t* const pairs = pairs_;
  uint8_t* const buckets = reinterpret_cast<uint8_t*>(buckets_);
  uint32_t* const links = chain_ + (p & chain_mask_);
  // Unrolled, so that the loop's own steps cost less per position.
#pragma GCC unroll 4
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t q = p + i;
    pairs[pair_keys[i]] = q;
    TripleBucket& bucket = *reinterpret_cast<TripleBucket*>(buckets + offsets[i]);
    links[i] = bucket.head;
    bucket.head = q;
    ++bucket.count;
  }
}

void MatchFinder::retireBlock(uint32_t start) {
  uint32_t offsets[kAgingBlockBytes];
  bucketOffsets(start, kAgingBlockBytes, offsets);
  uint8_t* const buckets = reinterpret_cast<uint8_t*>(buckets_);
  // Unrolled: the loop is a handful of instructions around one decrement.
#pragma GCC unroll 8
  for (uint32_t i = 0; i < kAgingBlockBytes; ++i) --reinterpret_cast<TripleBucket*>(buckets + offsets[i])->count;
}

// The position has just reached a multiple of 1024.
void MatchFinder::crossAgingBoundary() {
  if (position_ == 0) full_window_ = true;
  if (position_ == size_ - kAgingBlockBytes) wrap_ = true;
  // Retire the oldest block, 1024..2048 positions ahead, before the write
  // cursor reaches it.
  if (wrap_) retireBlock(((position_ & (size_ - kAgingBlockBytes)) + kAgingBlockBytes) & mask_);
}

void MatchFinder::advanceOne() {
  insert(position_);
  storeByte();
  advancePosition();
  scan_offset_ = kFirstProbeOffset;
}

// Stores n input bytes at the write cursor.
void MatchFinder::storeInput(uint32_t n) {
  copyAtCursor(input_, n);
  input_ += n;
}

void MatchFinder::advanceMany(uint32_t n) {
  assert(n <= 257);
  lookahead_ -= n;
  remaining_ -= n;
  uint32_t p = position_;
  // Storing the bytes first and indexing the positions afterwards gives the
  // same keys as alternating both, unless a key reads a byte that a later
  // step of the alternation would only store (the write cursor less than
  // three bytes ahead), or a store reaches the block retired at an aging
  // boundary passed on the way. Neither happens with the 259 bytes that the
  // parse keeps stored ahead, but any other state takes the long way.
  const uint32_t ahead = (cursor_ - p) & mask_;
  if (ahead < 3 || ahead + n > kAgingBlockBytes) {
    advanceInterleaved(n);
    return;
  }
  storeInput(n);
  // The position behind the run is searched next: fetch its bucket now, and
  // once the run is indexed, its first chain candidate.
  const uint32_t next = (p + n) & mask_;
  const uint32_t next_key = tripleKey(next);
  prefetchForWrite(buckets_ + next_key);
  while (n > 0) {
    // Up to the next aging boundary (the end of the window is one).
    const uint32_t run = std::min(n, kAgingBlockBytes - (p & (kAgingBlockBytes - 1)));
    insertRun(p, run);
    n -= run;
    p = (p + run) & mask_;
    if ((p & (kAgingBlockBytes - 1)) == 0) {
      position_ = p;
      crossAgingBoundary();
    }
  }
  position_ = p;
  scan_offset_ = kFirstProbeOffset;
  prefetchCandidate(buckets_[next_key].head, kFirstProbeOffset);
}

// advanceOne n times: each position is indexed before the next byte is
// stored.
void MatchFinder::advanceInterleaved(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    insert(position_);
    const uint8_t b = *input_++;
    window_[cursor_ & mask_] = b;
    window_[cursor_] = b;
    ++cursor_;
    advancePosition();
  }
  scan_offset_ = kFirstProbeOffset;
}

void MatchFinder::unhashLast(uint32_t n) {
  for (uint32_t i = 1; i <= n; ++i) {
    const uint32_t p = (position_ - i) & mask_;
    const uint32_t h = tripleKey(p);
    --buckets_[h].count;
    buckets_[h].head = chain_[p & chain_mask_];
  }
}

// A source may be used when its bytes are still those the decoder will have
// at that distance: it lies behind the current position in data stored since
// the last reset, and not in the part of the window that the bytes stored
// ahead of the position have already overwritten. Stale index entries (chain
// slots shared by positions 2^c apart, counts that drifted) fail this test.
inline bool MatchFinder::usableSource(uint32_t source, uint32_t p) const {
  const uint32_t d = (p - source - 1) & mask_;
  return d < size_ - kMatchLookahead && (full_window_ || source < p);
}

// ---- Search -------------------------------------------------------------------

// The longest copies found at a position: the best, and the one it beat
// (kept for screenNewDistance). Lengths 0 while nothing was found.
struct MatchFinder::Candidates {
  int best = 0;
  uint32_t best_source = 0;
  int second = 0;
  uint32_t second_source = 0;
};

// The longest match the received data allows at the position: at most
// kMatchLookahead, and 0 when fewer than kMinMatchBytes would remain.
inline int MatchFinder::lengthLimit() const {
  const int limit = lookahead_ > static_cast<int64_t>(kMatchLookahead) ? static_cast<int>(kMatchLookahead)
                                                                       : static_cast<int>(lookahead_ - 1);
  return limit < kMinMatchBytes ? 0 : limit;
}

// Looks up the position's two-byte key and makes the position the key's
// newest. The candidate is verified but not screened here: a two-byte match
// only survives at a distance code of at most 255 (screenNewDistance).
inline void MatchFinder::probePair(uint32_t p, Candidates& found) {
  const uint8_t* cur = window_ + p;
  const uint32_t key = pairKey(cur[0], cur[1]);
  const uint32_t pair = pairs_[key];
  pairs_[key] = p;
  if (window_[pair] == cur[0] && window_[pair + 1] == cur[1]) {
    found.best = kMinMatchBytes;
    found.best_source = pair;
  }
}

// Makes the position the newest of its triple bucket and walks the bucket's
// chain from the previous newest towards older positions. Each candidate is
// first checked on the three bytes at the probe offset; the walk ends after
// the bucket's live count of candidates, past the budget of a candidate's
// distance band, or at a match of `limit` bytes.
inline void MatchFinder::walkChain(uint32_t p, int limit, Candidates& found) {
  const uint8_t* cur = window_ + p;
  TripleBucket& bucket = buckets_[tripleKey(p)];
  const uint32_t live = bucket.count;
  const uint32_t old_head = bucket.head;
  bucket.head = p;
  bucket.count = static_cast<uint16_t>(live + 1);
  if (live == 0) return;
  chain_[p & chain_mask_] = old_head;
  uint32_t budget = live;
  int steps = 0;
  uint32_t offset = scan_offset_;
  // The three probed bytes (offset - 2 .. offset) as the low three bytes of
  // a 4-byte load, so that one compare rejects a candidate.
  uint32_t probe = load32(cur + offset - 2) & kProbeMask;
  uint32_t q = old_head;
  for (;;) {
    const uint8_t* cand = window_ + q;
    // The walk is a chain of dependent loads: fetch the next link and the
    // bytes it will probe while this candidate is checked (the chain table
    // does not change during the walk; a link that is not walked is harmless).
    const uint32_t next = chain_[q & chain_mask_];
    prefetchCandidate(next, offset);
    if ((load32(cand + offset - 2) & kProbeMask) == probe) {
      const int n = static_cast<int>(commonPrefix(cand, cur));
      // A candidate that matches fewer than two bytes (the quick reject
      // probes from the scan offset on) is no match.
      if (n > found.best && n >= kMinMatchBytes && usableSource(q, p)) {
        found.second = found.best;
        found.second_source = found.best_source;
        found.best = n;
        found.best_source = q;
        offset = static_cast<uint32_t>(n);
        probe = load32(cur + offset - 2) & kProbeMask;
        if (n >= limit) break;
      }
    }
    if (--budget == 0) break;
    ++steps;
    // Unreduced index difference: a candidate above p lands in a band whose
    // limit 0 ends the walk.
    if (steps > band_limits_[(kBandOrigin + q - p) >> kBandDistanceBits]) break;
    q = next;
  }
}

// Tries the recent distances, newest first, against `normal`, the best match
// with a new distance (length at least kMinMatchBytes). A repeat wins when
// it is as long, or when the bits the new distance would cost outweigh
// kCostPerByte per byte that the repeat is shorter, provided the stream can
// code a repeat of its length with that recent distance. A repeat may be
// longer than `normal`, up to `limit`.
inline MatchRecord MatchFinder::tryRepeats(uint32_t p, const MatchRecord& normal, int limit) const {
  const uint8_t* cur = window_ + p;
  const int best = normal.length;
  // Neither rule takes a repeat shorter than kMinMatchBytes, so a recent
  // distance whose first two bytes differ needs no full comparison.
  const uint16_t head_pair = load16(cur);
  // Behind a best match of the shortest length, only the recent distances
  // that may repeat a match that short are tried.
  const uint32_t tries = best == kMinMatchBytes ? std::min(known_recent_, kShortRepeatTries) : known_recent_;
  const uint8_t* const window = window_;
  const uint32_t newest = newest_;
  for (uint32_t k = 0; k < tries; ++k) {
    const uint32_t rd = ring_[(newest - k) & kRecentDistanceMask];
    const uint32_t source = (p - rd - 1) & mask_;
    if (load16(window + source) == head_pair) {
      const int n = static_cast<int>(commonPrefix(window + source, cur));
      const bool codable = n >= static_cast<int>(repeatLengthBase(k));
      if (n >= best || (codable && normal.cost >= kCostPerByte * (best - n))) {
        return {std::min(n, limit), rd, 0, true, k, source};
      }
    }
  }
  return normal;
}

// The last word on a match with a new distance: the second-best copy, one
// byte shorter, wins when its distance costs at least kCostPerByte bits less;
// and a match shorter than the stream's shortest length for its distance
// (newDistanceLengthBase: 2 bytes up to distance code 255, 3 up to 8191)
// becomes no match.
inline MatchRecord MatchFinder::screenNewDistance(uint32_t p, const MatchRecord& result,
                                                  const Candidates& found) const {
  MatchRecord chosen = result;
  if (found.second == chosen.length - 1) {
    const uint32_t d2 = (p - found.second_source - 1) & mask_;
    const int cost2 = distanceCost(d2);
    if (chosen.cost >= cost2 + kCostPerByte) chosen = {found.second, d2, cost2, false, 0, found.second_source};
  }
  if (chosen.length < static_cast<int>(newDistanceLengthBase(chosen.distance))) chosen.length = 0;
  return chosen;
}

void MatchFinder::findMatch() {
  const uint32_t p = position_;
  prefetchForWrite(buckets_ + tripleKey(p + kPrefetchDistance));
  const int limit = lengthLimit();
  Candidates found;
  probePair(p, found);
  walkChain(p, limit, found);

  MatchRecord result;
  if (found.best != 0) {
    const int best = std::min(found.best, limit);
    if (best != 0) {
      const uint32_t d = (p - found.best_source - 1) & mask_;
      result = tryRepeats(p, {best, d, distanceCost(d), false, 0, found.best_source}, limit);
      scan_offset_ = static_cast<uint32_t>(std::max(best - 1, static_cast<int>(kFirstProbeOffset)));
    } else {
      // A match cut to nothing by the end of the data is no match at all (a
      // repeat of length 0 would stop the search at every later position);
      // the scan offset restarts as after any other result.
      scan_offset_ = kFirstProbeOffset;
    }
  }

  storeByte();
  advancePosition();
  // The next position is often searched next (a literal, or the lazy step
  // behind a match): fetch its first chain candidate where the quick reject
  // will probe it.
  prefetchCandidate(buckets_[tripleKey(position_)].head, scan_offset_);

  if (!result.repeat && result.length != 0) result = screenNewDistance(p, result, found);
  current_ = result;
}

// ---- The lazy parse -------------------------------------------------------------

void MatchFinder::parse(BlockEncoder& encoder) {
  while (remaining_ >= 0) {
    normalizeCursor();
    growBandRow();
    if (pending_.repeat) {
      advanceOne();  // current_ still holds the copy of the pending record
    } else {
      findMatch();
    }

    const int lp = pending_.length;
    const int cp = pending_.cost;
    const int lc = current_.length;
    const int cc = current_.cost;
    bool match;
    if (lp == 0) {
      match = false;
    } else if (pending_.repeat) {
      match = true;
    } else if (8 * (lp - lc) >= cp) {
      match = true;
    } else if (current_.repeat) {
      match = false;
    } else {
      match = !(cp - cc + 1 >= kCostPerByte * (lp - lc + 1));
    }

    if (!match) {
      // The pending position, two behind since the step advanced.
      encoder.recordLiteral(window_[(position_ - 2) & mask_]);
    } else {
      const int length = encoder.recordMatch(lp, pending_.distance, pending_.cost, pending_.repeat,
                                             pending_.rep_index);
      if (pending_.repeat) {
        // Move to front; the newest index stays.
        uint32_t q = (newest_ - pending_.rep_index) & kRecentDistanceMask;
        while (q != newest_) {
          const uint32_t next = (q + 1) & kRecentDistanceMask;
          ring_[q] = ring_[next];
          q = next;
        }
        ring_[newest_] = pending_.distance;
      } else {
        newest_ = (newest_ + 1) & kRecentDistanceMask;
        ring_[newest_] = pending_.distance;
        if (known_recent_ < kRecentDistances) ++known_recent_;
      }
      if (length > 2) advanceMany(static_cast<uint32_t>(length - 2));
      findMatch();  // the first position behind the match
    }
    pending_ = current_;
    encoder.flushIfFull();
  }
}

// ---- Files and chunks -------------------------------------------------------------

void MatchFinder::startFile() {
  lookahead_ = 0;
  remaining_ = 0;
  scan_offset_ = kFirstProbeOffset;
  pending_ = MatchRecord{};
  current_ = MatchRecord{};
  for (uint32_t& distance : ring_) distance = 0;
  newest_ = 0;
  known_recent_ = kRecentDistances;
}

void MatchFinder::beginFirstChunk(const uint8_t* data, uint32_t size, bool reindex_previous) {
  const uint32_t k = size >= kMatchLookahead ? kMatchLookahead : size + 5;
  cursor_ = ((position_ - kMatchLookahead) & mask_) + kMatchLookahead;
  storeRun(data, k);
  input_ = data + k;
  remaining_ -= k;
  if (reindex_previous) {
    // The previous file took the positions before this one out of the
    // indexes because their keys reached beyond its data.
    uint32_t count = (position_ - indexed_end_) & mask_;
    if (count > 2) count = 2;
    for (uint32_t i = count; i >= 1; --i) insert((position_ - i) & mask_);
  }
  // The file's first position: inserted, never searched.
  insert(position_);
  storeByte();
  advancePosition();
  scan_offset_ = kFirstProbeOffset;
  remaining_ += size;
  lookahead_ += size;
}

void MatchFinder::beginChunk(const uint8_t* data, uint32_t size) {
  // The previous parse stored -remaining_ bytes from beyond its chunk and
  // moved the cursor back over them; store this chunk's bytes there.
  const uint32_t again = remaining_ < 0 ? static_cast<uint32_t>(-remaining_) : 0;
  storeRun(data, again);
  input_ = data + again;
  normalizeCursor();
  // Kept exact (never raised to -1): a chunk shorter than the bytes stored
  // beyond the previous one leaves the cursor on the end of the data.
  remaining_ += size;
  lookahead_ += size;
}

void MatchFinder::endChunk() {
  if (remaining_ < 0) cursor_ = static_cast<uint32_t>(static_cast<int64_t>(cursor_) + remaining_);
}

void MatchFinder::beginFinish(const uint8_t* filler) {
  remaining_ = lookahead_;
  input_ = filler;
  cursor_ = (position_ & mask_) + kMatchLookahead;  // position + 259, in range
}

void MatchFinder::endFinish() {
  unhashLast(3);
  position_ = (position_ - 1) & mask_;
  cursor_ = ((position_ - kMatchLookahead) & mask_) + kMatchLookahead;
  remaining_ = -1;
}

void MatchFinder::recordIndexedEnd() {
  const uint32_t back = (full_window_ || position_ >= 2) ? 2 : position_;
  indexed_end_ = (position_ - back) & mask_;
  retire_cursor_ = wrap_ ? ((position_ & (size_ - kAgingBlockBytes)) + 2 * kAgingBlockBytes) & mask_ : 0;
}

// ---- Feeding ------------------------------------------------------------------------

void MatchFinder::feedWindow(const uint8_t* data, uint32_t size) {
  if (size == 0) return;
  cursor_ = ((position_ - kMatchLookahead) & mask_) + kMatchLookahead;
  while (size > 0) {
    const uint32_t piece = std::min(size, kAgingBlockBytes);
    storeRun(data, piece);
    const uint32_t old = position_;
    position_ = (position_ + piece) & mask_;
    if (old + piece >= size_) full_window_ = true;
    if (position_ >= size_ - kAgingBlockBytes) wrap_ = true;
    const bool crossed = (old & (kAgingBlockBytes - 1)) + piece >= kAgingBlockBytes;
    if (wrap_ && crossed) {
      for (uint32_t i = 0; i < kAgingBlockBytes && retire_cursor_ != indexed_end_; ++i) {
        --buckets_[tripleKey(retire_cursor_)].count;
        retire_cursor_ = (retire_cursor_ + 1) & mask_;
      }
    }
    data += piece;
    size -= piece;
  }
  window_fed_ = true;
}

void MatchFinder::hashFedData() {
  uint32_t start = indexed_end_;
  if (wrap_ && retire_cursor_ == indexed_end_) {
    // Everything indexed is retired: index the window from its oldest live
    // block on.
    start = ((position_ & (size_ - kAgingBlockBytes)) + 2 * kAgingBlockBytes) & mask_;
  }
  const uint32_t count = (position_ - start) & mask_;
  // In runs that stay inside one aging block, as insertRun needs.
  uint32_t p = start;
  for (uint32_t left = count; left > 0;) {
    const uint32_t run = std::min(left, kAgingBlockBytes - (p & (kAgingBlockBytes - 1)));
    insertRun(p, run);
    left -= run;
    p = (p + run) & mask_;
  }
  // The bytes behind the last two positions are not stored yet.
  const uint32_t back = std::min<uint32_t>(2, count);
  unhashLast(back);
  indexed_end_ = (position_ - back) & mask_;
  window_fed_ = false;
}

}  // namespace zok
