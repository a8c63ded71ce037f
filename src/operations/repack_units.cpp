#include "operations/repack_units.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/compression.h"
#include "archive/entry_cipher.h"
#include "archive/writer.h"
#include "base/crc32.h"
#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/out_of_memory.h"
#include "operations/compress_workers.h"
#include "operations/repack.h"
#include "system/platform_threads.h"

namespace zok {

void RepackUnits::begin(int threads) {
  if (!session_.compressor.isSetUp() || session_.compressor.activeLevel() == 0) return;
  units_.start(session_.compressor, threads);
  active_ = true;
}

void RepackUnits::end() {
  units_.stop();
  entries_.clear();
  planner_.reset();
  active_ = false;
  out_.release();
  scratch_ = {};
}

// ---- Decoding into units --------------------------------------------------------

void RepackUnits::startSegment() {
  std::vector<uint8_t> history = solidRunTail(state_);
  planner_ = std::make_unique<UnitPlanner>(true);
  planner_->continueAfter(history.size());
  units_.clear();
  units_.openFirst(std::move(history));
}

void RepackUnits::startEntry(const HeaderBuffer& header, uint32_t size, bool compress) {
  if (planner_ == nullptr) startSegment();
  Entry entry;
  entry.header.assign(header.bytes, header.bytes + header.totalSize());
  entry.size = size;
  entry.compress = compress;
  entries_.push_back(std::move(entry));
  part_fill_ = 0;
  if (size > 0) planner_->startEntry(entry_index_++, size, compress);
}

void RepackUnits::addDecoded(const uint8_t* bytes, size_t size) {
  Entry& entry = entries_.back();
  entry.chunks.push_back(static_cast<uint32_t>(size));
  if (!units_.parallel()) entry.tails.insert(entry.tails.end(), bytes + size, bytes + size + kChunkReadableTail);
  while (size > 0 && RunState == 0) {
    const uint64_t want = planner_->nextPartBytes() - part_fill_;
    if (want == 0) {
      // More than its header announced: the entry cannot be what it says.
      ErrorBox(Msg(MsgId::CrcCheckErrorArchiveBrokenOr), Msg(MsgId::RepackingFailedOperationAborted));
      RunState = StateDamaged;
      return;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(want, size));
    units_.open()->data.insert(units_.open()->data.end(), bytes, bytes + take);
    entry.crc = crcUpdate(entry.crc, bytes, take);
    part_fill_ += take;
    bytes += take;
    size -= take;
    if (part_fill_ == planner_->nextPartBytes()) closePart();
  }
}

// The part being filled is complete (or the entry ended inside it).
void RepackUnits::closePart() {
  Entry& entry = entries_.back();
  const size_t part = planner_->open().parts.size();
  const uint64_t offset = units_.open()->data.size() - part_fill_;
  if (part_fill_ > 0) entry.pieces.push_back({units_.open(), part, offset, part_fill_, entry.crc});
  planner_->addPart(part_fill_);
  part_fill_ = 0;
  units_.takeClosed(*planner_);
  // A large entry is written as its units are packed.
  writeReady(false);
}

void RepackUnits::endEntry() {
  Entry& entry = entries_.back();
  // Shorter than announced: the part in hand ends it.
  if (entry.size > 0 && planner_->nextPartBytes() > 0) closePart();
  entry.complete = true;
  writeReady(false);
}

// ---- Writing ---------------------------------------------------------------------

void RepackUnits::writeReady(bool all) {
  const size_t limit = units_.aheadLimit();
  while (units_.parallel() && !entries_.empty() && RunState == 0) {
    Entry& entry = entries_.front();
    if (!entry.header_written) writeEntryHeader(entry);
    while (entry.next_piece < entry.pieces.size() && RunState == 0) {
      Piece& piece = entry.pieces[entry.next_piece];
      if (!piece.job->closed) return;
      // Without `all` the calling thread waits only when enough units are
      // waiting; otherwise it goes on decoding.
      if (!all && units_.closed().size() <= limit && !units_.isDone(*piece.job)) return;
      if (!units_.waitFor(*piece.job)) return;
      writePiece(entry, piece);
      piece.job.reset();
      ++entry.next_piece;
      units_.releaseWritten();
    }
    if (!entry.complete || RunState != 0) return;
    finishEntry(entry);
    entries_.pop_front();
  }
}

void RepackUnits::writeEntryHeader(Entry& entry) {
  // The reader's header (the entry being decoded, or the block that ended
  // the segment) comes back once the entry's header is written.
  const size_t size = entry.header.size();
  std::vector<uint8_t> reading(session_.header.bytes, session_.header.bytes + size);
  std::memcpy(session_.header.bytes, entry.header.data(), size);
  writeHeader(session_);
  std::memcpy(session_.header.bytes, reading.data(), size);
  entry.header_written = true;
  session_.compressor.data_crc = kCrcStart;
  out_.startEntry();
}


void RepackUnits::writePiece(Entry& entry, const Piece& piece) {
  const UnitPart& part = piece.job->unit.parts[piece.part];
  if (entry.compress) {
    out_.writeBits(piece.job->result.parts[piece.part], piece.crc, part.ends_entry);
    return;
  }
  // Stored: the decoded bytes themselves, with the register as it stands
  // after each piece of them.
  uint32_t crc = session_.compressor.data_crc;
  const uint8_t* bytes = piece.job->data.data() + piece.offset;
  for (uint64_t at = 0; at < piece.size && RunState == 0; at += kPackedWritePiece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPackedWritePiece, piece.size - at));
    crc = crcUpdate(crc, bytes + at, n);
    out_.writeOut(bytes + at, n, crc);
  }
}

void RepackUnits::finishEntry(Entry& entry) {
  if (entry.pieces.empty()) {
    // No data: the compressor starts and ends it as it always did (and, as
    // in every repack, never stores it again).
    session_.compressor_output.repacking = true;
    session_.compressor.startFile(entry.compress ? kMethodLz : kMethodStore);
    session_.compressor.endFile();
    session_.compressor_output.repacking = false;
  }
  session_.compressor.data_crc = entry.crc;
  session_.file_crc = entry.crc;
}

// One unit: the compressor repacks the entry from its decoded pieces, as
// when it took them straight from the decoder.
void RepackUnits::writeAsOneCompressor(Entry& entry) {
  writeEntryHeader(entry);
  if (RunState != 0) return;
  session_.compressor.startFile(entry.compress ? kMethodLz : kMethodStore);
  session_.compressor_output.repacking = true;
  encryptWithReadKey(session_, true);
  const uint8_t* bytes = entry.pieces.empty() ? nullptr : entry.pieces.front().job->data.data() + entry.pieces.front().offset;
  const uint8_t* tail = entry.tails.data();
  for (const uint32_t chunk : entry.chunks) {
    if (RunState != 0 || CheckBreak() != 0) break;
    if (scratch_.size() < chunk + kChunkReadableTail) scratch_.resize(chunk + kChunkReadableTail);
    std::memcpy(scratch_.data(), bytes, chunk);
    std::memcpy(scratch_.data() + chunk, tail, kChunkReadableTail);
    tail += kChunkReadableTail;
    session_.compressor.writeChunk(scratch_.data(), chunk);
    bytes += chunk;
  }
  session_.compressor.endFile();
  encryptWithReadKey(session_, false);
  session_.compressor_output.repacking = false;
  session_.file_crc = session_.compressor.data_crc;
}

void RepackUnits::flush() {
  if (planner_ == nullptr) return;
  if (RunState == 0) {
    CompressionUnit last;
    if (planner_->finish(last)) {
      units_.closeLast(std::move(last));
    }
    if (units_.parallel()) {
      writeReady(true);
      // Whatever is compressed behind the segment refers to its bytes.
      const std::vector<uint8_t> tail = solidRunTail(state_);
      if (RunState == 0) session_.compressor.feedWindow(tail.data(), tail.size());
    } else {
      for (Entry& entry : entries_) {
        if (RunState == 0) writeAsOneCompressor(entry);
      }
    }
  }
  entries_.clear();
  units_.clear();
  planner_.reset();
}

}  // namespace zok
