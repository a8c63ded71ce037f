// The one mask matcher of ZOK: every comparison of a name with a mask (file
// masks inside archives and on disk, exclusions, listings, the search of a
// directory) goes through it.
//
// A pure layer: no settings, no I/O, no allocation and no C library call, so
// the self-extracting programs build it as they are. Names and masks are in
// their in-memory form (UTF-8, '/' separator).
//
// The file part of a mask is a shell pattern, matched with regard to case:
//  - `*` matches any run of characters, none included, within one name;
//  - `?` matches exactly one character (a whole UTF-8 sequence, not a byte);
//  - `[abc]`, `[a-z]` and `[!x]` (also `[^x]`) match one character of the
//    class, or one outside it after `!`; a `]` right after the opening `[`
//    (or its `!`) is a member, and a `-` first or last stands for itself;
//  - every other character, a `[` without its closing `]` included, matches
//    itself only.
// `*` also takes names beginning with '.', which are ordinary names here.
// "*.*" stands for every name, as "*" does (a name without a '.' included).
// A byte that is not part of valid UTF-8 is one character of its own: it
// matches itself, `?` and `*`, and no class.
#pragma once
#include <cstddef>
#include <string_view>

namespace zok {

// True when the text holds a wildcard: `*`, `?` or `[`. A mask without any
// is plain: it names one thing, and when that is a directory it also
// selects what lies below it.
bool hasWildcards(std::string_view text);

// True when the whole of `name` (one component: '/' is an ordinary
// character here) matches the shell pattern `pattern` as described above.
bool matchPattern(std::string_view pattern, std::string_view name);

// Compares `name` (a path) with `mask`:
//  - The mask is split at its last '/' into a directory part (maybe empty)
//    and a file part; an empty file part matches nothing.
//  - The directory part must equal the path's text (byte for byte) at a
//    start position followed by '/': only position 0 with
//    `full_path_match`, else position 0 or any position behind a '/'. An
//    empty directory part fits everywhere.
//  - What follows in the path is compared with the file part (a pattern).
//    When it holds a further '/', only its first component is compared,
//    and only for a plain mask: a plain mask naming a directory selects
//    what lies below it.
// So a mask without a directory part matches the last component of a path
// at any depth (a plain one also any directory component); with
// `full_path_match` it must match from the start of the path. Separators at
// the end of the path are left out of the comparison; a path of separators
// only is compared as an empty name (so "*" matches it).
bool matchMask(const char* mask, const char* name, bool full_path_match);

}  // namespace zok
