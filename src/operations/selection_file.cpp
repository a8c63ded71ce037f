// The selection's list files: the temporary list file with the saved
// selection, passes and checks over it, and the user's list files.
#include "operations/selection_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/temp_files.h"
#include "base/run_state.h"
#include "console/console.h"
#include "console/out_of_memory.h"
#include "operations/selection.h"
#include "operations/selection_internal.h"
#include "operations/selection_lookup.h"
#include "operations/solid_order.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/memory.h"
#include "system/platform.h"

namespace zok {
namespace {

// The reader of the temporary list file (nextListName).
ListFileReader listStream;

// A short write counts as a failure too: the signed result must equal the whole size, so neither a
// negative result nor a partial count passes.
bool writeAll(int handle, const char* data, size_t size) {
  return platform::writeFile(handle, data, size) == static_cast<int64_t>(size);
}

}  // namespace

// Described in operations/selection_internal.h: the walk over the disk
// reports with it too.
void errorWithName(const char* line1, const char* name, size_t columns) {
  char shown[kPathBuffer];
  displayName(name, shown, sizeof shown);
  // The name is shortened in place, after displayName has made it fit for showing; `columns`
  // limits what is seen, while the buffer size limits the bytes.
  ShortenPath(shown, columns, shown, sizeof shown);
  ErrorBox(line1, shown);
}

// ---------------------------------------------------------------------------
// The temporary list file

bool loadSelection() {
  // The reader and the old list go first, since both belong to the state being replaced.
  // total_size is left alone: the file holds names only, so the sum made while building stays
  // available after loading.
  endListNames();
  freeBuffer();
  selection.count = 0;
  selection.modified = false;
  // A list that was never written, or whose size cannot be had, loads as an empty selection with a
  // small buffer; that is a success, not an error.
  int64_t file_size = TempFile.name[0] != '\0' ? FileSize(TempFile.name) : -1;
  if (file_size < 0) {
    if (selection.reserve(kFirstSelectionBytes)) return true;
    outOfMemoryForNames();
    return false;
  }
  // Room for the file and for the end of a last entry the file may lack.
  size_t capacity = static_cast<size_t>(file_size) + kEntryEndBytes;
  selection.buffer = static_cast<char*>(AllocNames(capacity));
  if (selection.buffer == nullptr) return false;
  selection.capacity = capacity;

  CloseTemp(TempFile);
  int handle = platform::openFile(TempFile.name, platform::kRead);
  int64_t got = handle >= 0 ? platform::readFile(handle, selection.buffer, capacity) : -1;
  if (handle >= 0) platform::closeFile(handle);
  if (got < 0) {
    errorWithName(Msg(MsgId::ErrorWhileReading), TempFile.name, kShownNameColumns);
    RunState = StateReadError;
    freeBuffer();
    return false;
  }
  // Every CR LF becomes the two zero bytes of an entry end.
  size_t size = static_cast<size_t>(std::min<int64_t>(got, file_size));
  // The conversion can run in place because each step writes as many bytes as it reads, so `out`
  // never passes `i`. A CR or LF standing alone remains part of the name. For example "a", CR, LF,
  // "bc" (5 bytes) becomes "a", 0, 0, "bc" with count 1; the step after the loop then closes "bc",
  // giving end 7 and count 2.
  size_t out = 0;
  for (size_t i = 0; i < size;) {
    if (selection.buffer[i] == '\r' && i + 1 < size && selection.buffer[i + 1] == '\n') {
      selection.buffer[out++] = '\0';
      selection.buffer[out++] = '\0';
      ++selection.count;
      i += 2;
    } else {
      selection.buffer[out++] = selection.buffer[i++];
    }
  }
  // Only a last entry without its line end needs closing here. The two bytes written fit because
  // `size` was cut to file_size and the buffer has kEntryEndBytes more.
  if (out != 0 && (out < kEntryEndBytes || selection.buffer[out - 1] != '\0')) {
    selection.buffer[out++] = '\0';
    selection.buffer[out++] = '\0';
    ++selection.count;
  }
  selection.end = out;
  return true;
}

namespace {

// Sorts the list in memory into the solid order.
bool sortSelection() {
  // With fewer than two entries there is nothing to order, and `modified` stays as it was, so no
  // needless rewrite of the file follows.
  if (selection.count < 2) return true;
  size_t count = static_cast<size_t>(selection.count);
  TrackedBlock<SolidKey> key_block(AllocNames(count * sizeof(SolidKey)));
  TrackedBlock<const char*> entry_block(AllocNames(count * sizeof(const char*)));
  TrackedBlock<char> sorted_block(AllocNames(selection.capacity));
  SolidKey* keys = key_block.get();
  const char** entries = entry_block.get();
  char* sorted = sorted_block.get();
  bool ok = keys != nullptr && entries != nullptr && sorted != nullptr;
  if (ok) {
    size_t i = 0;
    for (const char* e = selection.first(); e != nullptr && i < count; e = selection.next(e), ++i) {
      // The name itself, as adding stores it: a link is no directory.
      platform::FoundFile node;
      // A name that cannot be looked up keeps its place in the list; it is merely keyed with the
      // values of a fresh FoundFile.
      if (platform::getNodeInfo(e, node) != 0) node = platform::FoundFile{};
      entries[i] = e;
      keys[i] = solidKeyOf(e, node.size, (node.attributes & kAttrDirectory) != 0, static_cast<uint32_t>(i));
    }
    sortSolid(keys, i);
    // The entries are gathered in a second block because entries[] points into selection.buffer:
    // writing there directly would overwrite names still to be copied. Each copy takes both zero
    // bytes along, so the total length, and with it selection.end, does not change.
    size_t at = 0;
    for (size_t k = 0; k < i; ++k) {
      const char* e = entries[keys[k].index];
      size_t len = std::strlen(e) + kEntryEndBytes;
      std::memcpy(sorted + at, e, len);
      at += len;
    }
    std::memcpy(selection.buffer, sorted, at);
    selection.modified = true;
  }
  return ok;
}

}  // namespace

// Writes the list only when it was modified; otherwise the file on disk already stands for it. The
// list in memory is released on every path, so a caller that needs it again must call
// loadSelection.
bool saveSelection(bool sort_for_solid) {
  endListNames();
  endStoredLookup();
  if (RunState != 0) {
    releaseSelection();
    return false;
  }
  if (sort_for_solid && !sortSelection()) {
    releaseSelection();
    return false;
  }
  bool ok = true;
  if (selection.modified) {
    // Turns each entry end into CR LF, stepping over the pair just written. From here on first()
    // and next() no longer work on the buffer. It is done once, before the loop, so that every new
    // attempt writes the same bytes.
    for (size_t i = 0; i + 1 < selection.end; ++i) {
      if (selection.buffer[i] == '\0' && selection.buffer[i + 1] == '\0') {
        selection.buffer[i] = '\r';
        selection.buffer[i + 1] = '\n';
        ++i;
      }
    }
    ok = false;
    // Each round makes a new temporary file. Only a lack of space leads to another round, after
    // AskTempDir; success, another error or a set RunState ends the loop.
    while (RunState == 0) {
      if (!CreateTempFile(TempFile)) break;
      bool room = platform::freeSpace(TempFile.name) >= selection.end;
      // Cleared so that an error left by an earlier call is not taken for a full disk.
      errno = 0;
      bool written = room && writeAll(TempFile.handle, selection.buffer, selection.end);
      bool disk_full = !room || (!written && platform::isDiskFull(errno));
      // Closing can fail as well, so a complete write counts only once the file is closed.
      bool closed = CloseTemp(TempFile);
      if (written && closed) {
        ok = true;
        break;
      }
      platform::deleteFile(TempFile.name);
      TempFile.name[0] = '\0';
      if (!disk_full && !platform::isDiskFull(errno)) {
        ErrorBox(Msg(MsgId::ErrorWhileWriting), Msg(MsgId::ToCreateTemporaryFile));
        RunState = StateWriteError;
        break;
      }
      ErrorBox(Msg(MsgId::NotEnoughSpaceOnTemporaryDrive), Msg(MsgId::ToCreateTemporaryFile));
      AskTempDir();
    }
    if (ok) selection.modified = false;
  }
  releaseSelection();
  return ok;
}

void releaseSelection() {
  freeBuffer();
}

// The first call opens the list and later calls go on from there. At the end or on a failure the
// reader is closed, so the call after that starts again at the first name.
bool nextListName(char (&name)[kPathBuffer]) {
  if (!listStream.isOpen()) {
    if (TempFile.name[0] == '\0') return false;
    CloseTemp(TempFile);
    if (!listStream.open(TempFile.name, false)) {
      // An unreadable list is a failure, never an empty selection: a change
      // that dropped entries for the names in it must not be saved.
      errorWithName(Msg(MsgId::CouldNotOpenFile), TempFile.name, kShownNameColumns);
      RunState = StateOpenError;
      return false;
    }
  }
  std::string line;
  for (;;) {
    switch (listStream.next(line)) {
      case ListRead::Name:
        if (line.empty()) continue;
        // The longest name that fits has kPathBuffer - 1 bytes, as the zero byte needs the last
        // one. A longer line is reported and noted as left out, and reading goes on.
        if (line.size() >= kPathBuffer) {
          errorWithName(Msg(MsgId::CouldNotOpenFile), line.c_str(), kShownNameColumns);
          noteLeftOut(StateRefused);
          continue;
        }
        std::memcpy(name, line.c_str(), line.size() + 1);
        return true;
      case ListRead::ReadError:
        errorWithName(Msg(MsgId::ErrorWhileReading), TempFile.name, kShownNameColumns);
        RunState = StateReadError;
        break;
      case ListRead::End:
      case ListRead::Binary:
        break;
    }
    // Reached only by the cases that break out of the switch; `continue` goes straight to the next
    // line.
    listStream.close();
    return false;
  }
}

// Reads one name with a result of its own, so that a failure is handed over in `failure` instead
// of being left for the caller to find in RunState.
bool nextListNameAhead(char (&name)[kPathBuffer], int32_t& failure) {
  RunResult own;
  bool more = false;
  {
    // The inner block ends this scope before RunState.result() is used below, so the side results
    // are added to the caller's result and not to `own`.
    const ResultScope scope(own);
    more = nextListName(name);
  }
  RunState.result().addSideResults(own);
  failure = own.value();
  return more;
}

void endListNames() { listStream.close(); }

// ---------------------------------------------------------------------------
// The user's list files

bool nextListFileName(ListFileReader& reader, std::string& name) {
  // False means the end as well as a failure; RunState tells them apart. The reader is closed in
  // both cases.
  for (;;) {
    switch (reader.next(name)) {
      case ListRead::Name:
        if (name.empty()) continue;
        return true;
      case ListRead::Binary:
        ErrorBox(Msg(MsgId::InvalidListFile), Msg(MsgId::FoundBinaryCharacter));
        RunState = StateNotFound;
        break;
      case ListRead::ReadError:
        errorWithName(Msg(MsgId::ErrorWhileReading), reader.name(), kShownNameColumns);
        RunState = StateReadError;
        break;
      case ListRead::End:
        break;
    }
    reader.close();
    return false;
  }
}

// ---------------------------------------------------------------------------
// The saved selection

bool checkExcludePaths() {
  if (!settings.ExcludePaths) return true;
  if (!loadSelection()) return false;
  bool ok = true;
  if (selection.count > 1) {
    size_t count = static_cast<size_t>(selection.count);
    auto** names = static_cast<const char**>(AllocNames(count * sizeof(const char*)));
    if (names == nullptr) {
      ok = false;
    } else {
      size_t n = 0;
      // The pointers lead into selection.buffer, so the list must stay loaded until the comparison
      // is done.
      for (const char* e = selection.first(); e != nullptr && n < count; e = selection.next(e)) {
        const char* slash = std::strrchr(e, '/');
        names[n++] = slash ? slash + 1 : e;
      }
      std::sort(names, names + n,
                [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
      // Sorting puts equal names side by side, so comparing neighbours is enough: "a/x" and "b/x"
      // both give "x" and are refused.
      for (size_t i = 1; i < n; ++i) {
        if (std::strcmp(names[i - 1], names[i]) == 0) {
          ErrorBox(Msg(MsgId::ErrorExcludingPathsTwoOrMore), Msg(MsgId::SpecifiedFilesHaveTheSameName));
          RunState = StateRefused;
          ok = false;
          break;
        }
      }
      TrackedFree(names);
    }
  }
  releaseSelection();
  return ok;
}

namespace {
// Equal names are ordered by address, which is list order within the one buffer. A search for the
// lower bound thus finds the first of them, as selection.find does.
bool nameBefore(const char* a, const char* b) {
  const int order = std::strcmp(a, b);
  return order != 0 ? order < 0 : a < b;
}
}  // namespace

SelectionPass::~SelectionPass() {
  // Without this test, a pass that never began would release a selection it did not load.
  if (begun_) end();
}

void SelectionPass::dropIndex() {
  cursor_ = nullptr;
  TrackedFree(by_name_);
  by_name_ = nullptr;
  count_ = 0;
}

bool SelectionPass::begin() {
  // The index points into the old buffer, which loadSelection frees.
  dropIndex();
  if (!loadSelection()) return false;
  begun_ = true;
  cursor_ = selection.first();
  const size_t count = static_cast<size_t>(selection.count);
  // Without memory for the index the pass still works: accepts falls back to selection.find, which
  // is slower but gives the same answer.
  by_name_ = count != 0 ? static_cast<const char**>(ListAlloc(count * sizeof(const char*))) : nullptr;
  if (by_name_ != nullptr) {
    for (const char* e = selection.first(); e != nullptr && count_ < count; e = selection.next(e)) {
      by_name_[count_++] = e;
    }
    std::sort(by_name_, by_name_ + count_, nameBefore);
  }
  return true;
}

// Names asked for in list order cost one comparison each, as the cursor already stands on the next
// entry. Otherwise the name is searched and the cursor moves behind the entry found. With the list
// a, b, c, asking for a and then c takes the cursor to b, then past the end; later names are
// searched. A miss leaves the cursor where it is, and nothing is removed, so a name can be
// accepted again.
bool SelectionPass::accepts(const char* name) {
  if (cursor_ != nullptr && std::strcmp(cursor_, name) == 0) {
    cursor_ = selection.next(cursor_);
    return true;
  }
  const char* e = nullptr;
  if (by_name_ != nullptr) {
    const char** at = std::lower_bound(by_name_, by_name_ + count_, name,
                                       [](const char* entry, const char* key) { return std::strcmp(entry, key) < 0; });
    if (at != by_name_ + count_ && std::strcmp(*at, name) == 0) e = *at;
  } else {
    e = selection.find(name);
  }
  if (e == nullptr) return false;
  cursor_ = selection.next(e);
  return true;
}

void SelectionPass::end() {
  dropIndex();
  begun_ = false;
  releaseSelection();
}

}  // namespace zok
