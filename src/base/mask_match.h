// The one mask matcher of ZOK: every comparison of a name with a mask (file
// masks inside archives, exclusions, listings) goes through matchMask.
//
// A pure layer: no settings, no I/O. Names and masks are in their in-memory
// form (UTF-8, '/' separator).
//
// How a name is compared with a mask. Both are expanded into a mask image:
// 520 positions, each holding one character (not one byte, so `?` stands for
// one UTF-8 character). Positions 0..259 hold the name part (the text before
// the last '.'), 260..518 the extension (the text after it), 519 is the end.
// ASCII letters are upper-cased in the image, so matching ignores their case.
// A mask's `*` fills the rest of its part with `?`; every part is filled up
// with '.' behind its text. A name matches when at every position the mask
// image holds `?` or the name image's character. So "*.*" matches every
// name, "*.TXT" every name whose last extension is TXT, "A?.*" both AB.X and
// A.X (a `?` also matches the filler of a shorter name), but "A?C.*" does not
// match AC.X (its C stands where AC has its filler).
//
// A mask with a `*` in its name part and no '.' at all ("*", "README*")
// stands for any extension too, as it does in a directory search, so "*"
// matches every name.
#pragma once
#include <cstddef>
#include <string_view>

namespace zok {

constexpr size_t kMaskImagePositions = 520;
constexpr size_t kImageNameChars = 260;   // positions 0..259
constexpr size_t kImageExtStart = 260;    // positions 260..518
constexpr size_t kImageExtChars = 259;
constexpr size_t kImageEnd = 519;         // always 0 in both images

// The characters of the image. Wildcards and fillers are the ASCII codes of
// `?` and '.'; a byte that is not valid UTF-8 gets a code of its own that no
// decoded character has, so it only matches itself or `?`.
struct MaskImage {
  char32_t pos[kMaskImagePositions];
};

// Expands a mask: `*` and `?` are wildcards.
void expandMask(std::string_view mask, MaskImage& image);

// Expands a name: every character stands for itself (a name may hold a `*`
// on this platform; it is not a wildcard there).
void expandName(std::string_view name, MaskImage& image);

// True when `name` matches `mask` position by position.
bool imagesMatch(const MaskImage& mask, const MaskImage& name);

// True when the text holds `*` or `?`.
bool hasWildcards(std::string_view text);

// Compares `name` (a path) with `mask`:
//  - The mask is split at its last '/' into a directory part (maybe empty)
//    and a file part; an empty file part matches nothing.
//  - The directory part must equal the path's text (ASCII case ignored) at a
//    start position followed by '/': only position 0 with
//    `full_path_match`, else position 0 or any position behind a '/'. An
//    empty directory part fits everywhere.
//  - What follows in the path is compared with the file part. When it holds
//    a further '/', only its first component is compared, and only for a
//    mask without wildcards: a plain mask naming a directory selects what
//    lies below it.
// So a mask without a directory part matches the last component of a path
// at any depth (a plain one also any directory component); with
// `full_path_match` it must match from the start of the path. Separators at
// the end of the path are left out of the comparison; a path of separators
// only is compared as an empty name (so "*" matches it).
bool matchMask(const char* mask, const char* name, bool full_path_match);

}  // namespace zok
