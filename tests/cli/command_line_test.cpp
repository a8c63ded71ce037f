// The outer shell of the program: start-up, help, the lone-archive check,
// every command-line error with its exact output and exit code, the words of
// ZOK, the log header and the output modes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/format.h"
#include "console/catalog.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;

namespace {

// A normal line as it reaches redirected output: a newline, then the text
// padded with blanks to 59 columns (longer texts stay whole).
std::string line59(const std::string& text) {
  std::string padded = text;
  if (padded.size() < 59) padded.append(59 - padded.size(), ' ');
  return "\n" + padded;
}

// The banner printed by every run that gets as far as the second start-up
// phase: the version line, the credits line and three empty lines.
std::string banner() {
  std::string out;
  for (int n = 527; n <= 531; ++n) out += line59(zok::catalogLine(n));
  return out;
}

// The help text as the user must see it.
const char* const kHelpLines[] = {
    "Usage: ZOK <command> [-<sw1> ...] <archive> [<base_dir>\\] [<files>/@<filelist>]",
    "",
    "<Examples>",
    "  Add *.GIF of current directory and subdirectories to unsolid archive PICS",
    "               ZOK a -r -s- PICS *.GIF",
    "  Add current directory to solid archive TEST with a dictionary of 512Kb",
    "               ZOK a -s -d512 TEST",
    "  Create TEXT.ZOK, add TEXT, add a recovery record to the archive and lock it",
    "               ZOK a -rr -k TEXT TEXT",
    "  Extract all files of archive ARC with full path to C:\\TEMP",
    "               ZOK x -r -tC:\\TEMP ARC",
    "",
    "<Commands>                            ",
    "  a  Add files to archive             m   Move files to archive",
    "  cf Add comment to files             r   Repair archive",
    "  cm Add main comment                 lb  List bare names of entries",
    "  cw Write main comment to file       rr  Add recovery record",
    "  d  Delete files from archive        s   Convert to SFX",
    "  e  Extract to current directory     t   Test files in archive",
    "  f  Freshen files in archive         u   Update archive",
    "  k  Lock archive                     v   Verbosely list of archive contents",
    "  l  List contents of archive         x   Extract files with full path",
    "",
    "<Switches>",
    "  av[-]     Add AV                    s[-]       Create solid archive",
    "  bw[-]     Black-and-white mode      sfx[-/jr]  Add (junior) SFX-module",
    "  c[-]      Show comments             std[-]     Standard output mode",
    "  cfg-      Use defaults              t<dir>     Set temporary directory",
    "  cm[-]     Add main comment          tk[-]      Keep archive time",
    "  d<size>   Set dictionary size       tl[-]      Set archive time to last file",
    "  ep[-]     Exclude paths             o[-]       Overwrite existing files",
    "  err<file> Error output file         out<file>  Moves output to <file>",
    "  f[-]      Use full path of match    v[-]       Autodetect volume size",
    "  m<0..5>   Set compression level     v<size>    Set vol. size to <size>*1000",
    "  k[-]      Lock archive              x<files>   Exclude <files> from process",
    "  p<pass>   Set password              x@<list>   Exclude files in list file",
    "  r[-]      Recurse subdirectories    y[-]       Assume yes on all queries",
    "  rr[-]     Add recovery record       z<file>    Comment file",
    "  mt<n>     Run on <n> threads (1..256; default: every processor)",
};

std::string helpText() {
  std::string out = banner();
  for (const char* line : kHelpLines) out += line59(line);
  return out;
}

RunResult runIn(const ScratchDir& dir, const std::vector<std::string>& args,
                std::map<std::string, std::string> env = {}) {
  RunOptions o;
  o.env = std::move(env);
  return runZokIn(dir, args, o);
}

// The bytes of an empty ZOK archive: its MainHeader alone.
std::string emptyArchive(uint16_t flags = 0) {
  auto buffer = std::make_unique<zok::HeaderBuffer>();
  zok::MainHeader header;
  header.block.block_flags = flags;
  const size_t size = zok::buildMainHeader(*buffer, header);
  return std::string(reinterpret_cast<const char*>(buffer->bytes), size);
}

// The per-file line naming the archive a command processes, as redirected
// output shows it: the name shortened to fit 50 columns with the verb.
// What a change of a locked archive ends with.
const std::string kLockedRefusal = "\nError: Modify of locked archives impossible.\n Create new archive to do so.\n" + std::string(59, ' ');

std::string processingLine(const std::string& path) {
  const std::string verb = "processing archive";
  const size_t room = 50 - verb.size();
  const std::string name = path.size() > room ? "\\.." + path.substr(path.size() - (room - 4)) : path;
  return line59(verb + " " + name);
}

// The output of a whole run: it always ends with a line end.
std::string ended(const std::string& text) { return text.empty() || text.back() == '\n' ? text : text + "\n"; }

// Two lines of the error box: "Error: first" and " second" (short texts are
// not shortened).
std::string box(const std::string& first, const std::string& second) {
  return "\nError: " + first + "\n " + second;
}

TEST(Help, WithoutArgumentsAndOnRequest) {
  static_assert(sizeof(kHelpLines) / sizeof(kHelpLines[0]) == 39);
  ScratchDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-?"}, {"/h"}, {"-H"}, {"/?"}, {"-h"}}) {
    RunResult r = runIn(dir, args);
    EXPECT_EQ(r.exit_code, 0) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out, ended(helpText())) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out.find('\b'), std::string::npos);
  }
}

// On a terminal the help pauses once 23 lines (banner included) are out and
// goes on after a key; the lines are 74 columns wide there.
TEST(Help, PausesOnATerminal) {
  ScratchDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.input = Input::Terminal;
  o.stdin_text = " ";
  o.timeout_ms = 20000;
  RunResult r = runZok({}, o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  const std::string prompt = "<-Press any key to continue->";
  const size_t pause = r.out.find(prompt);
  ASSERT_NE(pause, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(prompt, pause + 1), std::string::npos) << "only one pause";
  // Line 23 of the output is the 18th help line; the 19th comes after the key.
  EXPECT_LT(r.out.find("  d  Delete files from archive"), pause);
  EXPECT_GT(r.out.find("  e  Extract to current directory"), pause);
  EXPECT_NE(r.out.find("  rr[-]     Add recovery record       z<file>    Comment file"), std::string::npos);
  // A short help line is padded to the 74 columns of a console line.
  EXPECT_NE(r.out.find("<Examples>" + std::string(64, ' ')), std::string::npos);
}

// Ctrl-C at the pause stops the help; the run ends with "User break" and 255.
TEST(Help, BreakAtThePause) {
  ScratchDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.input = Input::Terminal;
  o.signal_after_ms = 700;
  o.signal_number = 2;  // SIGINT
  o.timeout_ms = 20000;
  RunResult r = runZok({}, o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 255);
  const size_t pause = r.out.find("<-Press any key to continue->");
  ASSERT_NE(pause, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  e  Extract to current directory"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("User break", pause), std::string::npos) << r.out;
}

struct ErrorRow {
  std::vector<std::string> args;
  std::string after_banner;  // exact output after the banner
  int exit_code;
};

// Every command-line error: its exact text and its exit code.
TEST(CommandLineErrors, ExactOutputAndExitCode) {
  ScratchDir dir;
  const std::string numberBox = box("Number too long or containing", "unallowed char.");
  const std::vector<ErrorRow> rows = {
      {{"a", "-qq", "arc"}, "\nUnknown switch: -qq\n", 255},
      {{"a", "arc", "-?"}, "\nUnknown switch: -?\n", 255},
      {{"a", "-s+x", "arc"}, "\nSwitch error: -s+x\n", 255},
      {{"a", "-cfg", "arc"}, "\nSwitch error: -cfg\n", 255},
      {{"a", "-sfxjr+", "arc"}, "\nSwitch error: -sfxjr+\n", 255},
      {{"a", "-m5x", "arc"}, numberBox, 10},
      {{"a", "-ma", "arc"}, numberBox, 10},
      {{"a", "-d1234567890", "arc"}, numberBox, 10},
      {{"a", "-v+", "arc"}, numberBox, 10},
      {{"x", "-d500", "arc"}, "\nError at -d: possible values are 32, 64, 128, 256, 512, 1024\n", 255},
      {{"a", "-d2048", "arc"}, "\nError at -d: possible values are 32, 64, 128, 256, 512, 1024\n", 255},
      {{"a", "-m6", "arc"}, box("Invalid compression level.", "Possible values: 0..5"), 255},
      {{"a", "-mt0", "arc"}, box("Invalid number of threads.", "Possible values: 1..256"), 255},
      {{"t", "-mt257", "arc"}, box("Invalid number of threads.", "Possible values: 1..256"), 255},
      {{"a", "-mt", "arc"}, box("Invalid number of threads.", "Possible values: 1..256"), 255},
      {{"a", "-mt4x", "arc"}, numberBox, 10},
      {{"a", "-v64", "arc"}, box("Invalid volume size.", "Must be greater than 64K."), 255},
      {{"a", "-v9999999", "arc"}, box("Invalid volume size.", "-v9999999"), 255},
      {{"x", "arc", "-t/nonexistent-zok-dir"}, box("Directory does not exist:", "/nonexistent-zok-dir"), 255},
      {{"a", "-out/nonexistent-zok-dir/log", "arc"}, "\nError opening output file /nonexistent-zok-dir/log", 255},
      {{"a", "-err/nonexistent-zok-dir/log", "arc"}, "\nError opening output file /nonexistent-zok-dir/log", 255},
      {{"q", "arc"}, "\nUnknown command: q\n", 255},
      {{"-s", "-r"}, "\nUnknown command: \n", 255},
      {{"a", "-s"}, "\nError: archive not specified\n", 255},
      {{"l", "arc", "@nolist"}, "\nList file does not exist: nolist\n", 255},
      {{"l", "arc", "@"}, "\nList file does not exist: \n", 255},
      {{"l", "arc", "@*.lst"}, "\nList file does not exist: *.lst\n", 255},
      {{"a", "arc", "file", "-s", "file2"}, "\nExtra characters on line: file2 ", 255},
      {{"t", "arc", "extra", "more"}, "\nExtra characters on line: extra more ", 255},
      {{"a", "*.zok", "x"},
       box("Wildcards in archive name at these operations not allowed:", "Add, Move, Update and Fresh"), 255},
      {{"l", "/nonexistent-zok-arc"}, box("No such archive found:", "/nonexistent-zok-arc.zok"), 3},
      {{"a", "-p" + std::string(57, 's'), "arc"},
       "\nSwitch error: -p***\n", 255},
  };
  for (const ErrorRow& row : rows) {
    std::string shown;
    for (const std::string& a : row.args) shown += a + " ";
    RunResult r = runIn(dir, row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << shown;
    EXPECT_EQ(r.out, ended(banner() + row.after_banner)) << shown;
  }
}

// Every switch in a malformed form: the same message and exit code whatever
// the switch (the cases above hold the switches with messages of their own).
TEST(CommandLineErrors, EveryMalformedSwitchForm) {
  ScratchDir dir;
  const std::string switchError = "\nSwitch error: ";
  const std::string numberBox = box("Number too long or containing", "unallowed char.");
  const std::string dictionary = "\nError at -d: possible values are 32, 64, 128, 256, 512, 1024\n";
  const std::string longComment = "-z" + std::string(5000, 'z');  // longer than any path
  struct Row {
    std::string sw;
    std::string after_banner;
    int exit_code;
  };
  std::vector<Row> rows;
  for (const char* sw : {"-avx", "-rr+-", "-r1", "-ep--", "-cmx", "-cx", "-kk", "-o1", "-fx", "-sfx1",
                         "-sfxjr-", "-tkx", "-tlx", "-stdx", "-yes", "-sf", "-S++", "-cfg-x", "-cf"}) {
    rows.push_back({sw, switchError + sw + "\n", 255});
  }
  rows.push_back({longComment, switchError + longComment + "\n", 255});
  for (const char* sw : {"-dx", "-d-", "-m-1", "-m+", "-v--", "-v1.5"}) rows.push_back({sw, numberBox, 10});
  for (const char* sw : {"-d", "-d999", "-d16"}) rows.push_back({sw, dictionary, 255});
  rows.push_back({"-x@missing.lst", "\nList file does not exist: missing.lst\n", 255});
  for (const char* sw : {"-", "-e", "-Q", "-g"}) {
    rows.push_back({sw, "\nUnknown switch: " + std::string(sw) + "\n", 255});
  }
  for (const Row& row : rows) {
    RunResult r = runIn(dir, {"a", row.sw, "arc"});
    EXPECT_EQ(r.exit_code, row.exit_code) << row.sw;
    EXPECT_EQ(r.out, ended(banner() + row.after_banner)) << row.sw;
  }
  EXPECT_FALSE(dir.exists("arc.zok"));
}

// The argument table has no limit: 200 files named one by one all go into
// the archive, and the words of ZOK still come before them.
TEST(CommandLine, TwoHundredArgumentsAreAllTaken) {
  ScratchDir dir;
  std::vector<std::string> args = {"a", "arc"};
  for (int i = 1; i <= 200; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    dir.write(name, "file " + std::to_string(i));
    args.push_back(name);
  }
  RunResult r = runIn(dir, args, {{"ZOK", "-y -xf1.txt"}});  // leaves one out
  ASSERT_EQ(r.exit_code, 0) << r.out;
  r = runIn(dir, {"l", "arc"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("listed: 199 files"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("│ f200.txt"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("│ f1.txt "), std::string::npos) << r.out;
}

// Names that the machine has no memory for: the box of the names and exit
// code 1, whatever the budget of the tables.
TEST(CommandLineErrors, NoMemoryForTheNames) {
  ScratchDir dir;
  const std::string name(250, 'n');
  std::string list;
  while (list.size() < 1024 * 1024) list += name + "\r\n";
  dir.write("big.lst", list);
  RunResult r = runIn(dir, {"l", "arc", "@big.lst"}, {{"ZOK_TEST_FAULTS", "list_memory=262144"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, ended(banner() + box("Not enough memory to handle file names.",
                                        "Make more memory available. Then try again.")));
  r = runIn(dir, {"l", "arc", "@big.lst"});  // without the limit the list is read
  EXPECT_EQ(r.out.find("Not enough memory"), std::string::npos) << r.out;
}

TEST(CommandLineErrors, BinaryListFileIsRefused) {
  ScratchDir dir;
  dir.write("tab.lst", "a.txt\r\nb\t.txt\r\n");
  RunResult r = runIn(dir, {"l", "arc", "@tab.lst"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, ended(banner() + box("Invalid list file.", "Found binary character.")));
}

// A lone word beginning with "--" other than --help and --version is an
// unknown switch, not the name of an archive to look for.
TEST(LoneArchive, AnUnknownLongOptionIsAnUnknownSwitch) {
  ScratchDir dir;
  for (const char* arg : {"--foo", "--verbose", "--"}) {
    RunResult r = runIn(dir, {arg});
    EXPECT_EQ(r.exit_code, 255) << arg;
    EXPECT_EQ(r.out, banner() + "\nUnknown switch: " + arg + "\n") << arg;
  }
}

TEST(LoneArchive, MissingFileOrNoArchive) {
  ScratchDir dir;
  dir.write("junk.zok", "this is not an archive");
  struct Case {
    std::string arg, message, name;
  };
  const std::vector<Case> cases = {
      {"a", "File not found", dir.path() + "/a.zok"},
      {"-?x", "File not found", dir.path() + "/-?x.zok"},
      {"junk", "No valid archive format", dir.path() + "/junk.zok"},
      {dir.path() + "/junk.zok", "No valid archive format", dir.path() + "/junk.zok"},
      {"nosuch.rar", "File not found", dir.path() + "/nosuch.rar"},
  };
  for (const Case& c : cases) {
    RunResult r = runIn(dir, {c.arg});
    EXPECT_EQ(r.exit_code, 3) << c.arg;
    EXPECT_EQ(r.out, banner() + "\n" + c.message + ": " + c.name + "\n") << c.arg;
  }
}

// "Is no ZOK archive:" only for a file named exactly; files matched by a
// wildcard are skipped in silence, and a wildcard passes names beginning with
// '.' over, as a shell's does. A dot name named exactly is like any other.
TEST(ArchiveSelection, FilesThatAreNoArchives) {
  ScratchDir dir;
  dir.write("junk.zok", "this is not an archive");
  dir.write(".hidden.zok", "neither is this");
  const std::string path = dir.path() + "/junk.zok";
  const std::string shortened = path.size() > 30 ? "\\.." + path.substr(path.size() - 26) : path;

  RunResult named = runIn(dir, {"l", "junk"});
  EXPECT_EQ(named.exit_code, 10);
  EXPECT_EQ(named.out, ended(banner() + box("Is no ZOK archive:", shortened)));

  // Names regard case: JUNK.ZOK is another file, and there is none.
  RunResult upper = runIn(dir, {"t", "JUNK.ZOK"});
  EXPECT_EQ(upper.exit_code, 3);
  EXPECT_NE(upper.out.find("No such archive found:"), std::string::npos) << upper.out;

  RunResult matched = runIn(dir, {"l", "*.zok"});
  EXPECT_EQ(matched.exit_code, 0);
  EXPECT_EQ(matched.out, ended(banner()));

  const std::string hidden_path = dir.path() + "/.hidden.zok";
  const std::string hidden_shortened =
      hidden_path.size() > 30 ? "\\.." + hidden_path.substr(hidden_path.size() - 26) : hidden_path;
  RunResult hidden = runIn(dir, {"l", ".hidden.zok"});
  EXPECT_EQ(hidden.exit_code, 10);
  EXPECT_EQ(hidden.out, ended(banner() + box("Is no ZOK archive:", hidden_shortened)));
}

TEST(LoneArchive, AnArchiveNamedAloneIsSilentSuccess) {
  ScratchDir dir;
  dir.write("arc.zok", emptyArchive());
  dir.write("sub/other.zok", emptyArchive());
  for (const std::string& name : {std::string("arc"), std::string("arc.zok"), dir.path() + "/arc",
                                  std::string("sub/other")}) {
    RunResult r = runIn(dir, {name});
    EXPECT_EQ(r.exit_code, 0) << name;
    EXPECT_EQ(r.out, "") << name;
  }
}

// Every matching archive is processed in turn; files that are no archives
// and dot names are passed over.
TEST(ArchiveSelection, PatternSelectsEveryArchive) {
  ScratchDir dir;
  dir.write("b.zok", emptyArchive(zok::LOCKED));
  dir.write("junk.zok", "not an archive");
  dir.write(".dot.zok", emptyArchive(zok::LOCKED));
  RunResult r = runIn(dir, {"d", "*.zok", "x"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, ended(banner() + processingLine(dir.path() + "/b.zok") + kLockedRefusal));
  // A pattern whose name begins with '.' takes dot names.
  r = runIn(dir, {"d", ".*.zok", "x"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, ended(banner() + processingLine(dir.path() + "/.dot.zok") + kLockedRefusal));
}

// The words of ZOK stand before the user's arguments: they show in the header
// of a log opened by -out, and their errors are reported like typed ones.
TEST(Environment, WordsOfZokAreInsertedAfterTheProgramName) {
  ScratchDir dir;
  dir.write("arc.zok", emptyArchive(zok::LOCKED));
  RunResult r = runIn(dir, {"d", "-outrun.log", "arc", "x"}, {{"ZOK", "-s  -d512"}});
  EXPECT_EQ(r.exit_code, 10);
  const std::string log = dir.read("run.log");
  EXPECT_NE(log.find(" command line: "), std::string::npos) << log;
  EXPECT_NE(log.find(" -s -d512 d -outrun.log arc x\n"), std::string::npos) << log;

  RunResult bad = runIn(dir, {"a", "arc"}, {{"ZOK", "-m9"}});
  EXPECT_EQ(bad.exit_code, 255);
  EXPECT_EQ(bad.out, ended(banner() + box("Invalid compression level.", "Possible values: 0..5")));
}

TEST(Logs, PasswordIsMaskedInTheLogHeader) {
  ScratchDir dir;
  dir.write("arc.zok", emptyArchive(zok::LOCKED));
  RunResult r = runIn(dir, {"d", "-pSecret42", "-outrun.log", "-errerr.log", "arc", "x"}, {{"ZOK", "-Pother99"}});
  EXPECT_EQ(r.exit_code, 10);
  for (const char* name : {"run.log", "err.log"}) {
    const std::string log = dir.read(name);
    EXPECT_NE(log.find(" -P*** d -p*** -outrun.log"), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret42"), std::string::npos) << log;
    EXPECT_EQ(log.find("other99"), std::string::npos) << log;
  }
  // The error line reaches the output log and the error log.
  for (const char* name : {"run.log", "err.log"}) {
    EXPECT_NE(dir.read(name).find("\nError: Modify of locked archives impossible."), std::string::npos) << name;
  }
}

// On a terminal, lines are 74 columns wide; -std turns that into the plain
// 59 columns, -y keeps the console form.
TEST(OutputModes, StdAndYesOnATerminal) {
  ScratchDir dir;
  dir.write("arc.zok", emptyArchive());
  const std::string path = dir.path() + "/arc.zok";
  const std::string line = processingLine(path).substr(1);  // without its newline
  const std::string text = line.substr(0, line.find_last_not_of(' ') + 1);
  struct Case {
    std::vector<std::string> args;
    size_t width;
  };
  for (const Case& c : {Case{{"l", "arc"}, 74}, Case{{"l", "-y", "arc"}, 74}, Case{{"l", "-std", "arc"}, 59},
                        Case{{"l", "-y", "-std-", "arc"}, 74}}) {
    RunOptions o;
    o.cwd = dir.path();
    o.input = Input::Terminal;
    RunResult r = runZok(c.args, o);
    EXPECT_EQ(r.exit_code, 0) << c.args[1];
    std::string padded = text;
    padded.append(c.width - text.size(), ' ');
    // The terminal shows each newline as CR LF; the padding ends the line.
    const size_t at = r.out.find("\r\n" + padded);
    ASSERT_NE(at, std::string::npos) << c.args[1] << "\n" << r.out;
    EXPECT_EQ(r.out[at + 2 + padded.size()], '\r') << c.args[1] << "\n" << r.out;
  }
}

// Redirected output: 59 columns, no progress field, no BS, no pause; the
// exit code of a clean run is 0.
TEST(OutputModes, RedirectedOutputIsPlain) {
  ScratchDir dir;
  RunResult r = runIn(dir, {});
  EXPECT_EQ(r.out.find('\b'), std::string::npos);
  EXPECT_EQ(r.out.find("<-Press any key"), std::string::npos);
  size_t start = 0;
  while ((start = r.out.find('\n', start)) != std::string::npos) {
    const size_t end = r.out.find('\n', start + 1);
    if (start + 1 == r.out.size()) break;  // the line end that ends the run
    const std::string line = r.out.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    EXPECT_GE(line.size(), 59u) << line;
    start = start + 1;
  }
}

}  // namespace
