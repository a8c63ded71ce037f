// The walkers of extracting and testing, and the routine that takes one
// entry out of the archive.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/save_step.h"
#include "archive/volumes.h"
#include "archive/writer.h"
#include "archive/archive_close.h"
#include "archive/entry_data.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/run_totals.h"
#include "archive/decoder.h"
#include "base/code_page.h"
#include "base/run_state.h"
#include "operations/comments.h"
#include "operations/extract.h"
#include "operations/compress_workers.h"
#include "operations/parallel_testing.h"
#include "operations/selection.h"
#include "operations/selection_file.h"
#include "archive/file_transfer.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"

namespace zok {

namespace {

// Columns a name may take in the messages below.
constexpr size_t kWriteErrorColumns = 38;
constexpr size_t kPathErrorColumns = 26;
constexpr size_t kLeftOutColumns = 60;
// The fraction of the memory budget a piece buffer is sized from.
constexpr int kPieceFraction = 5;
// The longest target a symbolic link may hold on Linux (PATH_MAX less its
// terminating zero).
constexpr size_t kLongestLinkTarget = 4095;

// The workers decoding the entries of the archive being tested, while a
// test runs on several threads (see operations/parallel_testing.h).
ParallelTesting* parallelTest = nullptr;
// The decoder thread of a solid archive being tested or extracted (see
// operations/parallel_testing.h).
SolidPipeline* solidPipeline = nullptr;

uint32_t clampTo32(uint64_t value) {
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// The packed bytes of the current entry, for the decoder.
size_t readEntryData(void* context, uint8_t* dest, size_t size) {
  return readData(*static_cast<ArchiveSession*>(context), dest, size);
}

// The largest dictionary exponent of the archive's entries and its totals,
// from a reading of its directory. False when the archive cannot be read
// (reported, RunState set).
bool readArchiveFacts(const char* file, ArchiveInfo& info) {
  ArchiveDirectory directory;
  const bool found = readDirectory(file, info, directory);
  freeDirectory(directory);
  if (!found && RunState == 0) {
    char shown[kShownBytes];
    ErrorBox(Msg(MsgId::IsNoZokArchive), shownName(file, 30, shown));
    RunState = StateRefused;
  }
  return found && RunState == 0;
}

// Opens the archive for reading and allocates the decoder. False when
// either failed (reported); the archive is then closed again.
bool openForDecoding(ArchiveSession& session, const char* file, const ArchiveInfo& info) {
  if (!openFirstVolume(session, file)) {
    if (RunState == 0) RunState = StateOpenError;
    return false;
  }
  if (!allocateDecoder(session, info.dictionary_bits, session.state.volume)) {
    closeArchive(session, false);
    return false;
  }
  return true;
}

// The current header as a FileHeader. A header whose layout is unusable
// (its check value matched, so it was written that way) counts as damage.
bool currentFileHeader(ArchiveSession& session, FileHeader& header) {
  if (session.header.blockKind() != kBlockFile) return false;
  if (parseFileHeader(session.header, header) != HeaderStatus::Ok) {
    char shown[kShownBytes];
    ErrorBox(Msg(MsgId::HeaderBroken), shownName(session.state.name, 30, shown));
    RunState = StateDamaged;
    return false;
  }
  return true;
}

// The name of `entry` relative to `place` (a path inside the archive, empty
// for its root): the place and its '/' are cut off. Null when the entry does
// not lie under the place.
const char* relativeToPlace(const char* entry, const char* place) {
  const size_t length = std::strlen(place);
  if (length == 0) return entry;
  if (std::strncmp(entry, place, length) != 0 || entry[length] != '/') return nullptr;
  return entry + length + 1;
}

// An entry whose data the walk passes over (not selected, or the user kept
// the file that exists at the destination): in a solid archive the entries
// that follow refer to its bytes, so it is decoded without output, shown as
// "  analyzing", and the window holds them.
void analyzePassedOver(ArchiveSession& session, CopyResult& undone, const FileHeader& header, const char* name) {
  if (!session.state.solid || header.isDirectory() || header.unpacked_size == 0) return;
  if (session.state.remaining_data == 0 || RunState != 0) return;
  PrintFileLine(Msg(MsgId::Analyzing), name, true);
  processEntry(session, undone, nullptr, false, name);
}

// The path under which the entry `shown` (its full name) is extracted,
// from its name `relative` to the place extracted from, into `target`.
// False when nothing is left of the name (".", a lone separator): the file
// cannot be created, it is named and noted as left out, and the others go
// on. A directory entry of such a name is the destination itself: nothing
// to do. (A name with a line break never gets here: the selection has
// named and left it out.)
bool destinationAccepts(CopyResult& undone, const FileHeader& header, const char* relative, const char* shown,
                        char (&target)[kPathBuffer]) {
  char text[kShownBytes];
  if (!safeRelativePath(relative, settings.StripPaths != 0, target)) {
    if (header.isDirectory() && target[0] == '\0' && std::strlen(relative) < kPathBuffer) return false;
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(shown, kPathErrorColumns, text));
    noteLeftOut(StateOpenError);
    undone.not_all_copied = true;
    return false;
  }
  return true;
}

// The entry at the start of the volume read continues from an earlier
// volume that is not at hand, so none of its data can be decoded: it is
// named and passed over, and the entries behind it go on. The run ends with
// 9, as for any entry whose data cannot be read whole.
void reportMissingStart(CopyResult& undone, const char* name) {
  char shown[kShownBytes];
  printErrorF(Msg(MsgId::ContinuesFromAMissingVolumeLeft), shownName(name, kLeftOutColumns, shown));
  noteLeftOut(StateDamaged);
  undone.not_all_copied = true;
}

// What decoding one entry's data gave.
struct DecodedEntry {
  uint32_t crc = kCrcStart;
  // The CRC the data must have: the data_crc of the entry's last part.
  uint32_t expected_crc = kCrcStart;
  // Its data bytes in all the volumes it spans.
  uint64_t packed_size = 0;
  bool ran_out = false;   // the packed data ended before the entry's size
  // An encrypted entry that failed its CRC: decrypted with a wrong password
  // its bytes are noise throughout (there is no password check but the CRC).
  bool undecryptable = false;
  int write_error = 0;    // errno of a failed write to the destination, 0 if none
  bool too_long = false;  // a link's target longer than kLongestLinkTarget
};

// Extracting and testing read a volume set through: an entry continued in
// the next volume is followed there, for as long as the walk runs.
class FollowVolumes {
 public:
  explicit FollowVolumes(ArchiveSession& session) : session_(session), saved_(session.follow_volumes) {
    session.follow_volumes = true;
  }
  ~FollowVolumes() { session_.follow_volumes = saved_; }
  FollowVolumes(const FollowVolumes&) = delete;
  FollowVolumes& operator=(const FollowVolumes&) = delete;

 private:
  ArchiveSession& session_;
  bool saved_;
};

// The entry's data continues in later volumes beyond what the decoder
// needed: those parts are read to their end, so that the walk goes on
// after the entry and the last part's header, whose data_crc is the CRC of
// the whole file, is the current one.
void readToLastPart(ArchiveSession& session) {
  uint8_t rest[512];
  while (RunState == 0 && session.header.blockKind() == kBlockFile && (session.header.blockFlags() & TO_NEXT) != 0) {
    if (readData(session, rest, sizeof rest) == 0) break;
  }
}

// The current entry as a worker decoded it (see parallel_testing.h): into
// the open destination file in pieces of `piece` bytes, or only through the
// progress display. False when the walk must decode it itself.
bool takeFromWorker(ArchiveSession& session, const FileHeader& header, const DestinationFile* file, size_t piece,
                    DecodedEntry& result) {
  std::vector<uint8_t> bytes;
  if (!parallelTest->take(session.state.header_offset, result.crc, result.ran_out, file != nullptr ? &bytes : nullptr,
                          ReadOptions.Password)) {
    return false;
  }
  if (file == nullptr) {
    Progress(0, header.unpacked_size, header.unpacked_size, header.attributes);
    return true;
  }
  for (size_t at = 0; at < bytes.size() && CheckBreak() == 0; at += piece) {
    const size_t chunk = std::min(piece, bytes.size() - at);
    if (WriteCounted(file->handle, bytes.data() + at, chunk, true) < 0) {
      result.write_error = errno != 0 ? errno : EIO;
      break;
    }
    if (RunState != 0) break;
  }
  return true;
}

// The `chunk` bytes of a piece decoded (`produced` of them new; a test
// counts those) at `bytes`: appended to a link's target, written to the
// destination file or counted by the progress display. False when the
// decoding is to stop (a write failed, or RunState is set).
bool useDecodedPiece(const FileHeader& header, const DestinationFile* file, std::string* text, const uint8_t* bytes,
                     size_t chunk, size_t produced, DecodedEntry& result) {
  if (text != nullptr) {
    // A link's target: kept whole up to the longest a target may be.
    if (text->size() + chunk <= kLongestLinkTarget) text->append(reinterpret_cast<const char*>(bytes), chunk);
    else result.too_long = true;
    Progress(0, static_cast<uint32_t>(chunk), static_cast<uint32_t>(chunk), header.attributes);
  } else if (file != nullptr) {
    if (WriteCounted(file->handle, bytes, chunk, true) < 0) result.write_error = errno != 0 ? errno : EIO;
  } else {
    Progress(0, static_cast<uint32_t>(produced), static_cast<uint32_t>(produced), header.attributes);
  }
  return result.write_error == 0 && RunState == 0;
}

// The bytes the walk's loop below takes out of the decoder at a time.
size_t decodingPieceBytes(ArchiveSession& session) {
  size_t piece = std::max(BufferSize(kPieceFraction), kMinPieceBytes);
  const size_t window = size_t{1} << decoderWindowBits(session);
  if (piece + kPieceMargin + 1 >= window) piece = std::max<size_t>(window / 2, 1);
  return piece;
}

// Decodes the current entry's data in pieces of s bytes, into the open
// destination file when there is one, else only through the progress
// display. A piece may overshoot by up to kPieceMargin bytes, which are
// carried into the next one; s stays below the window so one piece never
// needs bytes the window has already dropped.
// In a solid archive with a decoder thread, the pieces come from there.
DecodedEntry decodeEntryData(ArchiveSession& session, const FileHeader& header, const DestinationFile* file,
                             std::string* text = nullptr) {
  DecodedEntry result;
  result.expected_crc = header.data_crc;
  result.packed_size = header.packed_size;
  const size_t piece = decodingPieceBytes(session);
  const size_t capacity = piece + kPieceMargin + 1;
  TrackedBlock<uint8_t> block(Alloc(capacity));
  uint8_t* buffer = block.get();

  setProgressFile(header.unpacked_size, header.unpacked_size);
  Progress(0, 0, 0, header.attributes);

  // An encrypted entry a worker holds has its password step first: the
  // worker's result stands only when the step keeps the password it used.
  const bool step_first = buffer != nullptr && (header.block.block_flags & ENCRYPTED) != 0 && parallelTest != nullptr &&
                          parallelTest->holds(session.state.header_offset);
  if (step_first && !entryPasswordStepDone(session, header)) return result;
  if (buffer != nullptr && text == nullptr && parallelTest != nullptr &&
      takeFromWorker(session, header, file, piece, result)) {
    return result;
  }
  if (buffer != nullptr && solidPipeline != nullptr && solidPipeline->open(session.state.header_offset)) {
    std::vector<uint8_t> bytes;
    size_t produced = 0;
    while (CheckBreak() == 0 && solidPipeline->next(bytes, produced)) {
      if (!useDecodedPiece(header, file, text, bytes.data(), bytes.size(), produced, result)) break;
    }
    solidPipeline->close(result.crc, result.ran_out);
    return result;
  }
  const PackedSource source{readEntryData, &session};
  if (buffer == nullptr || !(step_first ? startEntryAfterStep(session, header, source) : startEntry(session, header, source))) return result;
  size_t carry = 0;
  while (CheckBreak() == 0) {
    const size_t produced = decodePiece(session, buffer + carry, capacity - carry);
    if (produced == 0 && carry == 0) break;
    const size_t held = carry + produced;
    const size_t chunk = std::min(held, piece);
    const bool go_on = useDecodedPiece(header, file, text, buffer, chunk, produced, result);
    carry = held - chunk;
    if (carry != 0) std::memmove(buffer, buffer + chunk, carry);
    if (!go_on) break;
  }
  result.crc = decodedCrc(session);
  result.ran_out = decodedDataRanOut(session);
  if ((header.block.block_flags & TO_NEXT) != 0) {
    readToLastPart(session);
    result.expected_crc = session.header.get32(kOffDataCrc);
    result.packed_size = session.state.packed_before + session.header.get32(kOffPackedSize);
  }
  result.undecryptable = (header.block.block_flags & ENCRYPTED) != 0 && result.crc != result.expected_crc;
  return result;
}

// Gives the extracted file its time and attributes (only when it is
// complete), closes it and reports a write error, which a delayed write
// may only show at the close. Nothing half-written stays behind: neither
// after a failure or a break, nor when the entry's data ran out before its
// size; nor is a file of undecryptable bytes left under the entry's name, as
// if it had been extracted.
void finishDestination(CopyResult& undone, const FileHeader& header, const char* name, DecodedEntry& decoded, DestinationFile& file) {
  const bool unreadable = decoded.ran_out || decoded.undecryptable;
  // The time goes to the open file, never through a name; its permission
  // bits it has had since it was created.
  if (decoded.write_error == 0 && RunState == 0 && !unreadable) platform::setHandleTime(file.handle, header.file_time);
  if (platform::closeFile(file.handle) != 0 && decoded.write_error == 0 && RunState == 0) {
    decoded.write_error = errno != 0 ? errno : EIO;
  }
  file.handle = -1;
  if (decoded.write_error != 0 && RunState != StateBreak) {
    char shown[kShownBytes];
    if (platform::isDiskFull(decoded.write_error)) {
      ErrorBox(Msg(MsgId::NotEnoughSpaceOnDestinationDrive), shownName(name, kWriteErrorColumns, shown));
      RunState = StateDiskFull;
      undone.disk_full = true;
    } else {
      ErrorBox(Msg(MsgId::ErrorWhileWriting), shownName(name, kWriteErrorColumns, shown));
      RunState = StateWriteError;
    }
  }
  closeDestination(file, RunState != 0 || unreadable);
}

// Makes the link or FIFO of a NodeReady destination once its data has been
// decoded whole and intact: a link holds the decoded target as stored
// (relative or absolute; it is never followed), a FIFO gets the stored
// permission bits. Both get the stored time on the node itself. A target
// that is empty, holds a zero byte or is too long is refused and named.
void finishNode(CopyResult& undone, const FileHeader& header, const char* name, const DecodedEntry& decoded, const std::string& target,
                DestinationFile& file) {
  const bool intact = decoded.crc == decoded.expected_crc && !decoded.ran_out && !decoded.undecryptable;
  if (RunState != 0 || !intact) return;
  char shown[kShownBytes];
  int made = -1;
  if (platform::storedKind(header.attributes) == platform::StoredKind::Fifo) {
    made = platform::makeFifoAt(file.directory, file.leaf, header.attributes);
  } else if (decoded.too_long || target.empty() || target.find('\0') != std::string::npos) {
    printErrorF(Msg(MsgId::TheLinkTargetCannotBeMade), shownName(name, kWriteErrorColumns, shown));
    noteLeftOut(StateRefused);
    undone.not_all_copied = true;
    return;
  } else {
    made = platform::makeLinkAt(file.directory, file.leaf, target.c_str());
  }
  if (made != 0) {
    char line[kLineBytes];
    std::snprintf(line, sizeof(line), "%s %s", Msg(MsgId::CouldNotCreateDestinationFile),
                  shownName(name, kWriteErrorColumns, shown));
    ErrorBox(line, Msg(MsgId::DiskMightBeWriteProtected));
    RunState = StateOpenError;
    return;
  }
  platform::setNodeTimeAt(file.directory, file.leaf, header.file_time);
}

// Compares a complete decoding with the stored CRC, shows the result and
// counts the entry. An entry cut short by a failure or a break was not
// checked; data that ended before the entry's size is damage, whatever its
// CRC says.
void reportEntryResult(CopyResult& undone, const FileHeader& header, const char* name, const DecodedEntry& decoded, bool to_file,
                       bool count) {
  if (RunState != 0) return;
  const bool intact = decoded.crc == decoded.expected_crc && !decoded.ran_out;
  if (!intact) noteCrcError();
  if (crcErrorState() != 0) undone.not_all_copied = true;
  ShowCrcResult(intact, name);

  // A file removed for want of data, or as undecryptable, was not extracted.
  if (!header.isDirectory() && count && !(to_file && (decoded.ran_out || decoded.undecryptable))) {
    ++runTotals.FilesProcessed;
    runTotals.PackedSize += decoded.packed_size;
    runTotals.UnpackedSize += header.unpacked_size;
  }
}

}  // namespace

void processEntry(ArchiveSession& session, CopyResult& undone, ExtractionDestination* destination, bool count,
                  const char* name) {
  FileHeader header;
  if (!currentFileHeader(session, header)) return;
  const bool directory = header.isDirectory();

  DestinationFile file;
  const bool to_file = destination != nullptr;
  bool node = false;  // a link or FIFO, made after its data is decoded
  if (to_file) {
    // The file's comment comes before its data; a test shows none.
    if (settings.ViewCmts != 0) showComment(session);
    const DestinationResult result = openDestination(session.answers(), name, header.attributes, *destination, file);
    node = result == DestinationResult::NodeReady;
    if (result == DestinationResult::Skipped || result == DestinationResult::LeftOut) {
      undone.not_all_copied = true;
      analyzePassedOver(session, undone, header, name);
      return;
    }
    if (result == DestinationResult::Failed) {
      if (RunState == 0) RunState = StateOpenError;
      return;
    }
  }

  DecodedEntry decoded;
  decoded.expected_crc = header.data_crc;
  decoded.packed_size = header.packed_size;
  if (node) {
    std::string target;
    decoded = decodeEntryData(session, header, &file, &target);
    finishNode(undone, header, name, decoded, target, file);
  } else if (!directory) {
    decoded = decodeEntryData(session, header, to_file ? &file : nullptr);
    if (to_file) finishDestination(undone, header, name, decoded, file);
  }
  closeDestination(file, false);
  reportEntryResult(undone, header, name, decoded, to_file, count);
}

// ---------------------------------------------------------------------------
// The walkers

namespace {

// Directories extracted: their stored modes and times are given at the end,
// deepest first, so that a directory without write or search permission
// (0555, 0700 of another use) still takes its files first, and so that the
// files written into a directory do not move its time on again.
class DirectoryModes {
 public:
  void note(const FileHeader& header, const char* target) {
    if (header.isDirectory()) pending_.push_back({target, header.attributes, header.file_time});
  }
  // Applies the noted modes and times below the destination directory
  // `base`; each directory is opened without following a link on its path.
  // In this order a directory comes after all below it, and the ones that
  // follow each other mostly share the directories above them, which the
  // chain keeps open.
  void apply(const char* base) {
    std::sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.path > b.path; });
    platform::DirectoryChain directories;
    for (const Pending& p : pending_) {
      const int handle = directories.open(base, p.path.c_str(), false);
      if (handle < 0) continue;
      if (platform::storedMode(p.attributes) != 0) platform::setHandleAttributes(handle, p.attributes);
      platform::setHandleTime(handle, p.dos_date_time);
    }
    pending_.clear();
  }

 private:
  struct Pending {
    std::string path;
    uint32_t attributes;
    uint32_t dos_date_time;
  };
  std::vector<Pending> pending_;
};

// The threads that decode for the walk of one archive: workers for a
// non-solid archive, a decoder thread for a solid one (neither when the
// archive does not qualify or the run has one thread).
class WalkWorkers {
 public:
  WalkWorkers(ArchiveSession& session, const char* file, const ArchiveInfo& info, bool keep_bytes) {
    parallel_.begin(file, info, decoderWindowBits(session), threadsForRun(), keep_bytes, session.keys.read,
                    ReadOptions.Password);
    if (parallel_.active()) parallelTest = &parallel_;
    solid_.begin(file, info, decoderWindowBits(session), threadsForRun(), decodingPieceBytes(session), keep_bytes);
    if (solid_.active()) solidPipeline = &solid_;
  }
  ~WalkWorkers() { end(); }
  WalkWorkers(const WalkWorkers&) = delete;
  WalkWorkers& operator=(const WalkWorkers&) = delete;
  void end() {
    parallelTest = nullptr;
    solidPipeline = nullptr;
    parallel_.end();
    solid_.end();
  }

 private:
  ParallelTesting parallel_;
  SolidPipeline solid_;
};

}  // namespace

CopyResult extractArchive(ArchiveSession& session, OperationMode mode, ExistingFiles existing) {
  CopyResult undone;
  (void)mode;  // no date filter applies here; the selection has done its part
  ReadOptions = settings.Archive;
  char file[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, file)) {
    RunState = StateOpenError;
    return undone;
  }
  ArchiveInfo info;
  if (!readArchiveFacts(file, info)) return undone;
  resetProgress();
  setProgressTotal(clampTo32(selection.total_size));
  int remaining = selection.count;
  if (remaining <= 0 && !info.volume) {
    // Names that select nothing are a request that cannot be carried out,
    // as for adding: a script must not take it for a done extraction.
    if (settings.FileArgumentsGiven && RunState == 0) {
      reportNothingSelected(NothingTo::Extract);
      RunState = StateRefused;
    }
    return undone;
  }
  FollowVolumes follow(session);
  if (!openForDecoding(session, file, info)) return undone;
  DirectoryModes directoryModes;
  ExtractionDestination destination;
  destination.existing = existing;
  bool went_back = false;
  WalkWorkers workers(session, file, info, true);
  SelectionPass pass;
  if (pass.begin()) {
    while ((remaining > 0 || session.state.volume) && CheckBreak() == 0 && readNextHeader(session)) {
      FileHeader header;
      if (!currentFileHeader(session, header)) {
        if (RunState != 0) break;
        continue;
      }
      EntryName entry;
      makeEntryName(header, entry);
      const char* relative = relativeToPlace(entry.text, SourcePanel.archive_path);
      if (relative == nullptr) continue;
      if (settings.StripPaths && header.isDirectory()) continue;
      // The selection was made from the directory of the volume named; the
      // entries of the other volumes of a set are taken by the masks.
      if (!pass.accepts(entry.text) && !(session.state.volume && masksAccept(entry.text))) {
        analyzePassedOver(session, undone, header, relative);
        continue;
      }
      if ((header.block.block_flags & FROM_PREV) != 0) {
        // The volume named begins inside an entry: it is extracted from its
        // first part on, in the volume where it begins.
        if (went_back) break;
        went_back = true;
        const EntryStart start = goBackToEntryStart(session);
        if (start == EntryStart::Failed) break;
        if (start == EntryStart::Missing) {
          reportMissingStart(undone, entry.text);
          --remaining;
        }
        continue;
      }
      --remaining;
      char target[kPathBuffer];
      if (!destinationAccepts(undone, header, relative, entry.text, target)) {
        analyzePassedOver(session, undone, header, relative);
        continue;
      }
      PrintFileLine(Msg(MsgId::Extracting), target);
      processEntry(session, undone, &destination, true, target);
      if (RunState == 0) directoryModes.note(header, target);
    }
    pass.end();
  }
  workers.end();
  directoryModes.apply(SecondPanel.directory);
  releaseDecoder(session);
  closeArchive(session, false);
  return undone;
}

namespace {

// The walk of testArchive; what it left undone goes to `undone`.
void testWalk(ArchiveSession& session, CopyResult& undone, const char* archive_file) {
  ReadOptions = settings.Archive;
  ArchiveInfo info;
  FollowVolumes follow(session);
  bool went_back = false;
  if (readArchiveFacts(archive_file, info) && openForDecoding(session, archive_file, info)) {
    resetProgress();
    setProgressTotal(clampTo32(info.total_unpacked));
    char heading[kLineBytes];
    std::snprintf(heading, sizeof(heading), "%s%s %s", Msg(MsgId::Testing), session.state.locked ? Msg(MsgId::Locked) : "",
                  Msg(MsgId::Archive));
    PrintFileLine(heading, archive_file);
    WalkWorkers workers(session, archive_file, info, false);
    while (RunState == 0 && CheckBreak() == 0 && readNextHeader(session)) {
      FileHeader header;
      if (!currentFileHeader(session, header)) continue;
      EntryName entry;
      makeEntryName(header, entry);
      if ((header.block.block_flags & FROM_PREV) != 0) {
        if (went_back) break;
        went_back = true;
        const EntryStart start = goBackToEntryStart(session);
        if (start == EntryStart::Failed) break;
        if (start == EntryStart::Missing) reportMissingStart(undone, entry.text);
        continue;
      }
      PrintFileLine(Msg(MsgId::Testing), entry.text);
      processEntry(session, undone, nullptr, true, entry.text);
    }
    workers.end();
    releaseDecoder(session);
    closeArchive(session, false);
  }
}

}  // namespace

CopyResult testArchive(ArchiveSession& session, const char* archive_file) {
  CopyResult undone;
  if (RunState == StateBreak) return undone;
  // The test writes a result of its own, fresh, and it counts only when
  // nothing went wrong before: a test run after adding keeps the adding's
  // result.
  RunResult test;
  {
    const ResultScope scope(test);
    testWalk(session, undone, archive_file);
  }
  if (RunState == 0) RunState = test.value();
  RunState.result().addSideResults(test);
  if (crcErrorState() != 0) undone.not_all_copied = true;
  return undone;
}

namespace {

// One line of a bare listing: the entry's whole stored path, a directory
// with '/', a link with " -> " and its target; control characters as '?'.
void printBareEntry(const char* path, const char* suffix, const char* target) {
  std::string line = path;
  line += suffix;
  if (target != nullptr) {
    line += " -> ";
    line += target;
  }
  std::string shown(line.size() + 1, '\0');
  maskControls(line.c_str(), shown.data(), shown.size());
  printBareLine(shown.c_str());
}

// A link entry's target, decoded and checked. Empty when it cannot be had:
// the failure has been reported (a CRC error shows its line).
std::string decodedLinkTarget(ArchiveSession& session, const FileHeader& header, const char* name) {
  std::string target;
  DecodedEntry decoded = decodeEntryData(session, header, nullptr, &target);
  if (RunState != 0) return {};
  const bool intact = decoded.crc == decoded.expected_crc && !decoded.ran_out && !decoded.too_long;
  if (!intact) {
    noteCrcError();
    ShowCrcResult(false, name);
    return {};
  }
  return target;
}

}  // namespace

void listOwnArchiveBare(ArchiveSession& session, const char* archive_file) {
  ArchiveInfo info;
  FollowVolumes follow(session);
  if (!readArchiveFacts(archive_file, info) || !openForDecoding(session, archive_file, info)) return;
  // Nothing is extracted here: what the decoding of solid entries leaves
  // undone matters to no one.
  CopyResult undone;
  while (RunState == 0 && CheckBreak() == 0 && readNextHeader(session)) {
    FileHeader header;
    if (!currentFileHeader(session, header) || (header.block.block_flags & FROM_PREV) != 0) continue;
    EntryName entry;
    makeEntryName(header, entry);
    const bool link = !header.isDirectory() && platform::storedKind(header.attributes) == platform::StoredKind::Link;
    const bool listed = masksAccept(entry.text);
    if (listed && link) {
      const std::string target = decodedLinkTarget(session, header, entry.text);
      if (!target.empty()) printBareEntry(entry.text, "", target.c_str());
      continue;
    }
    if (listed) printBareEntry(entry.text, header.isDirectory() ? "/" : "", nullptr);
    // In a solid archive the entries that follow refer to these bytes.
    if (session.state.solid && !header.isDirectory() && header.unpacked_size != 0)
      processEntry(session, undone, nullptr, false, entry.text);
  }
  releaseDecoder(session);
  closeArchive(session, false);
}

CopyResult testArchiveAfterChange(ArchiveSession& session, const char* archive_file) {
  // The run's summary tells what the command did: the files tested after it
  // are not counted as added or kept again. Their CRC failures do count.
  const RunTotals change = runTotals;
  // The change stands; a break may stop its test.
  allowBreaksAfterSave(session.save_step);
  const CopyResult result = testArchive(session, archive_file);
  runTotals.FilesProcessed = change.FilesProcessed;
  runTotals.UnpackedSize = change.UnpackedSize;
  runTotals.PackedSize = change.PackedSize;
  return result;
}

void testCommand(ArchiveSession& session) {
  char file[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, file)) {
    RunState = StateOpenError;
    return;
  }
  testArchive(session, file);
}

}  // namespace zok
