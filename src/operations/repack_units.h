// Entries of a solid archive that are compressed again (behind a removed
// one, operations/repack.h) packed in units (codec/unit_codec.h) on worker
// threads, so that the new archive does not depend on the thread count.
//
// The entries of a repack segment (the entries compressed again one after
// another, up to the next entry or block written otherwise, or the end of
// the pass) are decoded in order on the calling thread into the units of
// the run; their writing waits until it is known how they are packed:
//   - When the whole segment makes one unit, each entry is handed, when the
//     segment ends, to the operation's compressor exactly as one compressor
//     always repacked it (the same chunks): the archive is what it was.
//   - Otherwise the units go to the workers as they close, the first one
//     primed with the last bytes of the run before the segment (the kept
//     entries, as the decoder has them in its window), every later one with
//     the bytes before it; each entry is written (its header, then its
//     packed parts joined) as soon as its parts are packed. At the end of
//     the segment the operation's compressor takes the segment's last bytes
//     into its window, for whatever it compresses behind it.
// The cuts depend on the input alone, and -mt1 packs the same units one
// after another on the calling thread.
//
// Encrypted entries are not taken (the caller ends the segment and
// compresses them itself). Lines, progress and the CRC check of the
// decoded data stay with the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "archive/format.h"
#include "operations/joined_stream.h"
#include "operations/unit_adding.h"

namespace zok {

struct ArchiveSession;
struct RepackState;

class RepackUnits {
 public:
  // `state`: the pass whose run's tail primes each segment's first unit.
  RepackUnits(ArchiveSession& session, const RepackState& state) : session_(session), state_(state), out_(session) {}
  RepackUnits(const RepackUnits&) = delete;
  RepackUnits& operator=(const RepackUnits&) = delete;
  ~RepackUnits() { end(); }

  // Once the pass's compressor is set up (at a level above 0).
  void begin(int threads);
  bool active() const { return active_; }

  // An entry to compress again, whose decoded bytes follow: `header` its
  // rebuilt header, `size` its unpacked size, `compress` method 1 (else
  // stored). A segment starts with its first entry.
  void startEntry(const HeaderBuffer& header, uint32_t size, bool compress);
  // The next bytes the decoder produced for the entry; the
  // kChunkReadableTail bytes behind them must be readable.
  void addDecoded(const uint8_t* bytes, size_t size);
  // The entry is decoded; writes what is ready.
  void endEntry();

  // Writes every entry of the segment and ends it (nothing when the run is
  // stopping: the change is given up then).
  void flush();
  // Drops everything and stops the workers. Idempotent.
  void end();

 private:
  using Piece = UnitPiece;
  struct Entry {
    std::vector<uint8_t> header;  // its rebuilt header's bytes
    uint32_t size = 0;
    bool compress = true;
    bool complete = false;
    bool header_written = false;
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<Piece> pieces;
    size_t next_piece = 0;
    std::vector<uint32_t> chunks;  // the decoder's pieces, for one compressor
    // The kChunkReadableTail bytes that stood behind each piece in the
    // decoder's buffer: one compressor reads that far past a chunk, and what
    // it reads there steers its choice between equal matches, so it is given
    // the same bytes as when it took the pieces straight from the decoder.
    std::vector<uint8_t> tails;
  };

  void startSegment();
  void closePart();
  // Writes the entries (and the front entry's parts) that are packed;
  // with `all`, waits for every one.
  void writeReady(bool all);
  void writeEntryHeader(Entry& entry);
  void writePiece(Entry& entry, const Piece& piece);
  void finishEntry(Entry& entry);
  void writeAsOneCompressor(Entry& entry);

  ArchiveSession& session_;
  const RepackState& state_;
  bool active_ = false;
  UnitQueue units_;

  std::deque<Entry> entries_;
  std::unique_ptr<UnitPlanner> planner_;
  size_t entry_index_ = 0;
  uint64_t part_fill_ = 0;  // bytes of the current part in the open unit's data

  JoinedStream out_;
  // A chunk handed to the one compressor, with the tail it may read.
  std::vector<uint8_t> scratch_;
};

}  // namespace zok
