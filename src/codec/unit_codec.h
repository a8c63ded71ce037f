// Compressing a run of entries in units that need nothing of each other, so
// that several compressors can pack them at once and the joined output is
// the same whichever compressor packed which unit, and in whatever order.
//
// The run's input (the bytes of its entries, in order) is cut into units:
//   - in a solid run, a unit ends at the first entry end at which it holds
//     at least `unit_bytes`; an entry larger than `unit_bytes` is cut inside
//     at every multiple of `unit_bytes` from its start, and those cuts end a
//     unit as well (the first piece of such an entry ends the unit it joins,
//     its last piece starts the next one);
//   - in a non-solid run every entry starts afresh, so each entry is a unit
//     of its own, and an entry larger than `unit_bytes` is cut the same way
//     into pieces, each a unit.
// Input of at most `unit_bytes` is therefore a single unit, compressed as
// one compressor always did.
//
// A unit's compressor starts with its window primed with the input just
// before the unit, as much of it as the window holds (within the entry for
// a non-solid run): exactly the bytes the decoder has in its window at that
// point, at the same distances, so every match the unit finds reaches bytes
// the decoder has. Each entry still starts a stream of its own (first byte a
// literal, recent distances all zero on both sides), so a solid unit's first
// entry relies on nothing but the window. A piece that goes on inside an
// entry continues the entry's stream, whose recent distances the decoder
// carries over from the piece before: the piece repeats only distances that
// its own matches have set. Each piece ends its last block at its end; the
// pieces' bit streams are joined at the bit where the one before ended, and
// only the entry's last piece is padded to a 32-bit word.
//
// Everything here is plain computation on memory the caller owns; which
// thread compresses a unit is the caller's business.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/compressor.h"

namespace zok {

// Bytes after which the input is cut into another unit: the same on every
// machine and for every thread count, so the output depends on neither.
// (A benchmark build may raise it, ZOK_UNIT_BYTES, to measure what the
// cuts cost against packing everything as one unit.)
#ifdef ZOK_UNIT_BYTES
constexpr uint64_t kUnitBytes = ZOK_UNIT_BYTES;
#else
constexpr uint64_t kUnitBytes = uint64_t{8} << 20;
#endif

// One entry of a run as the units see it.
struct RunEntry {
  uint64_t size = 0;
  bool compress = true;  // method 1; otherwise stored (its bytes still enter the window)
};

// The share of one entry in a unit.
struct UnitPart {
  size_t entry = 0;     // index in the run's entries
  uint64_t offset = 0;  // first byte of the part within the entry
  uint64_t size = 0;
  bool ends_entry = false;
  bool compress = true;
  bool startsEntry() const { return offset == 0; }
};

struct CompressionUnit {
  uint64_t start = 0;  // first byte of the unit within the run's input
  uint64_t size = 0;
  // Where the window's history begins for this unit: the start of the run
  // (solid) or of the unit's entry (non-solid).
  uint64_t history_start = 0;
  std::vector<UnitPart> parts;

  // The input bytes [start - primingBytes, start) that prime the unit's
  // window of 2^dictionary_bits bytes.
  uint64_t primingBytes(int dictionary_bits) const;
};

// Cuts a run into units while its entries arrive in order, for a caller
// that reads the input as it goes (see the file comment for the rule):
//   startEntry -> { nextPartBytes, addPart, takeClosed while hasClosed }* per entry,
//   then finish.
class UnitPlanner {
 public:
  explicit UnitPlanner(bool solid, uint64_t unit_bytes = kUnitBytes);

  // Before the first entry of a solid run that goes on behind `bytes` of
  // input packed before (the entries an archive kept): the first unit is
  // primed with them as every later one is with the bytes before it.
  void continueAfter(uint64_t bytes);

  // Entry `index` of `size` bytes comes next (the previous one is complete).
  void startEntry(size_t index, uint64_t size, bool compress);
  // Bytes of the current entry that make its next part: up to the next cut
  // or the entry's end; 0 once the entry is complete.
  uint64_t nextPartBytes() const;
  // The next part arrived with `size` bytes, at most nextPartBytes(): fewer
  // end the entry there (it was shorter than announced).
  void addPart(uint64_t size);
  // Units closed so far and not yet taken (a part or an entry's start may
  // close one), oldest first.
  bool hasClosed() const { return !closed_.empty(); }
  CompressionUnit takeClosed();
  // The run is complete: true and the last unit when one is still open.
  bool finish(CompressionUnit& last);

  // The unit being filled (its start and parts so far).
  const CompressionUnit& open() const { return current_; }

 private:
  void close();

  bool solid_;
  uint64_t unit_bytes_;
  uint64_t position_ = 0;
  // The current entry.
  size_t entry_ = 0;
  uint64_t entry_size_ = 0;
  uint64_t entry_done_ = 0;
  bool compress_ = true;
  bool entry_open_ = false;
  CompressionUnit current_;
  std::vector<CompressionUnit> closed_;
};

// Cuts the run into units (see the file comment). Entries of 0 bytes belong
// to the unit that holds the entry before them (or to the first unit).
std::vector<CompressionUnit> planUnits(const std::vector<RunEntry>& entries, bool solid,
                                       uint64_t unit_bytes = kUnitBytes);

// The packed data of one part: for a stored part nothing (its bytes are the
// input's); for a compressed one the stream's whole 32-bit words and how
// many of their bits it uses (an entry's last part is padded to a word, so
// there it is every bit).
struct PackedPart {
  std::vector<uint8_t> words;
  uint64_t bits = 0;
};

enum class UnitStatus {
  Ok,
  NoMemory,     // the unit's compressor could not be set up
  Interrupted,  // the break poll of the configuration stopped it
};

struct UnitResult {
  UnitStatus status = UnitStatus::Ok;
  std::vector<PackedPart> parts;  // one per part of the unit
};

// Compresses `unit`: `priming` holds unit.primingBytes(bits) bytes (the
// input just before the unit), `data` the unit's bytes followed by
// kChunkReadableTail readable bytes (never coded). `config` is the archive's
// compressor configuration (its solid flag is not used: the unit decides);
// `band_row` nonzero starts the match finder's search budgets at that row,
// as a compressor that packed the files before would have them. The
// entries' CRCs are the caller's: the unit's compressor computes none.
UnitResult compressUnit(const CompressorConfig& config, int band_row, const CompressionUnit& unit,
                        const uint8_t* priming, const uint8_t* data);

// A compressor that packs one unit after another (see compressUnit), for a
// worker: its tables are taken once and cleared between units, which gives
// each unit exactly the compressor a fresh set-up gives. `config` must be the
// same on every call.
class UnitCompressor {
 public:
  UnitCompressor() = default;
  UnitCompressor(const UnitCompressor&) = delete;
  UnitCompressor& operator=(const UnitCompressor&) = delete;
  ~UnitCompressor() { compressor_.release(); }

  UnitResult compress(const CompressorConfig& config, int band_row, const CompressionUnit& unit,
                      const uint8_t* priming, const uint8_t* data);

 private:
  CompressorState compressor_;
  bool used_ = false;  // a unit was packed since set-up
};

// Appends the bit stream of `part` at bit `bits` of `stream` (whose whole
// words hold `bits` bits so far) and advances `bits`.
void appendPackedBits(std::vector<uint8_t>& stream, uint64_t& bits, const PackedPart& part);

}  // namespace zok
