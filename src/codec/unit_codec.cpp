#include "codec/unit_codec.h"

#include <algorithm>

#include "base/little_endian.h"
#include "codec/stream_format.h"

namespace zok {

uint64_t CompressionUnit::primingBytes(int dictionary_bits) const {
  return std::min<uint64_t>(start - history_start, uint64_t{1} << dictionary_bits);
}

namespace {

// Where a unit's compressor puts its packed data: the part being packed.
// The decision to store an entry again belongs to whoever writes the
// archive, so the compressor is told a repack is running (it never stores
// again then).
class CaptureOutput final : public CompressorOutput {
 public:
  std::vector<uint8_t>* words = nullptr;
  void writeData(uint8_t* bytes, uint32_t size) override {
    if (words != nullptr) words->insert(words->end(), bytes, bytes + size);
  }
  EntryFacts entryFacts() override {
    EntryFacts facts;
    facts.repacking = true;
    return facts;
  }
  void storeAgain() override {}
};

bool interrupted(const CompressorConfig& config) {
  return config.poll_break != nullptr && config.poll_break(config.poll_context) != 0;
}

PackedPart packPart(CompressorState& compressor, CaptureOutput& output, const UnitPart& part,
                    const uint8_t* data) {
  PackedPart packed;
  if (!part.compress) {
    compressor.feedWindow(data, static_cast<size_t>(part.size));
    return packed;
  }
  packed.words.reserve(static_cast<size_t>(part.size / 3) + 64);
  output.words = &packed.words;
  compressor.startFile(kMethodLz);
  if (!part.startsEntry()) compressor.continueStream();
  // The compressor does not change compressed data; the chunk is const here.
  compressor.writeChunk(const_cast<uint8_t*>(data), static_cast<size_t>(part.size));
  compressor.endFile();
  output.words = nullptr;
  const unsigned last = compressor.lastWordBits();
  packed.bits = uint64_t{packed.words.size()} * 8 - (last == 0 ? 0 : 32 - last);
  return packed;
}

}  // namespace

UnitPlanner::UnitPlanner(bool solid, uint64_t unit_bytes)
    : solid_(solid), unit_bytes_(std::max<uint64_t>(unit_bytes, 1)) {}

void UnitPlanner::continueAfter(uint64_t bytes) {
  if (!solid_ || !current_.parts.empty() || !closed_.empty()) return;
  position_ = bytes;
  current_.start = bytes;
}

void UnitPlanner::startEntry(size_t index, uint64_t size, bool compress) {
  if (!solid_) {
    // Every entry starts afresh: a unit of its own, with no history.
    close();
    current_.history_start = position_;
  }
  entry_ = index;
  entry_size_ = size;
  entry_done_ = 0;
  compress_ = compress;
  entry_open_ = true;
}

uint64_t UnitPlanner::nextPartBytes() const {
  if (!entry_open_) return 0;
  const uint64_t left = entry_size_ - entry_done_;
  // Stored entries of a non-solid run are copied as they are: no cuts.
  const bool cut = entry_size_ > unit_bytes_ && (solid_ || compress_);
  return cut ? std::min(unit_bytes_, left) : left;
}

void UnitPlanner::addPart(uint64_t size) {
  const uint64_t wanted = nextPartBytes();
  if (!entry_open_) return;
  if (size < wanted) entry_size_ = entry_done_ + size;  // the entry ends here
  const bool ends = entry_done_ + size == entry_size_;
  current_.parts.push_back({entry_, entry_done_, size, ends, compress_});
  current_.size += size;
  position_ += size;
  entry_done_ += size;
  entry_open_ = !ends;
  // A cut inside the entry always ends the unit; an entry end does once
  // the unit holds enough.
  if (!ends || (solid_ && current_.size >= unit_bytes_)) close();
}

void UnitPlanner::close() {
  if (current_.parts.empty()) return;
  closed_.push_back(std::move(current_));
  const uint64_t history = solid_ ? 0 : closed_.back().history_start;
  current_ = CompressionUnit{};
  current_.start = position_;
  current_.history_start = history;
}

CompressionUnit UnitPlanner::takeClosed() {
  CompressionUnit unit = std::move(closed_.front());
  closed_.erase(closed_.begin());
  return unit;
}

bool UnitPlanner::finish(CompressionUnit& last) {
  if (current_.parts.empty()) return false;
  last = std::move(current_);
  current_ = CompressionUnit{};
  return true;
}

std::vector<CompressionUnit> planUnits(const std::vector<RunEntry>& entries, bool solid, uint64_t unit_bytes) {
  UnitPlanner planner(solid, unit_bytes);
  std::vector<CompressionUnit> units;
  for (size_t i = 0; i < entries.size(); ++i) {
    planner.startEntry(i, entries[i].size, entries[i].compress);
    do {
      planner.addPart(planner.nextPartBytes());
      while (planner.hasClosed()) units.push_back(planner.takeClosed());
    } while (planner.nextPartBytes() > 0);
  }
  CompressionUnit last;
  if (planner.finish(last)) units.push_back(std::move(last));
  return units;
}

UnitResult UnitCompressor::compress(const CompressorConfig& config, int band_row, const CompressionUnit& unit,
                                    const uint8_t* priming, const uint8_t* data) {
  UnitResult result;
  if (!compressor_.isSetUp()) {
    CompressorConfig own = config;
    own.solid = true;  // the window goes on from the priming and from part to part
    own.update_crc = false;  // the caller has each entry's CRC from reading it
    if (compressor_.setUp(own) != CompressorStatus::Ok || compressor_.activeLevel() == 0) {
      compressor_.release();
      result.status = UnitStatus::NoMemory;
      return result;
    }
  } else if (used_) {
    compressor_.restart();
  }
  used_ = true;
  CaptureOutput output;
  compressor_.setOutput(&output);
  if (band_row != 0) compressor_.setBandRow(band_row);
  compressor_.feedWindow(priming, static_cast<size_t>(unit.primingBytes(compressor_.dictionaryBits())));

  uint64_t offset = 0;
  for (const UnitPart& part : unit.parts) {
    result.parts.push_back(packPart(compressor_, output, part, data + offset));
    offset += part.size;
    if (interrupted(config)) {
      result.status = UnitStatus::Interrupted;
      break;
    }
  }
  compressor_.setOutput(nullptr);
  return result;
}

UnitResult compressUnit(const CompressorConfig& config, int band_row, const CompressionUnit& unit,
                        const uint8_t* priming, const uint8_t* data) {
  UnitCompressor compressor;
  return compressor.compress(config, band_row, unit, priming, data);
}

void appendPackedBits(std::vector<uint8_t>& stream, uint64_t& bits, const PackedPart& part) {
  const size_t words = static_cast<size_t>((part.bits + 31) / 32);
  const unsigned used = static_cast<unsigned>(bits % 32);
  const size_t start = static_cast<size_t>((bits + 31) / 32) * 4;
  if (used == 0) {
    stream.resize(start);
    stream.insert(stream.end(), part.words.begin(), part.words.begin() + static_cast<std::ptrdiff_t>(words) * 4);
  } else if (words != 0) {
    // Words are little-endian and fill from bit 31 down: each word of the
    // part splits into the free low bits of the last word and the top of a
    // new one, which the next word completes.
    stream.resize(start + words * 4);
    uint8_t* out = stream.data() + start - 4;
    uint32_t carry = loadLe32(out);
    const uint8_t* in = part.words.data();
    for (size_t i = 0; i < words; ++i) {
      const uint32_t word = loadLe32(in + i * 4);
      storeLe32(out + i * 4, carry | word >> used);
      carry = word << (32 - used);
    }
    storeLe32(out + words * 4, carry);
  }
  bits += part.bits;
  stream.resize(static_cast<size_t>((bits + 31) / 32) * 4);
}

}  // namespace zok
