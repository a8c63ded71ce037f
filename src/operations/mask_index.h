// A mask list made searchable: the question "does any mask of the list match
// this name" answered in time that does not grow with the number of plain
// masks (masks without wildcards, as a list file gives them by the
// thousand). Wildcard masks are still tried one by one; plain masks are
// found through a hash of the component they must match, and every
// candidate is confirmed by the one mask matcher (base/mask_match.h), so the
// answer is always that of trying every mask with matchMask.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "options/settings.h"

namespace zok {

class MaskIndex {
 public:
  // True when a mask of `list` matches `name` (matchMask with
  // `full_path_match`). Each mask is taken without leading '/' when
  // `strip_leading_slash` (the exclusion list). The index of `list` is
  // built on first use and again whenever the list has changed (its block,
  // its size or its version).
  bool anyMatches(const MaskList& list, const char* name, bool full_path_match, bool strip_leading_slash);

 private:
  void rebuild(const MaskList& list, bool strip_leading_slash);
  bool anyCandidateMatches(std::string_view component, const char* name, bool full_path_match) const;

  const char* data_ = nullptr;  // the list the index was built for
  size_t used_ = 0;
  uint64_t version_ = 0;
  bool stripped_ = false;
  std::vector<const char*> scanned_;  // masks tried one by one
  std::unordered_map<std::string, std::vector<const char*>> plain_;  // by the key of their file part
};

// The key under which a plain mask's file part is found: the text itself,
// as the matcher compares a plain file part with a component byte for byte
// (a matcher that ignored case would fold it here).
std::string maskKeyOf(std::string_view text);

}  // namespace zok
