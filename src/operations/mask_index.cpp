#include "operations/mask_index.h"

#include <cstring>

#include "base/mask_match.h"

namespace zok {
namespace {

// Image parts hold at most this many characters; a text part with more
// bytes than this may be cut by the image and is not keyed.
constexpr size_t kKeyedPartBytes = kImageExtChars;

// The case the matcher ignores. Matching by case is a change of this one
// function (and of the matcher).
char keyCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string maskKeyOf(std::string_view text) {
  // The image splits a text at its last '.' into name and extension part.
  const size_t dot = text.rfind('.');
  const std::string_view name = dot == std::string_view::npos ? text : text.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (name.size() > kKeyedPartBytes || extension.size() > kKeyedPartBytes) return {};
  std::string key;
  key.reserve(text.size() + 1);
  for (char c : name) {
    if (c != '.') key.push_back(keyCase(c));
  }
  key.push_back('\0');  // keeps "AB" + "" apart from "A" + "B"
  for (char c : extension) {
    if (c != '.') key.push_back(keyCase(c));
  }
  return key;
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
    if (hasWildcards(mask) || key.empty()) {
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
    if (!component.empty()) {
      if (maskKeyOf(component).empty()) {
        // Too long to key: every plain mask is tried.
        for (const auto& [key, masks] : plain_) {
          for (const char* mask : masks) {
            if (matchMask(mask, name, full_path_match)) return true;
          }
        }
        return false;
      }
      if (anyCandidateMatches(component, name, full_path_match)) return true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace zok
