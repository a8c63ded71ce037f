// The walk over the disk that builds the selection.
#include "operations/disk_walk.h"

#include <cstring>

#include "base/mask_match.h"
#include "base/run_state.h"
#include "console/console.h"
#include "operations/selection.h"
#include "operations/selection_internal.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {
namespace {

// Attributes a walk wants to see besides plain files.
constexpr uint32_t kWalkAttributes = kAttrHidden | kAttrSystem | kAttrDirectory;

// "*.*" and "*" stand for every name.
bool isAllMask(const char* file_part) {
  return std::strcmp(file_part, "*.*") == 0 || std::strcmp(file_part, "*") == 0;
}

// `name` as a pattern that matches only itself: each wildcard character
// becomes a class holding just that character. False when it does not fit.
bool literalPattern(const char* name, char (&out)[kPathBuffer]) {
  size_t at = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    const bool wildcard = *c == '*' || *c == '?' || *c == '[';
    if (at + (wildcard ? 3 : 1) >= kPathBuffer) return false;
    if (wildcard) out[at++] = '[';
    out[at++] = *c;
    if (wildcard) out[at++] = ']';
  }
  out[at] = '\0';
  return true;
}

}  // namespace

void DiskWalk::walkMask(const char* mask) {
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
  if (!searchAndAdd(part, file_part) && !std::strpbrk(file_part, "*?") && FileExists(mask, 0) == 0) {
    // A pattern that matches nothing is the name itself, as in a shell:
    // "photo[1].jpg" names that file when no "photo1.jpg" is there.
    char literal[kPathBuffer];
    if (literalPattern(file_part, literal)) searchAndAdd(part, literal);
    return;
  }
  if (settings.Recurse && !isAllMask(file_part)) searchSubdirectories(part, file_part);
}

void DiskWalk::walkTree(const char* directory) { addTree(directory, FileTime(directory)); }

bool DiskWalk::searchAndAdd(const char* directory_part, const char* file_part) {
  char pattern[kPathBuffer];
  if (!joinPath(pattern, directory_part, file_part)) {
    tooLong(directory_part);
    return false;
  }
  bool only_files = (hasWildcards(file_part) && !isAllMask(file_part)) || !settings.Recurse;
  platform::DirectorySearch search;
  platform::FoundFile found;
  if (search.first(pattern, kWalkAttributes, found) != 0) return false;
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
  return true;
}

void DiskWalk::searchSubdirectories(const char* directory_part, const char* file_part) {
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

void DiskWalk::addTree(const char* directory, uint32_t time) {
  if (directories_first_) addName(directory, 0, time);
  char part[kPathBuffer];
  if (!joinPath(part, directory, "/")) return tooLong(directory);
  if (RunState == 0) addAll(part);
  if (!directories_first_ && RunState == 0) addName(directory, 0, time);
}

void DiskWalk::addAll(const char* directory_part) {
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

void DiskWalk::tooLong(const char* name) {
  errorWithName(Msg(MsgId::CouldNotOpenFile), name, kShownNameColumns);
  noteLeftOut(StateRefused);
}

}  // namespace zok
