#include "driver/driver.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <iterator>
#include <string>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_lock.h"
#include "archive/reader.h"
#include "archive/save_step.h"
#include "config/config.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/run_totals.h"
#include "crypto/password_step.h"
#include "driver/command_line.h"
#include "base/run_state.h"
#include "operations/comments.h"
#include "base/wipe.h"
#include "operations/engine.h"
#include "operations/extract.h"
#include "operations/listing.h"
#include "operations/repair.h"
#include "operations/sfx_commands.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"
#include "archive/temp_files.h"

namespace zok {

namespace {

// The operation of each command, indexed by CommandKind. Each takes the
// global settings, the panels and the archive name and reports through
// RunState. Every command has one.
using Operation = void (*)(ArchiveSession& session);
constexpr Operation kOperations[] = {
    /* A  */ [](ArchiveSession& session) { copyOperation(session, ModeCopy, true); },
    /* D  */ [](ArchiveSession& session) { deleteOperation(session, true); },
    /* E  */ [](ArchiveSession& session) { copyOperation(session, ModeCopy, true); },  // paths dropped
    /* F  */ [](ArchiveSession& session) { copyOperation(session, ModeFresh, true); },
    /* L  */ [](ArchiveSession& session) { listArchive(session, false); },
    /* M  */ [](ArchiveSession& session) { copyOperation(session, ModeMove, true); },
    /* R  */ repairCommand,
    /* T  */ testCommand,
    /* U  */ [](ArchiveSession& session) { copyOperation(session, ModeUpdate, true); },
    /* X  */ [](ArchiveSession& session) { copyOperation(session, ModeCopy, true); },
    /* CF */ fileCommentCommand,
    /* CM */ mainCommentCommand,
    /* S  */ convertToSfx,
    /* K  */ lockCommand,
    /* RR */ recoveryCommand,
    /* CW */ writeCommentCommand,  // runs in the start directory (processArchive)
    /* V  */ [](ArchiveSession& session) { listArchive(session, true); },
    /* LB */ listArchiveBare,
};
static_assert(std::size(kOperations) == CmdLB + 1, "one operation per command");

// Whether the reader finds an archive in the file: ZOK, or a foreign kind
// that can be listed. Reports nothing but read errors.
bool isArchive(const char* path) {
  ArchiveInfo info;
  return detectArchive(path, kDetectBlockLimit, info);
}

// ---------------------------------------------------------------------------
// Start-up

void firstPhase(ProgramRun& run, int argc, char** argv) {
  platform::ignoreWriteSignals();
  platform::loadFaultsFromEnvironment();
  buildArgumentTable(run, argc, argv);
  if (platform::ProgramDir(run.ProgramDir, sizeof(run.ProgramDir)) != 0) {
    CurrentDir(run.ProgramDir, sizeof(run.ProgramDir));
  }
  CurrentDir(run.StartDir, sizeof(run.StartDir));
  setupMemoryBudget();
  LoadCatalog(run.ProgramDir);
  // Both logs start on the null device: a stream of nullptr is skipped.
  settings.OutputLog = nullptr;
  settings.ErrorLog = nullptr;
  settings.ConsoleOutput = platform::outputIsConsole() ? 1 : 0;
  settings.StdOutput = !settings.ConsoleOutput;
}

// True when the command word is "lb": the first argument that is not a
// switch, looked at before the command line is parsed.
bool bareListingAsked(const ArgumentTable& arguments) {
  for (int i = 1; i < arguments.count; ++i) {
    if (arguments.entry[i][0] != '-') return findCommand(arguments.entry[i]) == CmdLB;
  }
  return false;
}

void secondPhase(ProgramRun& run) {
  platform::installBreakHandlers();
  setInitialTempDir();
  // The user's defaults; the command line, read later, overrides them.
  LoadSettings(run.ProgramDir, run.keptOptions);
  // Per-run names: no temporary objects yet, and a password never comes from
  // the configuration.
  clearTempNames();
  std::memset(settings.Archive.Password, 0, sizeof(settings.Archive.Password));
  run.zokVariable = platform::getEnv("ZOK");

  if (settings.LogFile[0] != '\0') {
    // Opened before the words of ZOK are inserted, so its header lists the
    // arguments as typed.
    run.configLog = openLog(settings.LogFile, run.Arguments.count, run.Arguments.entry.data());
    if (run.configLog) {
      settings.OutputLog = run.configLog;
    } else {
      emitDirectError("\n" + catalogUtf8(Msg(MsgId::ErrorOpeningOutputFile)) + " " + settings.LogFile);
      noteCommandLineError();
    }
  }

  settings.ExcludeList.data = static_cast<char*>(AllocNames(kFirstMaskListBytes));
  settings.ExcludeList.capacity = settings.ExcludeList.data ? kFirstMaskListBytes : 0;
  settings.ExcludeList.used = 0;

  // A bare listing shows no banner: its first word is known before the
  // command line is parsed.
  setBareOutput(bareListingAsked(run.Arguments));
  for (int line = kVersionLineSlot; line <= kBannerLastLine; ++line) PrintLine(catalogLine(line));
}

bool isHelpRequest(const char* argument) {
  if (std::strcmp(argument, "--help") == 0) return true;
  return std::strlen(argument) == 2 && (argument[0] == '/' || argument[0] == '-') &&
         (argument[1] == 'H' || argument[1] == 'h' || argument[1] == '?');
}

// `zok --version`: the version line alone, without its padding.
void printVersion() {
  std::string line = catalogUtf8(catalogLine(kVersionLineSlot));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  emitDirect(line + "\n");
}

void printHelp() {
  for (int line = kHelpFirstLine; line <= kHelpLastLine; ++line) {
    if (CheckBreak() != 0) break;
    PrintPaged(catalogLine(line));
  }
}

// One argument that is not a help request: silent success when it names an
// archive (".zok" supplied when the name has no '.'), else the banner and
// "No valid archive format" or "File not found" with the name; exit code 3.
// A word beginning with "--" is an unknown switch instead (exit code 255).
void loneArchiveCheck(ProgramRun& run) {
  const char* argument = run.Arguments.entry[1];
  if (std::strncmp(argument, "--", 2) == 0) {
    // A long option, of which zok has --help and --version only: it names
    // no archive, and is reported as the switch it is meant to be.
    noteCommandLineError();
    secondPhase(run);
    emitDirect("\n" + catalogUtf8(Msg(MsgId::UnknownSwitch)) + ": " + argument + "\n");
    return;
  }
  char directory[kPathBuffer] = {};
  char name[kPathBuffer] = {};
  bool fits = std::strlen(argument) < kPathBuffer;
  if (fits) {
    std::memcpy(name, argument, std::strlen(argument) + 1);
    fits = MakeAbsolute(name);
  }
  std::string shown = argument;  // what the message names
  bool exists = false;
  if (fits) {
    SplitPath(directory, name);
    platform::ChangeDir(directory);
    if (!std::strchr(name, '.')) {
      fits = std::strlen(name) + 4 < kPathBuffer;
      if (fits) std::strcat(name, ".zok");
    }
    shown = withTrailingSlash(directory) + name;
    exists = fits && shown.size() < kPathBuffer && UsableName(shown.c_str());
    if (exists && isArchive(shown.c_str())) return;
  }
  RunState = StateNotFound;
  noteCommandLineError();
  secondPhase(run);
  emitDirectError("\n" + catalogUtf8(Msg(exists ? MsgId::NoValidArchiveFormat : MsgId::FileNotFound)) + ": " + shown + "\n");
}

// ---------------------------------------------------------------------------
// The archive loop

// Panel setup for one archive: the SFX choice, the per-archive copies of
// the archive options, and the two panels with the flags the commands force.
// On failure RunState is set.
void setupPanels(std::string& path) {
  const CommandKind command = settings.Command;
  const bool creating = command == CmdA || command == CmdM || command == CmdU;
  if (!creating) {
    settings.Archive.AddSFX = 0;
  } else if (settings.Archive.AddSFX) {
    // A self-extracting archive gets ".exe" in place of its extension.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
    path += ".exe";
  }
  // a, m and u open or create their archive when they add (a new one is
  // announced then, with "creating archive"); an existing one is named here,
  // and copies made from it later in the run make no volumes. The other
  // commands name the archive they process.
  if (creating && FileExists(path.c_str(), 0) == 0) {
    PrintFileLine(Msg(MsgId::UpdatingArchive), path.c_str(), true);
    settings.Archive.VolumeSize = -1;
  } else if (command != CmdR && !creating) {
    PrintFileLine(Msg(MsgId::ProcessingArchive), path.c_str(), true);
  }
  WriteOptions = settings.Archive;
  ReadOptions = settings.Archive;

  char current[kPathBuffer];
  CurrentDir(current, sizeof(current));
  setDirectoryPanel(SourcePanel, current);
  setDirectoryPanel(SecondPanel, current);
  Panel& archivePanel = isAddingCommand(command) ? SecondPanel : SourcePanel;
  if (path.size() >= kPathBuffer || !setArchivePanel(archivePanel, path.c_str())) {
    char shown[kPathBuffer * 2];
    ErrorBox(Msg(MsgId::CouldNotOpenArchive), displayName(path.c_str(), shown, sizeof(shown)));  // "Could not open archive:"
    RunState = StateOpenError;
    return;
  }
  switch (command) {
    case CmdF: case CmdU: case CmdL: case CmdLB:
      settings.Recurse = 1;
      break;
    case CmdE: case CmdX:
      if (command == CmdE) settings.StripPaths = 1;
      settings.Recurse = 1;
      break;
    default:
      break;
  }
}

// e and x with a destination directory: it becomes the second panel and is
// created together with its missing parents.
void setupDestination() {
  char destination[kPathBuffer];
  std::memcpy(destination, settings.DestDir, kPathBuffer);
  // The path routine creates every directory that a '/' ends: with the
  // trailing '/' that includes the destination itself.
  const std::string probe = MakeAbsolute(destination) ? withTrailingSlash(destination) : std::string();
  if (probe.empty() || probe.size() >= kPathBuffer) {
    char shown[kPathBuffer * 2];
    ErrorBox(Msg(MsgId::CouldNotCreateDirectory), displayName(settings.DestDir, shown, sizeof(shown)));  // "Could not create directory:"
    RunState = StateOpenError;
    return;
  }
  setDirectoryPanel(SecondPanel, destination);
  createPathDirectories(probe.c_str());
}

// RAR, ZIP and ARJ archives are listed only: any other command on one ends
// with one line naming the kind and the archive, and exit code 10. True when
// the command was refused so.
bool refuseForeignArchive(const char* archivePath) {
  if (settings.Command == CmdL || settings.Command == CmdV || settings.Command == CmdLB) return false;
  // A self-extracting archive is made under another name; this file stays.
  if (isAddingCommand(settings.Command) && settings.Archive.AddSFX) return false;
  if (FileExists(archivePath, 0) != 0) return false;
  ArchiveInfo info;
  if (!detectArchive(archivePath, kDetectBlockLimit, info) || info.own_format) return false;
  char kind_text[kPathBuffer];
  std::snprintf(kind_text, sizeof(kind_text), Msg(MsgId::ArchivesCanOnlyBeListed), defaultExtension(info.kind, false));
  char shown[kPathBuffer * 2];
  displayName(archivePath, shown, sizeof(shown));
  ShortenPath(shown, 30, shown, sizeof(shown));
  printErrorF("%s: %s %s", Msg(MsgId::Error), kind_text, shown);
  RunState = StateRefused;
  return true;
}

// The steps of processArchive, with RunState writing the session's result.
void runInSession(ProgramRun& run, ArchiveSession& session, const char* archivePath) {
  session.hooks.showMainComment = showComment;
  session.run_answers = &run.answers;
  // A broken AV is told once, when the archive's processing begins, however
  // often the archive is looked at.
  armAvWarning(false);
  if (refuseForeignArchive(archivePath)) return;
  std::string path = archivePath;
  setupPanels(path);
  if (RunState != 0) return;
  if ((settings.Command == CmdE || settings.Command == CmdX) && settings.HasDestDir) setupDestination();
  if (RunState != 0) return;
  // A comment file named relative to where the run started stays that file
  // wherever the operation runs.
  if (settings.DefCmtFile[0] != '\0' && settings.DefCmtFile[0] != '/') MakeAbsolute(settings.DefCmtFile);
  // The operation runs in its source panel's directory.
  platform::ChangeDir(SourcePanel.directory);
  // cw's destination is named relative to where the run started.
  if (settings.Command == CmdCW) platform::ChangeDir(run.StartDir);
  armAvWarning(true);
  kOperations[settings.Command](session);
  // A break after the change was saved ends the run, not the change.
  if (finishSavedChange(session.save_step)) run.breakAfterSave = true;
  armAvWarning(false);
  platform::ChangeDir(run.StartDir);
  CleanupTemp(session);
  // The archive's copy of the password is no longer needed (its session's
  // copy went when the archive was closed).
  wipeBytes(WriteOptions.Password, sizeof(WriteOptions.Password));
  if (session.created && RunState != 0) platform::deleteFile(path.c_str());
  if (settings.Command == CmdL) {
    PrintPaged("");
  } else {
    PrintLine("");
  }
}

void processArchive(ProgramRun& run, const char* archivePath, ArchiveLocks& lock) {
  // Everything of the open archive lives in its own session, made fresh for
  // each archive (it holds two header buffers: too large for the stack),
  // under the lock of the command.
  const auto session = std::make_unique<ArchiveSession>(lock);
  // The archive's operation writes the session's result. It starts as the
  // run's, so that a state already set stops its steps as it stops the run,
  // and becomes the run's when the archive is done.
  session->result = run.result;
  {
    const ResultScope scope(session->result);
    runInSession(run, *session, archivePath);
  }
  run.result = session->result;
}

// Locks the archive at `path` for the whole command before anything of it
// is read, so that no step sees it while another process changes it.
bool holdForCommand(ArchiveLocks& lock, const char* path) {
  return holdArchive(lock, path, !commandIsReadOnly(settings.Command));
}

void runArchives(ProgramRun& run) {
  // The archive lock of the command: its hold over each archive and the
  // lock the archive's session takes while it is open.
  ArchiveLocks lock;
  const char* pattern = settings.ArchiveName;
  if (isAddingCommand(settings.Command)) {
    if (std::strpbrk(pattern, "*?")) {
      ErrorBox(Msg(MsgId::WildcardsInArchiveNameAtThese), Msg(MsgId::AddMoveUpdateAndFresh));
      noteCommandLineError();
      return;
    }
    if (holdForCommand(lock, pattern)) processArchive(run, pattern, lock);
    endArchiveHold(lock);
    return;
  }

  FindEntry found;
  if (StartSearch(pattern, kAttrAllEntries, found) != 0) {
    // A pattern that matches nothing is the name itself, as in a shell:
    // "backup[1].zok" names that file when no "backup1.zok" is there.
    if (!std::strpbrk(pattern, "*?") && FileExists(pattern, 0) == 0) {
      processArchive(run, pattern, lock);
      return;
    }
    char shown[kPathBuffer * 2];
    ErrorBox(Msg(MsgId::NoSuchArchiveFound), displayName(pattern, shown, sizeof(shown)));
    RunState = StateNotFound;
    return;
  }
  const char* slash = std::strrchr(pattern, '/');
  const std::string directory(pattern, slash ? static_cast<size_t>(slash - pattern + 1) : 0);
  // As a shell's wildcards do, a pattern takes names beginning with '.' only
  // when its own name part begins with one: "*.zok" passes ".old.zok" over,
  // ".old.zok" and ".*.zok" name it.
  const bool dot_names = (slash ? slash[1] : pattern[0]) == '.';
  do {
    if (run.breakAfterSave) {
      RunState = StateBreak;
      break;
    }
    if (found.name[0] == '.' && !dot_names) continue;
    const std::string path = directory + found.name;
    if (path.size() >= kPathBuffer) continue;  // cannot be opened under its name
    armAvWarning(false);
    if (!holdForCommand(lock, path.c_str())) break;
    if (!isArchive(path.c_str())) {
      if (RunState == 0 && std::strcmp(path.c_str(), pattern) == 0 && settings.Command == CmdR) {
        // A file named for repair may be damaged beyond recognition.
        processArchive(run, path.c_str(), lock);
        endArchiveHold(lock);
        break;
      }
      endArchiveHold(lock);
      if (RunState != 0) break;
      if (std::strcmp(path.c_str(), pattern) == 0) {
        // The user named this very file.
        char shown[kPathBuffer * 2];
        displayName(path.c_str(), shown, sizeof(shown));
        ShortenPath(shown, 30, shown, sizeof(shown));
        ErrorBox(Msg(MsgId::IsNoZokArchive), shown);
        RunState = StateRefused;
        break;
      }
      continue;
    }
    processArchive(run, path.c_str(), lock);
    endArchiveHold(lock);
    if (RunState != 0 || CheckBreak() != 0) break;
  } while (NextMatch(found) == 0);
  EndSearch(found);
}

void printSummary() {
  if (runTotals.FilesProcessed == 0 || RunState != 0 || bareOutput()) return;
  MsgId verb = MsgId::Added;
  switch (settings.Command) {
    case CmdE: case CmdX: verb = MsgId::Extracted; break;
    case CmdL: case CmdV: verb = MsgId::Listed; break;
    case CmdT: verb = MsgId::Tested; break;
    default: break;
  }
  char unpacked[kSizeTextBytes];
  char packed[kSizeTextBytes];
  char line[1024];
  std::snprintf(line, sizeof(line), Msg(MsgId::FilesTotalingBytesCompressed), Msg(verb), static_cast<int>(runTotals.FilesProcessed),
                FormatSize(runTotals.UnpackedSize, unpacked), FormatSize(runTotals.PackedSize, packed));
  PrintLine(line);
  if (runTotals.CrcFailures != 0) {
    std::snprintf(line, sizeof(line), Msg(MsgId::GotCrcCheckErrorsOn), static_cast<int>(runTotals.CrcFailures),
                  Msg(runTotals.CrcFailures == 1 ? MsgId::File : MsgId::Files));
    PrintLine(line);
  }
}

// -p without a value on a command that encrypts what it adds: the password
// is asked for at the masked prompt and once more to confirm it, before
// anything is touched. Escape or a break is a cancel (255), a time-out ends
// with its line (10); an empty password or two that differ end the run with
// their line and exit code 10, so nothing is ever stored unencrypted when
// encryption was asked for.
void askPasswordForWriting() {
  if (!settings.PasswordToAsk || !isAddingCommand(settings.Command)) return;
  char first[kPasswordBuffer] = {};
  char second[kPasswordBuffer] = {};
  const auto ask = [](char (&out)[kPasswordBuffer], MsgId prompt) {
    return InputPassword(out, sizeof out, kPasswordPromptMaxChars, Msg(MsgId::Password), Msg(prompt)) ==
           PasswordEntry::Entered;
  };
  if (!ask(first, MsgId::EnterPassword)) {
    if (RunState == 0) RunState = StateBreak;
  } else if (first[0] == '\0') {
    PrintError(Msg(MsgId::AnEmptyPasswordEncryptsNothingNothing));
    RunState = StateRefused;
  } else if (!ask(second, MsgId::EnterThePasswordAgainToConfirm)) {
    if (RunState == 0) RunState = StateBreak;
  } else if (std::strcmp(first, second) != 0) {
    PrintError(Msg(MsgId::ThePasswordsDoNotMatchNothing));
    RunState = StateRefused;
  } else {
    std::memcpy(settings.Archive.Password, first, sizeof first);
  }
  wipeBytes(first, sizeof first);
  wipeBytes(second, sizeof second);
}

void fullProcessing(ProgramRun& run) {
  run.Arguments.cursor = 1;
  secondPhase(run);
  insertEnvironmentWords(run, run.zokVariable);
  // Switches may stand anywhere but inside the run of file arguments.
  parseCommandLine(run);
  if (commandLineError() != 0 || RunState != 0) return;
  shrinkMaskList(settings.ExcludeList);
  if (reportExtraArguments(run.Arguments)) return;
  askPasswordForWriting();
  if (RunState != 0) return;
  run.answers = answersFromSwitches(settings);
  runArchives(run);
  printSummary();
}

int endOfRun(ProgramRun& run) {
  // The command line's password is no longer needed.
  wipeBytes(settings.Archive.Password, sizeof(settings.Archive.Password));
  CloseTemp(TempFile);
  CleanupTemp();
  if (RunState == StateBreak) PrintError(Msg(MsgId::UserBreak));  // "User break", also to both logs
  closeCommandLineLogs(run);
  if (run.configLog) std::fclose(run.configLog);
  run.configLog = nullptr;
  settings.OutputLog = nullptr;
  settings.ErrorLog = nullptr;
  endOutputLine();
  std::fflush(stdout);
  platform::ChangeDir(run.StartDir);
  platform::restoreConsole();
  // RunState reads the run's result here, with a break counted in.
  if (RunState != 0) return RunState;
  if (run.result.commandLineError()) return StateBreak;
  if (run.result.crcError() != 0) return run.result.crcError();
  return run.result.leftOut();
}

}  // namespace

int runProgram(int argc, char** argv) {
  // The run's own state; on the heap, as its kept options are large.
  const auto run = std::make_unique<ProgramRun>();
  const ResultScope scope(run->result);
  firstPhase(*run, argc, argv);
  const int arguments = run->Arguments.count - 1;
  if (arguments == 0) {
    secondPhase(*run);
    printHelp();
  } else if (arguments == 1) {
    if (isHelpRequest(run->Arguments.entry[1])) {
      secondPhase(*run);
      printHelp();
    } else if (std::strcmp(run->Arguments.entry[1], "--version") == 0) {
      printVersion();
    } else {
      loneArchiveCheck(*run);
    }
  } else {
    fullProcessing(*run);
  }
  return endOfRun(*run);
}

}  // namespace zok
