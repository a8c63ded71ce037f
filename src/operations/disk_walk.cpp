// The walk over the disk that builds the selection.
#include "operations/disk_walk.h"

#include <cstring>
#include <string>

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

// `directory_part` followed by `name` into `out`; false when that is too
// long for a path. The walk recurses once per directory level, and a path
// of 4095 bytes can lie 2,000 levels deep: its paths live on the heap, so
// that a level costs the stack a few hundred bytes, not path buffers.
bool joinPathText(std::string& out, const char* directory_part, const char* name) {
  out.assign(directory_part).append(name);
  return out.size() < kPathBuffer;
}

// "*.*" and "*" stand for every name.
bool isAllMask(const char* file_part) {
  return std::strcmp(file_part, "*.*") == 0 || std::strcmp(file_part, "*") == 0;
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
  searchAndAdd(part, file_part);
  if (settings.Recurse && !isAllMask(file_part)) searchSubdirectories(part, file_part);
}

void DiskWalk::walkTree(const char* directory) { addTree(directory, FileTime(directory)); }

void DiskWalk::searchAndAdd(const char* directory_part, const char* file_part) {
  std::string pattern;
  if (!joinPathText(pattern, directory_part, file_part)) return tooLong(directory_part);
  bool only_files = (hasWildcards(file_part) && !isAllMask(file_part)) || !settings.Recurse;
  platform::DirectorySearch search;
  platform::FoundFile found;
  if (search.firstExact(pattern.c_str(), kWalkAttributes, found) != 0) return;
  std::string path;
  do {
    if (CheckBreak() != 0) break;
    bool directory = (found.attributes & kAttrDirectory) != 0;
    if (directory && only_files) continue;
    if (!joinPathText(path, directory_part, found.name)) {
      tooLong(found.name);
      continue;
    }
    if (directory) {
      addTree(path.c_str(), found.dos_date_time);
    } else {
      addName(path.c_str(), found.size, found.dos_date_time);
    }
  } while (RunState == 0 && search.next(found) == 0);
  search.end();
}

void DiskWalk::searchSubdirectories(const char* directory_part, const char* file_part) {
  std::string pattern;
  if (!joinPathText(pattern, directory_part, "*")) return;
  platform::DirectorySearch search;
  platform::FoundFile found;
  if (search.first(pattern.c_str(), kAttrDirectory, found) != 0) return;
  std::string sub;
  do {
    if (CheckBreak() != 0) break;
    if (!(found.attributes & kAttrDirectory)) continue;
    if (!joinPathText(sub, directory_part, found.name) || sub.size() + 1 >= kPathBuffer) {
      tooLong(found.name);
      continue;
    }
    sub.push_back('/');
    searchAndAdd(sub.c_str(), file_part);
    if (RunState == 0) searchSubdirectories(sub.c_str(), file_part);
  } while (RunState == 0 && search.next(found) == 0);
  search.end();
}

void DiskWalk::addTree(const char* directory, uint32_t time) {
  if (directories_first_) addName(directory, 0, time);
  std::string part;
  if (!joinPathText(part, directory, "/")) return tooLong(directory);
  if (RunState == 0) addAll(part.c_str());
  if (!directories_first_ && RunState == 0) addName(directory, 0, time);
}

void DiskWalk::addAll(const char* directory_part) {
  std::string pattern;
  if (!joinPathText(pattern, directory_part, "*")) return tooLong(directory_part);
  platform::DirectorySearch search;
  platform::FoundFile found;
  if (search.first(pattern.c_str(), kWalkAttributes, found) != 0) return;
  std::string path;
  do {
    if (CheckBreak() != 0) break;
    if (!joinPathText(path, directory_part, found.name)) {
      tooLong(found.name);
      continue;
    }
    if (found.attributes & kAttrDirectory) {
      addTree(path.c_str(), found.dos_date_time);
    } else {
      addName(path.c_str(), found.size, found.dos_date_time);
    }
  } while (RunState == 0 && search.next(found) == 0);
  search.end();
}

void DiskWalk::tooLong(const char* name) {
  errorWithName(Msg(MsgId::CouldNotOpenFile), name, kShownNameColumns);
  noteLeftOut(StateRefused);
}

}  // namespace zok
