// The selection: the list in memory, its building with the checks of every
// name found (the duplicate check through a hash index of the names), the
// stored form of a path and the mask checks.
#include "operations/selection.h"

#include "base/safe_path.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "console/console.h"
#include "base/code_page.h"
#include "base/run_state.h"
#include "base/safe_path.h"
#include "options/settings.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"
#include "archive/temp_files.h"
#include "operations/disk_walk.h"
#include "operations/mask_index.h"
#include "operations/selection_file.h"
#include "operations/selection_internal.h"

namespace zok {

SelectionList selection;

namespace {

const char* withoutLeadingSlash(const char* name) {
  while (*name == '/') ++name;
  return name;
}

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
  TrackedFree(selection.name_index.slots);
  selection.name_index = SelectionNameIndex{};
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
  if (!selection.name_index.active) return;
  if (offset >= UINT32_MAX) {  // slots hold 32-bit offsets
    dropNameIndex();
    return;
  }
  if ((selection.name_index.used + 1) * 2 > selection.name_index.size) {
    size_t size = selection.name_index.size ? selection.name_index.size * 2 : kFirstIndexSlots;
    auto* slots = static_cast<uint32_t*>(ListAlloc(size * sizeof(uint32_t)));
    if (slots == nullptr) {
      dropNameIndex();
      return;
    }
    std::memset(slots, 0, size * sizeof(uint32_t));
    for (size_t i = 0; i < selection.name_index.size; ++i) {
      if (selection.name_index.slots[i] != 0) indexPut(slots, size, selection.name_index.slots[i] - 1);
    }
    TrackedFree(selection.name_index.slots);
    selection.name_index.slots = slots;
    selection.name_index.size = size;
  }
  indexPut(selection.name_index.slots, selection.name_index.size, static_cast<uint32_t>(offset));
  ++selection.name_index.used;
}

// Switches the duplicate check on and indexes the names so far.
void startDuplicateCheck() {
  if (selection.duplicate_check) return;
  selection.duplicate_check = true;
  dropNameIndex();
  selection.name_index.active = true;
  for (const char* e = selection.first(); e != nullptr && selection.name_index.active; e = selection.next(e)) {
    indexAdd(static_cast<size_t>(e - selection.buffer));
  }
}

// True when a name equal to `plain` (leading '/' ignored) is in the list.
bool alreadyListed(const char* plain) {
  if (!selection.name_index.active) {
    for (const char* e = selection.first(); e != nullptr; e = selection.next(e)) {
      if (std::strcmp(withoutLeadingSlash(e), plain) == 0) return true;
    }
    return false;
  }
  if (selection.name_index.size == 0) return false;  // nothing indexed yet
  size_t mask = selection.name_index.size - 1;
  for (size_t i = hashName(plain) & mask; selection.name_index.slots[i] != 0; i = (i + 1) & mask) {
    const char* e = selection.buffer + selection.name_index.slots[i] - 1;
    if (std::strcmp(withoutLeadingSlash(e), plain) == 0) return true;
  }
  return false;
}

}  // namespace

// Described in operations/selection_internal.h, like isDirectory and
// freeBuffer: the selection's other modules use them too.
bool joinPath(char (&out)[kPathBuffer], const char* directory_part, const char* name) {
  int n = std::snprintf(out, sizeof out, "%s%s", directory_part, name);
  return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

bool isDirectory(const char* path) {
  uint32_t attributes = 0;
  return platform::GetAttributes(path, attributes) == 0 && (attributes & kAttrDirectory) != 0;
}

void freeBuffer() {
  dropStoredLookup();
  TrackedFree(selection.buffer);
  selection.capacity = 0;
  selection.end = 0;
}

namespace {
void forgetOwnFiles();
}  // namespace

bool startSelection(int date_filter, const SelectionChecks* checks) {
  forgetOwnFiles();
  endListNames();
  freeBuffer();
  CloseTemp(TempFile);
  if (TempFile.name[0] != '\0') platform::deleteFile(TempFile.name);
  TempFile.name[0] = '\0';
  selection.count = 0;
  selection.modified = false;
  selection.total_size = 0;
  selection.duplicate_check = false;
  dropNameIndex();
  selection.date_filter = date_filter;
  selection.checks = checks != nullptr ? *checks : SelectionChecks{};
  selection.with_exclusions = true;
  if (selection.reserve(kFirstSelectionBytes)) return true;
  outOfMemoryForNames();
  return false;
}

namespace {

// ---------------------------------------------------------------------------
// The checks of addName

// The archive's own file, the temporary archive and the temporary list file
// are recognised by what they are on disk (device and inode), so that no
// spelling of them (a link to the archive, a linked directory, "..", a hard
// link) lets the archive take itself in, or a move delete it afterwards
// (SelectionList::own_files); a name that has no identity is compared as a
// path.
void forgetOwnFiles() {
  for (SelectionOwnFile& own : selection.own_files) own = SelectionOwnFile{};
}

const platform::FileIdentity& ownIdentity(SelectionOwnFile& own, const char* path) {
  if (!own.identity.known || std::strcmp(own.path, path) != 0) {
    std::snprintf(own.path, sizeof own.path, "%s", path);
    own.identity = platform::fileIdentity(path);
  }
  return own.identity;
}

bool isOwnFile(const char* name) {
  const char* own[] = {selection.checks.own_archive, selection.checks.temp_archive, TempFile.name};
  const platform::FileIdentity identity = platform::fileIdentity(name);
  char full[kPathBuffer];
  std::snprintf(full, sizeof full, "%s", FullPathName(name).c_str());
  for (size_t i = 0; i < 3; ++i) {
    if (own[i][0] == '\0') continue;
    if (identity.known && identity == ownIdentity(selection.own_files[i], own[i])) return true;
    if (std::strcmp(full, FullPathName(own[i]).c_str()) == 0) return true;
  }
  return false;
}

// The destination holds what would be deleted: full path of `name` with a
// trailing '/' is the start of the destination's full path with one.
bool movesIntoItself(const char* name) {
  // Deleting a link (to a directory or not) takes only the link away: what
  // it leads to, the destination among it, stays.
  platform::FoundFile node;
  if (platform::getNodeInfo(name, node) == 0 && (node.attributes & kAttrDirectory) == 0) return false;
  char source[kPathBuffer];
  char destination[kPathBuffer];
  std::snprintf(source, sizeof source, "%s", withTrailingSlash(FullPathName(name).c_str()).c_str());
  std::snprintf(destination, sizeof destination, "%s",
                withTrailingSlash(FullPathName(selection.checks.move_destination).c_str()).c_str());
  return std::strncmp(destination, source, std::strlen(source)) == 0;
}

bool passesDateFilter(const char* name, uint32_t dos_time) {
  if (selection.date_filter != kDateFresh && selection.date_filter != kDateUpdate) return true;
  char destination[kPathBuffer];
  if (!joinPath(destination, withTrailingSlash(selection.checks.destination_dir).c_str(),
                withoutLeadingSlash(name))) {
    return false;
  }
  bool exists = FileExists(destination, 0) == 0;
  bool older = exists && platform::getNameTime(destination) < dos_time;
  return selection.date_filter == kDateFresh ? older : (!exists || older);
}

}  // namespace

bool finishSelection() {
  selection.duplicate_check = false;
  dropNameIndex();
  selection.with_exclusions = true;
  if (RunState != 0) {
    releaseSelection();
    return false;
  }
  return saveSelection(false);
}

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

bool SelectionList::reserve(size_t bytes) {
  if (buffer != nullptr && bytes <= capacity - end) return true;
  // Doubling keeps the appends of a whole build linear.
  size_t grown = std::max({capacity * 2, end + bytes, kFirstSelectionBytes});
  void* block = ListResize(buffer, grown);
  if (block == nullptr) return false;
  buffer = static_cast<char*>(block);
  capacity = grown;
  return true;
}

bool SelectionList::append(const char* name, uint64_t size) {
  size_t len = std::strlen(name);
  if (!reserve(len + kEntryEndBytes)) return false;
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

namespace {

// The line that refuses a name which cannot come back as it was, or none.
// A line end cannot stand in the list file (nor, read back, name the same
// file again); '\\' is the separator of stored names, so the name would
// come back as a directory and a file in it; a name that is not UTF-8
// would be stored as bytes that read back as other characters. Names from
// an archive are always UTF-8 without '\\' in their in-memory form, so
// only names from the disk meet these.
std::optional<MsgId> faultOfName(const char* name) {
  if (nameHasLineEnd(name)) return MsgId::ANameWithALineBreak;
  if (std::strchr(name, '\\') != nullptr) return MsgId::ANameWithABackslashCannot;
  if (!isValidUtf8(name)) return MsgId::ANameThatIsNotValid;
  return std::nullopt;
}

// True when `name` is refused: then its line is shown and the run will end
// with leftOutState() 10.
bool refusesName(const char* name) {
  const std::optional<MsgId> fault = faultOfName(name);
  if (!fault) return false;
  char shown[kPathBuffer];
  displayName(name, shown, sizeof shown);
  ShortenPath(shown, kShownNameColumns, shown, sizeof shown);
  printErrorF(Msg(*fault), shown);
  noteLeftOut(StateRefused);
  return true;
}

}  // namespace

bool addName(const char* name, uint64_t size, uint32_t dos_time) {
  if (CheckBreak() != 0) return false;
  if (refusesName(name)) return false;
  char stored[kPathBuffer];
  storedName(name, stored);
  if (stored[0] == '\0' && !selection.checks.entry_names) return false;

  const char* plain = withoutLeadingSlash(name);
  if (selection.duplicate_check && alreadyListed(plain)) return false;
  if (selection.with_exclusions && isExcluded(name)) return false;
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
  selection.with_exclusions = false;
  DiskWalk(directories_first).walkAll("");
  return finishSelection();
}

// ---------------------------------------------------------------------------
// Names

void storedName(const char* path, char (&out)[kPathBuffer]) {
  // A name too long keeps the components that fit, as it always has.
  (void)normalisePath(path, PathRules{.last_component_only = settings.ExcludePaths != 0}, out);
}

namespace {
// The searchable forms of the two mask lists.
MaskIndex excludeIndex;
MaskIndex fileMaskIndex;
}  // namespace

bool isExcluded(const char* name) {
  return excludeIndex.anyMatches(settings.ExcludeList, withoutLeadingSlash(name), settings.FullPathMatch != 0, true);
}

bool masksSelect(const char* name) {
  return fileMaskIndex.anyMatches(settings.FileMaskList, name, settings.FullPathMatch != 0, false);
}

bool masksAccept(const char* name) { return masksSelect(name) && !isExcluded(name); }

}  // namespace zok
