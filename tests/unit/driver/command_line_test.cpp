/*
 * Checks the steps that turn a command line into work: looking up switches and commands, parsing
 * switch values, completing archive names, collecting masks and building the argument table, and
 * then what SetDefaults resets. Lookups and parsers run over lists of word and result pairs; the
 * mask and argument tests build a list first and compare its whole content through a small helper.
 * The tests do not depend on each other's order. Two of them change globals, memoryAccount's limit
 * and settings, and put them back before they end, since later tests in the same process would see
 * the change.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "options/settings.h"
#include "system/memory.h"

namespace zok {
namespace {

// rest is the switch text without its leading dash, and value is what must remain after the
// matched entry: "d512" matches D and leaves "512".
struct SwitchCase {
  const char* rest;
  Switch expected;
  const char* value;
};

// The search order decides what a switch means: longer entries stand before
// their prefixes, and entries without '*' match only the whole switch.
TEST(SwitchTable, FirstMatchingEntryWins) {
  // "sfxjr+" shows both rules at work: SFXJR has no '*' and so refuses the extra '+', and the
  // search goes on to SFXSR, which takes "jr+" as its value. In the same way "cfg" misses CFG- and
  // ends at C with "fg".
  const SwitchCase cases[] = {
      {"cm", Switch::CM, ""},        {"c", Switch::C, ""},         {"c-", Switch::C, "-"},
      {"cfg-", Switch::CFG, ""},     {"CFG-", Switch::CFG, ""},    {"cfg", Switch::C, "fg"},
      {"cfg--", Switch::C, "fg--"},  {"sfxjr", Switch::SFXJR, ""}, {"SfxJr", Switch::SFXJR, ""},
      {"sfxjr+", Switch::SFXSR, "jr+"}, {"sfx-", Switch::SFXSR, "-"},  {"sfx", Switch::SFXSR, ""},
      {"std", Switch::STD, ""},      {"s-", Switch::S, "-"},       {"rr", Switch::RR, ""},
      {"r-", Switch::R, "-"},        {"d512", Switch::D, "512"},   {"bwhatever", Switch::BW, "hatever"},
      {"m5", Switch::M, "5"},        {"mt4", Switch::MT, "4"},     {"MT", Switch::MT, ""},        {"v", Switch::V, ""},         {"v-", Switch::V, "-"},
      {"zNOTE.TXT", Switch::Z, "NOTE.TXT"}, {"y", Switch::Y, ""}, {"outlog.txt", Switch::OUT, "log.txt"},
      {"o", Switch::O, ""},          {"o+", Switch::O, "+"},       {"pSecret", Switch::P, "Secret"},
      {"p", Switch::P, ""},          {"ep", Switch::EP, ""},       {"k", Switch::K, ""},
      {"errE.LOG", Switch::ERR, "E.LOG"}, {"tk", Switch::TK, ""}, {"tl-", Switch::TL, "-"},
      {"t/tmp", Switch::T, "/tmp"},  {"f", Switch::F, ""},         {"x*.bak", Switch::X, "*.bak"},
      {"av", Switch::AV, ""},        {"AV-", Switch::AV, "-"},
  };
  for (const SwitchCase& c : cases) {
    // Starting from null proves that findSwitch sets the value on every match, even when nothing
    // follows the switch and the value is an empty string.
    const char* value = nullptr;
    EXPECT_EQ(findSwitch(c.rest, value), c.expected) << c.rest;
    ASSERT_NE(value, nullptr) << c.rest;
    EXPECT_STREQ(value, c.value) << c.rest;
  }
}

// A lone "a" is unknown although AV exists: an entry's full text must be present, so a shortened
// switch does not match.
TEST(SwitchTable, UnknownSwitches) {
  for (const char* rest : {"", "q", "?", "h", "1", "a", "wx"}) {
    const char* value = "unchanged";
    EXPECT_EQ(findSwitch(rest, value), Switch::None) << rest;
  }
}

TEST(SwitchTable, HasTwentyEightEntriesInOrder) {
  EXPECT_STREQ(switchEntryText(Switch::AV), "AV*");
  EXPECT_STREQ(switchEntryText(Switch::CFG), "CFG-");
  EXPECT_STREQ(switchEntryText(Switch::SFXJR), "SFXJR");
  EXPECT_STREQ(switchEntryText(Switch::T), "T*");
  // Enumerators double as table positions counted from zero. T is the last one, so adding an entry
  // without moving kSwitchCount along with the enum fails here.
  EXPECT_EQ(static_cast<int>(Switch::T), kSwitchCount - 1);
}

// Commands have no prefix matching, unlike switches: "rr" is found, but "rrr" and "ad" are not,
// and "c" does not stand for CF, CM or CW.
TEST(CommandTable, WholeWordsWithoutRegardToCase) {
  const std::vector<std::pair<const char*, CommandKind>> cases = {
      {"a", CmdA},   {"A", CmdA},   {"d", CmdD},   {"e", CmdE},   {"f", CmdF},   {"l", CmdL},
      {"m", CmdM},   {"r", CmdR},   {"t", CmdT},   {"u", CmdU},   {"x", CmdX},   {"cf", CmdCF},
      {"Cm", CmdCM}, {"s", CmdS},   {"K", CmdK},   {"rR", CmdRR}, {"cw", CmdCW}, {"v", CmdV},
      {"q", CmdNone}, {"ad", CmdNone}, {"", CmdNone}, {"c", CmdNone}, {"rrr", CmdNone},
  };
  for (const auto& [word, kind] : cases) EXPECT_EQ(findCommand(word), kind) << word;
  EXPECT_STREQ(commandWord(CmdRR), "RR");
  EXPECT_STREQ(commandWord(CmdNone), "");
}

TEST(CommandTable, FileArgumentsAndAddingCommands) {
  std::string takes, adding;
  // Walks the enumerators 0 to 16, so the expected strings pin the order of the enum as well as
  // the members of each group. A new command needs a higher bound here.
  for (int k = 0; k < 17; ++k) {
    const CommandKind kind = static_cast<CommandKind>(k);
    if (takesFileArguments(kind)) takes += std::string(commandWord(kind)) + " ";
    if (isAddingCommand(kind)) adding += std::string(commandWord(kind)) + " ";
  }
  EXPECT_EQ(takes, "A D E F L M U X CF CW V ");
  EXPECT_EQ(adding, "A F M U ");
}

TEST(Values, Flags) {
  EXPECT_EQ(flagValue(""), 1);
  EXPECT_EQ(flagValue("+"), 1);
  EXPECT_EQ(flagValue("-"), 0);
  // "fg" and "jr+" are the values findSwitch leaves for "cfg" and "sfxjr+", so a mistyped switch
  // that falls through to a shorter entry is still refused at its value.
  for (const char* bad : {"1", "0", "++", "+-", "--", "fg", "jr+", " "}) EXPECT_EQ(flagValue(bad), -1) << bad;
}

// The argument is in kilobytes and the result is the power of two in bytes: 32 * 1024 = 2^15 gives
// 15. Sizes that are not powers of two give -1, and so do 16 and 2048, which lie outside the range
// 32 to 1024.
TEST(Values, DictionarySizes) {
  EXPECT_EQ(dictionaryExponent(32), 15);
  EXPECT_EQ(dictionaryExponent(64), 16);
  EXPECT_EQ(dictionaryExponent(128), 17);
  EXPECT_EQ(dictionaryExponent(256), 18);
  EXPECT_EQ(dictionaryExponent(512), 19);
  EXPECT_EQ(dictionaryExponent(1024), 20);
  for (int32_t bad : {0, 1, 16, 31, 33, 500, 768, 1023, 2048, 999999999}) {
    EXPECT_EQ(dictionaryExponent(bad), -1) << bad;
  }
}

// Only a dot in the last path component counts, so "/w.d/arc" still gets the extension. A trailing
// dot or a leading one, as in "arc." and ".hidden", counts as having one.
TEST(ArchiveName, ExtensionOnlyWhenTheNameHasNone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/w/arc", "/w/arc.zok"},         {"/w/arc.zok", "/w/arc.zok"},
      {"/w/arc.ZIP", "/w/arc.ZIP"},     {"/w.d/arc", "/w.d/arc.zok"},
      {"/w.d/arc.x", "/w.d/arc.x"},     {"/w/arc.", "/w/arc."},
      {"/w/.hidden", "/w/.hidden"},     {"/w/*", "/w/*.zok"},
      {"/w/*.*", "/w/*.*"},
  };
  for (const auto& [in, out] : cases) {
    // The extension is appended in place, so the array needs the full kPathBuffer size rather than
    // just room for the input.
    char name[kPathBuffer] = {};
    std::strcpy(name, in.c_str());
    EXPECT_TRUE(addDefaultExtension(name));
    EXPECT_EQ(std::string(name), out);
  }
}

TEST(ArchiveName, ExtensionThatDoesNotFitIsRefused) {
  char name[kPathBuffer] = {};
  std::string fits(kPathBuffer - 5, 'a');  // 255 characters + ".zok" = 259
  fits[0] = '/';
  std::strcpy(name, fits.c_str());
  EXPECT_TRUE(addDefaultExtension(name));
  EXPECT_EQ(std::strlen(name), kPathBuffer - 1);

  std::string tooLong(kPathBuffer - 4, 'a');  // 256 + 4 = 260: no room for the NUL
  tooLong[0] = '/';
  std::strcpy(name, tooLong.c_str());
  EXPECT_FALSE(addDefaultExtension(name));
  // A refused name must come back whole, with no part of the extension written.
  EXPECT_EQ(std::string(name), tooLong);
}

// Masks lie back to back, each ended by a NUL that is counted in used: "a;b;c" is stored as six
// bytes. Stepping by length plus one therefore lands on the next mask.
std::vector<std::string> masksOf(const MaskList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.used; i += std::strlen(list.data + i) + 1) out.emplace_back(list.data + i);
  return out;
}

TEST(MaskList, SplitsAtSemicolonsAndKeepsCase) {
  char buffer[64];
  MaskList list{buffer, 0, sizeof(buffer)};
  EXPECT_EQ(appendMasks(list, "a;b;c"), MaskAdd::Ok);
  EXPECT_EQ(appendMasks(list, "Docs/*.Txt"), MaskAdd::Ok);
  // Empty parts between, before or after semicolons add nothing, so this argument yields just "x"
  // and "y".
  EXPECT_EQ(appendMasks(list, ";x;;y;"), MaskAdd::Ok);
  EXPECT_EQ(masksOf(list), (std::vector<std::string>{"a", "b", "c", "Docs/*.Txt", "x", "y"}));
}

TEST(MaskList, GrowsWithItsMasksAndDropsAWholeArgumentWhenMemoryRunsOut) {
  MaskList list{};
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {  // far past the first block
    expected.push_back("mask" + std::to_string(i));
    ASSERT_EQ(appendMasks(list, expected.back()), MaskAdd::Ok) << i;
  }
  EXPECT_EQ(masksOf(list), expected);
  const size_t used = list.used;
  // With the limit set to what is already in use, any growth fails. The next argument holds a mask
  // as long as the whole capacity, which cannot fit without growing.
  memoryAccount.ListMemoryLimit = listMemoryInUse();  // no byte more
  const std::string long_argument(list.capacity, 'x');
  EXPECT_EQ(appendMasks(list, "de;" + long_argument), MaskAdd::Full);
  // Lifted before the remaining checks, because the limit is global. The check above is an EXPECT,
  // so this line runs even when it fails.
  memoryAccount.ListMemoryLimit = SIZE_MAX;
  // "de" came before the mask that failed, yet it must be gone too: an argument is added whole or
  // not at all.
  EXPECT_EQ(list.used, used);
  EXPECT_EQ(masksOf(list), expected);
  TrackedFree(list.data);
}

TEST(FileArguments, DestinationCandidates) {
  EXPECT_TRUE(isDestinationCandidate(""));
  EXPECT_TRUE(isDestinationCandidate("out/"));
  EXPECT_TRUE(isDestinationCandidate("/tmp/out"));
  EXPECT_TRUE(isDestinationCandidate("/"));
  EXPECT_TRUE(isDestinationCandidate("/dir/*.txt"));
  EXPECT_FALSE(isDestinationCandidate("out"));
  EXPECT_FALSE(isDestinationCandidate("docs/*.txt"));
  EXPECT_EQ(withoutTrailingSlash("out/"), "out");
  // The root keeps its slash, since removing it would leave an empty path.
  EXPECT_EQ(withoutTrailingSlash("/"), "/");
  EXPECT_EQ(withoutTrailingSlash("/tmp/out/"), "/tmp/out");
  EXPECT_EQ(withoutTrailingSlash("sub"), "sub");
}

std::vector<std::string> table(const ArgumentTable& arguments) {
  std::vector<std::string> out;
  for (int i = 0; i < arguments.count; ++i) out.emplace_back(arguments.entry[i]);
  return out;
}

TEST(ArgumentTable, EnvironmentWordsStandAfterTheProgramName) {
  char a0[] = "zok", a1[] = "a", a2[] = "arc";
  char* argv[] = {a0, a1, a2};
  const auto run = std::make_unique<ProgramRun>();
  buildArgumentTable(*run, 3, argv);
  insertEnvironmentWords(*run, "  -s   -d512 ");
  EXPECT_EQ(table(run->Arguments), (std::vector<std::string>{"zok", "-s", "-d512", "a", "arc"}));
  // The cursor stays just past the program name, so reading starts with the environment words and
  // reaches the typed arguments after them.
  EXPECT_EQ(run->Arguments.cursor, 1);

  buildArgumentTable(*run, 3, argv);
  // Null is what getenv returns for an unset variable; like a blank string, it leaves the table
  // unchanged.
  insertEnvironmentWords(*run, nullptr);
  EXPECT_EQ(table(run->Arguments), (std::vector<std::string>{"zok", "a", "arc"}));
  insertEnvironmentWords(*run, "   ");
  EXPECT_EQ(table(run->Arguments), (std::vector<std::string>{"zok", "a", "arc"}));
}

TEST(ArgumentTable, EveryArgumentHasItsPlaceHoweverMany) {
  std::vector<std::string> storage;
  for (int i = 0; i < 300; ++i) storage.push_back("arg" + std::to_string(i));
  std::vector<char*> argv;
  // Pointers are taken only once storage is full, because a push_back that reallocates would leave
  // earlier ones dangling.
  for (auto& s : storage) argv.push_back(s.data());
  const auto run = std::make_unique<ProgramRun>();
  const ArgumentTable& arguments = run->Arguments;
  buildArgumentTable(*run, 300, argv.data());
  EXPECT_EQ(arguments.count, 300);
  EXPECT_STREQ(arguments.entry[299], "arg299");

  buildArgumentTable(*run, 60, argv.data());
  // Six words move everything after the program name up by six: arg1 goes from place 1 to 7, and
  // arg59 from 59 to 65.
  insertEnvironmentWords(*run, "-a -b -c -d -e -f");  // the words still come first
  ASSERT_EQ(arguments.count, 66);
  EXPECT_STREQ(arguments.entry[0], "arg0");
  EXPECT_STREQ(arguments.entry[1], "-a");
  EXPECT_STREQ(arguments.entry[6], "-f");
  EXPECT_STREQ(arguments.entry[7], "arg1");
  EXPECT_STREQ(arguments.entry[65], "arg59");
}

// The number of stars is fixed, so the password's length does not show, and a bare "-p" looks the
// same as one with a password. Without the dash the text is an ordinary argument and stays
// readable.
TEST(ArgumentTable, PasswordsAreMaskedForDisplay) {
  const struct {
    const char* argument;
    const char* shown;
  } cases[] = {{"-psecret", "-p***"}, {"-PSecret", "-P***"}, {"-p", "-p***"}, {"-s", "-s"}, {"pfile", "pfile"}};
  for (const auto& c : cases) EXPECT_EQ(argumentForDisplay(c.argument), c.shown) << c.argument;
}

TEST(Config, DefaultsKeepTempDirAndPassword) {
  // Every field is first given a value other than its default, so a kept field can be told from
  // one that was reset.
  std::strcpy(settings.TempDir, "/var/tmp");
  std::strcpy(settings.LogFile, "/x/log");
  std::strcpy(settings.Archive.Password, "pw");
  settings.Archive.ComprLevel = 5;
  settings.Archive.VolumeSize = 65000;
  settings.ViewCmts = 0;
  const auto kept = std::make_unique<KeptOptions>();
  KeptOptions& keptOptions = *kept;
  SetDefaults(settings, keptOptions);
  EXPECT_STREQ(settings.TempDir, "/var/tmp");
  EXPECT_STREQ(settings.LogFile, "");
  EXPECT_STREQ(settings.Archive.Password, "pw");
  EXPECT_EQ(settings.Archive.ComprLevel, 3);
  EXPECT_EQ(settings.Archive.VolumeSize, -1);
  EXPECT_EQ(settings.Archive.ComprDict, 20);
  EXPECT_EQ(settings.Archive.CreatSolid, 1);
  EXPECT_EQ(settings.ViewCmts, 1);
  ASSERT_EQ(keptOptions.ExternalF3Count, 2);
  EXPECT_STREQ(keptOptions.ExternalF3[1].masks, "*.lzh *.lha");
  EXPECT_STREQ(keptOptions.ExternalF3[1].command, "lha l %s");
  ASSERT_EQ(keptOptions.ExternalEnterCount, 1);
  EXPECT_STREQ(keptOptions.ExternalEnter[0].masks, "*.com");
  // Clears the global settings so that the password and paths set here do not reach later tests.
  settings = Settings{};
}

}  // namespace
}  // namespace zok
