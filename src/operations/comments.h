// Comments: the main comment of an archive (in its MainHeader) and one
// comment per file entry (in its FileHeader), each free text of up to 32767
// bytes stored in the packed form of codec/text_codec.h.
//
// A comment text is typed at the console or read from a comment file
// (DefCmtFile, set by -z or the configuration). Stored texts are code page
// 437 when every character exists there, else their UTF-8 bytes, the rule
// of stored names; they are shown through the same rule.
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns; an archive being changed is then left as it was.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive.h"
#include "archive/format.h"
#include "codec/text_codec.h"
#include "console/msg_id.h"

namespace zok {

struct ArchiveSession;

// How getting a comment text ended.
enum class CommentEntry {
  Accepted,   // the packed text is in the CommentText's `packed` (size 0: the text is empty)
  Cancelled,  // Escape or a break at the console: nothing is to change
  Refused,    // shown, RunState set: the packed text would not fit its
              // buffer (10), or the comment file cannot be read (5)
};

// One comment being typed or read: its text (NUL-terminated) and the packed
// form that is stored. The command that takes a comment owns one, on the
// heap (it is too large for a stack).
struct CommentText {
  uint8_t text[kTextBufferBytes] = {};
  PackedComment packed;
};

// The comment of the header held in `header` (a MainHeader or a FileHeader)
// unpacked into `text` (kTextBufferBytes bytes, NUL-terminated). Returns the
// length shown: up to the first NUL, 0 when the header has no comment. A
// stored comment_size of 32768 or more is read as 32767.
size_t loadComment(const HeaderBuffer& header, uint8_t* text);

// Puts `comment` at the end of the header held in `header` (after the AV
// text of a MainHeader, after the name of a FileHeader), sets comment_size,
// HAS_COMMENT (cleared for an empty comment), header_size and header_crc.
// Every other byte of the header stays as it was.
void storeComment(HeaderBuffer& header, const PackedComment& comment);

// Console entry: prints `title` and the hint line, then reads keys until
// Ctrl+Z, Ctrl+D at a terminal, the end of piped input, Escape or a break.
// Backspace removes the last character unless the count of characters is a
// multiple of 80; Enter is stored as LF. The text is packed into
// comment.packed.
CommentEntry enterComment(CommentText& comment, MsgId title);

// The text of the comment file DefCmtFile (at most 32767 bytes of it), or
// console entry when no comment file is named. A comment file that does
// not exist gives an empty text, with a warning, and is forgotten for the
// rest of the run. One that exists but cannot be read (no permission, a
// FIFO, a directory; never waited for) is named in the same warning and
// refused with RunState 5 (StateOpenError): the change is not made.
CommentEntry commentFromFile(CommentText& comment, MsgId title);

// For a new archive: with WriteOptions.AddMainCmt, the comment from file
// titled "Main comment" becomes session.new_main_comment; otherwise session.new_main_comment is
// empty. False when the text was cancelled or refused (RunState is then
// set): the archive must not be created.
bool prepareMainComment(ArchiveSession& session);

// Shows the comment of the header in session.header, if it has one: "Main
// comment" or "File comment", the text, a colour reset when the text holds
// an Escape, and the paging pause.
void showComment(ArchiveSession& session);

// The commands cm (set the main comment), cf (set the comment of the
// selected files) and cw (write the main comment to the file named by the
// first file argument), on SourcePanel's archive.
void mainCommentCommand(ArchiveSession& session);
void fileCommentCommand(ArchiveSession& session);
void writeCommentCommand(ArchiveSession& session);

}  // namespace zok
