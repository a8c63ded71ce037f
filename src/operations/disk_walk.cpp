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

// Attributes a walk wants to see besides plain files. Links and special
// files come as themselves: a link is stored as a link, never followed, and
// nothing below a link to a directory is walked.
constexpr uint32_t kWalkAttributes = kAttrHidden | kAttrSystem | kAttrDirectory | platform::kSearchNodes;

// True when `path` itself is a directory: a link to one is a link entry.
bool isRealDirectory(const char* path) {
  platform::FoundFile info;
  return platform::getNodeInfo(path, info) == 0 && (info.attributes & kAttrDirectory) != 0;
}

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

// True when `mask` (directory part `part`, file part `file_part`) holds no
// '*' or '?', matches nothing in its directory and names an existing file
// or directory: then it is that name, as a shell takes a pattern that
// matches nothing ("photo[1].jpg" names that file when no "photo1.jpg" is
// there).
bool patternNamesItself(const char* mask, const char* part, const char* file_part) {
  if (std::strpbrk(mask, "*?") != nullptr || FileExists(mask, 0) != 0) return false;
  char pattern[kPathBuffer];
  if (!joinPath(pattern, part, file_part)) return false;
  platform::DirectorySearch search;
  platform::FoundFile found;
  return search.first(pattern, kWalkAttributes, found) != 0;
}

}  // namespace

void DiskWalk::walkMask(const char* mask) {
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
  const MaskKind kind = !hasWildcards(mask) || patternNamesItself(mask, part, file_part) ? MaskKind::Plain
                                                                                         : MaskKind::Pattern;
  if (kind == MaskKind::Plain && isRealDirectory(mask)) {
    // A plain mask naming a directory: what it holds, and with -r the
    // directory itself.
    char inside[kPathBuffer];
    if (!joinPath(inside, mask, "/")) return tooLong(mask);
    bool recurse = settings.Recurse != 0;
    uint32_t time = platform::getNameTime(mask);
    if (recurse && directories_first_) addName(mask, 0, time);
    searchAndAdd(inside, "*.*", MaskKind::Pattern);
    if (recurse && !directories_first_ && RunState == 0) addName(mask, 0, time);
    return;
  }
  if (*file_part == '\0') return;
  // A plain name holding wildcard characters is searched for as itself.
  char literal[kPathBuffer];
  const char* pattern = file_part;
  if (kind == MaskKind::Plain && hasWildcards(file_part)) {
    if (!literalPattern(file_part, literal)) return tooLong(mask);
    pattern = literal;
  }
  searchAndAdd(part, pattern, kind);
  if (settings.Recurse && !isAllMask(file_part)) searchSubdirectories(part, pattern, kind);
}


void DiskWalk::searchAndAdd(const char* directory_part, const char* file_part, MaskKind kind) {
  std::string pattern;
  if (!joinPathText(pattern, directory_part, file_part)) return tooLong(directory_part);
  const bool wildcards = kind == MaskKind::Pattern && hasWildcards(file_part);
  bool only_files = (wildcards && !isAllMask(file_part)) || !settings.Recurse;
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

void DiskWalk::searchSubdirectories(const char* directory_part, const char* file_part, MaskKind kind) {
  std::string pattern;
  if (!joinPathText(pattern, directory_part, "*")) return;
  platform::DirectorySearch search;
  platform::FoundFile found;
  if (search.first(pattern.c_str(), kAttrDirectory | platform::kSearchNodes, found) != 0) return;
  std::string sub;
  do {
    if (CheckBreak() != 0) break;
    if (!(found.attributes & kAttrDirectory)) continue;
    if (!joinPathText(sub, directory_part, found.name) || sub.size() + 1 >= kPathBuffer) {
      tooLong(found.name);
      continue;
    }
    sub.push_back('/');
    searchAndAdd(sub.c_str(), file_part, kind);
    if (RunState == 0) searchSubdirectories(sub.c_str(), file_part, kind);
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

// Returns nothing, so a caller can leave a whole directory with "return tooLong(...)" or skip one
// entry by calling it and continuing.
void DiskWalk::tooLong(const char* name) {
  errorWithName(Msg(MsgId::CouldNotOpenFile), name, kShownNameColumns);
  noteLeftOut(StateRefused);
}

}  // namespace zok
