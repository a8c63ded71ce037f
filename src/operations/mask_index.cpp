#include "operations/mask_index.h"

#include <cstring>

#include "base/mask_match.h"

namespace zok {

std::string maskKeyOf(std::string_view text) {
  // A plain file part matches a component that equals it byte for byte.
  return std::string(text);
}

void MaskIndex::rebuild(const MaskList& list, bool strip_leading_slash) {
  data_ = list.data;
  used_ = list.used;
  version_ = list.version;
  stripped_ = strip_leading_slash;
  scanned_.clear();
  plain_.clear();
  for (size_t at = 0; at < list.used; at += std::strlen(list.data + at) + 1) {
    const char* mask = list.data + at;
    if (strip_leading_slash) {
      while (*mask == '/') ++mask;
    }
    const char* slash = std::strrchr(mask, '/');
    const std::string key = maskKeyOf(slash != nullptr ? slash + 1 : mask);
    if (hasWildcards(mask)) {
      scanned_.push_back(mask);
    } else {
      plain_[key].push_back(mask);
    }
  }
}

bool MaskIndex::anyCandidateMatches(std::string_view component, const char* name, bool full_path_match) const {
  const auto found = plain_.find(maskKeyOf(component));
  if (found == plain_.end()) return false;
  for (const char* mask : found->second) {
    if (matchMask(mask, name, full_path_match)) return true;
  }
  return false;
}

bool MaskIndex::anyMatches(const MaskList& list, const char* name, bool full_path_match, bool strip_leading_slash) {
  if (list.data != data_ || list.used != used_ || list.version != version_ || strip_leading_slash != stripped_) {
    rebuild(list, strip_leading_slash);
  }
  for (const char* mask : scanned_) {
    if (matchMask(mask, name, full_path_match)) return true;
  }
  if (plain_.empty()) return false;
  // A plain mask's file part is compared with one component of the name:
  // each component is looked up, every candidate confirmed by the matcher.
  std::string_view rest = name;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (!component.empty() && anyCandidateMatches(component, name, full_path_match)) return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace zok
