// The message catalog: every text ZOK shows is a numbered line of it.
//
// The catalog is lines of CP437 text, each ended by CR LF. Lines 0 to 651
// are the ones every message file holds; line 651 reads "END OF FILE". Lines
// after it (652 on) were added later: a message file may carry them too, and
// where it stops at the end line, or leaves one of them empty, the built-in
// text shows. The built-in catalog is compiled in from
// data/catalog.txt. A message file "ZOK.MSG" in the program directory can
// replace it for translation; it holds the same text in ZOK's packed-text
// form. A file that is missing, too large, cannot be unpacked or fails the
// line check silently leaves the built-in catalog in use.
//
// A translation must keep the printf conversions of the format lines (the
// built-in lines that hold any): each format line of a message file whose
// conversions differ from the built-in line's, in kind, width or order, is
// replaced by the built-in line when the file is loaded, so a translation can
// never make the program read arguments it does not pass. Lines 617 to 640
// were once unused and older message files leave them empty: such an empty
// line shows the built-in text too.
#pragma once
#include <cstddef>
#include <vector>

#include "console/msg_id.h"

namespace zok {

// Line numbers: the end line, the lines of every message file, and every
// line the program can show (room for lines added after the end line).
constexpr int kEndLine = 651;
constexpr int kMessageFileLines = kEndLine + 1;
constexpr int kCatalogLines = 760;
constexpr int kVersionLineSlot = 527;
// The banner a run starts with: the version line and the lines after it, up
// to the help screen.
constexpr int kBannerLastLine = 531;
// The help screen.
constexpr int kHelpFirstLine = 532;
constexpr int kHelpLastLine = 570;
constexpr int kLaterLinesFirst = 617;
constexpr int kLaterLinesLast = 640;
// The message buffer: a message file and its unpacked text each fit in it,
// so a text has at most 32767 characters and a NUL.
constexpr size_t kMessageBufferBytes = 32768;
// The version line is 79 characters and a NUL with a maker line of up to 26
// characters; a longer maker line is kept whole and widens the line.
constexpr size_t kVersionLineBytes = 80;

// The answer letters for Yes, Always, No and Cancel, then a NUL (four
// letters). Derived from messages 0 to 3 when a catalog is installed (Y, A,
// N, C built in); valid until another catalog is installed.
const char* hotKeys();

// Loads the catalog once at start-up: "ZOK.MSG" in programDir when it is
// usable, otherwise the built-in text. Never fails and reports nothing.
// programDir has no trailing '/' except when it is "/" itself; empty means
// the current directory.
void LoadCatalog(const char* programDir);

// Installs the built-in catalog (always valid).
void useBuiltinCatalog();

// Installs an unpacked catalog text of `length` bytes (it need not be
// NUL-terminated; a NUL inside ends the text). The text is copied into a new
// catalog block, split into lines and checked: line 651 must exist and begin
// with "END OF FILE" (ASCII case ignored); lines it lacks after that are
// empty. On success the catalog, the hotKeys,
// the '&' marks and the version line are replaced and true is returned; on
// failure nothing changes and false is returned.
bool installCatalogText(const char* text, size_t length);

// What a translated catalog text would give.
struct TranslationCheck {
  bool usable = false;              // 652 lines or more, line 651 begins with "END OF FILE"
  std::vector<int> replaced_lines;  // lines that fall back to the built-in text
};

// Checks an unpacked message-file text of `length` bytes (a NUL inside ends
// it) against the built-in catalog without installing anything.
TranslationCheck checkTranslation(const char* text, size_t length);

// Installs an unpacked message-file text: as installCatalogText, except that
// the format lines checkTranslation names show the built-in text. false, and
// nothing changes, when the text is not usable.
bool installTranslatedCatalog(const char* text, size_t length);

// The text of catalog line n (0..kCatalogLines-1), valid until another catalog is installed.
// Installs the built-in catalog first if none is loaded yet. A number out of
// range gives an empty text.
const char* catalogLine(int n);

// The text of the line that id names.
inline const char* Msg(MsgId id) { return catalogLine(static_cast<int>(id)); }

// Where the first '&' stood in message n before it was removed: the index of
// the marked character, or 0 when the message had none. Kept for messages
// 0 to 3, 5 to 10, 287 to 292, 294, 295, 305 to 309, 341 and 342; 0 for all
// others.
int markedPosition(int n);

}  // namespace zok
