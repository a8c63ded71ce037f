#include "operations/sfx_commands.h"

#include <cstdio>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_close.h"
#include "archive/format.h"
#include "archive/locking.h"
#include "archive/reader.h"
#include "archive/save_step.h"
#include "archive/sfx_modules.h"
#include "archive/temp_archive.h"
#include "archive/writer.h"
#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "operations/engine.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {

namespace {

// Locks an archive that has, or is to get, a recovery record: the locked
// MainHeader and a record that covers it reach the archive as one new
// archive, so no moment leaves it locked under a stale record or locked
// without the record that -rr asked for.
void lockWithRecord(ArchiveSession& session, const char* archive) {
  if (!openArchive(session, archive, {.report_errors = true, .reset_passwords = true})) return;
  session.header.set16(kOffBlockFlags, static_cast<uint16_t>(session.header.blockFlags() | LOCKED));
  rewriteEntryHeader(session, false);
  // Every entry is kept as it is; the old record gives way to a new one.
  while (RunState == 0 && CheckBreak() == 0 && readNextHeader(session)) {
  }
  closeArchive(session, true);
}

}  // namespace

void lockCommand(ArchiveSession& session) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  PrintFileLine(Msg(MsgId::LockingArchive), archive);
  ArchiveInfo info;
  if (!detectArchive(archive, kDetectBlockLimit, info)) {
    if (RunState == 0) setMainFlag(archive, LOCKED, true);  // reports what it cannot do
    return;
  }
  if (info.has_recovery || settings.Archive.AddRecRec != 0) {
    lockWithRecord(session, archive);
    return;
  }
  // Without a record the flag is the one change: written in place, as the
  // step that saves it.
  if (!beginSaveStep(session.save_step)) return;
  const bool locked = setMainFlag(archive, LOCKED, true);
  endSaveStep(session.save_step, locked ? SaveOutcome::Saved : SaveOutcome::NotSaved);
}

namespace {

// Dictionaries above 2^18 bytes (256 KB) are beyond the junior module.
constexpr int kJuniorLargestDictionaryBits = 18;

// The warning that the senior module is used instead of the junior one.
void warnSenior(MsgId reason) {
  // This only prints; the caller changes the choice of module itself, and RunState is left alone,
  // so the conversion goes on.
  printErrorF("%s: %s", Msg(MsgId::Warning), Msg(MsgId::YouWantedToUseSfxjrOn));
  printErrorF(" %s", Msg(reason));
}

// The archive's name with ".exe" in place of its extension; false when it
// does not fit.
bool exeName(const char* archive, char (&out)[kPathBuffer]) {
  const char* slash = std::strrchr(archive, '/');
  const char* dot = std::strrchr(archive, '.');
  size_t length = std::strlen(archive);
  // A dot counts only behind the last slash: a/pack.zok becomes a/pack.exe, but v1.2/pack has no
  // extension and becomes v1.2/pack.exe.
  if (dot != nullptr && (slash == nullptr || dot > slash)) length = static_cast<size_t>(dot - archive);
  const int written = std::snprintf(out, sizeof out, "%.*s.exe", static_cast<int>(length), archive);
  // snprintf returns the length the whole name would need, so a value of at least the buffer size
  // means it was cut.
  return written > 0 && static_cast<size_t>(written) < sizeof out;
}

// Lets whoever may read the file `name` run it too, as the umask allows.
void makeRunnable(const char* name) {
  uint32_t attributes = 0;
  if (platform::GetAttributes(name, attributes) != 0) return;
  const uint32_t mode = platform::storedMode(attributes) & 0777u;
  const int handle = platform::openFile(name, platform::kRead | platform::kNoFollow);
  if (handle < 0) return;
  platform::setHandleAttributes(handle, platform::kAttrArchive | ((mode | (mode & 0444u) >> 2) << platform::kAttrModeShift));
  platform::closeFile(handle);
}

}  // namespace

void convertToSfx(ArchiveSession& session) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  ArchiveInfo info;
  {
    ArchiveDirectory dir;
    if (!readDirectory(archive, info, dir) || RunState != 0) return;
  }
  if (info.sfx) {
    ErrorBox(Msg(MsgId::ArchiveIsAlreadySelfExtracting), ShownName(archive, 38).text);
    RunState = StateRefused;
    return;
  }
  if (info.volume) {
    ErrorBox(Msg(MsgId::AddingSfxModuleToMultipleVolume), Msg(MsgId::UseRecreateByPressingAltF8));
    RunState = StateRefused;
    return;
  }
  bool junior = settings.SFXType != 0;
  if (junior && info.dictionary_bits > kJuniorLargestDictionaryBits) {
    warnSenior(MsgId::ADictionaryGreaterThan256kSwitching);
    junior = false;
  }
  if (junior && info.encrypted_files) {
    warnSenior(MsgId::EncryptedFilesSwitchingToSfxsr);
    junior = false;
  }
  char target[kPathBuffer];
  // Anything at the name, a dangling link too, keeps the program from
  // being made: the archive takes the name only where nothing stands.
  if (!exeName(archive, target) || platform::nameTaken(target)) {
    ErrorBox(Msg(MsgId::FileAlreadyExists), ShownName(target, 38).text);
    RunState = StateRefused;
    return;
  }
  if (!openArchive(session, archive, {.report_errors = true, .reset_passwords = true})) return;
  // The converted archive is a new file that takes the ".exe" name in one
  // step, and only then is the archive removed: after a break there is the
  // old archive as it was, or the whole ".exe".
  std::memcpy(session.state.save_as, target, sizeof session.state.save_as);
  switchToTempArchive(session);
  if (RunState == 0) {
    // The module, then the MainHeader marked as following one.
    const uint8_t* module = junior ? kJuniorSfxModule : kSeniorSfxModule;
    const size_t size = junior ? kJuniorSfxModuleSize : kSeniorSfxModuleSize;
    const uint16_t flags = session.header.blockFlags();
    session.header.set16(kOffBlockFlags, static_cast<uint16_t>((flags & ~JUNIOR_SFX) | SFX | (junior ? JUNIOR_SFX : 0)));
    sealHeader(session.header);
    session.writer.write(module, size);
    session.writer.write(session.header.bytes, session.header.totalSize());
    session.state.start = static_cast<uint32_t>(size);
    session.state.something_written = true;
  }
  while (RunState == 0 && readNextHeader(session)) {
  }
  closeArchive(session, true);
  if (RunState != 0) return;
  makeRunnable(target);
}

}  // namespace zok
