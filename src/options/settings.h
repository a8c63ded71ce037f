// The one options record of the run, and the command that it runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/limits.h"

namespace zok {


// Index of the command word in the command table.
enum CommandKind : int {
  CmdA = 0, CmdD = 1, CmdE = 2, CmdF = 3, CmdL = 4, CmdM = 5, CmdR = 6, CmdT = 7, CmdU = 8,
  CmdX = 9, CmdCF = 10, CmdCM = 11, CmdS = 12, CmdK = 13, CmdRR = 14, CmdCW = 15, CmdV = 16,
  CmdLB = 17,
  CmdNone = -1,
};

// The range of Threads apart from 0 (the processors of the machine).
constexpr int32_t kMinThreads = 1;
constexpr int32_t kMaxThreads = 256;

// The archive options that are copied per archive into WriteOptions and
// ReadOptions.
struct ArchiveOptions {
  int32_t VolumeSize = -1;  // bytes; -1 no volumes, -2 detect from free space
  int32_t AddMainCmt = 0;
  int32_t ComprLevel = 3;   // 0..5
  int32_t CreatSolid = 1;
  int32_t LockArcs = 0;
  int32_t ComprDict = 20;   // dictionary of 2^ComprDict bytes, 15..20
  int32_t AddRecRec = 0;
  int32_t AddAV = 0;
  int32_t AddSFX = 0;
  // The ciphers keyed from it belong to the entry being written or read
  // (archive/entry_cipher.h), not to the options.
  char Password[kPasswordBuffer] = {};
};

// A buffer of consecutive NUL-terminated masks (file masks or exclusions).
// The first block of a mask list; it grows as masks come.
constexpr size_t kFirstMaskListBytes = 4096;

struct MaskList {
  char* data = nullptr;   // ListAlloc block (outside the budget)
  size_t used = 0;        // bytes in use, including every mask's NUL
  size_t capacity = 0;    // bytes allocated
  // Raised by every change of the masks, so that a search index of the list
  // (operations/mask_index.h) knows when to build itself again.
  uint64_t version = 0;
};

struct Settings {
  // Persistent options (configuration file). The file's options that no
  // command uses are kept apart, by the configuration reader.
  char TempDir[kPathBuffer] = {};
  char LogFile[kPathBuffer] = {};
  char DefCmtFile[kPathBuffer] = {};
  int32_t UseCurPswd = 0;
  int32_t ViewCmts = 1;
  int32_t SFXType = 0;
  int32_t TestAfter = 0;
  int32_t StoreArcs = 0;
  // Threads a command may run on (-mt<n>); 0: as many as the processors the
  // process may run on.
  int32_t Threads = 0;
  // The user's own AV text in its stored form (code page 437 where it can
  // be, else UTF-8), empty when the user has none: stamped into new archives
  // with AddAV, and compared with the AV of archives that are read.
  char AvText[kAvTextBuffer] = {};

  ArchiveOptions Archive;

  // Run flags, set only from the command line.
  int32_t Recurse = 0;
  int32_t Overwrite = 0;
  int32_t OverwriteArchive = 0;
  int32_t DeleteReadOnly = 0;
  int32_t NextVolume = 0;
  int32_t UsePassword = 0;
  // -p without a value: a command that writes encrypted entries asks for
  // the password (twice) before it starts.
  bool PasswordToAsk = false;
  // -y: Yes to every question, including those that have no "Always".
  int32_t AnswerYes = 0;
  int32_t ExcludePaths = 0;
  int32_t KeepArcTime = 0;
  int32_t ArcTimeLast = 0;
  int32_t FullPathMatch = 0;
  int32_t CommentFileGiven = 0;
  int32_t StripPaths = 0;

  // Output flags and the two log streams (the null device until a log is opened).
  int32_t ConsoleOutput = 0;
  int32_t StdOutput = 1;
  FILE* OutputLog = nullptr;
  FILE* ErrorLog = nullptr;

  CommandKind Command = CmdNone;
  char ArchiveName[kPathBuffer] = {};  // absolute after parsing
  MaskList FileMaskList;
  MaskList ExcludeList;
  char DestDir[kPathBuffer] = {};
  bool HasDestDir = false;
  bool FileArgumentsGiven = false;  // the command line named files (else "*.*" stands for all)
};

// The run's settings, process-wide. Written by the driver (defaults,
// configuration file, command line) before the first archive is processed;
// afterwards the operations only read them. The "Always" answers of
// questions are kept in the run's RememberedAnswers (options/answers.h),
// which the flags Overwrite, DeleteReadOnly, ... only start.
extern Settings settings;
// Per-archive copies of settings.Archive, process-wide, taken at the start
// of each archive by the driver (ReadOptions again by the operations that
// begin a new pass over one): the reader reads them, the password step may
// set the password of ReadOptions, and the archive being written takes its
// own copy of WriteOptions when it is opened (ArchiveSession::write_options).
extern ArchiveOptions WriteOptions;  // per-archive copy used while writing
extern ArchiveOptions ReadOptions;   // per-archive copy used while reading

}  // namespace zok
