#include "archive/archive.h"

#include <cstdio>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/archive_lock.h"
#include "archive/entry_cipher.h"
#include "archive/entry_data.h"
#include "archive/reader.h"
#include "archive/volumes.h"
#include "archive/writer.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {


namespace {

// Columns a name is shortened to in the messages of this module.
constexpr size_t kOpenErrorNameColumns = 26;
constexpr size_t kOverwriteNameColumns = 40;
constexpr size_t kBrokenHeaderNameColumns = 40;
// Pause after showing who created an archive, so it can be read.
constexpr int kCreatorPauseMs = 500;


// Closes whatever openArchive had opened and reports the failure when asked
// to; the result is false.
bool openFailed(ArchiveSession& session, bool report_errors, MsgId message, const char* name) {
  if (session.writer.isOpen()) session.writer.close(true);
  session.reader.close();
  releaseArchiveLock(session.lock);
  if (report_errors) {
    ErrorBox(Msg(message), ShownName(name, kOpenErrorNameColumns).text);
    RunState = StateOpenError;
  }
  return false;
}

// Gives a name the extension ".exe": the text from the last '.' is cut when
// that dot belongs to the last path component.
void withExeExtension(char* name) {
  char* dot = std::strrchr(name, '.');
  const char* slash = std::strrchr(name, '/');
  if (dot != nullptr && (slash == nullptr || dot > slash)) *dot = '\0';
  const size_t length = std::strlen(name);
  if (length + 4 < kPathBuffer) std::memcpy(name + length, ".exe", 5);
}

// Shows who created an archive: "created on d.m.y with ver x.y by" and the
// AV text on a line of its own.
void showCreator(const MainHeader& main) {
  const DosDateTime t = unpackDosTime(main.created);
  const int version = versionFromByte(main.creator_version);
  printLineF("%s %d.%d.%d %s %d.%d %s", Msg(MsgId::CreatedOn), t.day, t.month, t.year, Msg(MsgId::WithVer),
             version / 256, version % 256, Msg(MsgId::By));
  // The text is shown the way stored names are: from its stored form, with
  // control characters masked, so that no archive can drive the terminal.
  char stored[kMaxAvLength + 1];
  std::memcpy(stored, main.av_text, main.av_length);
  stored[main.av_length] = '\0';
  char utf8[kMaxAvLength * 3 + 1];
  platform::fromStoredName(stored, utf8, sizeof utf8);
  char shown[sizeof utf8];
  PrintLine(displayName(utf8, shown, sizeof shown));
  platform::sleepMs(kCreatorPauseMs);
}

// The question before a new archive takes the name of an existing file.
// True to go on; false when the answer keeps the file (RunState is then
// set, and the volume that was to be made is not counted).
bool replaceAgreed(const char* path, OpenArchiveState& st, RememberedAnswers& answers) {
  const int answer =
      AskFour(Msg(MsgId::CreateNewArchive), Msg(MsgId::FoundExistingArchiveFileOverwrite), ShownName(path, kOverwriteNameColumns).text);
  if (answer == kAnswerNo || answer == kAnswerCancel) {
    // A break that ended the question stays a break.
    if (RunState != StateBreak) RunState = StateOpenError;
    // The volume that was to be made is not made; the session's state.name still
    // names the previous one.
    if (st.volume_counter > 0) --st.volume_counter;
    return false;
  }
  if (answer == kAnswerAlways) answers.overwrite_archive = true;
  return true;
}

// No entry is being read or written yet in the archive being opened.
void clearEntryState(OpenArchiveState& st) {
  st.header_pending = false;
  st.header_valid = false;
  st.pending_written = false;
  st.temp_active = false;
  st.something_written = false;
  st.recovery_header = false;
  st.remaining_data = 0;
  st.save_as[0] = '\0';
}

// Locks the archive before anything is read or cut: a writer alone, readers
// together. A new archive is created fresh in place of what the user agreed
// to replace (`existed`), and locked before it is written. False after the
// failure was reported (as openFailed does).
bool lockForOpening(ArchiveSession& session, const char* path, bool create, bool existed, bool writes, bool report_errors) {
  if (create) {
    const CreateResult made =
        createLockedArchive(session.lock, path, existed ? platform::TakenName::Replace : platform::TakenName::Refuse);
    if (made == CreateResult::Refused) return openFailed(session, false, MsgId::CouldNotOpenArchive, path);
    if (made == CreateResult::Failed) return openFailed(session, report_errors, MsgId::CouldNotOpenArchiveForUpdate, path);
  } else if (!lockArchive(session.lock, path, writes)) {
    return openFailed(session, false, MsgId::CouldNotOpenArchive, path);
  }
  return true;
}

// What detection found out about the archive, kept for the operations.
void takeArchiveInfo(const ArchiveInfo& info, OpenArchiveState& st) {
  st.has_recovery = info.has_recovery;
  st.sfx = info.sfx;
  st.volume = info.volume;
  st.solid = info.solid;
  st.has_av = info.has_av;
  st.locked = info.locked;
  st.junior_sfx = info.junior_sfx;
}

// Shows that the current header cannot be trusted and sets RunState 9.
void reportBrokenHeader(ArchiveSession& session) {
  char line2[2 * kPathBuffer];
  std::snprintf(line2, sizeof line2, "%s %s", Msg(MsgId::UseRepairFunctionToRecoverFiles),
                ShownName(session.state.name, kBrokenHeaderNameColumns).text);
  ErrorBox(Msg(MsgId::HeaderBroken), line2);
  RunState = StateDamaged;
}

}  // namespace

bool commandIsReadOnly(CommandKind command) {
  switch (command) {
    case CmdE:
    case CmdX:
    case CmdT:
    case CmdL:
    case CmdV:
    case CmdLB:
    case CmdCW:
      return true;
    default:
      return false;
  }
}

bool openArchive(ArchiveSession& session, const char* name, const OpenOptions& options) {
  OpenArchiveState& st = session.state;
  char path[kPathBuffer];
  std::snprintf(path, sizeof path, "%s", name);

  session.write_options = options.write_options != nullptr ? *options.write_options : WriteOptions;
  if (options.create && session.write_options.AddSFX && st.volume_counter == 0) withExeExtension(path);

  // A new archive's name is taken by anything standing there, a dangling
  // link too: the link is replaced, never followed to create its target.
  const bool existed = options.create ? platform::nameTaken(path) : FileExists(path, 0) == 0;
  if (options.create && !session.answers().overwrite_archive && existed && !replaceAgreed(path, st, session.answers())) return false;

  if (!MakeAbsolute(path)) return openFailed(session, options.report_errors, MsgId::CouldNotOpenArchive, path);
  std::snprintf(st.name, sizeof st.name, "%s", path);
  clearEntryState(st);

  const bool writes = options.create || !commandIsReadOnly(settings.Command);
  if (!lockForOpening(session, path, options.create, existed, writes, options.report_errors)) return false;
  st.new_archive_created = options.create;
  // A file this call created goes again when opening fails, while it is
  // still locked (what stood at its name before is gone already).
  auto fail = [&](bool report, MsgId message) {
    if (options.create) platform::deleteFile(path);
    return openFailed(session, report, message, path);
  };
  if (writes && !session.writer.open(path, false)) return fail(options.report_errors, MsgId::CouldNotOpenArchiveForUpdate);
  if (options.create && !handleIsLockedArchive(session.lock, session.writer.handle())) {
    // The new file was swapped for another one: nothing is written there.
    session.writer.close(true);
    return openFailed(session, options.report_errors, MsgId::CouldNotOpenArchiveForUpdate, path);
  }
  if (!session.reader.open(path)) return fail(options.report_errors, MsgId::CouldNotOpenArchive);

  if (options.create) {
    // A new set begins with its first volume; a failure deletes every
    // volume made since.
    if (st.volume_counter == 0) forgetCreatedVolumes(session);
    writeMainHeader(session);
    finishPendingHeader(session);
    session.writer.close();
    session.reader.close();
    if (RunState != 0) return fail(false, MsgId::CouldNotOpenArchive);
    noteCreatedVolume(session, path);
  }

  ArchiveInfo info;
  if (!detectArchive(path, kDetectBlockLimit, info) || info.kind != ArchiveKind::Zok)
    return fail(options.report_errors, MsgId::IsNoZokArchive);

  if (options.create) {
    if (!session.writer.open(path, false)) return fail(options.report_errors, MsgId::CouldNotOpenArchiveForUpdate);
    if (!session.reader.open(path)) return fail(options.report_errors, MsgId::CouldNotOpenArchive);
  }

  st.time_at_open = platform::getHandleTime(session.reader.handle());
  st.newest_file_time = 0;
  st.start = info.start;
  session.reader.seek(info.start);
  MainHeader main;
  if (!readNextHeader(session) || parseMainHeader(session.header, main) != HeaderStatus::Ok)
    return fail(options.report_errors, MsgId::IsNoZokArchive);

  session.write_options.CreatSolid = info.solid ? 1 : 0;
  if (options.show_main_comment && settings.ViewCmts && info.has_comment && session.hooks.showMainComment != nullptr)
    session.hooks.showMainComment(session);
  if (options.show_main_comment && !options.create && !st.new_archive_created && info.has_av) showCreator(main);

  takeArchiveInfo(info, st);
  st.length_at_open = session.reader.length();
  if (writes && !session.writer.seek(0, SeekFrom::End)) return fail(false, MsgId::CouldNotOpenArchive);
  if (options.reset_passwords) setUpArchiveKeys(session);
  return true;
}

namespace {

// What readHeader does at the end of a volume whose last entry goes on in
// the next one.
enum class AtVolumeEnd { Follow, Stop };

bool readHeader(ArchiveSession& session, AtVolumeEnd at_end) {
  OpenArchiveState& st = session.state;
  // Taken before the buffer is overwritten: the previous entry goes on in
  // the next volume.
  const bool continues =
      st.header_valid && session.header.blockKind() == kBlockFile && (session.header.blockFlags() & TO_NEXT) != 0;
  if (st.header_pending) {
    keepEntry(session);
    st.header_pending = false;
    if (RunState != 0) return false;
  }
  session.reader.skip(st.remaining_data);
  st.remaining_data = 0;
  const uint64_t offset = session.reader.position();

  size_t got = 0;
  const int32_t state_before = RunState;
  const HeaderStatus status = readBlockHeader(session.reader, session.header, got);
  // A read error has been reported by the reader already.
  const bool read_failed = RunState == StateReadError && state_before != StateReadError;
  st.header_valid = false;
  if (status == HeaderStatus::TooShort && got == 0) {
    if (read_failed) return false;
    if (!continues || at_end != AtVolumeEnd::Follow) return false;
    if (!openNextVolume(session)) return false;
    // The entry passed over goes on here: its continued part is passed
    // over too (and the next volume followed when it goes on again).
    if (session.header.blockKind() == kBlockFile && (session.header.blockFlags() & FROM_PREV) != 0) {
      return readHeader(session, at_end);
    }
    return true;
  }
  st.header_offset = offset;
  const uint32_t data_size = status == HeaderStatus::Ok ? blockDataSize(session.header) : 0;
  if (status != HeaderStatus::Ok || checkHeaderLayout(session.header) != HeaderStatus::Ok ||
      offset + session.header.totalSize() + data_size > session.reader.length()) {
    if (!read_failed) reportBrokenHeader(session);
    return false;
  }
  st.header_valid = true;
  st.remaining_data = data_size;
  st.header_pending = true;
  st.recovery_header = session.header.blockKind() == kBlockRecovery;
  if (!st.continuing_entry) {
    beginEntryDecryption(session);
    st.packed_before = 0;
  }
  return true;
}

}  // namespace

bool readNextHeader(ArchiveSession& session) {
  return readHeader(session, session.follow_volumes ? AtVolumeEnd::Follow : AtVolumeEnd::Stop);
}

bool readVolumeHeader(ArchiveSession& session) { return readHeader(session, AtVolumeEnd::Stop); }

}  // namespace zok
