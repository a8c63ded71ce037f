#include "driver/command_line.h"

#include <bit>
#include <cstring>
#include <string>

#include "driver/run_state.h"

namespace zok {

ArgumentTable Arguments;

namespace {

// The switch table in its search order: an entry stands before every shorter
// entry that is a prefix of it (RR before R, SFXJR before SFX before S, ...).
struct SwitchEntry {
  const char* text;
  Switch which;
};
constexpr SwitchEntry kSwitchTable[kSwitchCount] = {
    {"AV*", Switch::AV},     {"CFG-", Switch::CFG},   {"D*", Switch::D},     {"BW*", Switch::BW},
    {"M*", Switch::M},       {"RR*", Switch::RR},     {"R*", Switch::R},     {"SFXJR", Switch::SFXJR},
    {"V*", Switch::V},       {"Z*", Switch::Z},       {"Y*", Switch::Y},     {"OUT*", Switch::OUT},
    {"P*", Switch::P},       {"EP*", Switch::EP},     {"CM*", Switch::CM},   {"C*", Switch::C},
    {"K*", Switch::K},       {"SFX*", Switch::SFX},   {"ERR*", Switch::ERR}, {"O*", Switch::O},
    {"TK*", Switch::TK},     {"TL*", Switch::TL},     {"STD*", Switch::STD}, {"S*", Switch::S},
    {"F*", Switch::F},       {"X*", Switch::X},       {"T*", Switch::T},
};

// The command words, indexed by CommandKind.
constexpr const char* kCommandWords[] = {"A", "D", "E",  "F",  "L", "M", "R",  "T",  "U",
                                         "X", "CF", "CM", "S", "K", "RR", "CW", "V"};
constexpr int kCommandCount = sizeof(kCommandWords) / sizeof(kCommandWords[0]);
static_assert(kCommandCount == 17);

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(const char* a, const char* b) {
  while (*a && upperAscii(*a) == upperAscii(*b)) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Storage of the words of ZOK: the table's entries point into it.
std::string environmentCopy;

}  // namespace

// ---------------------------------------------------------------------------
// Argument table

void BuildArgumentTable(int argc, char** argv) {
  Arguments = ArgumentTable{};
  for (int i = 0; i < argc; ++i) {
    if (Arguments.count < kMaxArguments) {
      Arguments.entry[Arguments.count++] = argv[i];
    } else {
      ++Arguments.overflow;
    }
  }
  if (Arguments.count == 0) Arguments.entry[Arguments.count++] = "zok";
}

void InsertEnvironmentWords(const char* value) {
  environmentCopy = value ? value : "";
  // Split in place: every blank becomes a NUL, the words stay where they are.
  const char* words[kMaxArguments];
  int wordCount = 0;
  int wordsLost = 0;
  char* text = environmentCopy.data();
  const size_t length = environmentCopy.size();
  for (size_t i = 0; i < length;) {
    if (text[i] == ' ') {
      text[i++] = '\0';
      continue;
    }
    const size_t start = i;
    while (i < length && text[i] != ' ') ++i;
    if (wordCount < kMaxArguments) {
      words[wordCount++] = text + start;
    } else {
      ++wordsLost;
    }
  }
  if (wordCount == 0) return;

  // The table keeps the program name, then the words, then as many of the
  // user's arguments as still fit; the others count as overflow.
  const char* old[kMaxArguments];
  const int oldCount = Arguments.count;
  std::memcpy(old, Arguments.entry, sizeof(old));
  int n = 1;
  for (int w = 0; w < wordCount && n < kMaxArguments; ++w) Arguments.entry[n++] = words[w];
  wordsLost += wordCount - (n - 1);
  for (int a = 1; a < oldCount; ++a) {
    if (n < kMaxArguments) {
      Arguments.entry[n++] = old[a];
    } else {
      ++Arguments.overflow;
    }
  }
  Arguments.count = n;
  Arguments.overflow += wordsLost;
}

const char* ArgumentForDisplay(const char* argument) {
  if (argument && argument[0] == '-' && upperAscii(argument[1]) == 'P') {
    // Every switch beginning with P is the password switch (no entry before
    // P* in the search order begins with P).
    static char masked[8];
    masked[0] = '-';
    masked[1] = argument[1];
    std::memcpy(masked + 2, "***", 4);
    return masked;
  }
  return argument;
}

// ---------------------------------------------------------------------------
// Pure pieces

const char* SwitchEntryText(Switch which) {
  for (const SwitchEntry& e : kSwitchTable) {
    if (e.which == which) return e.text;
  }
  return "";
}

Switch FindSwitch(const char* rest, const char*& value) {
  for (const SwitchEntry& e : kSwitchTable) {
    const char* t = e.text;
    const char* r = rest;
    while (*t && *t != '*' && *r && upperAscii(*r) == *t) {
      ++t;
      ++r;
    }
    if (*t == '*') {
      value = r;
      return e.which;
    }
    if (*t == '\0' && *r == '\0') {
      value = r;
      return e.which;
    }
  }
  value = nullptr;
  return Switch::None;
}

CommandKind FindCommand(const char* word) {
  for (int i = 0; i < kCommandCount; ++i) {
    if (equalsNoCase(word, kCommandWords[i])) return static_cast<CommandKind>(i);
  }
  return CmdNone;
}

const char* CommandWord(CommandKind kind) {
  if (kind < 0 || kind >= kCommandCount) return "";
  return kCommandWords[kind];
}

bool TakesFileArguments(CommandKind kind) {
  switch (kind) {
    case CmdA: case CmdD: case CmdE: case CmdF: case CmdL: case CmdM: case CmdU: case CmdX:
    case CmdCF: case CmdCW: case CmdV:
      return true;
    default:
      return false;
  }
}

bool IsAddingCommand(CommandKind kind) {
  return kind == CmdA || kind == CmdM || kind == CmdU || kind == CmdF;
}

int FlagValue(const char* value) {
  if (value[0] == '\0' || (value[0] == '+' && value[1] == '\0')) return 1;
  if (value[0] == '-' && value[1] == '\0') return 0;
  return -1;
}

int DictionaryExponent(int32_t size_kb) {
  if (size_kb < 32 || size_kb > 1024) return -1;
  const uint32_t size = static_cast<uint32_t>(size_kb);
  if (!std::has_single_bit(size)) return -1;
  // 10 plus the bit length of (size - 1): 32 KB gives 15, 1024 KB gives 20.
  return 10 + static_cast<int>(std::bit_width(size - 1));
}

bool AddDefaultExtension(char* name) {
  const char* dot = std::strrchr(name, '.');
  const char* slash = std::strrchr(name, '/');
  if (dot && (!slash || dot > slash)) return true;
  const size_t length = std::strlen(name);
  if (length + 4 >= kPathBuffer) return false;
  std::memcpy(name + length, ".zok", 5);
  return true;
}

MaskAdd AppendMasks(MaskList& list, std::string_view argument) {
  if (list.capacity - list.used < argument.size() + 1) return MaskAdd::Full;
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
  return MaskAdd::Ok;
}

std::string_view WithoutTrailingSlash(std::string_view argument) {
  if (argument.size() > 1 && argument.back() == '/') argument.remove_suffix(1);
  return argument;
}

bool IsDestinationCandidate(std::string_view argument) {
  return argument.empty() || argument.back() == '/' || argument.front() == '/';
}

}  // namespace zok
