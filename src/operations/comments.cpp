#include "operations/comments.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_close.h"
#include "archive/file_transfer.h"
#include "archive/locking.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "base/run_state.h"
#include "codec/text_codec.h"
#include "console/catalog.h"
#include "console/console.h"
#include "operations/engine.h"
#include "operations/extract.h"
#include "operations/selection.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {

namespace {

constexpr int kKeyCtrlD = 4;   // ends the text at a terminal, where Ctrl+Z stops the process
constexpr int kKeyCtrlZ = 26;  // ends the text, also as a byte of piped input
constexpr int kKeyTab = 9;
// Backspace does not reach back over the start of a line of this many
// characters (the typed text wraps there on the screen).
constexpr size_t kEntryColumns = 80;
constexpr size_t kCommentFileNameColumns = 40;
constexpr size_t kDestinationNameColumns = 40;
constexpr char kColourReset[] = "\033[0m";

// Offset of comment_size in the header held in `header`: after the AV text
// of a MainHeader, after the name of a FileHeader.
size_t commentField(const HeaderBuffer& header) {
  if (header.blockKind() == kBlockMain) return kOffAvText + header.get8(kOffAvLength);
  return kOffName + header.get16(kOffNameSize);
}

// A text typed into a pipe or read from a file is most likely UTF-8: it is
// stored in code page 437 when every character exists there, else as its
// UTF-8 bytes, as names are. Anything else is taken as code page 437.
void toStoredForm(uint8_t* text) {
  char* chars = reinterpret_cast<char*>(text);
  if (!platform::looksLikeUtf8(chars)) return;
  std::vector<char> converted(3 * kTextBufferBytes);
  platform::toStoredName(chars, converted.data(), converted.size());
  // The stored form is never longer than the UTF-8 text.
  std::memcpy(chars, converted.data(), std::strlen(converted.data()) + 1);
}

// Packs the NUL-terminated text of `comment` into comment.packed.
CommentEntry packEntered(CommentText& comment) {
  const size_t length = std::strlen(reinterpret_cast<const char*>(comment.text));
  if (packText(comment.text, length, comment.packed.bytes, &comment.packed.size) != PackTextStatus::Ok) {
    comment.packed.size = 0;
    printErrorF(Msg(MsgId::CommentNotStoredPackedThisText), static_cast<int>(length),
                static_cast<int>(kPackedTextMaxBytes));
    RunState = StateRefused;
    return CommentEntry::Refused;
  }
  return CommentEntry::Accepted;
}

// The text of the comment, as the title says, from the comment file when
// -z named one, else typed.
CommentEntry commentAsAsked(CommentText& comment, MsgId title) {
  return settings.CommentFileGiven != 0 ? commentFromFile(comment, title) : enterComment(comment, title);
}

// A cancelled text ends the command as a break does; a refused one has set
// RunState already.
void noteNotAccepted(CommentEntry result) {
  if (result == CommentEntry::Cancelled && RunState == 0) RunState = StateBreak;
}

}  // namespace

size_t loadComment(const HeaderBuffer& header, uint8_t* text) {
  text[0] = '\0';
  const uint8_t kind = header.blockKind();
  if ((kind != kBlockMain && kind != kBlockFile) || (header.blockFlags() & HAS_COMMENT) == 0) return 0;
  const uint8_t* packed = nullptr;
  size_t packed_size = 0;
  if (kind == kBlockMain) {
    MainHeader main;
    if (parseMainHeader(header, main) != HeaderStatus::Ok) return 0;
    packed = main.comment;
    packed_size = main.comment_size;
  } else {
    FileHeader file;
    if (parseFileHeader(header, file) != HeaderStatus::Ok) return 0;
    packed = file.comment;
    packed_size = file.comment_size;
  }
  packed_size = std::min(packed_size, kTextMaxLength);
  size_t length = 0;
  // A damaged text still has its declared length; showing it stops at its
  // first NUL.
  unpackText(packed, packed_size, text, &length);
  return std::strlen(reinterpret_cast<const char*>(text));
}

void storeComment(HeaderBuffer& header, const PackedComment& comment) {
  const size_t at = commentField(header);
  uint16_t flags = uint16_t(header.blockFlags() & ~HAS_COMMENT);
  size_t total = at;
  if (comment.size != 0) {
    // A packed comment (at most kPackedTextMaxBytes) behind a name or an AV
    // text always fits the header buffer.
    flags |= HAS_COMMENT;
    header.set16(at, static_cast<uint16_t>(comment.size));
    std::memcpy(header.bytes + at + kCommentSizeField, comment.bytes, comment.size);
    total = at + kCommentSizeField + comment.size;
  }
  header.set16(kOffBlockFlags, flags);
  header.set16(kOffHeaderSize, static_cast<uint16_t>(total - kHeaderPrefixSize));
  sealHeader(header);
}

CommentEntry enterComment(CommentText& comment, MsgId title) {
  PrintLine(Msg(title));
  PrintLine(Msg(MsgId::EnterCommentPleasePressCtrlD));
  echoText("\n");
  const bool terminal = keysFromTerminal();
  size_t count = 0;
  bool cancelled = false;
  for (;;) {
    const int key = nextTypedKey();
    if (key < 0) {
      // The end of piped input ends the text; a break cancels it.
      cancelled = RunState != 0;
      break;
    }
    if (key == kKeyCtrlZ || (terminal && key == kKeyCtrlD)) break;
    if (key == kKeyEsc) {
      if (terminal && typedKeyPending()) {
        // An escape sequence (a cursor or function key), not the Escape key.
        while (typedKeyPending()) nextTypedKey();
        continue;
      }
      cancelled = true;
      break;
    }
    if (key == kKeyBackspace) {
      if (count % kEntryColumns != 0) {
        --count;
        echoText("\b \b");
      }
      continue;
    }
    // Every byte that is not a control character is a character: a
    // terminal delivers code page 437, a pipe the bytes of its text.
    const bool character = key >= 0x20 && key != 0x7F && key <= 0xFF;
    if ((character || key == kKeyEnter || key == kKeyTab) && count < kTextMaxLength) {
      const char typed = key == kKeyEnter ? '\n' : static_cast<char>(key);
      comment.text[count++] = static_cast<uint8_t>(typed);
      const char echo[2] = {typed, '\0'};
      echoText(echo);
    }
  }
  comment.text[count] = '\0';
  PrintLine("");
  if (cancelled) return CommentEntry::Cancelled;
  if (!terminal) toStoredForm(comment.text);
  return packEntered(comment);
}

CommentEntry commentFromFile(CommentText& comment, MsgId title) {
  if (settings.DefCmtFile[0] == '\0') return enterComment(comment, title);
  size_t length = 0;
  bool readable = false;
  const int handle = platform::openFile(settings.DefCmtFile, platform::kRead);
  // A comment file that does not exist gives an empty text (so -z with a
  // missing file clears a comment); one that exists and cannot be read is
  // refused below.
  const bool missing = handle < 0 && errno == ENOENT;
  if (handle >= 0) {
    readable = true;
    while (length < kTextMaxLength) {
      const int64_t got = platform::readFile(handle, comment.text + length, kTextMaxLength - length);
      if (got <= 0) {
        readable = got == 0;
        break;
      }
      length += static_cast<size_t>(got);
    }
    platform::closeFile(handle);
  }
  if (!readable) {
    char shown[kShownBytes];
    printErrorF("%s: %s %s", Msg(MsgId::Warning), Msg(MsgId::CouldNotOpenFile),
                shownName(settings.DefCmtFile, kCommentFileNameColumns, shown));
    settings.DefCmtFile[0] = '\0';
    if (!missing) {
      // The file is there but its text cannot be had (no permission, a FIFO,
      // a directory): storing an empty comment instead would clear what the
      // archive holds and report success. Nothing changes; the run ends
      // with the code of a file that cannot be opened.
      if (RunState == 0) RunState = StateOpenError;
      return CommentEntry::Refused;
    }
    length = 0;
  }
  comment.text[length] = '\0';
  toStoredForm(comment.text);
  return packEntered(comment);
}

bool prepareMainComment(ArchiveSession& session) {
  session.new_main_comment.size = 0;
  if (WriteOptions.AddMainCmt == 0) return true;
  const auto comment = std::make_unique<CommentText>();
  const CommentEntry result = commentFromFile(*comment, MsgId::MainComment);
  if (result != CommentEntry::Accepted) {
    noteNotAccepted(result);
    return false;
  }
  session.new_main_comment = comment->packed;
  return true;
}

void showComment(ArchiveSession& session) {
  const bool main = session.header.blockKind() == kBlockMain;
  std::vector<uint8_t> stored(kTextBufferBytes);
  if (loadComment(session.header, stored.data()) == 0) return;
  PrintLine(Msg(main ? MsgId::MainComment : MsgId::FileComment));
  const char* text = reinterpret_cast<const char*>(stored.data());
  // Stored as UTF-8 (a character code page 437 lacks): shown as stored
  // names are, each character as itself.
  std::string shown;
  if (platform::looksLikeUtf8(text)) {
    shown = consoleTextOfUtf8(text);
    text = shown.c_str();
  }
  printRawText(text);
  if (std::strchr(text, kKeyEsc) != nullptr) echoText(kColourReset);
  Pause();
  restartPaging();
}

void mainCommentCommand(ArchiveSession& session) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  if (refusesChange(session, archive)) return;
  if (!openArchive(session, archive, {.report_errors = true, .reset_passwords = true})) return;
  const auto comment = std::make_unique<CommentText>();
  const CommentEntry result = commentAsAsked(*comment, MsgId::MainComment);
  if (result != CommentEntry::Accepted) {
    noteNotAccepted(result);
    closeArchive(session, false);
    return;
  }
  storeComment(session.header, comment->packed);
  rewriteEntryHeader(session, false);
  // Every entry is kept as it is.
  while (RunState == 0 && CheckBreak() == 0 && readNextHeader(session)) {
  }
  closeArchive(session, true);
}

void fileCommentCommand(ArchiveSession& session) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  if (refusesChange(session, archive)) return;
  if (!openArchive(session, archive, {.report_errors = true, .reset_passwords = true})) return;
  bool asked = false;
  const auto comment = std::make_unique<CommentText>();
  while (RunState == 0 && CheckBreak() == 0 && readNextHeader(session)) {
    if (session.header.blockKind() != kBlockFile) continue;
    FileHeader entry;
    if (parseFileHeader(session.header, entry) != HeaderStatus::Ok || entry.isDirectory()) continue;
    EntryName name;
    makeEntryName(entry, name);
    if (!masksAccept(name.text)) continue;
    if (!asked) {
      asked = true;
      const CommentEntry result = commentAsAsked(*comment, MsgId::FileComment);
      if (result != CommentEntry::Accepted) {
        noteNotAccepted(result);
        break;
      }
    }
    PrintFileLine(Msg(MsgId::AddingCommentTo), name.text);
    storeComment(session.header, comment->packed);
    // The entry's data is copied unchanged: a solid run stays decodable.
    const bool removed_before = session.solid_entry_removed;
    rewriteEntryHeader(session, true);
    session.solid_entry_removed = removed_before;
  }
  if (!asked && settings.FileArgumentsGiven && RunState == 0) {
    // Names that select no file entry: nothing changes, as for adding.
    reportNothingSelected(NothingTo::Comment);
    RunState = StateRefused;
  }
  closeArchive(session, true);
}

void writeCommentCommand(ArchiveSession& session) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  if (!openArchive(session, archive, {.report_errors = true, .reset_passwords = true})) return;
  std::vector<uint8_t> stored(kTextBufferBytes);
  const size_t length = loadComment(session.header, stored.data());
  const char* destination = settings.FileMaskList.data != nullptr ? settings.FileMaskList.data : "";
  if (std::strpbrk(destination, "*?") != nullptr) {
    ErrorBox(Msg(MsgId::DestinationFileForCommentMustNot), Msg(MsgId::SpecifyValidFileNamePlease));
    RunState = StateBadName;
    closeArchive(session, false);
    return;
  }
  // The destination's directory plays the second panel for the
  // open-destination routine, which makes it when it is missing.
  char path[kPathBuffer] = {};
  char directory[kPathBuffer] = {};
  const bool fits = std::strlen(destination) < sizeof path;
  if (fits) std::memcpy(path, destination, std::strlen(destination) + 1);
  if (!fits || !MakeAbsolute(path) || (SplitPath(directory, path), path[0] == '\0')) {
    char shown[kShownBytes];
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(destination, kDestinationNameColumns, shown));
    RunState = StateOpenError;
    closeArchive(session, false);
    return;
  }
  const Panel saved = SecondPanel;
  setDirectoryPanel(SecondPanel, directory);
  ExtractionDestination place;
  DestinationFile file;
  const DestinationResult opened = openDestination(session.answers(), path, kAttrArchive, place, file);
  if (opened == DestinationResult::Opened) {
    // The stored bytes go out as they are: the file is the comment itself,
    // fit to be given back with -z.
    const char* text = reinterpret_cast<const char*>(stored.data());
    const size_t size = length;
    const bool written = size == 0 || WriteCounted(file.handle, text, size, false) == static_cast<int64_t>(size);
    if (!written) {
      const bool full = platform::isDiskFull(errno);
      char shown[kShownBytes];
      ErrorBox(Msg(MsgId::ErrorWhileWriting), shownName(destination, kDestinationNameColumns, shown));
      RunState = full ? StateDiskFull : StateWriteError;
    }
    closeDestination(file, !written);
  } else if (opened != DestinationResult::Skipped && RunState == 0) {
    RunState = StateOpenError;
  }
  SecondPanel = saved;
  closeArchive(session, false);
}

}  // namespace zok
