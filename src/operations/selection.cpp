#include "operations/selection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "operations/solid_order.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"
#include "archive/temp_files.h"

namespace zok {

SelectionList selection;

namespace {

// Each entry ends in two zero bytes; in the list file they are CR LF.
constexpr size_t kEntryEndBytes = 2;
// Names shown in notices are cut to this many columns.
constexpr size_t kShownNameColumns = 46;
// Attributes a walk wants to see besides plain files.
constexpr uint32_t kWalkAttributes = kAttrHidden | kAttrSystem | kAttrDirectory;

// The reader of the temporary list file (nextListName).
ListFileReader listStream;
// The build in progress takes settings.ExcludeList into account (not so for
// the whole-tree selections).
bool buildWithExclusions = true;

// Shows `line1` with a name (in-memory form) shortened to `columns`.
void errorWithName(const char* line1, const char* name, size_t columns) {
  char shown[kPathBuffer];
  displayName(name, shown, sizeof shown);
  ShortenPath(shown, columns, shown, sizeof shown);
  ErrorBox(line1, shown);
}

bool joinPath(char (&out)[kPathBuffer], const char* directory_part, const char* name) {
  int n = std::snprintf(out, sizeof out, "%s%s", directory_part, name);
  return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

const char* withoutLeadingSlash(const char* name) {
  while (*name == '/') ++name;
  return name;
}

// "*.*" and "*" stand for every name.
bool isAllMask(const char* file_part) {
  return std::strcmp(file_part, "*.*") == 0 || std::strcmp(file_part, "*") == 0;
}

bool isDirectory(const char* path) {
  uint32_t attributes = 0;
  return GetAttributes(path, attributes) == 0 && (attributes & kAttrDirectory) != 0;
}

// Size of a selected file for the total; 0 for directories and lost files.
uint64_t sizeOnDisk(const char* name) {
  uint64_t size = 0;
  uint32_t attributes = 0;
  if (FileSizeAttr(name, size, attributes) != 0 || (attributes & kAttrDirectory)) return 0;
  return size;
}

void takeOffTotal(uint64_t size) {
  selection.total_size = size > selection.total_size ? 0 : selection.total_size - size;
}

// A lookup of the loaded list by stored form, for a walk over an archive's
// entries that takes names out of the list as it goes (beginStoredLookup).
// Entries are numbered in list order. Lookups search sorted tables instead
// of comparing with every entry, and removals only mark an entry: the gaps
// are closed in one pass at the end, so that neither costs a walk over the
// whole list. Every table is a tracked allocation of `count` elements.
struct StoredLookup {
  bool active = false;
  size_t count = 0;
  uint32_t* offsets = nullptr;    // entry i begins at buffer + offsets[i] (rising)
  char* forms = nullptr;          // the stored forms, each ending in a zero byte
  uint32_t* form_at = nullptr;    // entry i's stored form begins at forms + form_at[i]
  uint32_t* by_form = nullptr;    // entry numbers ordered by stored form, then number
  uint32_t* by_name = nullptr;    // entry numbers ordered by name, then number
  uint8_t* removed = nullptr;     // 1: entry i has been taken out
};
StoredLookup storedLookup;

// Releases the tables without touching the list.
void dropStoredLookup() {
  TrackedFree(storedLookup.offsets);
  TrackedFree(storedLookup.forms);
  TrackedFree(storedLookup.form_at);
  TrackedFree(storedLookup.by_form);
  TrackedFree(storedLookup.by_name);
  TrackedFree(storedLookup.removed);
  storedLookup = StoredLookup{};
}

// Releases the buffer and empties the list (the counters stay).
void freeBuffer() {
  dropStoredLookup();
  TrackedFree(selection.buffer);
  selection.capacity = 0;
  selection.end = 0;
}

// A hash index over the names of the list, for the duplicate check of a
// build: without it every name of the second and later masks would be
// compared with every name before it. Built when the check is switched on,
// kept up to date by addName, dropped at the end of the build. Slots hold an
// entry's offset in the buffer plus 1 (0: empty); offsets stay valid because
// a build only appends.
struct NameIndex {
  uint32_t* slots = nullptr;  // tracked allocation of `size` slots
  size_t size = 0;            // a power of two
  size_t used = 0;
  bool active = false;        // false: the check compares with every entry
};
NameIndex nameIndex;
constexpr size_t kFirstIndexSlots = 4096;

uint64_t hashName(const char* name) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (const char* p = name; *p != '\0'; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 1099511628211ull;
  }
  return h;
}

void dropNameIndex() {
  TrackedFree(nameIndex.slots);
  nameIndex = NameIndex{};
}

void indexPut(uint32_t* slots, size_t size, uint32_t offset) {
  size_t mask = size - 1;
  size_t i = hashName(withoutLeadingSlash(selection.buffer + offset)) & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = offset + 1;
}

// Adds the entry at `offset`, growing the table at half load. When memory
// for a larger table cannot be had, the index is dropped and the check falls
// back to comparing with every entry.
void indexAdd(size_t offset) {
  if (!nameIndex.active) return;
  if ((nameIndex.used + 1) * 2 > nameIndex.size) {
    size_t size = nameIndex.size ? nameIndex.size * 2 : kFirstIndexSlots;
    auto* slots = static_cast<uint32_t*>(TrackedAlloc(size * sizeof(uint32_t)));
    if (slots == nullptr) {
      dropNameIndex();
      return;
    }
    std::memset(slots, 0, size * sizeof(uint32_t));
    for (size_t i = 0; i < nameIndex.size; ++i) {
      if (nameIndex.slots[i] != 0) indexPut(slots, size, nameIndex.slots[i] - 1);
    }
    TrackedFree(nameIndex.slots);
    nameIndex.slots = slots;
    nameIndex.size = size;
  }
  indexPut(nameIndex.slots, nameIndex.size, static_cast<uint32_t>(offset));
  ++nameIndex.used;
}

// Switches the duplicate check on and indexes the names so far.
void startDuplicateCheck() {
  if (selection.duplicate_check) return;
  selection.duplicate_check = true;
  dropNameIndex();
  nameIndex.active = true;
  for (const char* e = selection.first(); e != nullptr && nameIndex.active; e = selection.next(e)) {
    indexAdd(static_cast<size_t>(e - selection.buffer));
  }
}

// True when a name equal to `plain` (leading '/' ignored) is in the list.
bool alreadyListed(const char* plain) {
  if (!nameIndex.active) {
    for (const char* e = selection.first(); e != nullptr; e = selection.next(e)) {
      if (std::strcmp(withoutLeadingSlash(e), plain) == 0) return true;
    }
    return false;
  }
  if (nameIndex.size == 0) return false;  // nothing indexed yet
  size_t mask = nameIndex.size - 1;
  for (size_t i = hashName(plain) & mask; nameIndex.slots[i] != 0; i = (i + 1) & mask) {
    const char* e = selection.buffer + nameIndex.slots[i] - 1;
    if (std::strcmp(withoutLeadingSlash(e), plain) == 0) return true;
  }
  return false;
}

}  // namespace

bool startSelection(int date_filter, const SelectionChecks* checks) {
  endListNames();
  freeBuffer();
  CloseTemp(TempFile);
  if (TempFile.name[0] != '\0') RemoveFile(TempFile.name);
  TempFile.name[0] = '\0';
  selection.count = 0;
  selection.modified = false;
  selection.total_size = 0;
  selection.duplicate_check = false;
  dropNameIndex();
  selection.date_filter = date_filter;
  selection.checks = checks != nullptr ? *checks : SelectionChecks{};
  buildWithExclusions = true;
  size_t capacity = 0;
  selection.buffer = static_cast<char*>(AllocBuffer(capacity, 1));
  if (selection.buffer == nullptr) return false;
  selection.capacity = capacity;
  return true;
}

namespace {

// ---------------------------------------------------------------------------
// Walking the disk

class DiskWalk {
 public:
  explicit DiskWalk(bool directories_first) : directories_first_(directories_first) {}

  // One mask of the file mask list.
  void walkMask(const char* mask) {
    if (!hasWildcards(mask) && isDirectory(mask)) {
      // A plain mask naming a directory: what it holds, and with -r the
      // directory itself.
      char part[kPathBuffer];
      if (!joinPath(part, mask, "/")) return tooLong(mask);
      bool recurse = settings.Recurse != 0;
      uint32_t time = FileTime(mask);
      if (recurse && directories_first_) addName(mask, 0, time);
      searchAndAdd(part, "*.*");
      if (recurse && !directories_first_ && RunState == 0) addName(mask, 0, time);
      return;
    }
    const char* slash = std::strrchr(mask, '/');
    char part[kPathBuffer] = {};
    const char* file_part = mask;
    if (slash != nullptr) {
      size_t len = static_cast<size_t>(slash - mask) + 1;
      if (len >= kPathBuffer) return tooLong(mask);
      std::memcpy(part, mask, len);
      part[len] = '\0';
      file_part = slash + 1;
    }
    if (*file_part == '\0') return;
    searchAndAdd(part, file_part);
    if (settings.Recurse && !isAllMask(file_part)) searchSubdirectories(part, file_part);
  }

  // Everything below `directory_part` ("" the current directory, else a
  // directory with its '/').
  void walkAll(const char* directory_part) { addAll(directory_part); }

  // `directory` (plain, existing) and everything below it.
  void walkTree(const char* directory) { addTree(directory, FileTime(directory)); }

 private:
  // The matches of `file_part` in one directory. Names beginning with '.'
  // are ordinary (hidden) files and are taken like any other; the search
  // never returns "." and "..".
  void searchAndAdd(const char* directory_part, const char* file_part) {
    char pattern[kPathBuffer];
    if (!joinPath(pattern, directory_part, file_part)) return tooLong(directory_part);
    bool only_files = (hasWildcards(file_part) && !isAllMask(file_part)) || !settings.Recurse;
    platform::DirectorySearch search;
    platform::FoundFile found;
    if (search.first(pattern, kWalkAttributes, found) != 0) return;
    do {
      if (CheckBreak() != 0) break;
      bool directory = (found.attributes & kAttrDirectory) != 0;
      if (directory && only_files) continue;
      char path[kPathBuffer];
      if (!joinPath(path, directory_part, found.name)) {
        tooLong(found.name);
        continue;
      }
      if (directory) {
        addTree(path, found.dos_date_time);
      } else {
        addName(path, found.size, found.dos_date_time);
      }
    } while (RunState == 0 && search.next(found) == 0);
    search.end();
  }

  // With -r, the subdirectories of `directory_part` are searched again with
  // the same file part, depth first.
  void searchSubdirectories(const char* directory_part, const char* file_part) {
    char pattern[kPathBuffer];
    if (!joinPath(pattern, directory_part, "*")) return;
    platform::DirectorySearch search;
    platform::FoundFile found;
    if (search.first(pattern, kAttrDirectory, found) != 0) return;
    do {
      if (CheckBreak() != 0) break;
      if (!(found.attributes & kAttrDirectory)) continue;
      char sub[kPathBuffer];
      if (!joinPath(sub, directory_part, found.name) || std::strlen(sub) + 1 >= kPathBuffer) {
        tooLong(found.name);
        continue;
      }
      std::strcat(sub, "/");
      searchAndAdd(sub, file_part);
      if (RunState == 0) searchSubdirectories(sub, file_part);
    } while (RunState == 0 && search.next(found) == 0);
    search.end();
  }

  // A directory entry and everything below it.
  void addTree(const char* directory, uint32_t time) {
    if (directories_first_) addName(directory, 0, time);
    char part[kPathBuffer];
    if (!joinPath(part, directory, "/")) return tooLong(directory);
    if (RunState == 0) addAll(part);
    if (!directories_first_ && RunState == 0) addName(directory, 0, time);
  }

  void addAll(const char* directory_part) {
    char pattern[kPathBuffer];
    if (!joinPath(pattern, directory_part, "*")) return tooLong(directory_part);
    platform::DirectorySearch search;
    platform::FoundFile found;
    if (search.first(pattern, kWalkAttributes, found) != 0) return;
    do {
      if (CheckBreak() != 0) break;
      char path[kPathBuffer];
      if (!joinPath(path, directory_part, found.name)) {
        tooLong(found.name);
        continue;
      }
      if (found.attributes & kAttrDirectory) {
        addTree(path, found.dos_date_time);
      } else {
        addName(path, found.size, found.dos_date_time);
      }
    } while (RunState == 0 && search.next(found) == 0);
    search.end();
  }

  // A path longer than a path buffer cannot be handled: it is reported and
  // left out, and the walk goes on.
  void tooLong(const char* name) {
    errorWithName(Msg(MsgId::CouldNotOpenFile), name, kShownNameColumns);
    noteLeftOut(StateRefused);
  }

  bool directories_first_;
};

// ---------------------------------------------------------------------------
// The checks of addName

bool isOwnFile(const char* name) {
  const char* own[] = {selection.checks.own_archive, TempArchiveName, TempFile.name};
  char full[kPathBuffer];
  std::snprintf(full, sizeof full, "%s", FullPathName(name));
  for (const char* path : own) {
    if (path[0] != '\0' && std::strcmp(full, FullPathName(path)) == 0) return true;
  }
  return false;
}

// The destination holds what would be deleted: full path of `name` with a
// trailing '/' is the start of the destination's full path with one.
bool movesIntoItself(const char* name) {
  char source[kPathBuffer];
  char destination[kPathBuffer];
  std::snprintf(source, sizeof source, "%s", withTrailingSlash(FullPathName(name)));
  std::snprintf(destination, sizeof destination, "%s",
                withTrailingSlash(FullPathName(selection.checks.move_destination)));
  return std::strncmp(destination, source, std::strlen(source)) == 0;
}

bool passesDateFilter(const char* name, uint32_t dos_time) {
  if (selection.date_filter != kDateFresh && selection.date_filter != kDateUpdate) return true;
  char destination[kPathBuffer];
  if (!joinPath(destination, withTrailingSlash(selection.checks.destination_dir),
                withoutLeadingSlash(name))) {
    return false;
  }
  bool exists = FileExists(destination, 0) == 0;
  bool older = exists && FileTime(destination) < dos_time;
  return selection.date_filter == kDateFresh ? older : (!exists || older);
}

}  // namespace

bool finishSelection() {
  selection.duplicate_check = false;
  dropNameIndex();
  buildWithExclusions = true;
  if (RunState != 0) {
    releaseSelection();
    return false;
  }
  return saveSelection(false);
}

namespace {

bool writeAll(int handle, const char* data, size_t size) {
  return platform::writeFile(handle, data, size) == static_cast<int64_t>(size);
}

}  // namespace

// ---------------------------------------------------------------------------
// SelectionList

const char* SelectionList::next(const char* entry) const {
  const char* after = entry + std::strlen(entry) + kEntryEndBytes;
  return after < buffer + end ? after : nullptr;
}

const char* SelectionList::find(const char* name) const {
  for (const char* e = first(); e != nullptr; e = next(e)) {
    if (std::strcmp(e, name) == 0) return e;
  }
  return nullptr;
}

bool SelectionList::append(const char* name, uint64_t size) {
  size_t len = std::strlen(name);
  if (buffer == nullptr || len + kEntryEndBytes > capacity - end) return false;
  std::memcpy(buffer + end, name, len);
  buffer[end + len] = '\0';
  buffer[end + len + 1] = '\0';
  end += len + kEntryEndBytes;
  ++count;
  total_size += size;
  modified = true;
  return true;
}

void SelectionList::remove(const char* entry) {
  auto* at = const_cast<char*>(entry);
  size_t size = std::strlen(entry) + kEntryEndBytes;
  size_t tail = static_cast<size_t>(buffer + end - (at + size));
  std::memmove(at, at + size, tail);
  end -= size;
  --count;
  modified = true;
}

// ---------------------------------------------------------------------------
// Building

bool addName(const char* name, uint64_t size, uint32_t dos_time) {
  if (CheckBreak() != 0) return false;
  // A name with a line end cannot stand in the list file (nor, read back,
  // name the same file again): it is named and left out.
  if (std::strpbrk(name, "\r\n") != nullptr) {
    char shown[kPathBuffer];
    displayName(name, shown, sizeof shown);
    ShortenPath(shown, kShownNameColumns, shown, sizeof shown);
    printErrorF(Msg(MsgId::ANameWithALineBreak), shown);
    noteLeftOut(StateRefused);
    return false;
  }
  char stored[kPathBuffer];
  storedName(name, stored);
  if (stored[0] == '\0' && !selection.checks.entry_names) return false;

  const char* plain = withoutLeadingSlash(name);
  if (selection.duplicate_check && alreadyListed(plain)) return false;
  if (buildWithExclusions && isExcluded(name)) return false;
  if (selection.checks.own_archive[0] != '\0' && isOwnFile(name)) return false;
  if (selection.checks.move_destination[0] != '\0' && movesIntoItself(name)) {
    ErrorBox(Msg(MsgId::SecondDirectoryIsPartOfFirst), Msg(MsgId::DeleteWouldEffectCopiedFiles));
    RunState = StateRefused;
    return false;
  }
  if (!passesDateFilter(name, dos_time)) return false;
  size_t offset = selection.end;
  if (!selection.append(name, size)) {
    outOfMemoryForNames();
    return false;
  }
  if (selection.duplicate_check) indexAdd(offset);
  return true;
}

bool buildSelection(bool directories_first, int date_filter, const SelectionChecks* checks) {
  if (!startSelection(date_filter, checks)) return false;
  const MaskList& masks = settings.FileMaskList;
  DiskWalk walk(directories_first);
  for (size_t at = 0; at < masks.used && RunState == 0; at += std::strlen(masks.data + at) + 1) {
    if (CheckBreak() != 0) break;
    walk.walkMask(masks.data + at);
    startDuplicateCheck();
  }
  return finishSelection();
}

bool buildSelectionOfTree(bool directories_first) {
  if (!startSelection(kNoDateFilter, nullptr)) return false;
  buildWithExclusions = false;
  DiskWalk(directories_first).walkAll("");
  return finishSelection();
}

bool buildSelectionOfDirectory(const char* directory, bool directories_first) {
  if (!startSelection(kNoDateFilter, nullptr)) return false;
  buildWithExclusions = false;
  if (isDirectory(directory)) DiskWalk(directories_first).walkTree(directory);
  return finishSelection();
}

namespace {

// The number of the entry `entry` of the list while the lookup is active.
size_t lookupNumber(const char* entry) {
  const auto offset = static_cast<uint32_t>(entry - selection.buffer);
  const uint32_t* at = std::upper_bound(storedLookup.offsets, storedLookup.offsets + storedLookup.count, offset);
  return static_cast<size_t>(at - storedLookup.offsets) - 1;
}

// Marks entry `number` as taken out; its file's size leaves the total.
void markRemoved(size_t number) {
  if (storedLookup.removed[number] != 0) return;
  storedLookup.removed[number] = 1;
  takeOffTotal(sizeOnDisk(selection.buffer + storedLookup.offsets[number]));
  --selection.count;
  selection.modified = true;
}

}  // namespace

void beginStoredLookup() {
  dropStoredLookup();
  const size_t count = static_cast<size_t>(selection.count);
  // Offsets are kept in 32 bits; a list beyond that is looked up directly.
  if (count == 0 || selection.end > 0xFFFFFFFFu) return;
  StoredLookup& l = storedLookup;
  l.offsets = static_cast<uint32_t*>(TrackedAlloc(count * sizeof(uint32_t)));
  l.forms = static_cast<char*>(TrackedAlloc(selection.end));
  l.form_at = static_cast<uint32_t*>(TrackedAlloc(count * sizeof(uint32_t)));
  l.by_form = static_cast<uint32_t*>(TrackedAlloc(count * sizeof(uint32_t)));
  l.by_name = static_cast<uint32_t*>(TrackedAlloc(count * sizeof(uint32_t)));
  l.removed = static_cast<uint8_t*>(TrackedAlloc(count));
  if (l.offsets == nullptr || l.forms == nullptr || l.form_at == nullptr || l.by_form == nullptr ||
      l.by_name == nullptr || l.removed == nullptr) {
    // Without memory for the tables the list is searched entry by entry.
    dropStoredLookup();
    return;
  }
  size_t n = 0;
  size_t forms_end = 0;
  for (const char* e = selection.first(); e != nullptr && n < count; e = selection.next(e), ++n) {
    char form[kPathBuffer];
    storedName(e, form);
    // A stored form is never longer than its name, so the forms fit a
    // buffer as large as the list.
    const size_t length = std::strlen(form) + 1;
    std::memcpy(l.forms + forms_end, form, length);
    l.offsets[n] = static_cast<uint32_t>(e - selection.buffer);
    l.form_at[n] = static_cast<uint32_t>(forms_end);
    l.by_form[n] = static_cast<uint32_t>(n);
    l.by_name[n] = static_cast<uint32_t>(n);
    l.removed[n] = 0;
    forms_end += length;
  }
  l.count = n;
  std::sort(l.by_form, l.by_form + n, [&](uint32_t a, uint32_t b) {
    const int order = std::strcmp(l.forms + l.form_at[a], l.forms + l.form_at[b]);
    return order != 0 ? order < 0 : a < b;
  });
  std::sort(l.by_name, l.by_name + n, [&](uint32_t a, uint32_t b) {
    const int order = std::strcmp(selection.buffer + l.offsets[a], selection.buffer + l.offsets[b]);
    return order != 0 ? order < 0 : a < b;
  });
  l.active = true;
}

void endStoredLookup() {
  if (!storedLookup.active) {
    dropStoredLookup();
    return;
  }
  // Closes the gaps of the taken-out entries, keeping the order of the rest.
  size_t out = 0;
  for (size_t i = 0; i < storedLookup.count; ++i) {
    if (storedLookup.removed[i] != 0) continue;
    const char* e = selection.buffer + storedLookup.offsets[i];
    const size_t size = std::strlen(e) + kEntryEndBytes;
    if (selection.buffer + out != e) std::memmove(selection.buffer + out, e, size);
    out += size;
  }
  selection.end = out;
  dropStoredLookup();
}

void removeName(const char* entry) {
  if (storedLookup.active) {
    markRemoved(lookupNumber(entry));
    return;
  }
  takeOffTotal(sizeOnDisk(entry));
  selection.remove(entry);
}

void removeTree(const char* name) {
  size_t len = std::strlen(name);
  if (storedLookup.active) {
    // The names equal to `name` or beginning with it stand together in
    // name order; those below it are among them.
    const StoredLookup& l = storedLookup;
    const uint32_t* from = std::lower_bound(l.by_name, l.by_name + l.count, name, [&](uint32_t a, const char* key) {
      return std::strcmp(selection.buffer + l.offsets[a], key) < 0;
    });
    for (const uint32_t* at = from; at != l.by_name + l.count; ++at) {
      const char* e = selection.buffer + l.offsets[*at];
      if (std::strncmp(e, name, len) != 0) break;
      if (e[len] == '\0' || e[len] == '/') markRemoved(*at);
    }
    return;
  }
  const char* e = selection.first();
  while (e != nullptr) {
    bool below = std::strncmp(e, name, len) == 0 && (e[len] == '\0' || e[len] == '/');
    if (!below) {
      e = selection.next(e);
      continue;
    }
    size_t offset = static_cast<size_t>(e - selection.buffer);
    removeName(e);
    e = offset < selection.end ? selection.buffer + offset : nullptr;
  }
}

// ---------------------------------------------------------------------------
// The temporary list file

bool loadSelection() {
  endListNames();
  freeBuffer();
  selection.count = 0;
  selection.modified = false;
  int64_t file_size = TempFile.name[0] != '\0' ? FileSize(TempFile.name) : -1;
  if (file_size < 0) {
    size_t capacity = 0;
    selection.buffer = static_cast<char*>(AllocBuffer(capacity, 1));
    if (selection.buffer == nullptr) return false;
    selection.capacity = capacity;
    return true;
  }
  // Room for the file and for the end of a last entry the file may lack.
  size_t capacity = static_cast<size_t>(file_size) + kEntryEndBytes;
  selection.buffer = static_cast<char*>(Alloc(capacity));
  if (selection.buffer == nullptr) return false;
  selection.capacity = capacity;

  CloseTemp(TempFile);
  int handle = OpenNamed(TempFile.name, platform::kRead);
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
  if (selection.count < 2) return true;
  size_t count = static_cast<size_t>(selection.count);
  TrackedBlock<SolidKey> key_block(Alloc(count * sizeof(SolidKey)));
  TrackedBlock<const char*> entry_block(Alloc(count * sizeof(const char*)));
  TrackedBlock<char> sorted_block(Alloc(selection.capacity));
  SolidKey* keys = key_block.get();
  const char** entries = entry_block.get();
  char* sorted = sorted_block.get();
  bool ok = keys != nullptr && entries != nullptr && sorted != nullptr;
  if (ok) {
    size_t i = 0;
    for (const char* e = selection.first(); e != nullptr && i < count; e = selection.next(e), ++i) {
      uint64_t size = 0;
      uint32_t attributes = 0;
      FileSizeAttr(e, size, attributes);
      entries[i] = e;
      keys[i] = solidKeyOf(e, size, (attributes & kAttrDirectory) != 0, static_cast<uint32_t>(i));
    }
    sortSolid(keys, i);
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
    for (size_t i = 0; i + 1 < selection.end; ++i) {
      if (selection.buffer[i] == '\0' && selection.buffer[i + 1] == '\0') {
        selection.buffer[i] = '\r';
        selection.buffer[i + 1] = '\n';
        ++i;
      }
    }
    ok = false;
    while (RunState == 0) {
      if (!CreateTempFile(TempFile)) break;
      bool room = DiskFree(TempFile.name) >= selection.end;
      errno = 0;
      bool written = room && writeAll(TempFile.handle, selection.buffer, selection.end);
      bool disk_full = !room || (!written && platform::isDiskFull(errno));
      bool closed = CloseTemp(TempFile);
      if (written && closed) {
        ok = true;
        break;
      }
      RemoveFile(TempFile.name);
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
  for (;;) {
    switch (listStream.next(name)) {
      case ListRead::Name:
        if (name[0] == '\0') continue;
        return true;
      case ListRead::ReadError:
        errorWithName(Msg(MsgId::ErrorWhileReading), TempFile.name, kShownNameColumns);
        RunState = StateReadError;
        break;
      case ListRead::End:
      case ListRead::Binary:
        break;
    }
    listStream.close();
    return false;
  }
}

void endListNames() { listStream.close(); }

// ---------------------------------------------------------------------------
// The user's list files

bool nextListFileName(ListFileReader& reader, char (&name)[kPathBuffer]) {
  for (;;) {
    switch (reader.next(name)) {
      case ListRead::Name:
        if (name[0] == '\0') continue;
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
// Names

void storedName(const char* path, char (&out)[kPathBuffer]) {
  size_t len = 0;
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    size_t n = static_cast<size_t>(p - start);
    if (n == 0) break;
    if ((n == 1 && start[0] == '.') || (n == 2 && start[0] == '.' && start[1] == '.')) continue;
    if (settings.ExcludePaths) len = 0;  // only the last component stays
    size_t need = n + (len != 0 ? 1 : 0);
    if (len + need >= kPathBuffer) break;
    if (len != 0) out[len++] = '/';
    std::memcpy(out + len, start, n);
    len += n;
  }
  out[len] = '\0';
}

const char* findSelected(const char* stored) {
  if (storedLookup.active) {
    const StoredLookup& l = storedLookup;
    const uint32_t* at = std::lower_bound(l.by_form, l.by_form + l.count, stored, [&](uint32_t a, const char* key) {
      return std::strcmp(l.forms + l.form_at[a], key) < 0;
    });
    // Among equal stored forms the first one in list order that is still
    // in the list, as a walk over the list would find it.
    for (; at != l.by_form + l.count && std::strcmp(l.forms + l.form_at[*at], stored) == 0; ++at) {
      if (l.removed[*at] == 0) return selection.buffer + l.offsets[*at];
    }
    return nullptr;
  }
  char form[kPathBuffer];
  for (const char* e = selection.first(); e != nullptr; e = selection.next(e)) {
    storedName(e, form);
    if (std::strcmp(form, stored) == 0) return e;
  }
  return nullptr;
}

bool isExcluded(const char* name) {
  const MaskList& excluded = settings.ExcludeList;
  const char* plain = withoutLeadingSlash(name);
  bool full_path = settings.FullPathMatch != 0;
  for (size_t at = 0; at < excluded.used; at += std::strlen(excluded.data + at) + 1) {
    if (matchMask(withoutLeadingSlash(excluded.data + at), plain, full_path)) return true;
  }
  return false;
}

bool masksAccept(const char* name) {
  const MaskList& masks = settings.FileMaskList;
  bool full_path = settings.FullPathMatch != 0;
  for (size_t at = 0; at < masks.used; at += std::strlen(masks.data + at) + 1) {
    if (matchMask(masks.data + at, name, full_path)) return !isExcluded(name);
  }
  return false;
}

bool checkExcludePaths() {
  if (!settings.ExcludePaths) return true;
  if (!loadSelection()) return false;
  bool ok = true;
  if (selection.count > 1) {
    size_t count = static_cast<size_t>(selection.count);
    auto** names = static_cast<const char**>(Alloc(count * sizeof(const char*)));
    if (names == nullptr) {
      ok = false;
    } else {
      size_t n = 0;
      for (const char* e = selection.first(); e != nullptr && n < count; e = selection.next(e)) {
        const char* slash = std::strrchr(e, '/');
        names[n++] = slash ? slash + 1 : e;
      }
      std::sort(names, names + n,
                [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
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
const char* passCursor = nullptr;  // the entry after the last accepted one
}  // namespace

bool beginSelectionPass() {
  passCursor = nullptr;
  if (!loadSelection()) return false;
  passCursor = selection.first();
  return true;
}

bool selectionAccepts(const char* name) {
  if (passCursor != nullptr && std::strcmp(passCursor, name) == 0) {
    passCursor = selection.next(passCursor);
    return true;
  }
  const char* e = selection.find(name);
  if (e == nullptr) return false;
  passCursor = selection.next(e);
  return true;
}

void endSelectionPass() {
  passCursor = nullptr;
  releaseSelection();
}

}  // namespace zok
