// The self-extracting module: a static program written in front of an
// archive. Run, it finds the archive behind itself and extracts every entry
// into the current directory or the directory given as its first argument,
// tests (-t) or lists (-l) it. The senior module reads a volume set through,
// asking for each next volume.
//
// Extraction stays inside the destination: stored names go through the same
// path policy as zok's extraction, the directories of a name are walked from
// the destination without following a symbolic link, and a file is created
// only where no name stands (an existing one is removed itself after the
// overwrite question, a link included, never what it points to).
//
// The junior module (ZOK_SFX_JUNIOR) reads stored and method-1 entries with
// dictionaries up to 256 KB and no encryption; the senior module reads every
// dictionary and volume sets, and asks for the password of encrypted
// entries.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "archive/format.h"
#include "base/code_page.h"
#include "base/mask_match.h"
#include "base/run_state.h"
#include "base/safe_path.h"
#include "codec/lz_decoder.h"
#include "console/msg_id.h"
#include "sfx/sfx_archive.h"
#include "sfx/sfx_destination.h"
#include "sfx/sfx_messages.h"
#include "sfx/sfx_output.h"
#include "sfx/sfx_system.h"
#include "sfx/sfx_time.h"
#ifndef ZOK_SFX_JUNIOR
#include "crypto/cipher.h"
#endif

namespace zok::sfx {
namespace {

#ifdef ZOK_SFX_JUNIOR
constexpr int kWindowBits = 18;
#else
constexpr int kWindowBits = 20;
#endif
constexpr uint32_t kAttrDirectory = 0x10;
constexpr size_t kPieceBytes = 65536;
constexpr size_t kNameBytes = 1024;
#ifdef ZOK_SFX_JUNIOR
constexpr const char* kVolumesNotRead = "The archive is split into volumes, which this module does not read.";
#endif

// The packed data of the current entry, decrypted when it is encrypted. In
// a volume set an entry may go on in the next volumes: each part is a
// FileHeader of its own (FROM_PREV, and TO_NEXT while more follows) whose
// packed_size counts only its own bytes, and the last part's data_crc is
// the CRC of the whole file.
struct EntrySource {
  uint64_t offset = 0;  // of the next packed byte to read
  uint64_t left = 0;    // packed bytes left in this part
  uint64_t end = 0;     // where the block after this part begins
  uint64_t packed = 0;  // packed bytes of every part so far
  uint32_t crc = 0;     // data_crc of the latest part
  bool continues = false;  // this part has TO_NEXT
  bool lost = false;       // a volume holding a part was not to be had
  bool decrypt = false;
  bool assume_yes = false;  // -y: volumes are taken without asking
  uint8_t chunk[32768];
  size_t chunk_used = 0;
  size_t chunk_size = 0;
};
EntrySource g_source;

#ifndef ZOK_SFX_JUNIOR
CipherState g_cipher;
bool g_have_password = false;
#endif

// Takes the part of the entry in header() (a FileHeader at `at`) as the
// one to read.
void takePart(EntrySource& s, uint64_t at) {
  const HeaderBuffer& h = header();
  const uint32_t packed = (h.blockFlags() & HAS_DATA) != 0 ? h.get32(kOffPackedSize) : 0;
  s.offset = at + h.totalSize();
  s.left = packed;
  s.end = s.offset + packed;
  s.packed += packed;
  s.crc = h.get32(kOffDataCrc);
  s.continues = (h.blockFlags() & TO_NEXT) != 0;
}

// The entry goes on in the next volume: that volume is opened and its
// first block, the entry's next part, taken. False when the walk ends here
// (the volume was not to be had, or does not go on with the entry).
bool takeNextPart(EntrySource& s) {
  s.continues = false;
#ifdef ZOK_SFX_JUNIOR
  putLine("");
  putLine(kVolumesNotRead);
  noteState(StateRefused);
  s.lost = true;
  return false;
#else
  uint64_t at = 0;
  bool ended = false;
  s.lost = true;
  if (!openNextVolume(s.assume_yes, at)) return false;
  if (!readHeader(at, ended) || header().blockKind() != kBlockFile || header().headerSize() < kFileHeaderFixedSize ||
      (header().blockFlags() & FROM_PREV) == 0) {
    putLine(Msg(MsgId::ErrorWhileReadingArchive));
    putLine(Msg(MsgId::ArchiveIsBroken));
    noteState(StateDamaged);
    return false;
  }
  s.lost = false;
  takePart(s, at);
  return true;
#endif
}

// The parts of the entry not read are passed over, so that the walk goes
// on behind the last one, whose CRC is then known. False when a volume was
// not to be had.
bool passRemainingParts(EntrySource& s) {
  while (s.continues) {
    if (!takeNextPart(s)) return false;
  }
  s.left = 0;
  return true;
}

// Fills the chunk from the entry's parts, following it into the next
// volumes, and decrypts it. The chunk holds whole cipher blocks but at the
// entry's end, wherever the parts were cut.
size_t readPackedBytes(void* context, uint8_t* dest, size_t size) {
  auto& s = *static_cast<EntrySource*>(context);
  size_t done = 0;
  while (done < size) {
    if (s.chunk_used == s.chunk_size) {
      size_t filled = 0;
      while (filled < sizeof s.chunk) {
        if (s.left == 0) {
          if (!s.continues || !takeNextPart(s)) break;
          continue;
        }
        const size_t room = sizeof s.chunk - filled;
        const size_t want = s.left < room ? static_cast<size_t>(s.left) : room;
        const size_t got = readAt(s.offset, s.chunk + filled, want);
        if (got == 0) {
          // The volume ends early: nothing more of the entry is there.
          s.left = 0;
          s.continues = false;
          break;
        }
        s.offset += got;
        s.left -= got;
        filled += got;
      }
      if (filled == 0) break;
#ifndef ZOK_SFX_JUNIOR
      if (s.decrypt) g_cipher.decrypt(s.chunk, filled);
#endif
      s.chunk_used = 0;
      s.chunk_size = filled;
    }
    const size_t take = size - done < s.chunk_size - s.chunk_used ? size - done : s.chunk_size - s.chunk_used;
    for (size_t i = 0; i < take; ++i) dest[done + i] = s.chunk[s.chunk_used + i];
    s.chunk_used += take;
    done += take;
  }
  return done;
}

uint8_t g_input[kBitReaderBufferBytes];
uint8_t g_window[(size_t{1} << kWindowBits) + kWindowSpareBytes];
uint8_t g_piece[kPieceBytes + kPieceMargin + 1];
// The decoder is made when a run starts, in zeroed storage: a statically
// initialised one would carry its tables in the program file.
alignas(LzDecoder) uint8_t g_decoder_storage[sizeof(LzDecoder)];
LzDecoder* g_decoder = nullptr;

// ---------------------------------------------------------------------------
// Questions

#ifndef ZOK_SFX_JUNIOR
// Reads the password, without echo when the input is a terminal.
bool askPassword(char* out, size_t size) {
  putLine(Msg(MsgId::FoundEncryptedFileNoPasswordSpecified));
  put(Msg(MsgId::EnterPassword));
  put(" ");
  flushLine();
  // A stop while it is typed ends the read (the stop signals are caught),
  // so the terminal always gets its echo back.
  struct termios saved {};
  const bool terminal = systemCall(SYS_ioctl, 0, TCGETS, reinterpret_cast<long>(&saved)) == 0;
  if (terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    systemCall(SYS_ioctl, 0, TCSETS, reinterpret_cast<long>(&quiet));
  }
  const bool got = readAnswer(out, size);
  if (terminal) systemCall(SYS_ioctl, 0, TCSETS, reinterpret_cast<long>(&saved));
  // Neither the terminal without echo nor a pipe ended the line.
  putLine("");
  return got;
}
#endif

// ---------------------------------------------------------------------------
// Entries

enum class Mode { Extract, Test, List };

// How many names or patterns a run may be given.
constexpr int kMaxNames = 256;

struct Run {
  Mode mode = Mode::Extract;
  const char* password = nullptr;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t crc_failures = 0;
  // The names given (none: every entry); `matched` counts the entries
  // they took.
  const char* names[kMaxNames] = {};
  int name_count = 0;
  uint64_t matched = 0;
};

// True when the run takes the entry `name`: no names were given, or one of
// them matches it as zok's masks do (a shell pattern against the last part
// of the name at any depth, a plain directory name for what lies below it).
bool selects(Run& run, const char* name) {
  if (run.name_count == 0) return true;
  for (int i = 0; i < run.name_count; ++i) {
    if (matchMask(run.names[i], name, false)) {
      ++run.matched;
      return true;
    }
  }
  return false;
}

void reportDamage() {
  putLine(Msg(MsgId::ErrorWhileReadingArchive));
  putLine(Msg(MsgId::ArchiveIsBroken));
  noteState(StateDamaged);
}

void putDosTime(uint32_t v) {
  const uint32_t day = (v >> 16) & 31;
  const uint32_t month = (v >> 21) & 15;
  const uint32_t year = (v >> 25) + 1980;
  const uint32_t hour = (v >> 11) & 31;
  const uint32_t minute = (v >> 5) & 63;
  const uint32_t parts[5] = {day, month, year % 100, hour, minute};
  const char* separators[5] = {"-", "-", " ", ":", ""};
  for (int i = 0; i < 5; ++i) {
    if (parts[i] < 10) put("0");
    putNumber(parts[i]);
    put(separators[i]);
  }
}

// The fields of the file header in header() that the module works with.
struct EntryFields {
  uint16_t flags = 0;
  uint32_t packed = 0;
  uint32_t unpacked = 0;
  uint32_t file_time = 0;
  uint32_t attributes = 0;
  uint32_t data_crc = 0;
  bool directory = false;
  char name[kNameBytes * 3] = {};  // UTF-8, '/' between parts
};

// Reads the file header in header(); false when its name runs past it.
bool readEntryFields(EntryFields& e) {
  e.flags = header().blockFlags();
  e.packed = (e.flags & HAS_DATA) != 0 ? header().get32(kOffPackedSize) : 0;
  e.unpacked = header().get32(kOffUnpackedSize);
  e.file_time = header().get32(kOffFileTime);
  e.attributes = header().get32(kOffAttributes);
  e.data_crc = header().get32(kOffDataCrc);
  e.directory = (e.attributes & kAttrDirectory) != 0;
  const uint16_t name_size = header().get16(kOffNameSize);
  if (size_t{name_size} + kFileHeaderFixedSize > header().headerSize()) return false;
  char stored[kNameBytes];
  size_t n = 0;
  for (; n < name_size && n + 1 < sizeof stored && header().bytes[kOffName + n] != 0; ++n) {
    stored[n] = static_cast<char>(header().bytes[kOffName + n]);
  }
  stored[n] = '\0';
  fromStoredName(stored, e.name, sizeof e.name);
  for (char* p = e.name; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  return true;
}

void listEntry(Run& run, const EntryFields& e) {
  put(e.directory ? "  <dir> " : "        ");
  putName(e.name);
  put("  ");
  putNumber(e.unpacked);
  put("  ");
  putNumber(e.packed);
  put("  ");
  putDosTime(e.file_time);
  putLine((e.flags & ENCRYPTED) != 0 ? "  *" : "");
  if (!e.directory) {
    ++run.files;
    run.bytes += e.unpacked;
  }
}

#ifndef ZOK_SFX_JUNIOR
// Sets the key up from -p or the question, once per run; false when the
// question was given up.
bool takePassword(const Run& run) {
  if (g_have_password) return true;
  // As given (UTF-8 from a terminal, the bytes of a pipe); room for more
  // than any password that can be set.
  char typed[4 * kPasswordMaxBytes + 8];
  if (run.password != nullptr) {
    copyText(typed, sizeof typed, run.password);
  } else if (!askPassword(typed, sizeof typed)) {
    return false;
  }
  // The key is made from the password's stored form, as zok makes it from
  // -p or its prompt: code page 437 when every character exists there, else
  // the UTF-8 bytes. A password longer than any that can be set is cut: it
  // can only be wrong, which the CRC check tells.
  char stored[kPasswordMaxBytes + 1];
  toStoredName(typed, stored, sizeof stored);
  (void)g_cipher.setupKey(reinterpret_cast<const uint8_t*>(stored), length(stored));
  for (char& c : typed) c = '\0';
  for (char& c : stored) c = '\0';
  g_have_password = true;
  return true;
}
#endif

// The target of a link entry as it is decoded: at most the longest target
// a link may hold (4095 bytes) and its terminating zero.
struct LinkText {
  char bytes[4096] = {};
  size_t used = 0;
  bool too_long = false;
  void append(const uint8_t* data, size_t n) {
    if (used + n >= sizeof bytes) {
      too_long = true;
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == 0) too_long = true;  // a zero cannot stand in a target
      bytes[used++] = static_cast<char>(data[i]);
    }
    bytes[used] = '\0';
  }
};
LinkText g_link;

// The stored node type of an entry's attributes (its st_mode type bits).
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeLink = 0120000;
constexpr uint32_t kTypeFifo = 0010000;
uint32_t storedType(uint32_t attributes) { return (attributes >> 16) & kTypeMask; }

// Decodes the entry's data (g_source, its first part taken) into `fd`
// (nowhere when it is negative) or into `text`, says how it went and
// closes `fd`; `intact_out` (when given) tells whether the data arrived
// whole with its CRC. False when the walk must end.
bool decodeEntry(Run& run, const EntryFields& e, const char* relative, int fd, LinkText* text = nullptr,
                 bool* intact_out = nullptr) {
  g_source.decrypt = (e.flags & ENCRYPTED) != 0;
  g_source.chunk_used = 0;
  g_source.chunk_size = 0;
  LzEntry entry;
  entry.method = header().get8(kOffMethod);
  entry.dictionary_exponent = (header().get16(kOffMethodParams) & kDictionaryParamMask) + kDictionaryExponentBase;
  entry.unpacked_size = e.unpacked;
  entry.solid = (e.flags & SOLID) != 0;
  PackedSource source;
  source.read = readPackedBytes;
  source.context = &g_source;
  if (g_decoder->startEntry(entry, source) == LzStatus::DictionaryTooLarge) {
    endOpenLine();
    putLine(Msg(MsgId::NotEnoughMemoryOrDictionaryOf));
    noteState(StateNoMemory);
    if (fd >= 0) closeDestinationFile(fd, relative, e.file_time, e.attributes, false);
    return false;
  }
  long write_error = 0;
  while (!stopRequested()) {
    const size_t got = g_decoder->decodePiece(g_piece, sizeof g_piece);
    if (got == 0) break;
    if (text != nullptr) text->append(g_piece, got);
    if (fd >= 0) write_error = writeAll(fd, g_piece, got);
    if (write_error != 0) break;
  }
  if (write_error != 0) {
    // A full disk (or file size limit) or another write error ends the
    // run: the files behind this one would fare no better.
    endOpenLine();
    const bool no_room = isNoRoom(write_error);
    reportEntry(no_room ? MsgId::NotEnoughSpaceOnDestinationDrive : MsgId::ErrorWhileWriting, e.name,
                no_room ? StateDiskFull : StateWriteError);
  }
  if (stopRequested() || write_error != 0) {
    endOpenLine();
    if (fd >= 0) closeDestinationFile(fd, relative, e.file_time, e.attributes, false);
    return false;
  }
  if (g_decoder->status() == LzStatus::UnknownMethod) {
    endOpenLine();
    putName(e.name);
    putLine(": packed with an unknown method");
    noteState(StateRefused);
    if (fd >= 0) closeDestinationFile(fd, relative, e.file_time, e.attributes, false);
    return true;
  }
  // The CRC of the whole file is in the last part's header.
  if (!passRemainingParts(g_source) || g_source.lost) {
    if (fd >= 0) closeDestinationFile(fd, relative, e.file_time, e.attributes, false);
    return false;
  }
  const bool ran_out = g_decoder->ranOut();
  const bool intact = !ran_out && g_decoder->status() == LzStatus::Ok && g_decoder->crc() == g_source.crc;
  if (intact_out != nullptr) *intact_out = intact;
  if (intact) {
    putLine(Msg(MsgId::CrcOk));
    // The summary counts what was written (or tested): an entry left out
    // was not extracted.
    if (run.mode != Mode::Extract || fd >= 0) {
      ++run.files;
      run.bytes += e.unpacked;
    }
  } else {
    endOpenLine();
    reportEntry(MsgId::CrcCheckErrorOn, e.name, StateDamaged);
    ++run.crc_failures;
  }
  if (fd >= 0) {
    const bool undecryptable = (e.flags & ENCRYPTED) != 0 && !intact;
    closeDestinationFile(fd, relative, e.file_time, e.attributes, !ran_out && !undecryptable);
  }
  return true;
}

// Shows the per-file line of an entry about to be decoded.
void putEntryLine(const char* verb, const char* name) {
  put("  ");
  put(verb);
  put(" ");
  putName(name);
  put("  ");
  flushLine();
}

// A symbolic link or FIFO entry: the way is cleared as for a file, its data
// (a link's target) decoded and checked, and then the node is made, never
// a file written through it. False when the walk must end.
bool extractNode(Run& run, const EntryFields& e, const char* relative, uint32_t type) {
  const int dir = prepareNode(relative, e.name);
  if (dir == -2) return false;
  putEntryLine(dir >= 0 ? Msg(MsgId::Extracting) : Msg(MsgId::Analyzing), e.name);
  g_link = LinkText{};
  bool intact = false;
  const bool go_on = decodeEntry(run, e, relative, -1, &g_link, &intact);
  if (dir < 0) return go_on;
  const bool link = type == kTypeLink;
  if (!intact || (link && (g_link.too_long || g_link.used == 0))) {
    if (intact) {
      endOpenLine();
      putWithName(Msg(MsgId::TheLinkTargetCannotBeMade), e.name);
      noteState(StateRefused);
    }
    systemCall(SYS_close, dir);
    return go_on;
  }
  makeNode(dir, relative, e.name, link ? g_link.bytes : nullptr, e.file_time, e.attributes);
  return go_on;
}

// Handles the file entry in header(), its first part taken into g_source.
// False when the walk must end.
bool processEntry(Run& run) {
  EntryFields e;
  if (!readEntryFields(e)) {
    reportDamage();
    return false;
  }
  // A part continuing an entry that began before the volumes read holds
  // nothing to decode from: it is passed over (the walk goes on behind its
  // last part). Testing and extracting name it, and the run ends with 9, as
  // for other data that cannot be read whole; an entry the names given do
  // not select is passed over in silence.
  const bool selected = selects(run, e.name);
  if ((e.flags & FROM_PREV) != 0) {
    if (run.mode == Mode::List || !selected) return true;
    endOpenLine();
    putWithName(Msg(MsgId::ContinuesFromAMissingVolumeLeft), e.name);
    noteState(StateDamaged);
    return true;
  }
  if (!selected) return passRemainingParts(g_source);
  if (run.mode == Mode::List) {
    if (!passRemainingParts(g_source)) return false;
    e.packed = static_cast<uint32_t>(g_source.packed);
    listEntry(run, e);
    return true;
  }
  char relative[kPathBuffer];
  // A name with a line end is left out, as zok x leaves it out; its data is
  // still decoded (a solid run goes on through it) and tested.
  const bool line_end = run.mode == Mode::Extract && nameHasLineEnd(e.name);
  if (line_end) {
    putWithName(Msg(MsgId::ANameWithALineBreak), e.name);
    noteState(StateRefused);
  }
  const bool usable = !line_end && safeRelativePath(e.name, false, relative);
  if (e.directory) {
    if (run.mode == Mode::Extract && usable) makeDirectory(relative, e.name, e.file_time, e.attributes);
    return true;
  }
  if ((e.flags & ENCRYPTED) != 0) {
#ifdef ZOK_SFX_JUNIOR
    putName(e.name);
    put(": ");
    putLine(Msg(MsgId::JuniorSfxArchivesDoNotProvide));
    noteState(StateRefused);
    return true;
#else
    if (!takePassword(run)) {
      noteState(StateBreak);
      return false;
    }
    g_cipher.startEntry();
#endif
  }

  const uint32_t type = storedType(e.attributes);
  if (run.mode == Mode::Extract && usable && (type == kTypeLink || type == kTypeFifo)) return extractNode(run, e, relative, type);
  int fd = -1;
  if (run.mode == Mode::Extract && !line_end) {
    if (!usable) {
      putName(e.name);
      putLine(": not extracted, the name leaves nothing to write");
      noteState(StateRefused);
    } else {
      fd = createDestination(relative, e.name);
      if (fd == -2) return false;
    }
  }
  put("  ");
  put(run.mode == Mode::Test ? Msg(MsgId::Testing) : fd >= 0 ? Msg(MsgId::Extracting) : Msg(MsgId::Analyzing));
  put(" ");
  putName(e.name);
  put("  ");
  flushLine();
  return decodeEntry(run, e, relative, fd);
}

// Walks the blocks from the MainHeader at `start` on: through every volume
// of a set, as the entries lead into them.
void walkArchive(Run& run, uint64_t start) {
  bool ended = false;
  if (!readHeader(start, ended)) {
    reportDamage();
    return;
  }
  uint64_t at = start + header().totalSize();
  while (runState() != StateBreak && !stopRequested()) {
    if (!readHeader(at, ended)) {
      if (!ended) reportDamage();
      return;
    }
    const uint8_t kind = header().blockKind();
    // A recovery record is the last block of a volume.
    if (kind == kBlockRecovery) return;
    if (kind == kBlockMain) {
      at += header().totalSize();
      continue;
    }
    if (kind != kBlockFile || header().headerSize() < kFileHeaderFixedSize) {
      reportDamage();
      return;
    }
    g_source.packed = 0;
    g_source.lost = false;
    takePart(g_source, at);
    if (!processEntry(run)) return;
    // The walk goes on behind the entry's last part, maybe in a later volume.
    if (!passRemainingParts(g_source)) return;
    at = g_source.end;
  }
}

void usage(const char* program) {
  put("Self-extracting ZOK archive\n\nUsage: ");
  putName(program);
  put(" [-t | -l] [-y]");
#ifndef ZOK_SFX_JUNIOR
  put(" [-p<password>]");
#endif
  putLine(" [<directory>] [<names>...]");
  putLine("\n  <directory>  extract into this directory (made when missing), else into the current one");
  putLine("  <names>      only the files these names or patterns (*, ?, [a-z]) match; with -t or -l");
  putLine("               every argument is a name");
  putLine("  -t           test the archive: decode every file and check its CRC, write nothing");
  putLine("  -l           list the archive");
  putLine("  -y           answer Yes to every question (overwrite existing files)");
#ifndef ZOK_SFX_JUNIOR
  putLine("  -p<password> the password of encrypted files (else it is asked for)");
#endif
  putLine("  -h, --help   this help");
  putLine("\nExit codes: 0 ok, 1 dictionary too large, 4 disk full, 5 a file could not be created, 7 write error,");
  putLine("9 CRC error or damaged archive, 10 a file was left out, 255 cancelled or bad arguments.");
}

}  // namespace

namespace {

// What the command line asks for.
struct Request {
  const char* destination = nullptr;
  const char* archive_name = "/proc/self/exe";
};

enum class Arguments { Run, Done, Bad };

// Reads the arguments into `run` and `request`; Done after the usage screen
// was asked for, Bad (usage shown) for arguments the module does not take.
Arguments readArguments(int argc, char** argv, Run& run, Request& request) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!options_end && a[0] == '-' && a[1] != '\0') {
      if (equal(a, "--")) {
        options_end = true;
      } else if (equal(a, "-t")) {
        run.mode = Mode::Test;
      } else if (equal(a, "-l")) {
        run.mode = Mode::List;
      } else if (equal(a, "-y")) {
        replaceWithoutAsking();
        g_source.assume_yes = true;
      } else if (equal(a, "-h") || equal(a, "--help")) {
        usage(argv[0]);
        return Arguments::Done;
#ifndef ZOK_SFX_JUNIOR
      } else if (a[1] == 'p') {
        run.password = a + 2;
#endif
#ifdef ZOK_SFX_HOSTED
      } else if (a[1] == '-' && a[2] == 'a' && a[3] == '=') {
        request.archive_name = a + 4;  // the host build reads a named archive
#endif
      } else {
        put("Unknown switch: ");
        putName(a);
        putLine("");
        usage(argv[0]);
        return Arguments::Bad;
      }
    } else if (run.name_count < kMaxNames) {
      run.names[run.name_count++] = a;
    } else {
      usage(argv[0]);
      return Arguments::Bad;
    }
  }
  // Extracting, the first argument is the destination and the others are
  // names; testing and listing write nothing, and every argument is a name.
  if (run.mode == Mode::Extract && run.name_count > 0) {
    request.destination = run.names[0];
    for (int i = 1; i < run.name_count; ++i) run.names[i - 1] = run.names[i];
    --run.name_count;
  }
  return Arguments::Run;
}

// The closing lines: the break, or what was done to how many files.
void printSummary(const Run& run) {
  if (runState() == StateBreak) {
    putLine(Msg(MsgId::UserBreak));
    return;
  }
  put("\n");
  put(run.mode == Mode::Test ? Msg(MsgId::Tested) : run.mode == Mode::List ? Msg(MsgId::Listed) : Msg(MsgId::Extracted));
  put(": ");
  putNumber(run.files);
  put(" files, ");
  putNumber(run.bytes);
  putLine(" bytes");
  if (run.crc_failures != 0) {
    putNumber(run.crc_failures);
    putLine(" CRC errors");
  }
}

int runOnce(int argc, char** argv, char** envp) {
  Run run;
  Request request;
  const Arguments arguments = readArguments(argc, argv, run, request);
  if (arguments == Arguments::Done) return StateOk;
  if (arguments == Arguments::Bad) return StateBreak;
  const char* destination = request.destination;
  const char* archive_name = request.archive_name;
  loadTimeZone(envp);

  if (!openArchiveFile(archive_name)) {
    put(Msg(MsgId::CouldNotOpenFile));
    put(" ");
    putLine(archive_name);
    return StateOpenError;
  }
  const int64_t start = findArchive();
  if (start < 0) {
    reportDamage();
    return runState();
  }
#ifdef ZOK_SFX_JUNIOR
  if ((header().blockFlags() & MULTI_VOLUME) != 0) {
    putLine(kVolumesNotRead);
    return StateRefused;
  }
#endif
  if (run.mode == Mode::Extract) {
    if (!openDestination(destination)) {
      put(Msg(MsgId::CouldNotCreateDirectory));
      put(" ");
      putLine(destination != nullptr ? destination : ".");
      return StateOpenError;
    }
  }
  g_decoder->attach(g_input, g_window, kWindowBits);
  walkArchive(run, static_cast<uint64_t>(start));
  if (run.mode == Mode::Extract) finishDirectories();
  if (run.name_count > 0 && run.matched == 0 && runState() != StateBreak) {
    putLine(Msg(MsgId::NothingToExtractNoEntryMatches));
    noteState(StateRefused);
  }
#ifndef ZOK_SFX_JUNIOR
  g_cipher.wipe();
#endif
  printSummary(run);
  return runState();
}

}  // namespace

int runModule(int argc, char** argv, char** envp) {
  // Every run starts afresh (the tests run the module's code repeatedly).
  startOutput();
  catchStops();
  startDestination();
  g_source.assume_yes = false;
  g_decoder = new (g_decoder_storage) LzDecoder();
#ifndef ZOK_SFX_JUNIOR
  g_have_password = false;
#endif
  const int code = runOnce(argc, argv, envp);
  flushLine();
  closeArchiveFile();
  closeDestination();
  releaseStops();
  return code;
}

}  // namespace zok::sfx
