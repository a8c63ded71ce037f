#include "archive/archive_session.h"
#include "operations/unit_adding.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "archive/compression.h"
#include "archive/file_transfer.h"
#include "archive/format.h"
#include "archive/writer.h"
#include "base/crc32.h"
#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/out_of_memory.h"
#include "operations/adding.h"
#include "operations/selection_file.h"
#include "options/settings.h"
#include "system/platform.h"
#include "system/platform_faults.h"
#include "system/platform_threads.h"

namespace zok {

namespace {

// How long the calling thread waits for a worker between two break polls.
constexpr int kWaitSliceMs = 20;
// Units read ahead beyond those the workers are packing.
constexpr size_t kUnitsAheadOfWorkers = 2;
constexpr size_t kReadErrorColumns = 38;
// The most input room set aside for a unit before it is read.
constexpr uint64_t kMostReservedBytes = uint64_t{64} << 20;

void reportReadError(const char* name) {
  char shown[kShownBytes];
  ErrorBox(Msg(MsgId::ErrorWhileReading), shownName(name, kReadErrorColumns, shown));
  if (RunState == 0) RunState = StateReadError;
}

}  // namespace

std::vector<uint8_t> primingAfter(const UnitJob& job, uint64_t bytes) {
  std::vector<uint8_t> tail;
  const uint64_t data = job.unit.size;
  const uint64_t from_data = std::min(bytes, data);
  const uint64_t from_priming = bytes - from_data;
  tail.reserve(static_cast<size_t>(bytes));
  tail.insert(tail.end(), job.priming.end() - static_cast<std::ptrdiff_t>(from_priming), job.priming.end());
  tail.insert(tail.end(), job.data.begin() + static_cast<std::ptrdiff_t>(data - from_data),
              job.data.begin() + static_cast<std::ptrdiff_t>(data));
  return tail;
}

// ---- Pool ---------------------------------------------------------------------

void UnitPool::start(int threads, const CompressorConfig& config) {
  config_ = config;
  config_.poll_break = &UnitPool::poll;
  config_.run_state = &UnitPool::poll;
  config_.poll_context = this;
  config_.memory_limit = SIZE_MAX;
  std::vector<std::unique_ptr<UnitCompressor>> workers;
  for (int i = 0; i < threads; ++i) workers.push_back(std::make_unique<UnitCompressor>());
  pool_.start(
      std::move(workers),
      [this](UnitCompressor& packer, UnitJob& job) {
        job.result = packer.compress(config_, job.band_row, job.unit, job.priming.data(), job.data.data());
      },
      [] { return std::make_unique<UnitCompressor>(); });
}

int32_t UnitPool::poll(const void* context) {
  return static_cast<const UnitPool*>(context)->pool_.stopRequested() ? StateBreak : 0;
}

// ---- The units of a run ---------------------------------------------------------

void UnitQueue::start(const CompressorState& compressor, int threads) {
  dictionary_bits_ = compressor.dictionaryBits();
  // Each worker: its tables, the unit it packs and its packed parts.
  const uint64_t per_worker =
      compressorMemoryBytes(dictionary_bits_, compressor.hashShift(), compressor.chainBits()) + 3 * kUnitBytes;
  const uint64_t fit = platform::memoryForWorkers() / per_worker;
  workers_ = threads > 1 ? static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), fit)) : 0;
  if (workers_ == 1) workers_ = 0;  // one worker gains nothing over the calling thread
  CompressorConfig config;
  config.level = compressor.activeLevel();
  config.dictionary_bits = dictionary_bits_;
  config.exact_hash_shift = compressor.hashShift();
  config.exact_chain_bits = compressor.chainBits();
  pool_.start(workers_, config);
}

void UnitQueue::stop() {
  pool_.stop();
  clear();
  spare_data_.clear();
}

void UnitQueue::clear() {
  closed_.clear();
  open_.reset();
  parallel_ = false;
}

size_t UnitQueue::aheadLimit() const { return static_cast<size_t>(workers_) + kUnitsAheadOfWorkers; }

void UnitQueue::openFirst(std::vector<uint8_t> history) {
  open_.reset();
  openNext();
  open_->priming = std::move(history);
}

void UnitQueue::openNext() {
  auto job = std::make_shared<UnitJob>();
  if (open_ != nullptr) {
    const UnitJob& before = *open_;
    const uint64_t start = before.unit.start + before.unit.size;
    job->priming = primingAfter(before, std::min<uint64_t>(start, uint64_t{1} << dictionary_bits_));
  }
  job->data = takeDataBuffer();
  open_ = std::move(job);
}

std::vector<uint8_t> UnitQueue::takeDataBuffer() {
  std::vector<uint8_t> data;
  if (!spare_data_.empty()) {
    data = std::move(spare_data_.back());
    spare_data_.pop_back();
  }
  data.clear();
  // A unit ends before twice the unit bytes (a cut or an entry's end past
  // the unit bytes closes it); a benchmark build's giant units just grow.
  data.reserve(static_cast<size_t>(std::min<uint64_t>(2 * kUnitBytes, kMostReservedBytes)) + kChunkReadableTail);
  return data;
}

void UnitQueue::keepDataBuffer(UnitJob& job) {
  if (spare_data_.size() > aheadLimit()) return;
  spare_data_.push_back(std::move(job.data));
  job.data = {};
}

void UnitQueue::close(CompressionUnit unit) {
  open_->unit = std::move(unit);
  open_->data.resize(static_cast<size_t>(open_->unit.size) + kChunkReadableTail, 0);
  open_->closed = true;
  closed_.push_back(open_);
  if (parallel_) pool_.submit(open_);
}

void UnitQueue::takeClosed(UnitPlanner& planner) {
  while (planner.hasClosed()) {
    close(planner.takeClosed());
    openNext();
  }
  // A second unit gets input: the run is packed in units from now on.
  if (!parallel_ && !closed_.empty() && (!planner.open().parts.empty() || closed_.size() >= 2)) becomeParallel();
}

void UnitQueue::closeLast(CompressionUnit unit) {
  close(std::move(unit));
  if (!parallel_ && closed_.size() >= 2) becomeParallel();
}

void UnitQueue::becomeParallel() {
  parallel_ = true;
  for (const auto& job : closed_) pool_.submit(job);
}

void UnitQueue::releaseWritten() {
  while (!closed_.empty() && closed_.front().use_count() == 1) {
    keepDataBuffer(*closed_.front());
    closed_.pop_front();
  }
}

bool UnitQueue::waitFor(const UnitJob& job) {
  while (!pool_.waitFor(job, kWaitSliceMs)) {
    if (CheckBreak() != 0) return false;
  }
  if (job.result.status == UnitStatus::NoMemory) {
    OutOfMemory();
    return false;
  }
  if (job.result.status != UnitStatus::Ok) {
    if (RunState == 0) RunState = StateBreak;
    return false;
  }
  return true;
}

// ---- Set-up -------------------------------------------------------------------

void UnitAdding::begin(int threads, bool read_ahead, std::vector<uint8_t> history) {
  if (!session_.compressor.isSetUp() || session_.compressor.activeLevel() == 0 || RunState != 0) return;
  units_.start(session_.compressor, threads);
  active_ = true;
  // Read failures that a test plans count the reads of the adding path,
  // which reading ahead would bypass.
  read_ahead_ = read_ahead && !platform::readFaultsPlanned();
  if (read_ahead_) {
    planner_ = std::make_unique<UnitPlanner>(true);
    planner_->continueAfter(history.size());
    units_.openFirst(std::move(history));
  }
}

void UnitAdding::end() {
  units_.stop();
  if (reading_fd_ >= 0) ::close(reading_fd_);
  reading_fd_ = -1;
  ahead_.clear();
  planner_.reset();
  have_current_ = false;
  active_ = false;
  read_ahead_ = false;
  list_done_ = false;
  out_.release();
}

// ---- Reading ahead ------------------------------------------------------------

bool UnitAdding::readNextName() {
  char next[kPathBuffer];
  // A failure counts when the names before it are done, as on one thread.
  if (!nextListNameAhead(next, list_failure_)) {
    list_done_ = true;
    CompressionUnit last;
    if (planner_->finish(last)) {
      units_.closeLast(std::move(last));
    }
    if (!units_.parallel()) {
      // One unit: every file is added as one compressor adds it.
      units_.clear();
      for (Ahead& e : ahead_) e.pieces.clear();
    }
    return false;
  }
  Ahead entry;
  entry.name = next;
  entry.compress = !(settings.StoreArcs != 0 && isArchiveExtension(next));
  uint64_t size = 0;
  platform::FoundFile info;
  const bool found = platform::getNodeInfo(next, info) == 0;
  const platform::StoredKind kind = found ? platform::storedKind(info.attributes) : platform::StoredKind::Fifo;
  std::vector<uint8_t> link_target;
  if (!nameFitsArchive(next)) {
    // Left out at its turn: no data.
  } else if (kind == platform::StoredKind::Regular && info.size <= 0xFFFFFFFFu) {
    platform::FileVersion identity;
    reading_fd_ = platform::openForWorker(next, identity);
    if (reading_fd_ < 0) {
      entry.read_failed = true;
    } else {
      size = std::min<uint64_t>(identity.size, 0xFFFFFFFFu);
    }
  } else if (kind == platform::StoredKind::Link) {
    link_target.resize(kPathBuffer * 4);
    const int64_t length = platform::readLinkTarget(next, reinterpret_cast<char*>(link_target.data()), link_target.size());
    if (length < 0) {
      entry.read_failed = true;
    } else {
      link_target.resize(static_cast<size_t>(length));
      size = link_target.size();
    }
  }
  ahead_.push_back(std::move(entry));
  planner_->startEntry(entries_++, size, ahead_.back().compress);
  if (size == 0 || reading_fd_ < 0) {
    if (reading_fd_ >= 0) ::close(reading_fd_);
    reading_fd_ = -1;
    addPiece(link_target.data(), link_target.size());
  }
  return true;
}

// Appends the next part of the entry being read (already in memory, or
// read from reading_fd_ when `bytes` is null).
void UnitAdding::addPiece(const uint8_t* bytes, uint64_t size) {
  Ahead& entry = ahead_.back();
  std::vector<uint8_t>& data = units_.open()->data;
  const size_t offset = data.size();
  uint64_t got = size;
  if (bytes != nullptr || reading_fd_ < 0) {
    data.insert(data.end(), bytes, bytes + size);
  } else {
    data.resize(offset + static_cast<size_t>(size));
    const int64_t read = platform::readAt(reading_fd_, data.data() + offset, static_cast<size_t>(size), entry.bytes);
    if (read < 0) entry.read_failed = true;
    got = read < 0 ? 0 : static_cast<uint64_t>(read);
    data.resize(offset + static_cast<size_t>(got));
  }
  entry.crc = crcUpdate(entry.crc, data.data() + offset, static_cast<size_t>(got));
  const size_t part = planner_->open().parts.size();
  if (got > 0) entry.pieces.push_back({units_.open(), part, offset, got, entry.crc});
  entry.bytes += got;
  const bool short_read = got < size;
  planner_->addPart(got);
  if ((short_read || planner_->nextPartBytes() == 0) && reading_fd_ >= 0) {
    ::close(reading_fd_);
    reading_fd_ = -1;
  }
  if (planner_->nextPartBytes() == 0) entry.complete = true;
  units_.takeClosed(*planner_);
}

void UnitAdding::advanceReading() {
  if (reading_fd_ >= 0) {
    addPiece(nullptr, planner_->nextPartBytes());
  } else if (!list_done_) {
    readNextName();
  }
}

void UnitAdding::readAhead() {
  const size_t limit = units_.aheadLimit();
  while ((reading_fd_ >= 0 || !list_done_) && (units_.closed().size() < limit || ahead_.empty())) advanceReading();
}

bool UnitAdding::nextName(char (&name)[kPathBuffer]) {
  if (!read_ahead_) return nextListName(name);
  if (have_current_) {
    ahead_.pop_front();
    have_current_ = false;
    units_.releaseWritten();
  }
  readAhead();
  if (ahead_.empty()) {
    if (list_failure_ != 0 && RunState == 0) RunState = list_failure_;
    list_failure_ = 0;
    return false;
  }
  std::memcpy(name, ahead_.front().name.c_str(), ahead_.front().name.size() + 1);
  have_current_ = true;
  return true;
}

bool UnitAdding::holdsRunData(const char* name) const {
  return read_ahead_ && units_.parallel() && have_current_ && ahead_.front().name == name && ahead_.front().bytes > 0;
}

// ---- Writing -------------------------------------------------------------------

UnitEntry UnitAdding::writeEntry(const char* name, int handle, bool link, uint32_t size, int method,
                                 uint64_t& done) {
  if (!active_) return UnitEntry::NotMine;
  if (read_ahead_) {
    if (!units_.parallel() || !have_current_ || ahead_.front().name != name) return UnitEntry::NotMine;
    Ahead& entry = ahead_.front();
    // Its first part may still be unread.
    while (entry.pieces.empty() && !entry.complete && (reading_fd_ >= 0 || !list_done_)) advanceReading();
    const bool has_data = handle >= 0 || link;
    if (entry.read_failed || (entry.bytes == 0 && size != 0 && has_data)) {
      // Later units were packed without what this file holds now.
      reportReadError(name);
      return UnitEntry::Failed;
    }
    if (entry.bytes == 0 || (method == kMethodLz && !entry.compress)) return UnitEntry::NotMine;
    return method == kMethodLz ? writePackedEntry(entry, size, done) : writeStoredEntry(entry, handle, size, done);
  }
  if (session_.write_options.CreatSolid != 0 || method != kMethodLz || handle < 0 || size <= kUnitBytes) {
    return UnitEntry::NotMine;
  }
  return writeLargeFile(name, handle, size, done);
}

// Makes sure the unit of `piece` is closed (it may still be filling while
// the list is read), then waits for it to be packed.
bool UnitAdding::waitForPiece(const Piece& piece) {
  while (!piece.job->closed && (reading_fd_ >= 0 || !list_done_)) advanceReading();
  return units_.waitFor(*piece.job);
}

// The compressor's last word on an entry: when packing did not pay, the
// entry is stored again (the adding path comes back for it as stored).
void UnitAdding::finishEntry(uint32_t crc) {
  session_.compressor.data_crc = crc;
  if (RunState != 0) return;
  const CompressorOutput::EntryFacts facts = session_.compressor_output.entryFacts();
  if (facts.packed_size >= facts.unpacked_size && !facts.from_previous_volume && !facts.repacking) {
    session_.compressor_output.storeAgain();
  }
}

UnitEntry UnitAdding::writePackedEntry(Ahead& entry, uint32_t size, uint64_t& done) {
  out_.startEntry();
  const bool large = entry.bytes > kUnitBytes;
  for (size_t i = 0; RunState == 0; ++i) {
    readAhead();  // keeps the workers busy while this entry is written
    while (i >= entry.pieces.size() && !entry.complete && (reading_fd_ >= 0 || !list_done_)) advanceReading();
    if (i >= entry.pieces.size()) break;
    const Piece piece = entry.pieces[i];  // a copy: reading on may grow the list
    if (!waitForPiece(piece)) return UnitEntry::Failed;
    Progress(static_cast<uint32_t>(piece.size), 0, static_cast<uint32_t>(piece.size), 0);
    const UnitPart& part = piece.job->unit.parts[piece.part];
    out_.writeBits(piece.job->result.parts[piece.part], piece.crc, part.ends_entry);
    // A large entry lets go of its units as it goes; should it be stored
    // again, it is read once more (and must read the same).
    if (large) entry.pieces[i].job.reset();
    units_.releaseWritten();
  }
  if (RunState != 0) return UnitEntry::Failed;
  if (!holdsWhatWasRead(entry, size, done)) return UnitEntry::Failed;
  finishEntry(entry.crc);
  return RunState == 0 ? UnitEntry::Written : UnitEntry::Failed;
}

// Once every part of the entry is written: the entry holds what was read
// ahead (its header's size says so), unless a read failed on the way.
bool UnitAdding::holdsWhatWasRead(const Ahead& entry, uint32_t size, uint64_t& done) {
  if (entry.read_failed) {
    reportReadError(entry.name.c_str());
    return false;
  }
  done = entry.bytes;
  if (entry.bytes != size) session_.pending_header.set32(kOffUnpackedSize, static_cast<uint32_t>(entry.bytes));
  return true;
}

UnitEntry UnitAdding::writeStoredEntry(Ahead& entry, int handle, uint32_t size, uint64_t& done_out) {
  const bool released = std::any_of(entry.pieces.begin(), entry.pieces.end(),
                                    [](const Piece& p) { return p.job == nullptr; });
  const bool large = entry.bytes > kUnitBytes;
  uint32_t crc = kCrcStart;
  uint64_t done = 0;
  if (!released) {
    for (size_t i = 0; RunState == 0; ++i) {
      readAhead();
      while (i >= entry.pieces.size() && !entry.complete && (reading_fd_ >= 0 || !list_done_)) advanceReading();
      if (i >= entry.pieces.size()) break;
      const Piece piece = entry.pieces[i];
      for (uint64_t at = 0; at < piece.size && RunState == 0; at += kPackedWritePiece) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPackedWritePiece, piece.size - at));
        const uint8_t* bytes = piece.job->data.data() + piece.offset + at;
        crc = crcUpdate(crc, bytes, n);
        Progress(static_cast<uint32_t>(n), 0, static_cast<uint32_t>(n), 0);
        out_.writeOut(bytes, n, crc);
        done += n;
      }
      if (large) entry.pieces[i].job.reset();
      units_.releaseWritten();
    }
  } else {
    // Read once more from the file, which must still hold what was packed.
    std::vector<uint8_t> buffer(kPackedWritePiece);
    while (done < entry.bytes && RunState == 0 && CheckBreak() == 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kPackedWritePiece, entry.bytes - done));
      const int64_t got = handle >= 0 ? ReadCounted(handle, buffer.data(), want, true) : -1;
      if (got <= 0) break;
      crc = crcUpdate(crc, buffer.data(), static_cast<size_t>(got));
      out_.writeOut(buffer.data(), static_cast<size_t>(got), crc);
      done += static_cast<uint64_t>(got);
    }
  }
  if (RunState != 0) return UnitEntry::Failed;
  if (done != entry.bytes || crc != entry.crc) {
    reportReadError(entry.name.c_str());
    return UnitEntry::Failed;
  }
  if (!holdsWhatWasRead(entry, size, done_out)) return UnitEntry::Failed;
  session_.compressor.data_crc = crc;
  return UnitEntry::Written;
}

// ---- A large file of any other archive ------------------------------------------

UnitEntry UnitAdding::writeLargeFile(const char* name, int handle, uint32_t size, uint64_t& done) {
  UnitPlanner planner(false);
  planner.startEntry(0, size, true);
  std::deque<std::shared_ptr<UnitJob>> in_flight;
  std::shared_ptr<UnitJob> previous;
  const size_t limit = units_.aheadLimit();
  const int first_row = session_.compressor.bandRow();
  uint32_t crc = kCrcStart;
  uint64_t read = 0;
  bool failed = false;
  out_.startEntry();
  std::vector<uint32_t> crc_after;  // the CRC register at each piece's end, in flight order
  while (RunState == 0) {
    while (!failed && planner.nextPartBytes() > 0 && in_flight.size() < limit && CheckBreak() == 0) {
      const uint64_t want = planner.nextPartBytes();
      auto job = std::make_shared<UnitJob>();
      if (previous != nullptr) {
        job->priming = primingAfter(*previous, std::min<uint64_t>(read, uint64_t{1} << units_.dictionaryBits()));
      }
      job->band_row = previous == nullptr ? first_row : 0;
      job->data = units_.takeDataBuffer();
      job->data.resize(static_cast<size_t>(want) + kChunkReadableTail, 0);
      uint64_t got = 0;
      while (got < want) {
        const int64_t n = ReadCounted(handle, job->data.data() + got, static_cast<size_t>(want - got), true);
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
      }
      if (failed) break;
      planner.addPart(got);
      CompressionUnit unit;
      if (planner.hasClosed()) {
        unit = planner.takeClosed();
      } else {
        planner.finish(unit);
      }
      job->unit = std::move(unit);
      crc = crcUpdate(crc, job->data.data(), static_cast<size_t>(got));
      read += got;
      crc_after.push_back(crc);
      units_.submit(job);
      in_flight.push_back(job);
      previous = job;
    }
    if (failed) {
      reportReadError(name);
      return UnitEntry::Failed;
    }
    if (in_flight.empty() || RunState != 0) break;
    const std::shared_ptr<UnitJob> job = in_flight.front();
    if (!units_.waitFor(*job)) return UnitEntry::Failed;
    const bool last = in_flight.size() == 1 && planner.nextPartBytes() == 0;
    out_.writeBits(job->result.parts.front(), crc_after.front(), last);
    if (job != previous) units_.keepDataBuffer(*job);  // the last one read primes the next
    in_flight.pop_front();
    crc_after.erase(crc_after.begin());
  }
  if (RunState != 0) return UnitEntry::Failed;
  // The file is larger than the window: a compressor that packed it in one
  // go would have grown its band row to the whole dictionary.
  session_.compressor.setBandRow(units_.dictionaryBits());
  done = read;
  if (read != size) session_.pending_header.set32(kOffUnpackedSize, static_cast<uint32_t>(read));
  finishEntry(crc);
  return RunState == 0 ? UnitEntry::Written : UnitEntry::Failed;
}

}  // namespace zok
