#include "driver/command_line.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "base/run_state.h"
#include "operations/list_file.h"
#include "operations/selection.h"
#include "operations/selection_file.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "system/platform.h"
#include "base/ascii.h"
#include "base/bits.h"

namespace zok {

void emitDirect(const std::string& text) {
  // A bare listing's standard output holds its names and nothing else.
  if (bareOutput()) {
    echoErrorText(text);
    return;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  noteDirectOutput(text);
}

void emitDirectError(const std::string& text) {
  emitDirect(text);
  echoErrorText(text);
}

std::string catalogUtf8(const char* cp437) {
  char buffer[1024];
  platform::cp437ToUtf8(cp437, buffer, sizeof(buffer));
  return buffer;
}

namespace {

// The command words, indexed by CommandKind (arrays of characters, not
// pointers, so the table needs no relocation and stays in read-only data).
constexpr char kCommandWords[][3] = {"A", "D", "E",  "F",  "L", "M", "R",  "T",  "U",
                                     "X", "CF", "CM", "S", "K", "RR", "CW", "V", "LB"};
constexpr int kCommandCount = sizeof(kCommandWords) / sizeof(kCommandWords[0]);
static_assert(kCommandCount == 18);

}  // namespace

// ---------------------------------------------------------------------------
// Argument table

void buildArgumentTable(ProgramRun& run, int argc, char** argv) {
  ArgumentTable& arguments = run.Arguments;
  arguments = ArgumentTable{};
  arguments.entry.assign(argv, argv + std::max(argc, 0));
  if (arguments.entry.empty()) arguments.entry.push_back("zok");
  arguments.count = static_cast<int>(arguments.entry.size());
}

void insertEnvironmentWords(ProgramRun& run, const char* value) {
  run.environmentCopy = value ? value : "";
  // Split in place: every blank becomes a NUL, the words stay where they are.
  std::vector<const char*> words;
  char* text = run.environmentCopy.data();
  const size_t length = run.environmentCopy.size();
  for (size_t i = 0; i < length;) {
    if (text[i] == ' ') {
      text[i++] = '\0';
      continue;
    }
    const size_t start = i;
    while (i < length && text[i] != ' ') ++i;
    words.push_back(text + start);
  }
  if (words.empty()) return;

  // The table keeps the program name, then the words, then the user's
  // arguments.
  ArgumentTable& arguments = run.Arguments;
  arguments.entry.insert(arguments.entry.begin() + 1, words.begin(), words.end());
  arguments.count = static_cast<int>(arguments.entry.size());
}

std::string argumentForDisplay(const char* argument) {
  if (argument == nullptr) return "";
  if (argument[0] == '-' && upperAscii(argument[1]) == 'P') {
    // Every switch beginning with P is the password switch (no entry before
    // P* in the search order begins with P).
    return std::string{'-', argument[1]} + "***";
  }
  return argument;
}

// ---------------------------------------------------------------------------
// Pure pieces

CommandKind findCommand(const char* word) {
  for (int i = 0; i < kCommandCount; ++i) {
    if (equalsIgnoringCase(word, kCommandWords[i])) return static_cast<CommandKind>(i);
  }
  return CmdNone;
}

const char* commandWord(CommandKind kind) {
  if (kind < 0 || kind >= kCommandCount) return "";
  return kCommandWords[kind];
}

bool takesFileArguments(CommandKind kind) {
  switch (kind) {
    case CmdA: case CmdD: case CmdE: case CmdF: case CmdL: case CmdM: case CmdU: case CmdX:
    case CmdCF: case CmdCW: case CmdV: case CmdLB:
      return true;
    default:
      return false;
  }
}

bool isAddingCommand(CommandKind kind) {
  return kind == CmdA || kind == CmdM || kind == CmdU || kind == CmdF;
}

int flagValue(const char* value) {
  if (value[0] == '\0' || (value[0] == '+' && value[1] == '\0')) return 1;
  if (value[0] == '-' && value[1] == '\0') return 0;
  return -1;
}

int dictionaryExponent(int32_t size_kb) {
  if (size_kb < 32 || size_kb > 1024) return -1;
  const uint32_t size = static_cast<uint32_t>(size_kb);
  if (!std::has_single_bit(size)) return -1;
  // 10 plus the bit length of (size - 1): 32 KB gives 15, 1024 KB gives 20.
  return 10 + bitLength(size - 1);
}

bool addDefaultExtension(char* name) {
  const char* dot = std::strrchr(name, '.');
  const char* slash = std::strrchr(name, '/');
  if (dot && (!slash || dot > slash)) return true;
  const size_t length = std::strlen(name);
  if (length + 4 >= kPathBuffer) return false;
  std::memcpy(name + length, ".zok", 5);
  return true;
}

MaskAdd appendMasks(MaskList& list, std::string_view argument) {
  if (list.data == nullptr || list.capacity - list.used < argument.size() + 1) {
    // The list grows with the names given (doubling keeps it linear).
    const size_t grown = std::max({list.capacity * 2, list.used + argument.size() + 1, kFirstMaskListBytes});
    void* block = ListResize(list.data, grown);
    if (block == nullptr) return MaskAdd::Full;
    list.data = static_cast<char*>(block);
    list.capacity = grown;
  }
  size_t start = 0;
  while (start <= argument.size()) {
    size_t end = argument.find(';', start);
    if (end == std::string_view::npos) end = argument.size();
    if (end > start) {
      std::memcpy(list.data + list.used, argument.data() + start, end - start);
      list.used += end - start;
      list.data[list.used++] = '\0';
    }
    start = end + 1;
  }
  ++list.version;
  return MaskAdd::Ok;
}

std::string_view withoutTrailingSlash(std::string_view argument) {
  if (argument.size() > 1 && argument.back() == '/') argument.remove_suffix(1);
  return argument;
}

bool isDestinationCandidate(std::string_view argument) {
  return argument.empty() || argument.back() == '/' || argument.front() == '/';
}

// ---------------------------------------------------------------------------
// What the parsing steps share

namespace {

// "\n<message>: <argument>\n" on standard output, and a command-line error.
void reportDirect(MsgId message, const std::string& argument) {
  emitDirectError("\n" + catalogUtf8(Msg(message)) + ": " + argument + "\n");
  noteCommandLineError();
}

// The error box with a message and a name (shown in code page 437).
void errorBoxWithName(MsgId message, const char* name) {
  char shown[kPathBuffer * 2];
  displayName(name, shown, sizeof(shown));
  ErrorBox(Msg(message), shown);
}

// Copies `text` into a field of kPathBuffer bytes; false when it does not fit.
bool copyField(char* field, std::string_view text) {
  if (text.size() >= kPathBuffer) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

// Opens a log of -out or -err into `stream`; the run keeps it in its
// openedLogs until the end.
void openLogSwitch(ProgramRun& run, const char* name, std::FILE*& stream) {
  std::FILE* log = nullptr;
  if (std::strlen(name) < kPathBuffer) {
    log = openLog(name, run.Arguments.count, run.Arguments.entry.data());
  }
  if (!log) {
    emitDirectError("\n" + catalogUtf8(Msg(MsgId::ErrorOpeningOutputFile)) + " " + name);
    noteCommandLineError();
    return;
  }
  run.openedLogs.push_back(log);
  stream = log;
}

void setTempDir(const ProgramRun& run, const char* value) {
  char directory[kPathBuffer];
  const bool named = copyField(directory, value) && MakeAbsolute(directory);
  if (!named || platform::ChangeDir(directory) != 0) {
    errorBoxWithName(MsgId::DirectoryDoesNotExist, named ? directory : value);
    noteCommandLineError();
  } else {
    std::memcpy(settings.TempDir, directory, kPathBuffer);
  }
  platform::ChangeDir(run.StartDir);
}

// Reads the list file `name` and hands every nonempty name to `take`. A
// binary byte ends the reading with "Invalid list file." / "Found binary
// character." and RunState 3 (nextListFileName shows it).
template <typename Take>
void readListFile(const char* name, Take take) {
  ListFileReader reader;
  if (!reader.open(name)) {
    reportDirect(MsgId::ListFileDoesNotExist, name);
    return;
  }
  std::string line;
  while (RunState == 0 && nextListFileName(reader, line)) take(std::string_view(line));
}

// One plain argument: its masks go to the list; a full list drops it with
// "Not enough memory to handle file names.", RunState 1.
void addPlain(MaskList& list, std::string_view argument) {
  if (appendMasks(list, argument) == MaskAdd::Full) outOfMemoryForNames();
}

// One argument for a mask list: a list file (@name, several separated by
// ';') or a plain argument.
void addArgument(MaskList& list, std::string_view argument) {
  if (argument.empty() || argument.front() != '@') {
    addPlain(list, argument);
    return;
  }
  std::string_view names = argument.substr(1);
  for (;;) {
    const size_t semicolon = names.find(';');
    const std::string name(names.substr(0, semicolon));
    uint32_t attributes = 0;
    const bool standard_input = name == kStandardInputName;
    if (!standard_input && (name.find_first_of("*?") != std::string::npos || !UsableName(name.c_str()) ||
                            platform::GetAttributes(name.c_str(), attributes) != 0 || (attributes & kAttrDirectory))) {
      reportDirect(MsgId::ListFileDoesNotExist, name);
      return;
    }
    readListFile(name.c_str(), [&](std::string_view entry) { addPlain(list, entry); });
    if (semicolon == std::string_view::npos || RunState != 0) return;
    names.remove_prefix(semicolon + 1);
  }
}

bool parsingStopped() { return commandLineError() != 0 || RunState != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Switches
//
// Each switch is a descriptor: its table entry, the kind of value it takes
// and the handler that applies it. applySwitch checks the value against the
// kind (reporting a malformed value the same way for every switch) and hands
// the checked value to the handler, which only ever sees a value of its kind.

namespace {

// What a switch takes after its letters.
enum class SwitchArgument {
  None,    // nothing: the entry is the whole switch ("CFG-", "SFXJR")
  Flag,    // "" or "+" (1), "-" (0); anything else: "Switch error"
  Number,  // decimal digits, "" reading as 0; anything else: refused by ReadNumber
  Text,    // any characters, the handler's own to check
};

// A switch whose value passed the check of its kind.
struct SwitchUse {
  ProgramRun& run;       // the run whose command line holds the switch
  const char* argument;  // the whole switch as typed, for messages
  const char* text;      // the characters after the switch's letters
  int32_t value;         // Flag: 1 or 0; Number: the number read; otherwise 0
};

// Applies a switch; reports its own errors (message, commandLineError()).
using SwitchHandler = void (*)(const SwitchUse& use);

struct SwitchDescriptor {
  const char* text;  // table entry: letters, then '*' when a value follows
  Switch which;
  SwitchArgument argument;
  SwitchHandler apply;
};

// A flag that is one field of the archive options.
template <int32_t ArchiveOptions::*Field>
void setArchiveFlag(const SwitchUse& use) {
  settings.Archive.*Field = use.value;
}

// A flag that is one field of the settings.
template <int32_t Settings::*Field>
void setRunFlag(const SwitchUse& use) {
  settings.*Field = use.value;
}

void useDefaults(const SwitchUse& use) { SetDefaults(settings, use.run.keptOptions); }

// The console has no colours to give up: accepted with any value, no effect.
void ignoreSwitch(const SwitchUse&) {}

void setDictionary(const SwitchUse& use) {
  const int exponent = dictionaryExponent(use.value);
  if (exponent < 0) {
    emitDirectError("\n" + catalogUtf8(Msg(MsgId::ErrorAtDPossibleValuesAre)) + " 32, 64, 128, 256, 512, 1024\n");
    noteCommandLineError();
    return;
  }
  settings.Archive.ComprDict = exponent;
}

void setLevel(const SwitchUse& use) {
  if (use.value > 5) {
    ErrorBox(Msg(MsgId::InvalidCompressionLevel), Msg(MsgId::PossibleValues05));
    noteCommandLineError();
    return;
  }
  settings.Archive.ComprLevel = use.value;
}

// -mt<n>: the number of threads a command may run on, 1..256.
void setThreads(const SwitchUse& use) {
  if (use.value < kMinThreads || use.value > kMaxThreads) {
    ErrorBox(Msg(MsgId::InvalidNumberOfThreads), Msg(MsgId::PossibleValues1256));
    noteCommandLineError();
    return;
  }
  settings.Threads = use.value;
}

// -v alone detects the size from the free space, -v- makes no volumes, -v<n>
// makes volumes of n thousand bytes.
void setVolumeSize(const SwitchUse& use) {
  ArchiveOptions& a = settings.Archive;
  const char* text = use.text;
  if (text[0] == '\0') {
    a.VolumeSize = -2;
    return;
  }
  if (text[0] == '-' && text[1] == '\0') {
    a.VolumeSize = -1;
    return;
  }
  const int32_t thousands = ReadNumber(text);
  if (thousands < 0) {
    noteCommandLineError();  // ReadNumber has shown it and set RunState
    return;
  }
  if (thousands <= 64) {
    ErrorBox(Msg(MsgId::InvalidVolumeSize), Msg(MsgId::MustBeGreaterThan64k));
    noteCommandLineError();
  } else if (thousands > INT32_MAX / 1000) {
    // The size in bytes must fit the 32-bit field: refuse rather than let it
    // wrap into a different (or negative) volume size.
    ErrorBox(Msg(MsgId::InvalidVolumeSize), use.argument);
    noteCommandLineError();
  } else {
    a.VolumeSize = thousands * 1000;
  }
}

void juniorSfx(const SwitchUse&) {
  settings.Archive.AddSFX = 1;
  settings.SFXType = 1;
}

void seniorSfx(const SwitchUse& use) {
  settings.SFXType = 0;
  settings.Archive.AddSFX = use.value;
}

void setCommentFile(const SwitchUse& use) {
  Settings& s = settings;
  if (!copyField(s.DefCmtFile, use.text)) {
    reportDirect(MsgId::SwitchError, use.argument);
    return;
  }
  s.CommentFileGiven = 1;
  s.Archive.AddMainCmt = 1;
}

// Yes to every question, and output to the standard output; -y- says no to
// them all and leaves the console.
void assumeYes(const SwitchUse& use) {
  Settings& s = settings;
  s.Overwrite = s.OverwriteArchive = s.DeleteReadOnly = s.NextVolume = s.UsePassword = use.value;
  s.AnswerYes = use.value;
  s.StdOutput = use.value;
}

void setPassword(const SwitchUse& use) {
  const size_t length = std::strlen(use.text);
  if (length >= kPasswordBuffer) {
    // Too long for the password field: refused, and the password itself is
    // never echoed.
    reportDirect(MsgId::SwitchError, argumentForDisplay(use.argument));
    return;
  }
  // The same bytes as the password typed at the prompt: code page 437 where
  // the text has it, else its UTF-8 bytes (the rule of stored names).
  platform::toStoredName(use.text, settings.Archive.Password, sizeof(settings.Archive.Password));
  settings.UsePassword = 1;
  settings.PasswordToAsk = use.text[0] == '\0';
}

void openOutputLog(const SwitchUse& use) { openLogSwitch(use.run, use.text, settings.OutputLog); }
void openErrorLog(const SwitchUse& use) { openLogSwitch(use.run, use.text, settings.ErrorLog); }

// -tk and -tl exclude each other: switching one on switches the other off.
void keepArchiveTime(const SwitchUse& use) {
  settings.KeepArcTime = use.value;
  if (use.value == 1) settings.ArcTimeLast = 0;
}

void archiveTimeLast(const SwitchUse& use) {
  settings.ArcTimeLast = use.value;
  if (use.value == 1) settings.KeepArcTime = 0;
}

void standardOutput(const SwitchUse& use) {
  settings.StdOutput = use.value;
  settings.ConsoleOutput = !use.value;
}

void exclude(const SwitchUse& use) { addArgument(settings.ExcludeList, withoutTrailingSlash(use.text)); }

void temporaryDirectory(const SwitchUse& use) { setTempDir(use.run, use.text); }

// The switch table in its search order: an entry stands before every shorter
// entry that is a prefix of it (RR before R, SFXJR before SFX before S, ...).
constexpr SwitchDescriptor kSwitches[] = {
    {"AV*", Switch::AV, SwitchArgument::Flag, setArchiveFlag<&ArchiveOptions::AddAV>},
    {"CFG-", Switch::CFG, SwitchArgument::None, useDefaults},
    {"D*", Switch::D, SwitchArgument::Number, setDictionary},
    {"BW*", Switch::BW, SwitchArgument::Text, ignoreSwitch},
    {"MT*", Switch::MT, SwitchArgument::Number, setThreads},
    {"M*", Switch::M, SwitchArgument::Number, setLevel},
    {"RR*", Switch::RR, SwitchArgument::Flag, setArchiveFlag<&ArchiveOptions::AddRecRec>},
    {"R*", Switch::R, SwitchArgument::Flag, setRunFlag<&Settings::Recurse>},
    {"SFXJR", Switch::SFXJR, SwitchArgument::None, juniorSfx},
    {"V*", Switch::V, SwitchArgument::Text, setVolumeSize},
    {"Z*", Switch::Z, SwitchArgument::Text, setCommentFile},
    {"Y*", Switch::Y, SwitchArgument::Flag, assumeYes},
    {"OUT*", Switch::OUT, SwitchArgument::Text, openOutputLog},
    {"P*", Switch::P, SwitchArgument::Text, setPassword},
    {"EP*", Switch::EP, SwitchArgument::Flag, setRunFlag<&Settings::ExcludePaths>},
    {"CM*", Switch::CM, SwitchArgument::Flag, setArchiveFlag<&ArchiveOptions::AddMainCmt>},
    {"C*", Switch::C, SwitchArgument::Flag, setRunFlag<&Settings::ViewCmts>},
    {"K*", Switch::K, SwitchArgument::Flag, setArchiveFlag<&ArchiveOptions::LockArcs>},
    {"SFX*", Switch::SFXSR, SwitchArgument::Flag, seniorSfx},
    {"ERR*", Switch::ERR, SwitchArgument::Text, openErrorLog},
    {"O*", Switch::O, SwitchArgument::Flag, setRunFlag<&Settings::Overwrite>},
    {"TK*", Switch::TK, SwitchArgument::Flag, keepArchiveTime},
    {"TL*", Switch::TL, SwitchArgument::Flag, archiveTimeLast},
    {"STD*", Switch::STD, SwitchArgument::Flag, standardOutput},
    {"S*", Switch::S, SwitchArgument::Flag, setArchiveFlag<&ArchiveOptions::CreatSolid>},
    {"F*", Switch::F, SwitchArgument::Flag, setRunFlag<&Settings::FullPathMatch>},
    {"X*", Switch::X, SwitchArgument::Text, exclude},
    {"T*", Switch::T, SwitchArgument::Text, temporaryDirectory},
};
static_assert(sizeof(kSwitches) / sizeof(kSwitches[0]) == kSwitchCount);

// The first descriptor whose entry matches `rest` (see findSwitch), or null.
const SwitchDescriptor* matchSwitch(const char* rest, const char*& value) {
  for (const SwitchDescriptor& d : kSwitches) {
    const char* t = d.text;
    const char* r = rest;
    while (*t && *t != '*' && *r && upperAscii(*r) == *t) {
      ++t;
      ++r;
    }
    if (*t == '*' || (*t == '\0' && *r == '\0')) {
      value = r;
      return &d;
    }
  }
  value = nullptr;
  return nullptr;
}

// Finds the switch, checks its value against its kind and applies it.
void applySwitch(ProgramRun& run, const char* argument) {
  const char* text = nullptr;
  const SwitchDescriptor* d = matchSwitch(argument + 1, text);
  if (d == nullptr) {
    reportDirect(MsgId::UnknownSwitch, argument);
    return;
  }
  SwitchUse use{run, argument, text, 0};
  switch (d->argument) {
    case SwitchArgument::Flag:
      use.value = flagValue(text);
      if (use.value < 0) {
        reportDirect(MsgId::SwitchError, argument);
        return;
      }
      break;
    case SwitchArgument::Number:
      use.value = ReadNumber(text);
      if (use.value < 0) {
        noteCommandLineError();  // ReadNumber has shown it and set RunState
        return;
      }
      break;
    case SwitchArgument::None:
    case SwitchArgument::Text:
      break;
  }
  d->apply(use);
}

}  // namespace

const char* switchEntryText(Switch which) {
  for (const SwitchDescriptor& d : kSwitches) {
    if (d.which == which) return d.text;
  }
  return "";
}

Switch findSwitch(const char* rest, const char*& value) {
  const SwitchDescriptor* d = matchSwitch(rest, value);
  return d ? d->which : Switch::None;
}

// ---------------------------------------------------------------------------
// Parsing steps

void parseSwitches(ProgramRun& run) {
  ArgumentTable& arguments = run.Arguments;
  while (!parsingStopped() && arguments.cursor < arguments.count && arguments.entry[arguments.cursor][0] == '-') {
    applySwitch(run, arguments.entry[arguments.cursor++]);
  }
}

void parseCommand(ProgramRun& run) {
  if (parsingStopped()) return;
  ArgumentTable& arguments = run.Arguments;
  // A command line made only of switches has no command word: it is reported
  // like an unknown (empty) one.
  const char* word = arguments.cursor < arguments.count ? arguments.entry[arguments.cursor] : "";
  const CommandKind kind = findCommand(word);
  if (kind == CmdNone) {
    reportDirect(MsgId::UnknownCommand, word);
    return;
  }
  settings.Command = kind;
  ++arguments.cursor;
}

void parseArchiveName(ProgramRun& run) {
  if (parsingStopped()) return;
  ArgumentTable& arguments = run.Arguments;
  if (arguments.cursor >= arguments.count) {
    emitDirectError("\n" + catalogUtf8(Msg(MsgId::ErrorArchiveNotSpecified)) + "\n");
    noteCommandLineError();
    return;
  }
  const char* argument = arguments.entry[arguments.cursor++];
  char* name = settings.ArchiveName;
  if (!copyField(name, argument) || !MakeAbsolute(name) || !addDefaultExtension(name)) {
    // A name that does not fit the 259 characters of a path cannot be opened
    // or created under that name.
    errorBoxWithName(MsgId::CouldNotOpenArchive, argument);
    RunState = StateOpenError;
    noteCommandLineError();
  }
}

void parseFileArguments(ProgramRun& run) {
  if (parsingStopped() || !takesFileArguments(settings.Command)) return;
  ArgumentTable& arguments = run.Arguments;
  MaskList& list = settings.FileMaskList;
  list.data = static_cast<char*>(AllocNames(kFirstMaskListBytes));
  if (!list.data) return;  // reported, RunState 1
  list.capacity = kFirstMaskListBytes;
  list.used = 0;

  const bool extracting = settings.Command == CmdE || settings.Command == CmdX;
  while (!parsingStopped() && arguments.cursor < arguments.count && arguments.entry[arguments.cursor][0] != '-') {
    const std::string_view argument = arguments.entry[arguments.cursor++];
    const std::string_view text = withoutTrailingSlash(argument);
    if (extracting && isDestinationCandidate(argument) && (text.empty() || text.front() != '@')) {
      if (!copyField(settings.DestDir, text)) {
        errorBoxWithName(MsgId::CouldNotCreateDirectory, std::string(text).c_str());
        RunState = StateOpenError;
        noteCommandLineError();
        break;
      }
      settings.HasDestDir = true;
      continue;
    }
    addArgument(list, text);
  }
  settings.FileArgumentsGiven = list.used != 0;
  if (list.used == 0 && RunState == 0) addPlain(list, "*.*");
  shrinkMaskList(list);
}

void shrinkMaskList(MaskList& list) {
  if (!list.data) return;
  if (list.used == 0) {
    TrackedFree(list.data);
  } else if (void* block = ListResize(list.data, list.used)) {
    list.data = static_cast<char*>(block);
  }
  list.capacity = list.data ? list.used : 0;
}

void parseCommandLine(ProgramRun& run) {
  parseSwitches(run);
  parseCommand(run);
  parseSwitches(run);
  parseArchiveName(run);
  parseSwitches(run);
  parseFileArguments(run);
  parseSwitches(run);
}

bool reportExtraArguments(const ArgumentTable& arguments) {
  if (arguments.cursor >= arguments.count) return false;
  std::string line = "\n" + catalogUtf8(Msg(MsgId::ExtraCharactersOnLine)) + ": ";
  for (int i = arguments.cursor; i < arguments.count; ++i) {
    line += argumentForDisplay(arguments.entry[i]);
    line += ' ';
  }
  emitDirect(line);
  noteCommandLineError();
  return true;
}

void closeCommandLineLogs(ProgramRun& run) {
  for (std::FILE* log : run.openedLogs) std::fclose(log);
  run.openedLogs.clear();
}

}  // namespace zok
