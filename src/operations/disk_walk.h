// The walk over the disk that builds the selection: the matches of a mask
// of the file mask list and, with -r, of the directories below; every name
// found goes through addName (operations/selection.h).
#pragma once
#include <cstdint>

namespace zok {

// How the file part of a mask is taken: as a pattern, or as a plain name
// (one without wildcards, or one a shell would take as itself).
enum class MaskKind { Plain, Pattern };

// One walk. With `directories_first` a directory comes before its contents,
// else after.
class DiskWalk {
 public:
  explicit DiskWalk(bool directories_first) : directories_first_(directories_first) {}

  // One mask of the file mask list.
  void walkMask(const char* mask);

  // Everything below `directory_part` ("" the current directory, else a
  // directory with its '/').
  void walkAll(const char* directory_part) { addAll(directory_part); }

 private:
  // The matches of `file_part` in one directory. Names beginning with '.'
  // are ordinary (hidden) files and are taken like any other; the search
  // never returns "." and "..". A Pattern with wildcards takes files only;
  // a Plain name (its wildcard characters made literal) takes a directory
  // too, with -r.
  void searchAndAdd(const char* directory_part, const char* file_part, MaskKind kind);

  // With -r, the subdirectories of `directory_part` are searched again with
  // the same file part, depth first.
  void searchSubdirectories(const char* directory_part, const char* file_part, MaskKind kind);

  // A directory entry and everything below it.
  void addTree(const char* directory, uint32_t time);

  // Everything in `directory_part`, a directory with all below it.
  void addAll(const char* directory_part);

  // A path longer than a path buffer cannot be handled: it is reported and
  // left out, and the walk goes on.
  void tooLong(const char* name);

  bool directories_first_;
};

}  // namespace zok
