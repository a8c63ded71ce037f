// The configuration file "zok.cfg": the user's defaults for the persistent
// part of the settings (temporary directory, log file, default comment file,
// archive options, SFX type, display options and the external-program
// tables).
//
// The file is read once at start-up, before the command line, so every
// switch overrides it; -cfg- returns to the built-in defaults. It is a text
// file of "key = value" lines, or an older binary record of exactly
// kBinaryConfigBytes bytes.
//
// Text form:
// - A ';' starts a comment up to the end of its line; a '[' starts a section
//   name up to the next ']'. Both are blanked before keys are looked for, so
//   sections only structure the file for the reader's eye.
// - A key is found anywhere in the text, compared without regard to ASCII
//   case, even inside another word or value: its first occurrence, followed
//   by a run of blanks (space, tab) and '='. When that run holds no '=' the
//   key is absent; the search does not go on, so the key's letters inside an
//   earlier value (a path holding "LogFile") hide the real key. The first
//   occurrence of a duplicated key wins.
// - The value runs to the first blank, CR or LF. A number is an optional
//   sign and decimal digits (read from at most kNumberChars characters,
//   stopping at the first other character; values beyond 32 bits saturate);
//   a value without one leaves the field at its default. Flags: 0 stays 0,
//   any other number gives 1. Ranges: ListWidth 12..37, ComprLevel 0..5,
//   ComprDict 15..20, SortCrit 0..3 (else 0), VolumeSize -1 or -2 (else -1).
// - String values (TempDir, LogFile, DefCmtFile) cannot contain blanks; one
//   of kPathBuffer characters or more is not taken. TempDir is taken only
//   when it is not empty, has no '*' or '?' and the caller's check accepts it.
// - AVText, the user's AV text, runs to the end of its line (blanks inside
//   it belong to it; a ';' or '[' in it starts a comment or a section). It
//   is kept in its stored form (code page 437 when every character exists
//   there, else the UTF-8 bytes); one whose stored form is longer than
//   kMaxAvTextBytes is not taken. The binary form has no AV text.
// - "F3" and "Enter" lines ("F3 = masks, command") fill the external-program
//   tables, up to kMaxExternalPrograms each; they are read and kept, nothing
//   runs them.
// - A NUL byte ends the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "options/settings.h"

namespace zok {

// The size of the binary form; a file of any other size is text.
constexpr size_t kBinaryConfigBytes = 872;
// The most bytes of a configuration file that are read; anything after the
// last line end within them is ignored (a written file is at most
// kConfigTextBufferBytes, so only hand-made files come near this).
constexpr size_t kConfigReadLimitBytes = 256 * 1024;
// formatSettings keeps the text within this size.
constexpr size_t kConfigTextBufferBytes = 32768;
// A number is read from at most this many characters of its value.
constexpr size_t kNumberChars = 160;
// The longest AV text, in bytes of its stored form, and the longest value
// that is looked at for one.
constexpr size_t kMaxAvTextBytes = kAvTextBuffer - 1;
constexpr size_t kMaxAvTextInputBytes = 4 * kAvTextBuffer;
// Definitions per key of the external-program tables.
constexpr int kMaxExternalPrograms = 16;
// The rest of an external-program line (masks, comma, command) must be
// shorter than this, or the definition is skipped.
constexpr size_t kExternalLineChars = 520;
// The file name, matched without regard to case.
constexpr const char* kConfigFileName = "zok.cfg";

// One definition of an external-program table: masks and a command.
struct ExternalProgram {
  char masks[kPathBuffer] = {};
  char command[kPathBuffer] = {};
};

// The options of the configuration file that the program reads and keeps
// but no command uses: the display options, the external-program tables
// and the reserved archive option of the binary form. They are read with
// the settings and formatSettings writes them back as read.
struct KeptOptions {
  int32_t Reserved = 0;
  int32_t ListWidth = 12;
  int32_t DetectArcs = 1;
  int32_t HiLiteArcs = 1;
  int32_t ArangeArcs = 1;
  int32_t ArcInfo = 1;
  int32_t ColMode = 1;
  int32_t EgaMode = 0;
  int32_t SortCrit = 0;
  ExternalProgram ExternalF3[kMaxExternalPrograms] = {};
  int ExternalF3Count = 0;
  ExternalProgram ExternalEnter[kMaxExternalPrograms] = {};
  int ExternalEnterCount = 0;
};

// Decides whether a TempDir value from the file is taken. It receives the
// value (not empty, without '*' or '?') in a kPathBuffer buffer, may rewrite
// it there (the program makes it absolute) and returns true to take it.
using TempDirCheck = bool (*)(char* path);

// Which form a configuration was read in.
enum class ConfigForm {
  Text,
  Binary,
  // A binary record whose SortCrit is above 5: damaged, every setting has
  // its default.
  DamagedBinary,
};

// Sets every configurable field of `s` and `kept` to its built-in default:
// the log and comment file names and the AV text become empty, the display
// options, the archive options and the external-program tables get their
// defaults. TempDir is not touched, nor the password or any run flag. With
// the global settings and the run's kept options it is what -cfg- does.
void SetDefaults(Settings& s, KeptOptions& kept);

// Applies the configuration file's bytes to `s` and `kept`: their defaults
// first, then the binary record when `bytes` is exactly kBinaryConfigBytes
// long, otherwise the text form. Pure: touches nothing but `s` and `kept`
// and calls `check` for a TempDir value. Any bytes are accepted.
//
// The binary record's fields are taken as stored, except that ComprLevel and
// ComprDict are brought into 0..5 and 15..20 (they go into every entry's
// header, and a level outside that range would mark stored data as packed);
// ListWidth 0 means 12. Its external-program tables keep their defaults.
ConfigForm parseSettings(std::string_view bytes, Settings& s, KeptOptions& kept, TempDirCheck check);

// The text of the reference layout for `s` and `kept`: three sections of
// "Key = value ; comment" lines ending in CR LF, then the external-program
// definitions, each preceded by CR LF (the text ends without a line end).
// The flags of the archive options are written as 1 when positive, else 0.
// An AV text is written after AddAV, on a line of its own.
// Definitions are appended while the text stays kExternalLineChars short of
// kConfigTextBufferBytes.
std::string formatSettings(const Settings& s, const KeptOptions& kept);

// Where the configuration file is: the first of `user_dir` and `program_dir`
// (either may be nullptr or empty) that holds a regular file named zok.cfg in
// any case. In one directory the name "zok.cfg" itself wins, else the first
// match in byte order. Returns the full path, or "" when there is none.
std::string findConfigFile(const char* user_dir, const char* program_dir);

// The user's configuration directory: $XDG_CONFIG_HOME/zok when that is an
// absolute path, else $HOME/.config/zok; "" when neither can be had.
// Takes the two values (nullptr when unset).
std::string userConfigDir(const char* xdg_config_home, const char* home);

// Reads the file `path` into `s` and `kept` (parseSettings with the
// program's TempDir check: the path is made absolute and must name a
// directory). At most kConfigReadLimitBytes are read. A file that cannot be
// opened or read leaves both at their defaults. Never fails, reports nothing.
void loadSettingsFrom(const char* path, Settings& s, KeptOptions& kept);

// Start-up: finds the configuration file (the user's directory, then
// `program_dir`) and reads it into the global settings and the run's `kept`
// options; without one they get their defaults.
void LoadSettings(const char* program_dir, KeptOptions& kept);

}  // namespace zok
