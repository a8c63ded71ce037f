// The temporary directory and ZOK's temporary objects: the temporary file
// (the selection's list file), the temporary archive (written by the archive
// writer), and a temporary subdirectory (archive-to-archive copies). Their
// names are taken in settings.TempDir by the rule of system/temp.h.
//
// Everything temporary is removed by CleanupTemp: after each archive, at the
// end of the run, after a failure and after a break.
#pragma once
#include <cstddef>

#include "base/limits.h"
#include "system/temp.h"

namespace zok {

struct ArchiveSession;

// The longest answer accepted for a new temporary directory.
constexpr size_t kTempDirAnswerChars = 70;
// A temporary directory longer than this draws a warning (not a refusal).
constexpr size_t kTempDirWarnChars = 16;

// An open temporary file. The name stays after closing, so the file can be
// reopened and is deleted by the cleanup.
struct TempFileRecord {
  int handle = -1;
  bool open = false;
  char name[kPathBuffer] = {};  // empty when the record names no file
};

// A temporary directory and where the process stood before entering it.
struct TempSubdirRecord {
  char name[kPathBuffer] = {};      // empty when there is none
  char previous[kPathBuffer] = {};  // current directory before EnterTempSubdir
  bool entered = false;
};

// The temporary archive being written by the archive writer and the
// temporary directory of an archive-to-archive copy belong to the archive's
// session (ArchiveSession::temp_archive_name, temp_subdir). The list file
// stays process-wide: the selection (operations/selection.h) makes, reads
// and removes it outside any archive routine, and its disk walk compares
// every name it takes with it.
//
// The temporary file: the selection's list file. Written by CreateTempFile,
// CloseTemp, ReopenTemp, the selection and CleanupTemp.
extern TempFileRecord TempFile;
// Set while CleanupTemp runs; written by CleanupTemp alone.
extern bool CleanupRunning;

// ---------------------------------------------------------------------------
// Start-up

// Sets settings.TempDir from the environment (chooseTempDir). The
// configuration file and -t may replace it afterwards.
void setInitialTempDir();

// Forgets the name of the temporary list file without
// touching any file. The temporary file must not be open.
void clearTempNames();

// ---------------------------------------------------------------------------
// Names and files

// Writes into `buffer` a temporary name that nothing in settings.TempDir has
// yet, after proving that a file can be created there (it is created
// exclusively, closed and deleted again). When no file can be created there,
// or all 100 names are taken, shows "Could not create file in current
// temporary directory." / "Disk is write-protected or directory does not
// exist." and asks for another directory (AskTempDir); repeats until it
// succeeds or RunState becomes nonzero. Returns true on success; false when
// RunState was set (the buffer then holds the last name tried).
bool MakeTempName(char (&buffer)[kPathBuffer]);

// Closes the record's file if open and deletes the file it named (a record
// names only ZOK's own temporary files); then takes a new temporary name,
// creates the file exclusively for reading and writing, for its owner only
// (it names the user's files), and keeps it open.
// Same failure handling as MakeTempName. Returns success.
bool CreateTempFile(TempFileRecord& record);

// Closes the record's file if it is open; the name stays. Returns false when
// closing reported an error (a delayed write error).
bool CloseTemp(TempFileRecord& record);

// Opens the named file again for reading and writing. Returns success
// (errno tells why not; nothing is shown).
bool ReopenTemp(TempFileRecord& record);

// Takes a new temporary name into `name` (the session's temp_archive_name)
// and creates that file
// exclusively as an empty file for its owner only, closed. The archive writer then opens it as
// its output with its own file routine; as the file already exists and
// belongs to this process, no other process can take the name. A file that
// `name` named before is left alone (the writer may still move it to the
// new name) and is no longer removed by the cleanup. Same failure handling
// as MakeTempName; on failure `name` is empty. Returns success.
bool CreateTempArchive(char (&name)[kPathBuffer]);

// Takes a temporary name into `subdir`.name and creates a directory of
// that name, for its owner only (it receives what an archive held). Returns
// 0, or -1 when no directory can be created (RunState is then set by the
// question for another directory, and the name is empty).
int MakeTempSubdir(TempSubdirRecord& subdir);

// Remembers the current directory and changes into `subdir`.name. 0 / -1.
int EnterTempSubdir(TempSubdirRecord& subdir);
// Changes back to the directory remembered by EnterTempSubdir. 0 / -1.
int LeaveTempSubdir(TempSubdirRecord& subdir);

// Asks for a new temporary directory: title "Enter directory for temporary
// files", prompt "Choose a non-write-protected, fast drive.", at most 70
// characters, the current one as the initial text. Esc sets RunState to 255.
// A directory that does not exist shows "Directory does not exist:" with the
// answer and asks again. An accepted answer, made absolute, becomes
// settings.TempDir. Afterwards a temporary directory longer than 16
// characters draws the warning "Length of temporary path might cause
// problems." / "Choose shorter one.". The current directory is the same
// before and after.
void AskTempDir();

// Removes the temporary list file (closed first); deletion failures are
// ignored. Runs even after a failure or a break: RunState is saved, cleared
// while it works and restored. Its deletions ask nothing, and it leaves the
// remembered answers alone: a later question about a read-only file is
// still asked. Does nothing when called while it already runs. For the end
// of the run, when no archive is open.
void CleanupTemp();
// Everything temporary: the temporary archive of `session`, the list file
// and the session's temporary directory with all it holds (left first when
// the process stands in it), as above. After an archive's operation.
void CleanupTemp(ArchiveSession& session);

}  // namespace zok
