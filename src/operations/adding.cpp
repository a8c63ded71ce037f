#include "operations/adding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "base/crc32.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "operations/repack.h"
#include "archive/writer.h"
#include "archive/archive_close.h"
#include "archive/compression.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/run_totals.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "operations/comments.h"
#include "operations/extract.h"
#include "operations/parallel_adding.h"
#include "operations/unit_adding.h"
#include "operations/selection.h"
#include "operations/selection_file.h"
#include "operations/selection_lookup.h"
#include "archive/file_transfer.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"
#include "base/ascii.h"

namespace zok {

namespace {

// File data is read in chunks of a quarter-budget block, within these limits.
constexpr int kChunkBudgetFraction = 1;
constexpr size_t kMinChunkBytes = 4096;
constexpr size_t kMaxChunkBytes = 256 * 1024;
// The format's sizes are 32 bits wide: a larger file cannot be stored.
constexpr uint64_t kLargestEntryBytes = 0xFFFFFFFFu;

// Columns a name may take in the messages below.
constexpr size_t kReadErrorColumns = 38;
constexpr size_t kLeftOutColumns = 60;
constexpr size_t kQuestionColumns = 40;
constexpr size_t kReadOnlyColumns = 20;

// Extensions that the store-archives rule stores without compression.
constexpr char kArchiveExtensions[][4] = {"RAR", "ZIP", "ARJ", "ZOK", "LZH", "LHA"};

// The file being added, for the compressor's request to store it again.
struct CurrentFile {
  char name[kPathBuffer] = {};
  bool count_it = false;
  // Set once the file was added again as stored: that pass has done the
  // counting, and its header is the pending one.
  bool stored_again = false;
};

// The buffer the files are read through: a quarter-budget block within the
// limits, plus the bytes the compressor may read beyond a chunk. Taken at
// the first file of an operation and kept until its end (AddingOperation owns it), so
// that neither the heap probe that sizes it nor the block itself is repeated
// for every file.
class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;
  ~ChunkBuffer() { TrackedFree(bytes_); }

  // Takes the block at the first call; false when it cannot be had.
  bool take() {
    if (bytes_ != nullptr) return true;
    const size_t size = std::clamp(BufferSize(kChunkBudgetFraction), kMinChunkBytes, kMaxChunkBytes);
    bytes_ = static_cast<uint8_t*>(Alloc(size + kChunkReadableTail));
    if (bytes_ == nullptr) return false;
    std::memset(bytes_ + size, 0, kChunkReadableTail);
    size_ = size;
    return true;
  }
  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  uint8_t* bytes_ = nullptr;  // tracked allocation of size_ + kChunkReadableTail bytes
  size_t size_ = 0;
};

}  // namespace

// Everything one adding operation (one call of addFiles) owns: nothing of it
// outlives the operation.
struct AddingOperation {
  explicit AddingOperation(ArchiveSession& archive) : session(archive), parallel(archive), units(archive) {}

  ArchiveSession& session;           // the archive the files go into
  CurrentFile current;               // the file being added, for its stored second pass
  bool test_after_last_file = false; // TestAfter as it was when the last file started
  ChunkBuffer chunk;                 // the buffer the files are read through
  // The selected names whose old entry was dropped for them. Should such a
  // file fail after all (it changed between the walk and its turn), the
  // whole change is given up, so that the archive keeps the old entry.
  std::vector<std::string> replacing;
  // The packed file comments of the entries dropped for those names: the
  // new entry keeps its predecessor's comment.
  std::map<std::string, std::vector<uint8_t>> carried_comments;
  // Workers compressing the files ahead (a non-solid archive on more than
  // one thread); inactive otherwise.
  ParallelAdding parallel;
  // Files packed in units on workers: the whole run of a new solid archive,
  // or single files larger than a unit.
  UnitAdding units;
  // What was left undone (a file left out or kept back), for the engine.
  CopyResult result;
  // The repack pass over an existing solid archive (idle otherwise).
  RepackPass repack;
  // The state of the last file left out (StateOpenError or StateRefused).
  int32_t last_left_out = 0;
};

namespace {

// The compressor found that packing did not pay: the output goes back to
// where the file's header began and the file is added again, stored. The
// compressor keeps its window unchanged meanwhile (its active level is 0).
void storeCurrentAgain(void* context) {
  AddingOperation& op = *static_cast<AddingOperation*>(context);
  ArchiveSession& session = op.session;
  char name[kPathBuffer];
  std::memcpy(name, op.current.name, sizeof(name));
  const bool count_it = op.current.count_it;
  rewindToPendingHeader(session);
  if (RunState != 0) return;
  restartFileProgress();
  addOneFile(op, name, true, count_it);
  op.current.stored_again = true;
}

// The header of the file `name` into session.header; false (nothing shown)
// when its stored name is empty or does not fit.
bool buildHeaderFor(const AddingOperation& op, const char* name, const platform::FoundFile& info, bool store_only) {
  ArchiveSession& session = op.session;
  FileHeader h;
  const uint32_t size = static_cast<uint32_t>(info.size);
  h.block.block_flags = HAS_DATA;
  if (size != 0) {
    if (op.session.write_options.CreatSolid != 0) h.block.block_flags |= SOLID;
    if (op.session.write_options.Password[0] != '\0') h.block.block_flags |= ENCRYPTED;
  }
  h.unpacked_size = size;
  h.file_time = info.dos_date_time;
  h.attributes = info.attributes;
  h.data_crc = kCrcStart;
  h.method = (op.session.write_options.ComprLevel != 0 && !store_only) ? kMethodLz : kMethodStore;
  h.level = static_cast<uint8_t>(op.session.write_options.ComprLevel);
  // Level 0 sets ComprDict to 10 at set-up, so this is 0 there.
  h.method_params = static_cast<uint16_t>(op.session.write_options.ComprDict - kDictionaryExponentBase);

  char entry[kPathBuffer];
  if (!entryNameFor(name, SecondPanel.archive_path, entry)) return false;
  char stored[kPathBuffer];
  const size_t length = makeStoredName(entry, stored, sizeof(stored));
  if (length == 0) return false;
  h.name = reinterpret_cast<const uint8_t*>(stored);
  h.name_size = static_cast<uint16_t>(length);
  const auto carried = op.carried_comments.find(name);
  if (carried != op.carried_comments.end()) {
    h.block.block_flags |= HAS_COMMENT;
    h.comment_size = static_cast<uint16_t>(carried->second.size());
    h.comment = carried->second.data();
  }
  return buildFileHeader(session.header, h) != 0;
}

// Reads the open file `handle` (`size` bytes by its directory entry) into
// the compressor. Returns the bytes that arrived: fewer when the file
// shrank meanwhile, a read failed (reported, RunState 6) or the user broke.
uint64_t compressFileData(ArchiveSession& session, ChunkBuffer& chunkBuffer, int handle, const char* name, uint32_t size) {
  if (!chunkBuffer.take()) return 0;
  const size_t chunk = chunkBuffer.size();
  uint8_t* buffer = chunkBuffer.bytes();
  uint64_t done = 0;
  while (done < size && CheckBreak() == 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, size - done));
    const int64_t got = ReadCounted(handle, buffer, want, true);
    if (got < 0) {
      char shown[kShownBytes];
      ErrorBox(Msg(MsgId::ErrorWhileReading), shownName(name, kReadErrorColumns, shown));
      if (RunState == 0) RunState = StateReadError;
      break;
    }
    if (got == 0) break;  // the file became shorter since it was looked up
    session.compressor.writeChunk(buffer, static_cast<size_t>(got));
    done += static_cast<uint64_t>(got);
  }
  return done;
}

// `entry_name` (in-memory form) relative to `archive_path`, or nullptr when
// it does not lie below that place.
const char* belowArchivePath(const char* entry_name, const char* archive_path) {
  const size_t length = std::strlen(archive_path);
  if (length == 0) return entry_name;
  if (std::strncmp(entry_name, archive_path, length) != 0 || entry_name[length] != '/') return nullptr;
  return entry_name + length + 1;
}

// The names that replace an older entry in fresh mode; they become the
// selection after the walk.
struct ReplacementList {
  SelectionList list;

  bool open(size_t capacity) {
    list = SelectionList{};
    list.buffer = static_cast<char*>(AllocNames(capacity));
    if (list.buffer == nullptr) return false;
    list.capacity = capacity;
    return true;
  }
  void record(const char* name) {
    platform::FoundFile node;
    const uint64_t size =
        platform::getNodeInfo(name, node) != 0 || (node.attributes & kAttrDirectory) != 0 ? 0 : node.size;
    // A subset of the selection always fits a buffer of its capacity.
    list.append(name, size);
  }
  // Makes the recorded names the selection.
  void becomeSelection() {
    TrackedFree(selection.buffer);
    selection.buffer = list.buffer;
    selection.capacity = list.capacity;
    selection.end = list.end;
    selection.count = list.count;
    selection.total_size = list.total_size;
    selection.modified = true;
    list.buffer = nullptr;
  }
  void release() {
    TrackedFree(list.buffer);
    list.buffer = nullptr;
  }
  ReplacementList() = default;
  ReplacementList(const ReplacementList&) = delete;
  ReplacementList& operator=(const ReplacementList&) = delete;
  ~ReplacementList() { release(); }
};

// What the disk holds under a selected name.
struct DiskName {
  uint32_t time = 0;
  uint32_t attributes = 0;
  bool directory = false;
};

DiskName lookUp(const char* name) {
  DiskName disk;
  platform::FoundFile info;
  if (platform::getNodeInfo(name, info) == 0) {
    disk.time = info.dos_date_time;
    disk.attributes = info.attributes;
    disk.directory = (info.attributes & kAttrDirectory) != 0;
  }
  return disk;
}

// True when `name` still stands in its directory although its attributes
// cannot be read: a link that points nowhere, which counts as a file that
// cannot be opened rather than one that vanished.
bool listedButUnreadable(const char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* base = slash != nullptr ? slash + 1 : name;
  // The name is looked for among all names of its directory: as a pattern
  // it could stand for other names ("a[1]" for "a1") and miss itself.
  const std::string every = std::string(name, static_cast<size_t>(base - name)) + "*";
  platform::FoundFile found;
  platform::DirectorySearch search;
  bool listed = false;
  for (int status = search.first(every.c_str(), kAttrHidden | kAttrSystem, found);
       status == 0 && !listed; status = search.next(found)) {
    listed = std::strcmp(found.name, base) == 0;
  }
  search.end();
  return listed;
}

// Why a file cannot be added, found before anything of it is written.
enum class Refusal {
  None,
  Unopenable,  // listed, but it cannot be opened for reading (a link to nothing, no permission)
  TooLarge,    // the format's 32-bit sizes cannot describe it
};

// Whether `name` (looked up into `info`) can be added: a directory always
// can; a file must fit the format's sizes and open for reading.
Refusal probeFile(const char* name, const platform::FoundFile& info) {
  if ((info.attributes & kAttrDirectory) != 0) return Refusal::None;
  if (info.size > kLargestEntryBytes) return Refusal::TooLarge;
  // A link is read for its target, a FIFO not at all: neither is opened.
  const platform::StoredKind kind = platform::storedKind(info.attributes);
  if (kind == platform::StoredKind::Link || kind == platform::StoredKind::Fifo) return Refusal::None;
  const int handle = platform::openFile(name, platform::kRead);
  if (handle < 0) return Refusal::Unopenable;
  platform::closeFile(handle);
  return Refusal::None;
}

// Notes a file left out for the exit code and in the operation's result;
// the run goes on with the other files.
void leaveOut(AddingOperation& op, int32_t state) {
  op.last_left_out = state;
  noteLeftOut(state);
  op.result.not_all_copied = true;
}

// Shows the line naming a file that is left out for `why` and notes it.
void reportRefusal(AddingOperation& op, const char* name, Refusal why) {
  char shown[kShownBytes];
  shownName(name, kLeftOutColumns, shown);
  if (why == Refusal::TooLarge) {
    printErrorF(Msg(MsgId::FileIsLargerThan4Gb), shown);
    leaveOut(op, StateRefused);
  } else {
    ErrorBox(Msg(MsgId::ErrorOpeningFile), shown);
    leaveOut(op, StateOpenError);
  }
}

bool replacesDroppedEntry(const AddingOperation& op, const char* name) {
  return std::binary_search(op.replacing.begin(), op.replacing.end(), std::string(name));
}

// Drops the current entry (shown as "deleting"); in a solid archive its data
// is still decoded so the entries behind it can be repacked.
void dropCurrentEntry(ArchiveSession& session, const char* entry_name) {
  PrintFileLine(Msg(MsgId::Deleting), entry_name);
  dropSolidEntry(session);
}

// An entry is dropped only for a file that can take its place: one that is
// too large or cannot be read is named, and the entry stays with a warning.
// True when `selected` (what the disk holds under the entry's name) can be
// added.
bool canReplaceEntry(AddingOperation& op, const char* selected) {
  platform::FoundFile info;
  const Refusal why = platform::getNodeInfo(selected, info) != 0 ? Refusal::Unopenable : probeFile(selected, info);
  if (why == Refusal::None) return true;
  reportRefusal(op, selected, why);
  char shown[kShownBytes];
  char line[kShownBytes + 64];
  std::snprintf(line, sizeof line, Msg(MsgId::WasNotReplacedTheArchiveKeeps), shownName(selected, kLeftOutColumns, shown));
  printErrorF("%s: %s", Msg(MsgId::Warning), line);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------

bool isArchiveExtension(const char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* base = slash != nullptr ? slash + 1 : name;
  const char* dot = std::strrchr(base, '.');
  if (dot == nullptr) return false;
  const char* extension = dot + 1;
  for (const char* candidate : kArchiveExtensions) {
    size_t i = 0;
    while (candidate[i] != '\0' && upperAscii(static_cast<unsigned char>(extension[i])) == candidate[i]) ++i;
    if (candidate[i] == '\0' && extension[i] == '\0') return true;
  }
  return false;
}

bool nameFitsArchive(const char* name) {
  char entry[kPathBuffer];
  if (!entryNameFor(name, SecondPanel.archive_path, entry)) return false;
  char stored[kPathBuffer];
  return makeStoredName(entry, stored, sizeof(stored)) != 0;
}

bool entryNameFor(const char* name, const char* archive_path, char (&out)[kPathBuffer]) {
  char stored[kPathBuffer];
  storedName(name, stored);
  out[0] = '\0';
  if (stored[0] == '\0') return false;
  const int written = archive_path[0] != '\0' ? std::snprintf(out, sizeof(out), "%s/%s", archive_path, stored)
                                              : std::snprintf(out, sizeof(out), "%s", stored);
  if (written < 0 || static_cast<size_t>(written) >= sizeof(out)) {
    out[0] = '\0';
    return false;
  }
  return true;
}

namespace {

// Reads the target text of the link `name` (`size` bytes by its status)
// into the compressor. Returns the bytes given: the target's length, or 0
// when it cannot be read (reported, RunState 6).
uint64_t compressLinkTarget(ArchiveSession& session, ChunkBuffer& chunkBuffer, const char* name) {
  if (!chunkBuffer.take()) return 0;
  const int64_t length = platform::readLinkTarget(name, reinterpret_cast<char*>(chunkBuffer.bytes()), chunkBuffer.size());
  if (length < 0) {
    char shown[kShownBytes];
    ErrorBox(Msg(MsgId::ErrorWhileReading), shownName(name, kReadErrorColumns, shown));
    if (RunState == 0) RunState = StateReadError;
    return 0;
  }
  const auto bytes = static_cast<uint32_t>(length);
  Progress(bytes, 0, bytes, 0);
  session.compressor.writeChunk(chunkBuffer.bytes(), static_cast<size_t>(length));
  return static_cast<uint64_t>(length);
}

// The data of the open file `handle` (none for a FIFO, whose handle is
// -1); the handle is closed. Returns the bytes given to the compressor.
uint64_t compressOpenFile(ArchiveSession& session, ChunkBuffer& chunkBuffer, int handle, const char* name, uint32_t size) {
  if (handle < 0) return 0;
  const uint64_t done = compressFileData(session, chunkBuffer, handle, name, size);
  platform::closeFile(handle);
  return done;
}

// A socket cannot be archived: the per-file line says so and the run goes
// on, its exit code unchanged. A device is named and left out (exit 10).
// True when `info` is such a node (it has been reported).
bool passesOverNode(AddingOperation& op, const char* name, const platform::FoundFile& info) {
  const platform::StoredKind kind = platform::storedKind(info.attributes);
  if (kind == platform::StoredKind::Socket) {
    ShowField(Msg(MsgId::SocketNotArchived));
    return true;
  }
  if (kind == platform::StoredKind::Device) {
    char shown[kShownBytes];
    printErrorF(Msg(MsgId::DeviceNotArchived), shownName(name, kLeftOutColumns, shown));
    leaveOut(op, StateRefused);
    return true;
  }
  return false;
}

}  // namespace

// What the selected `name` is on disk, into `info`. False when it cannot be
// looked at: a dangling link is refused like a file that cannot be opened,
// anything else ends the operation.
bool lookUpNode(AddingOperation& op, const char* name, platform::FoundFile& info) {
  if (platform::getNodeInfo(name, info) == 0) return true;
  if (listedButUnreadable(name)) {
    // A dangling link: skipped like a file that cannot be opened.
    reportRefusal(op, name, Refusal::Unopenable);
    return false;
  }
  char shown[kShownBytes];
  ErrorBox(Msg(MsgId::CouldNotOpenSourceFile), shownName(name, kLeftOutColumns, shown));
  RunState = StateOpenError;
  return false;
}

bool addOneFile(AddingOperation& op, const char* name, bool store_only, bool count_it) {
  ArchiveSession& session = op.session;
  platform::FoundFile info;
  if (!lookUpNode(op, name, info) || passesOverNode(op, name, info)) return false;
  const bool directory = (info.attributes & kAttrDirectory) != 0;
  const platform::StoredKind kind = platform::storedKind(info.attributes);
  // A link's data is its target text; a FIFO has none and is never opened.
  const bool link = kind == platform::StoredKind::Link;
  const bool opened = !directory && !link && kind != platform::StoredKind::Fifo;
  if (directory) info.size = 0;
  if (info.size > kLargestEntryBytes) {
    // The format's 32-bit sizes cannot describe it: refused, the others go on.
    reportRefusal(op, name, Refusal::TooLarge);
    return false;
  }
  if (!buildHeaderFor(op, name, info, store_only)) {
    char shown[kShownBytes];
    printErrorF(Msg(MsgId::TheNameCannotBeStoredIn), shownName(name, kLeftOutColumns, shown));
    leaveOut(op, StateRefused);
    return false;
  }
  const auto size = static_cast<uint32_t>(info.size);

  setProgressFile(size, size);
  Progress(0, 0, 0, info.attributes);

  int handle = -1;
  if (opened) {
    handle = platform::openFile(name, platform::kRead);
    if (handle < 0) {
      reportRefusal(op, name, Refusal::Unopenable);
      return false;
    }
  }

  writeHeader(session);
  session.file_crc = kCrcStart;
  if (RunState != 0 || directory) {
    if (handle >= 0) platform::closeFile(handle);
    return RunState == 0;
  }

  op.test_after_last_file = settings.TestAfter != 0;
  std::memcpy(op.current.name, name, std::strlen(name) + 1);
  op.current.count_it = count_it;
  op.current.stored_again = false;
  uint64_t done = size;
  const UnitEntry unit = op.units.writeEntry(name, handle, link, size, session.header.get8(kOffMethod), done);
  if (unit != UnitEntry::NotMine) {
    // Packed in units: written as a compressor writes it.
    if (handle >= 0) platform::closeFile(handle);
    if (unit == UnitEntry::Failed) return false;
  } else if (handle >= 0 && op.parallel.writePacked(name, handle, size, session.header.get8(kOffMethod))) {
    // A worker packed it: written as the compressor would have.
    platform::closeFile(handle);
  } else {
    session.compressor.data_crc = kCrcStart;
    session.compressor.startFile(session.header.get8(kOffMethod));
    done = link ? compressLinkTarget(session, op.chunk, name) : compressOpenFile(session, op.chunk, handle, name, size);
    if (done < size && RunState == 0) {
      // The file shrank after it was looked up: the entry holds what was read.
      session.pending_header.set32(kOffUnpackedSize, static_cast<uint32_t>(done));
    }
    session.compressor.endFile();
  }
  if (op.current.stored_again) return RunState == 0;  // the stored pass has completed and counted it
  session.file_crc = session.compressor.data_crc;

  if (count_it && RunState == 0) {
    ++runTotals.FilesProcessed;
    runTotals.UnpackedSize += static_cast<uint32_t>(done);
    runTotals.PackedSize += pendingEntryPackedBytes(session);
  }
  return RunState == 0;
}

namespace {

// What one walk of reconcileEntries has given up so far.
struct Reconciliation {
  Reconciliation(AddingOperation& adding, bool is_fresh)
      : op(adding), session(adding.session), replacing(adding.replacing), comments(adding.carried_comments),
        fresh(is_fresh) {}

  AddingOperation& op;

  ArchiveSession& session;
  std::vector<std::string>& replacing;  // the operation's list of names replacing an entry
  std::map<std::string, std::vector<uint8_t>>& comments;  // and the comments they take over
  bool fresh = false;    // fresh mode: the replaced names become the selection
  bool dropped = false;  // at least one entry was dropped
  ReplacementList replacements;

  // Drops the current entry for the disk file `selected`, which takes over
  // the entry's comment.
  void replace(const FileHeader& entry, const char* entry_name, const char* selected) {
    if ((entry.block.block_flags & HAS_COMMENT) != 0 && entry.comment_size != 0) {
      comments[selected].assign(entry.comment, entry.comment + entry.comment_size);
    }
    dropCurrentEntry(session, entry_name);
    dropped = true;
    replacing.emplace_back(selected);
    if (fresh) replacements.record(selected);
  }
};

// Fresh and update, with an entry and a disk name of the same kind: an
// older entry goes for the disk file when that file can replace it, else
// the name leaves the selection; an entry that is up to date stays.
void reconcileByDate(Reconciliation& walk, const FileHeader& entry, const char* entry_name, const char* selected,
                     const char* found, const DiskName& disk) {
  if (entry.file_time < disk.time && !canReplaceEntry(walk.op, selected)) {
    // The newer file cannot be added: the entry stays, the name goes.
    removeTree(selected);
  } else if (entry.file_time < disk.time) {
    walk.replace(entry, entry_name, selected);
  } else {
    removeName(found);
  }
}

// A directory entry met by a selected name: directories are never added
// twice, so the entry stays; a file of that name is refused and left out.
void reconcileDirectoryEntry(AddingOperation& op, const char* entry_name, const char* found, const DiskName& disk) {
  if (!disk.directory) {
    char shown[kShownBytes];
    char line[kLineBytes];
    std::snprintf(line, sizeof(line), "%s: %s", Msg(MsgId::DeleteDirectoryFirst),
                  shownName(entry_name, kQuestionColumns, shown));
    ErrorBox(Msg(MsgId::TriedToOverwriteDirectoryWithFile), line);
    // The file is left out: the exit code says so.
    leaveOut(op, StateRefused);
  }
  removeName(found);
}

// The questions before an archived file is overwritten by a disk file (when
// asking, unless "Always" was answered) and before a read-only, hidden or
// system file is taken. True when the user keeps the entry (No or Cancel;
// Cancel also breaks the run).
bool userKeepsEntry(RememberedAnswers& answers, bool ask, const char* entry_name, const DiskName& disk) {
  char shown[kShownBytes];
  char line[kLineBytes];
  bool keep = false;
  if (ask && !answers.overwrite) {
    std::snprintf(line, sizeof(line), "%s %s?", Msg(MsgId::Overwrite244),
                  shownName(entry_name, kQuestionColumns, shown));
    const int answer = AskFour(Msg(MsgId::Copying245),
                               Msg(disk.directory ? MsgId::SourceIsDirectoryDestinationIsFile : MsgId::FileAlreadyExists),
                               line);
    if (answer == kAnswerAlways) answers.overwrite = true;
    if (answer == kAnswerCancel) RunState = StateBreak;  // a time-out too
    keep = answer == kAnswerNo || answer == kAnswerCancel;
  }
  if (!keep && (disk.attributes & kAttrProtected) != 0 && !answers.delete_read_only) {
    std::snprintf(line, sizeof(line), "%s %s", shownName(entry_name, kReadOnlyColumns, shown),
                  Msg(MsgId::IsReadOnlyHiddenOrSystem));
    const int answer = AskFour(Msg(MsgId::Copy), line, Msg(MsgId::OverwriteItAnyway));
    if (answer == kAnswerAlways) answers.delete_read_only = true;
    if (answer == kAnswerCancel) RunState = StateBreak;  // a time-out too
    keep = answer == kAnswerNo || answer == kAnswerCancel;
  }
  return keep;
}

}  // namespace

void reconcileEntries(AddingOperation& op, bool ask, OperationMode mode) {
  ArchiveSession& session = op.session;
  op.replacing.clear();
  if (!loadSelection()) return;
  const bool dated = mode == ModeFresh || mode == ModeUpdate;
  op.carried_comments.clear();
  Reconciliation walk(op, mode == ModeFresh);
  if (walk.fresh && !walk.replacements.open(std::max<size_t>(selection.capacity, 1))) {
    releaseSelection();
    return;
  }
  // Each entry is looked up in an index of the selection's stored forms
  // built once, not by comparing it with every selected name.
  beginStoredLookup();

  while (CheckBreak() == 0 && readNextHeader(session)) {
    if (session.header.blockKind() != kBlockFile) continue;
    FileHeader entry;
    if (parseFileHeader(session.header, entry) != HeaderStatus::Ok) continue;
    EntryName entry_name;
    makeEntryName(entry, entry_name);
    const char* relative = belowArchivePath(entry_name.text, SecondPanel.archive_path);
    if (relative == nullptr) continue;
    const char* found = findSelected(relative);
    if (found == nullptr) continue;
    char selected[kPathBuffer];
    std::memcpy(selected, found, std::strlen(found) + 1);
    const DiskName disk = lookUp(selected);

    if (dated && entry.isDirectory() == disk.directory) {
      reconcileByDate(walk, entry, entry_name.text, selected, found, disk);
    } else if (entry.isDirectory()) {
      // Copy and move, and an entry of the other kind in fresh and update.
      reconcileDirectoryEntry(op, entry_name.text, found, disk);
    } else if (userKeepsEntry(op.session.answers(), ask, entry_name.text, disk)) {
      removeTree(selected);
      op.result.not_all_copied = true;
    } else if (!canReplaceEntry(op, selected)) {
      removeTree(selected);
    } else {
      walk.replace(entry, entry_name.text, selected);
    }
  }
  std::sort(op.replacing.begin(), op.replacing.end());

  endStoredLookup();
  if (walk.fresh && RunState == 0) walk.replacements.becomeSelection();
  walk.replacements.release();
  if (RunState == 0 && selection.count == 0 && !walk.dropped) {
    // Every selected name is up to date in the archive: nothing to do.
    reportNothingSelected(NothingTo::Add);
    RunState = StateRefused;
  }
  saveSelection(op.session.write_options.CreatSolid != 0);
}

namespace {

// A file that was not added: when leaving it out would lose or damage
// something, the whole change is given up.
void giveUpUnlessLeftOut(AddingOperation& op, const char* name) {
  if (RunState == 0 && op.units.holdsRunData(name)) {
    // The units behind it were packed with its data in their window: it
    // cannot be left out any more, so the change is given up.
    char shown[kShownBytes];
    ErrorBox(Msg(MsgId::ErrorWhileReading), shownName(name, kReadErrorColumns, shown));
    RunState = StateReadError;
  }
  if (RunState == 0 && replacesDroppedEntry(op, name)) {
    // Its old entry is gone from the new archive already: giving the whole
    // change up is the only way to keep it.
    char shown[kShownBytes];
    char line[kShownBytes + 80];
    std::snprintf(line, sizeof line, Msg(MsgId::ChangedWhileTheArchiveWasUpdated),
                  shownName(name, kLeftOutColumns, shown));
    printErrorF("%s: %s", Msg(MsgId::Warning), line);
    RunState = op.last_left_out;
  }
}

}  // namespace

CopyResult addFiles(ArchiveSession& session, OperationMode mode) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SecondPanel, archive)) return {};
  const bool create = FileExists(archive, 0) != 0;
  // A new archive gets its main comment as it is created; a cancelled one
  // creates nothing.
  if (create && !prepareMainComment(session)) return {};
  if (!openArchive(session, archive, {.create = create, .report_errors = true, .reset_passwords = true})) return {};
  if (create) session.created = true;
  // An archive that was there before may hold entries: they are compared
  // with the selection, and in a solid archive they are walked by the
  // repack pass (copying them unchanged behind a dropped entry would leave
  // them undecodable).
  const bool existed = !create;

  // A solid archive that existed before is walked by a repack pass: its
  // kept entries fill the compressor's window, and entries behind a
  // replaced one are compressed again.
  const int dictionary_bits =
      existed && session.write_options.CreatSolid != 0 ? largestDictionaryBits(session.state.name) : 0;

  resetProgress();
  setProgressTotal(static_cast<uint32_t>(std::min<uint64_t>(selection.total_size, 0xFFFFFFFFu)));
  setUpCompressor(session, session.write_options, settings.SFXType, session.created);
  session.compressor.setOutput(&session.compressor_output);
  AddingOperation op(session);
  session.compressor_output.store_again = &storeCurrentAgain;
  session.compressor_output.store_again_context = &op;
  if (RunState == 0) checkExcludePaths();
  if (RunState == 0 && existed && session.write_options.CreatSolid != 0) beginRepack(session, op.repack, dictionary_bits);

  if (RunState == 0 && (existed || session.write_options.CreatSolid != 0)) reconcileEntries(op, true, mode);
  // Entries compressed again behind a replaced one are written before the
  // files that follow them.
  op.repack.writeDeferred(session);

  // Files of a non-solid archive are compressed ahead on workers.
  if (RunState == 0 && threadsForRun() > 1 && session.write_options.CreatSolid == 0 && op.chunk.take()) {
    op.parallel.begin(threadsForRun(), op.chunk.size());
  }

  // A solid archive is read ahead and packed in units (files added to one
  // that existed go on from its kept entries); other archives pack files
  // larger than a unit that way.
  if (RunState == 0 && op.chunk.take()) {
    op.units.begin(threadsForRun(), session.write_options.CreatSolid != 0,
                   existed ? solidRunTail(op.repack.state) : std::vector<uint8_t>{});
  }

  char name[kPathBuffer];
  bool anyListed = false;
  bool anyAdded = false;
  while (RunState == 0 && CheckBreak() == 0 &&
         (op.units.readingAhead() ? op.units.nextName(name) : op.parallel.nextName(name))) {
    anyListed = true;
    PrintFileLine(Msg(MsgId::Adding), name);
    const bool store_only = settings.StoreArcs != 0 && isArchiveExtension(name);
    const bool added = addOneFile(op, name, store_only, true);
    anyAdded = anyAdded || added;
    if (!added) giveUpUnlessLeftOut(op, name);
  }
  op.units.end();
  op.parallel.end();
  endListNames();
  if (!anyListed && RunState == 0) reportNothingSelected(NothingTo::Add);
  if (create && anyListed && !anyAdded && RunState == 0 && leftOutState() != 0 && session.new_main_comment.size == 0) {
    // Every file was refused (each named in its line): a new archive that
    // holds nothing is not left behind as a bare header. The run ends with
    // the state of the refusals, and closing removes what was created.
    RunState = leftOutState();
  }
  releaseCompressor(session);
  session.compressor_output.store_again = nullptr;
  session.compressor_output.store_again_context = nullptr;
  closeArchive(session, true);
  endRepack(session, op.repack);

  if (op.test_after_last_file && RunState == 0) op.result |= testArchiveAfterChange(session, session.state.name);
  return op.result;
}

}  // namespace zok
