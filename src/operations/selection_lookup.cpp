// Finding and removing entries of the loaded selection, with the batch index
// of their stored forms and names.
#include "operations/selection_lookup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "operations/selection.h"
#include "operations/selection_internal.h"
#include "system/files.h"
#include "system/memory.h"
#include "system/platform.h"

namespace zok {
namespace {

// Size of a selected file for the total; 0 for directories and lost files.
uint64_t sizeOnDisk(const char* name) {
  // The name itself, as adding stores it: a link counts its target text.
  platform::FoundFile node;
  if (platform::getNodeInfo(name, node) != 0 || (node.attributes & kAttrDirectory)) return 0;
  return node.size;
}

void takeOffTotal(uint64_t size) {
  selection.total_size = size > selection.total_size ? 0 : selection.total_size - size;
}


}  // namespace

// Described in operations/selection_internal.h: releasing the list drops
// the tables too.
void dropStoredLookup() {
  TrackedFree(selection.stored_lookup.offsets);
  TrackedFree(selection.stored_lookup.forms);
  TrackedFree(selection.stored_lookup.form_at);
  TrackedFree(selection.stored_lookup.by_form);
  TrackedFree(selection.stored_lookup.by_name);
  TrackedFree(selection.stored_lookup.removed);
  selection.stored_lookup = SelectionStoredLookup{};
}

namespace {

// The number of the entry `entry` of the list while the lookup is active.
size_t lookupNumber(const char* entry) {
  const auto offset = static_cast<uint32_t>(entry - selection.buffer);
  const uint32_t* at = std::upper_bound(selection.stored_lookup.offsets, selection.stored_lookup.offsets + selection.stored_lookup.count, offset);
  return static_cast<size_t>(at - selection.stored_lookup.offsets) - 1;
}

// Marks entry `number` as taken out; its file's size leaves the total.
void markRemoved(size_t number) {
  if (selection.stored_lookup.removed[number] != 0) return;
  selection.stored_lookup.removed[number] = 1;
  takeOffTotal(sizeOnDisk(selection.buffer + selection.stored_lookup.offsets[number]));
  --selection.count;
  selection.modified = true;
}

}  // namespace

void beginStoredLookup() {
  dropStoredLookup();
  const size_t count = static_cast<size_t>(selection.count);
  // Offsets are kept in 32 bits; a list beyond that is looked up directly.
  if (count == 0 || selection.end > 0xFFFFFFFFu) return;
  SelectionStoredLookup& l = selection.stored_lookup;
  l.offsets = static_cast<uint32_t*>(ListAlloc(count * sizeof(uint32_t)));
  l.forms = static_cast<char*>(ListAlloc(selection.end));
  l.form_at = static_cast<uint32_t*>(ListAlloc(count * sizeof(uint32_t)));
  l.by_form = static_cast<uint32_t*>(ListAlloc(count * sizeof(uint32_t)));
  l.by_name = static_cast<uint32_t*>(ListAlloc(count * sizeof(uint32_t)));
  l.removed = static_cast<uint8_t*>(ListAlloc(count));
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
  if (!selection.stored_lookup.active) {
    dropStoredLookup();
    return;
  }
  // Closes the gaps of the taken-out entries, keeping the order of the rest.
  size_t out = 0;
  for (size_t i = 0; i < selection.stored_lookup.count; ++i) {
    if (selection.stored_lookup.removed[i] != 0) continue;
    const char* e = selection.buffer + selection.stored_lookup.offsets[i];
    const size_t size = std::strlen(e) + kEntryEndBytes;
    if (selection.buffer + out != e) std::memmove(selection.buffer + out, e, size);
    out += size;
  }
  selection.end = out;
  dropStoredLookup();
}

void removeName(const char* entry) {
  if (selection.stored_lookup.active) {
    markRemoved(lookupNumber(entry));
    return;
  }
  takeOffTotal(sizeOnDisk(entry));
  selection.remove(entry);
}

void removeTree(const char* name) {
  size_t len = std::strlen(name);
  if (selection.stored_lookup.active) {
    // The names equal to `name` or beginning with it stand together in
    // name order; those below it are among them.
    const SelectionStoredLookup& l = selection.stored_lookup;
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

const char* findSelected(const char* stored) {
  if (selection.stored_lookup.active) {
    const SelectionStoredLookup& l = selection.stored_lookup;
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

}  // namespace zok
