// The LZ77 half of the compressor: a sliding window with a two-byte and a
// three-byte index of its positions, the search for the longest earlier copy
// at the current position, trials of the four most recent distances, and the
// lazy parse that decides one position late whether each position becomes a
// literal or the start of a match.
//
// Distances are carried as distance codes d = distance - 1 throughout.
// All tables are flat arrays handed in by the owner (the compression driver),
// allocated once per archive operation; nothing here allocates.
#pragma once
#include <cstdint>

namespace zok {

class BlockEncoder;

constexpr uint32_t kMatchLookahead = 259;       // longest match; bytes kept stored ahead
constexpr uint32_t kMatchWindowSpareBytes = 2048;  // behind the window: the mirror of its
                                                   // first 259 bytes and room for overshoot

// The two-byte index keys a position by b0 + kPairKeyStride * b1 (its first
// two bytes): 255 + 16 * 255 + 1 = 4336 entries. Pairs that share a key are
// told apart by comparing the bytes.
constexpr uint32_t kPairKeyStride = 16;
constexpr uint32_t kPairTableEntries = 255 + kPairKeyStride * 255 + 1;
static_assert(kPairTableEntries == 4336);
constexpr uint32_t pairKey(uint8_t b0, uint8_t b1) { return b0 + kPairKeyStride * b1; }

constexpr uint32_t kAgingBlockBytes = 1024;     // window aging works in blocks of this size
constexpr int kMinDictionaryBits = 15;
constexpr int kMaxDictionaryBits = 20;

// The chain walk's budget depends on how far back the candidate lies, in
// bands of 2^kBandDistanceBits = 65536 distances. The band of a candidate q
// at position p is (kBandOrigin + q - p) >> kBandDistanceBits: adding the
// largest window, 2^20, to the unreduced (wrapping) difference maps the
// distances 1 .. 2^20 onto bands kNearestBand .. 0, and a candidate above p
// onto bands kNearestBand + 1 .. 31.
constexpr int kBandDistanceBits = 16;
constexpr uint32_t kBandOrigin = 1u << kMaxDictionaryBits;
constexpr int kNearestBand = static_cast<int>(kBandOrigin >> kBandDistanceBits) - 1;  // 15
constexpr int kBandCount = 2 * (kNearestBand + 1);                                      // 32

// Entries of the triple tables for hash shift s: keys ((b2 << s) + b1) << s) + b0.
constexpr uint32_t tripleTableEntries(int shift) {
  return (((255u << shift) + 255u) << shift) + 256u;
}

// Hash shift by dictionary bits 15..20.
constexpr int kHashShiftByBits[6] = {5, 4, 5, 6, 6, 6};
// Chain bits by dictionary bits, normally and after a memory shortage.
constexpr int kChainBitsByBits[6] = {15, 16, 17, 18, 18, 18};
constexpr int kChainBitsAfterShortage[6] = {15, 16, 16, 17, 17, 17};

// One bucket of the triple index: the newest position with the key and the
// number of live window positions that have it (arithmetic wraps at 65536;
// the head is only read while the count is non-zero). Both halves sit side
// by side so that one cache line serves both, in the 6 bytes that the two
// separate tables would take.
#pragma pack(push, 2)
struct TripleBucket {
  uint32_t head;
  uint16_t count;
};
#pragma pack(pop)
static_assert(sizeof(TripleBucket) == 6);

// The shortest match the stream can code (a new distance of at most 255, or
// one of the two newest recent distances).
constexpr int kMinMatchBytes = 2;

// Offset of the first probe of the chain walk's quick reject, which compares
// a candidate's byte at the probe offset and the two before it with those of
// the current position. At least 2, so that none of those bytes lies before
// the position. Within a walk the offset moves to the length of the best match so
// far (a longer match must agree there too); the next position starts from
// that length - 1, the same bytes seen one position later.
constexpr uint32_t kFirstProbeOffset = 2;

// Recent distances kept for repeat matches, newest first from the ring's
// newest index; a power of two, so the ring index wraps with a mask.
constexpr uint32_t kRecentDistances = 4;
constexpr uint32_t kRecentDistanceMask = kRecentDistances - 1;
static_assert((kRecentDistances & kRecentDistanceMask) == 0);

// One search result, for the current and for the pending position.
struct MatchRecord {
  int32_t length = 0;       // 0: no match
  uint32_t distance = 0;    // distance code d
  int32_t cost = 0;         // distance class (bits the distance needs); 0 for a repeat
  bool repeat = false;      // reuses recent distance number rep_index
  uint32_t rep_index = 0;
  uint32_t source = 0;      // window index where the copy starts
};

// Memory of the match finder, owned by the caller.
struct MatchFinderTables {
  uint8_t* window = nullptr;   // 2^dictionary_bits + kMatchWindowSpareBytes
  uint32_t* pairs = nullptr;   // kPairTableEntries
  TripleBucket* buckets = nullptr;  // tripleTableEntries(hash_shift)
  uint32_t* chain = nullptr;   // 2^chain_bits
};

class MatchFinder {
 public:
  // Takes the tables for a window of 2^dictionary_bits bytes at `level`
  // (1..5). Clears every table once (the head table is only read for buckets
  // whose count is non-zero, but a defined start keeps every index inside the
  // window), sets the band row to min(dictionary_bits, 18) and resets.
  void attach(const MatchFinderTables& tables, int dictionary_bits, int hash_shift, int chain_bits,
              int level);

  // Empty window: position 0, no wrap, cursors 0, nothing fed; chain, pair
  // and count tables cleared (after a short run only the entries that run
  // wrote). The band row is kept.
  void reset();

  // Fills the 32 band limits from budget row `row` (15..20) at the level.
  void setBandLimits(int row);

  // ---- Per file ----------------------------------------------------------
  // Start of a file: no pending decision, scan offset 2, empty repeat ring,
  // zero counters.
  void startFile();
  // A stream that goes on from bits another compressor wrote (a piece of a
  // file after the first): the decoder's recent distances at this point are
  // those the earlier piece left, which this finder does not know. They are
  // forgotten here, and a recent distance is offered as a repeat only once
  // a match of this piece has put it there. Call after startFile.
  void forgetRecentDistances() { known_recent_ = 0; }

  // A file's data arrives in chunks; each chunk buffer has 259 readable bytes
  // behind its end (never coded). Per chunk the driver calls a begin step,
  // then parse (unless a break is pending), then endChunk.
  //
  // First chunk (the whole file or at least 259 bytes): stores its first
  // bytes, re-indexes the positions between the end of the indexed region
  // and the file's start when `reindex_previous` (solid continuation: the
  // previous file took its last two out), and makes the file's first
  // position a plain advance, so the first byte is always a literal.
  void beginFirstChunk(const uint8_t* data, uint32_t size, bool reindex_previous);
  // A later chunk: stores again the bytes that the previous parse had stored
  // from beyond its chunk's end.
  void beginChunk(const uint8_t* data, uint32_t size);
  // After the parse: moves the write cursor back to where the data received
  // so far ends.
  void endChunk();
  // End of the file's data: the parse that follows codes every remaining
  // position (the length limit shrinks with the lookahead) and stops one
  // position beyond the data. `filler` is any readable memory of
  // kMatchLookahead + 1 bytes; its values are never coded.
  void beginFinish(const uint8_t* filler);
  // After that parse: takes the last two data positions and the one beyond
  // out of the indexes and steps back onto the end of the data.
  void endFinish();
  // Records where the indexed region ends and where retirement goes on, for
  // data that is fed into the window before the next compressed file.
  void recordIndexedEnd();

  // ---- Window feeding without coding (solid continuation) ----------------
  // Stores data that was stored or decoded rather than compressed at the
  // current position; it is indexed by hashFedData before the next file.
  void feedWindow(const uint8_t* data, uint32_t size);
  // Indexes everything fed since the indexed region ended.
  void hashFedData();
  bool windowFed() const { return window_fed_; }

  // ---- The steps of the search (public for tests) ------------------------
  // Inserts, searches and advances the current position; fills current().
  void findMatch();
  // Inserts and advances one position without a search.
  void advanceOne();
  // advanceOne for n positions (n <= 257).
  void advanceMany(uint32_t n);
  // Takes the n positions before the current one out of the indexes.
  void unhashLast(uint32_t n);
  // The lazy parse over the stored input while input-still-to-store >= 0;
  // hands literals and matches to the encoder and flushes full blocks.
  void parse(BlockEncoder& encoder);

  const MatchRecord& current() const { return current_; }
  uint32_t position() const { return position_; }
  uint32_t windowSize() const { return size_; }
  const uint8_t* window() const { return window_; }
  bool wrapped() const { return wrap_; }
  int bandRow() const { return band_row_; }
  int bandLimit(int band) const { return band_limits_[band]; }
  uint32_t scanOffset() const { return scan_offset_; }
  uint16_t bucketCount(uint32_t position) const;

 private:
  uint32_t tripleKey(uint32_t p) const {
    const uint8_t* w = window_ + p;
    return (((static_cast<uint32_t>(w[2]) << shift_) + w[1]) << shift_) + w[0];
  }
  void clearIndexes();
  // Asks the cache for the window bytes at `offset` and the chain entry of a
  // candidate position (any value is harmless).
  void prefetchCandidate(uint32_t q, uint32_t offset) const {
#if defined(__GNUC__)
    __builtin_prefetch(window_ + (q & mask_) + offset);
    __builtin_prefetch(chain_ + (q & chain_mask_));
#else
    (void)q;
    (void)offset;
#endif
  }
  void insert(uint32_t p);
  void bucketOffsets(uint32_t p, uint32_t n, uint32_t* offsets) const;
  TripleBucket& bucketAt(uint32_t offset) const;
  void insertRun(uint32_t p, uint32_t n);
  void storeInput(uint32_t n);
  void advanceInterleaved(uint32_t n);
  void storeByte();
  void storeRun(const uint8_t* data, uint32_t size);
  void copyAtCursor(const uint8_t* data, uint32_t n);
  void normalizeCursor() { cursor_ = ((cursor_ - kMatchLookahead) & mask_) + kMatchLookahead; }
  void advancePosition() {
    position_ = (position_ + 1) & mask_;
    if ((position_ & (kAgingBlockBytes - 1)) == 0) crossAgingBoundary();
  }
  void crossAgingBoundary();
  void retireBlock(uint32_t start);
  void growBandRow();
  bool usableSource(uint32_t source, uint32_t p) const;

  // The steps of findMatch, in their order. It runs at almost every position:
  // the steps are inlined into it, so its candidates stay in registers.
  struct Candidates;  // the best and the second-best copy found so far
  [[gnu::always_inline]] inline int lengthLimit() const;
  [[gnu::always_inline]] inline void probePair(uint32_t p, Candidates& found);
  [[gnu::always_inline]] inline void walkChain(uint32_t p, int limit, Candidates& found);
  [[gnu::always_inline]] inline MatchRecord tryRepeats(uint32_t p, const MatchRecord& normal,
                                                      int limit) const;
  [[gnu::always_inline]] inline MatchRecord screenNewDistance(uint32_t p, const MatchRecord& result,
                                                             const Candidates& found) const;

  // Tables.
  uint8_t* window_ = nullptr;
  uint32_t* pairs_ = nullptr;
  TripleBucket* buckets_ = nullptr;
  uint32_t* chain_ = nullptr;
  uint32_t triple_entries_ = 0;

  // Geometry.
  int dictionary_bits_ = 0;
  uint32_t size_ = 0;   // window size 2^dictionary_bits
  uint32_t mask_ = 0;
  int shift_ = 0;       // hash shift s
  int chain_bits_ = 0;
  uint32_t chain_mask_ = 0;
  int level_ = 1;

  // Band limits of the chain walk: band k covers distances
  // 65536 * (15 - k) + 1 .. 65536 * (16 - k); bands 16..31 catch candidates
  // that lie above the current index and stop the walk (limit 0).
  int32_t band_limits_[kBandCount] = {};
  int band_row_ = 0;

  // Window state.
  uint32_t position_ = 0;   // window index of the position being coded
  // Unmasked index where the next input byte goes; kept in 259 .. size + 258
  // (plus the bytes of one step) so that each byte is also written to the
  // mirror behind the window when its index is below 259.
  uint32_t cursor_ = 0;
  bool wrap_ = false;        // the oldest positions are being overwritten and retired
  bool full_window_ = false; // the position has gone round the window once since reset
  uint32_t indexed_end_ = 0;     // first position not indexed (after a file or feeding)
  uint32_t retire_cursor_ = 0;   // next indexed position to retire while feeding
  bool window_fed_ = false;
  // The index tables were cleared by this instance since attach, so the
  // entries written since can be found again from the window.
  bool tables_clear_ = false;

  // Search state.
  uint32_t scan_offset_ = kFirstProbeOffset;  // offset of the first probe of a chain candidate
  uint32_t ring_[kRecentDistances] = {};      // recent distance codes
  uint32_t newest_ = 0;       // ring index of the newest
  // The newest this many recent distances are the decoder's too: all four
  // at the start of a file (zeros on both sides); after forgetRecentDistances
  // only those that matches of this piece have set.
  uint32_t known_recent_ = kRecentDistances;
  MatchRecord current_;
  MatchRecord pending_;

  // Input, owned by the driver's chunk calls.
  const uint8_t* input_ = nullptr;
  int64_t lookahead_ = 0;  // received bytes from the current position on
  int64_t remaining_ = 0;  // received bytes not yet stored; parse runs while >= 0
};

}  // namespace zok
