#include "archive/volumes.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_lock.h"
#include "archive/entry_cipher.h"
#include "archive/recovery.h"
#include "archive/writer.h"
#include "base/run_state.h"
#include "base/volume_name.h"
#include "console/catalog.h"
#include "console/console.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/platform.h"
#include "base/ascii.h"

namespace zok {

namespace {

// Columns of a volume's name in the volume questions.
constexpr size_t kVolumeNameColumns = 26;
// Characters of the directory typed at "Enter new source path.".
constexpr size_t kNewPathColumns = 70;
// Columns of a volume's name in the line about a volume read already.
constexpr size_t kRepeatNameColumns = 60;
// A recovery record's header and the rounding of its check list, on top of
// its parity sector and checks.
constexpr uint32_t kRecoveryReserveSpare = 64;

// The volume open for reading is the one from which the reading goes on
// forward. False when it is one read already since the reading began.
bool noteVolumeRead(ArchiveSession& session, bool begins) {
  if (begins) session.volumes.read.clear();
  platform::FileNode node;
  if (platform::nodeOfHandle(session.reader.handle(), node) != 0) return true;
  for (const platform::FileNode& read : session.volumes.read) {
    if (read == node) return false;
  }
  session.volumes.read.push_back(node);
  return true;
}


std::string directoryOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr ? std::string(name, static_cast<size_t>(slash - name + 1)) : std::string();
}

// `name` names an existing file, or another name in its directory whose
// extension differs only in case does (isVolumeFileNamed): `name` then
// becomes that one.
bool findInDirectory(char (&name)[kPathBuffer]) {
  if (FileExists(name, 0) == 0) return true;
  const char* slash = std::strrchr(name, '/');
  const size_t directory = slash != nullptr ? static_cast<size_t>(slash - name + 1) : 0;
  char every[kPathBuffer];
  std::snprintf(every, sizeof every, "%.*s*", static_cast<int>(directory), name);
  FindEntry found;
  if (StartSearch(every, kAttrAllEntries & ~kAttrDirectory, found) != 0) return false;
  bool ok = false;
  do {
    if (!isVolumeFileNamed(found.name, name + directory)) continue;
    ok = directory + std::strlen(found.name) < kPathBuffer;
    if (ok) std::snprintf(name + directory, kPathBuffer - directory, "%s", found.name);
    break;
  } while (NextMatch(found) == 0);
  EndSearch(found);
  return ok && FileExists(name, 0) == 0;
}

// Looks for the volume `name` in its directory, then in the directory of
// the set. True when found (`name` then names it).
bool findVolumeFile(ArchiveSession& session, char (&name)[kPathBuffer]) {
  if (findInDirectory(name)) return true;
  if (session.volumes.directory.empty() || directoryOf(name) == session.volumes.directory) return false;
  const char* slash = std::strrchr(name, '/');
  const std::string home = session.volumes.directory + (slash != nullptr ? slash + 1 : name);
  char other[kPathBuffer];
  if (home.size() >= sizeof other) return false;
  std::memcpy(other, home.c_str(), home.size() + 1);
  if (!findInDirectory(other)) return false;
  std::memcpy(name, other, sizeof other);
  return true;
}

// The volume open for reading is done with: the keys and the state of the
// entry being read stay for the next one.
void closeReadVolume(ArchiveSession& session) {
  session.reader.close();
  releaseArchiveLock(session.lock);
  session.state.header_pending = false;
  session.state.remaining_data = 0;
}

// Asks "Ready to process" for the volume `name`; No asks for a directory
// to look in instead. False on Cancel (RunState 255).
bool askForVolume(char (&name)[kPathBuffer], RememberedAnswers& answers) {
  // Keys pressed before the question are no answer to it.
  if (CheckBreak() != 0) return false;
  const int answer = AskFour(Msg(MsgId::Copy), Msg(MsgId::ReadyToProcess), ShownName(name, kVolumeNameColumns).text);
  answers.next_volume = answer == kAnswerAlways;
  if (answer == kAnswerCancel) {
    RunState = StateBreak;
    return false;
  }
  if (answer != kAnswerNo) return true;
  char typed[kNewPathColumns + 1] = {};
  InputLine(typed, kNewPathColumns, Msg(MsgId::NewPath), Msg(MsgId::EnterNewSourcePath), false);
  if (RunState != 0) return false;
  if (lastKey() != kKeyEnter || typed[0] == '\0') return true;
  char directory[kPathBuffer];
  platform::cp437ToUtf8(typed, directory, sizeof directory);
  const char* slash = std::strrchr(name, '/');
  const char* leaf = slash != nullptr ? slash + 1 : name;
  char joined[kPathBuffer];
  const int n = std::snprintf(joined, sizeof joined, "%s%s", withTrailingSlash(directory).c_str(), leaf);
  if (n > 0 && static_cast<size_t>(n) < sizeof joined && MakeAbsolute(joined)) std::memcpy(name, joined, sizeof joined);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

bool volumeName(const char* name, ArchiveKind kind, int distance, bool sfx, char (&out)[kPathBuffer]) {
  char base[4];
  char letters[4];
  const char* upper = defaultExtension(kind, sfx);
  const char* plain = defaultExtension(kind, false);
  for (int i = 0; i < 4; ++i) {
    base[i] = lowerAscii(upper[i]);
    letters[i] = lowerAscii(plain[i]);
  }
  // ZOK numbers its volumes c00..c99, the other kinds with the first letter
  // of their extension; ARJ sets have no volume 0 (their second is .a01).
  const VolumeNaming naming{base, kind == ArchiveKind::Zok ? 'c' : letters[0], kind == ArchiveKind::Arj};
  return volumeNameWith(name, distance, naming, out);
}

// ---------------------------------------------------------------------------
// Room

bool writingVolumes(ArchiveSession& session) {
  return session.write_options.VolumeSize != kVolumeSizeNone && session.state.new_archive_created &&
         session.writer.isOpen() && !session.closing_volume;
}

uint32_t volumeRoomLeft(ArchiveSession& session) {
  if (!writingVolumes(session)) return UINT32_MAX;
  const int64_t size = session.write_options.VolumeSize;
  const bool detect = size == kVolumeSizeDetect;
  const uint64_t current = session.writer.length();
  const uint64_t free = detect ? session.writer.freeSpaceLeft() : 0;
  uint64_t reserve = 0;
  if (session.state.has_recovery || session.write_options.AddRecRec != 0) {
    const uint64_t base = detect ? current + free : static_cast<uint64_t>(size);
    const uint32_t sector = detect ? kMaxRecoverySectorSize : recoverySectorSize(base);
    reserve = sector + 2 * (base / sector) + kRecoveryReserveSpare;
  }
  const int64_t limit = detect ? static_cast<int64_t>(free) - static_cast<int64_t>(kDetectedVolumeSpare)
                               : size - static_cast<int64_t>(current);
  int64_t room = limit - static_cast<int64_t>(reserve);
  if (room + static_cast<int64_t>(current) < static_cast<int64_t>(kMinVolumeBytes)) {
    room = static_cast<int64_t>(kMinVolumeBytes) - static_cast<int64_t>(current);
  }
  if (room < 0) return 0;
  return room > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(room);
}

// ---------------------------------------------------------------------------
// The volumes of this run

void noteCreatedVolume(ArchiveSession& session, const char* name) { session.volumes.created.emplace_back(name); }

void deleteCreatedVolumes(ArchiveSession& session) {
  // Last one first, as they were made.
  for (auto it = session.volumes.created.rbegin(); it != session.volumes.created.rend(); ++it) platform::deleteFile(it->c_str());
  session.volumes.created.clear();
}

void forgetCreatedVolumes(ArchiveSession& session) { session.volumes.created.clear(); }

// ---------------------------------------------------------------------------
// Reading

bool openVolume(ArchiveSession& session, const char* name) {
  char path[kPathBuffer];
  std::snprintf(path, sizeof path, "%s", name);
  while (true) {
    PrintFileLine(Msg(MsgId::LookingFor), path);
    bool found = findVolumeFile(session, path);
    if (!found || !session.answers().next_volume) {
      do {
        if (!askForVolume(path, session.answers())) return false;
        found = findVolumeFile(session, path);
      } while (!found);
    }
    if (openArchive(session, path, {.show_main_comment = true})) break;
    if (RunState != 0 && RunState != StateOpenError) return false;
    RunState = StateOk;
    ErrorBox(Msg(MsgId::ErrorWhileReadingArchive), Msg(MsgId::FileNotFoundOrArchiveBroken));
    if (lastKey() == kKeyEsc) {
      RunState = StateBreak;
      return false;
    }
    session.answers().next_volume = false;
  }
  PrintFileLine(Msg(MsgId::Processing), session.state.name);
  return RunState == 0;
}

bool openNextVolume(ArchiveSession& session) {
  char next[kPathBuffer];
  if (!volumeName(session.state.name, ArchiveKind::Zok, 1, false, next)) {
    RunState = StateOpenError;
    return false;
  }
  ++session.state.volume_counter;
  closeReadVolume(session);
  if (!openVolume(session, next)) {
    if (RunState == 0) RunState = StateOpenError;
    return false;
  }
  if (!noteVolumeRead(session, false)) {
    printErrorF(Msg(MsgId::ThisVolumeWasReadAlreadyThe), ShownName(session.state.name, kRepeatNameColumns).text);
    RunState = StateDamaged;
    return false;
  }
  return readNextHeader(session);
}

bool openPreviousVolume(ArchiveSession& session) {
  char previous[kPathBuffer];
  if (!volumeName(session.state.name, ArchiveKind::Zok, -1, session.state.sfx, previous)) {
    RunState = StateOpenError;
    return false;
  }
  closeReadVolume(session);
  if (!openVolume(session, previous)) {
    if (RunState == 0) RunState = StateOpenError;
    return false;
  }
  noteVolumeRead(session, true);
  return RunState == 0;
}

bool openFirstVolume(ArchiveSession& session, const char* name) {
  char absolute[kPathBuffer];
  std::snprintf(absolute, sizeof absolute, "%s", name);
  session.volumes.directory = MakeAbsolute(absolute) ? directoryOf(absolute) : std::string();
  ArchiveInfo info;
  if (!detectArchive(name, kDetectBlockLimit, info) || !info.volume || !info.solid || info.volume_number == 0) {
    if (!openArchive(session, name, {.report_errors = true, .show_main_comment = true, .reset_passwords = true})) return false;
    noteVolumeRead(session, true);
    return RunState == 0;
  }
  // A solid set is decoded from its first volume on.
  char first[kPathBuffer];
  if (!volumeName(name, ArchiveKind::Zok, kFirstVolumeDistance, info.sfx, first)) {
    RunState = StateOpenError;
    return false;
  }
  if (!openVolume(session, first)) {
    if (RunState == 0) RunState = StateOpenError;
    return false;
  }
  noteVolumeRead(session, true);
  setUpArchiveKeys(session);
  return RunState == 0;
}

namespace {

// Puts the reader of the volume `name` on the header at `offset` again and
// reads it. False when that fails (RunState set).
bool returnToHeader(ArchiveSession& session, const char* name, uint64_t offset) {
  closeReadVolume(session);
  if (!openVolume(session, name)) {
    if (RunState == 0) RunState = StateOpenError;
    return false;
  }
  noteVolumeRead(session, true);
  session.reader.seek(offset);
  session.state.header_pending = false;
  session.state.header_valid = false;
  session.state.remaining_data = 0;
  if (readNextHeader(session)) return true;
  if (RunState == 0) RunState = StateDamaged;
  return false;
}

}  // namespace

EntryStart goBackToEntryStart(ArchiveSession& session) {
  char met[kPathBuffer];
  std::snprintf(met, sizeof met, "%s", session.state.name);
  const uint64_t met_offset = session.state.header_offset;
  bool placed = false;
  bool moved = false;
  while (RunState == 0 && volumeNumberOf(session.state.name) >= 0) {
    moved = true;
    if (!openPreviousVolume(session)) break;
    // The last FileHeader of this volume continues in the next one. When it
    // also began in an earlier one, the whole volume is a middle part.
    uint64_t last_offset = 0;
    uint16_t last_flags = 0;
    bool any = false;
    // The earlier volumes are searched each to its own end.
    while (readVolumeHeader(session)) {
      if (session.header.blockKind() != kBlockFile) continue;
      any = true;
      last_offset = session.state.header_offset;
      last_flags = session.header.blockFlags();
    }
    if (RunState != 0 || !any || (last_flags & TO_NEXT) == 0) break;
    if ((last_flags & FROM_PREV) != 0) continue;
    session.reader.seek(last_offset);
    session.state.header_pending = false;
    session.state.header_valid = false;
    session.state.remaining_data = 0;
    placed = true;
    break;
  }
  if (placed) return EntryStart::Found;
  if (RunState != 0) return EntryStart::Failed;
  // The volumes looked at do not hold the start: back to the part met.
  if (moved && !returnToHeader(session, met, met_offset)) return EntryStart::Failed;
  return EntryStart::Missing;
}

}  // namespace zok
