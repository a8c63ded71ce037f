#include "sfx/sfx_archive.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "base/crc32.h"
#include "base/limits.h"
#include "base/run_state.h"
#include "base/volume_name.h"
#include "sfx/sfx_messages.h"
#include "sfx/sfx_output.h"
#include "sfx/sfx_system.h"

namespace zok::sfx {

namespace {

// The archive starts within this many bytes of the file.
constexpr size_t kSearchBytes = 128 * 512;

int g_archive = -1;
char g_volume_name[kPathBuffer];
// The name of the set's first volume: where the set is looked for.
char g_set_name[kPathBuffer];
HeaderBuffer g_header;
uint8_t g_search[kSearchBytes + kSignatureSize];
#ifndef ZOK_SFX_JUNIOR
// The user answered Always: further volumes are taken without asking.
bool g_take_volumes = false;

// The files (VolumeNode) of the volumes read so far: a set whose
// names lead back to a volume read already (a link, or a name that came
// round as in sets written past .999 by earlier builds) ends there instead
// of going round for ever. A set longer than the table is checked against
// its first kRememberedVolumes volumes; each volume's number is checked
// besides (isNextVolume).
constexpr size_t kRememberedVolumes = 4096;
// A file's device and inode, and its last status change, which tells it
// from a file made later under the number of one removed meanwhile (a set
// moved into a directory volume by volume).
struct VolumeNode {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t change_seconds = 0;
  int64_t change_nanoseconds = 0;
};
VolumeNode g_volumes_read[kRememberedVolumes];
size_t g_volumes_read_count = 0;

bool nodeOf(int fd, VolumeNode& node) {
  struct stat st {};
  if (systemCall(SYS_fstat, fd, reinterpret_cast<long>(&st)) != 0) return false;
  node.device = st.st_dev;
  node.inode = st.st_ino;
  node.change_seconds = st.st_ctim.tv_sec;
  node.change_nanoseconds = st.st_ctim.tv_nsec;
  return true;
}

bool wasRead(const VolumeNode& node) {
  for (size_t i = 0; i < g_volumes_read_count; ++i) {
    const VolumeNode& read = g_volumes_read[i];
    if (read.device == node.device && read.inode == node.inode && read.change_seconds == node.change_seconds &&
        read.change_nanoseconds == node.change_nanoseconds) {
      return true;
    }
  }
  return false;
}

void noteRead(int fd) {
  VolumeNode node;
  if (g_volumes_read_count < kRememberedVolumes && nodeOf(fd, node)) g_volumes_read[g_volumes_read_count++] = node;
}
#endif

// Opens an archive or volume file; a FIFO or device at a volume's name is
// no volume (and opening it must not wait for a writer that never comes):
// -ENXIO. O_NONBLOCK changes nothing for the regular file read afterwards.
int openForReading(const char* name) {
  const long fd = systemCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(name), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return static_cast<int>(fd);
  struct stat st {};
  if (systemCall(SYS_newfstatat, fd, reinterpret_cast<long>(""), reinterpret_cast<long>(&st), AT_EMPTY_PATH) != 0 ||
      !S_ISREG(st.st_mode)) {
    systemCall(SYS_close, fd);
    return -ENXIO;
  }
  return static_cast<int>(fd);
}

}  // namespace

bool openArchiveFile(const char* name) {
  closeArchiveFile();
  g_archive = openForReading(name);
  if (g_archive < 0) return false;
#ifndef ZOK_SFX_JUNIOR
  g_take_volumes = false;
  g_volumes_read_count = 0;
  noteRead(g_archive);
#endif
  // The program's own file: the set is named after the file the link
  // points at, wherever the program was started from.
  const long n = systemCall(SYS_readlinkat, AT_FDCWD, reinterpret_cast<long>(name),
                            reinterpret_cast<long>(g_volume_name), sizeof g_volume_name - 1);
  if (n > 0) {
    g_volume_name[n] = '\0';
  } else {
    copyText(g_volume_name, sizeof g_volume_name, name);
  }
  copyText(g_set_name, sizeof g_set_name, g_volume_name);
  return true;
}

void closeArchiveFile() {
  if (g_archive >= 0) systemCall(SYS_close, g_archive);
  g_archive = -1;
}

size_t readAt(uint64_t offset, void* dest, size_t size) {
  size_t done = 0;
  while (done < size) {
    const long n = systemCall(SYS_pread64, g_archive, reinterpret_cast<long>(static_cast<uint8_t*>(dest) + done),
                              static_cast<long>(size - done), static_cast<long>(offset + done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

const HeaderBuffer& header() { return g_header; }

bool readHeader(uint64_t offset, bool& ended) {
  ended = false;
  const size_t got = readAt(offset, g_header.bytes, kHeaderPrefixSize);
  if (got == 0) {
    ended = true;
    return false;
  }
  // The size must cover the rest of the block header and fit the buffer.
  if (got < kHeaderPrefixSize || g_header.headerSize() < kBlockHeaderSize - kHeaderPrefixSize ||
      g_header.headerSize() > kMaxHeaderSize) {
    return false;
  }
  const size_t size = g_header.headerSize();
  if (readAt(offset + kHeaderPrefixSize, g_header.bytes + kHeaderPrefixSize, size) != size) return false;
  return crc16Of(g_header.bytes + kHeaderPrefixSize, size) == g_header.headerCrc();
}

int64_t findArchive() {
  const size_t got = readAt(0, g_search, sizeof g_search);
  for (size_t i = kBlockHeaderSize; i + kSignatureSize <= got; ++i) {
    if (g_search[i] != '*' || g_search[i + 1] != '*') continue;
    bool match = true;
    for (size_t k = 0; k < kSignatureSize; ++k) match = match && g_search[i + k] == uint8_t(kSignature[k]);
    if (!match) continue;
    bool ended = false;
    const uint64_t at = i - kBlockHeaderSize;
    if (readHeader(at, ended) && g_header.blockKind() == kBlockMain &&
        g_header.headerSize() >= kMainHeaderFixedSize) {
      return static_cast<int64_t>(at);
    }
  }
  return -1;
}

#ifndef ZOK_SFX_JUNIOR
namespace {

const VolumeNaming kZokVolumes{"exe", 'c', false};

// Where the last path component of `name` begins.
size_t leafOffset(const char* name) {
  size_t leaf = 0;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (name[i] == '/') leaf = i + 1;
  }
  return leaf;
}

bool startsWith(const char* text, const char* start, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text[i] != start[i]) return false;
  }
  return true;
}

// Where the kernel's directory record (getdents64) holds its own size (16
// bits, after the inode and offset fields) and its name (after the type).
constexpr size_t kRecordSizeAt = 16;
constexpr size_t kRecordNameAt = 19;

uint16_t recordSize(const char* record) {
  uint16_t size = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&size);
  bytes[0] = static_cast<unsigned char>(record[kRecordSizeAt]);
  bytes[1] = static_cast<unsigned char>(record[kRecordSizeAt + 1]);
  return size;
}

// `name` is there, or another name in its directory whose extension differs
// only in case is (isVolumeFileNamed: a set copied through a system that
// changed the case): `name` then becomes that one. The volume is opened; -1 when it is not there.
int openVolumeFile(char (&name)[kPathBuffer]) {
  const int fd = openForReading(name);
  if (fd >= 0) return fd;
  if (fd != -ENOENT) return -1;
  const size_t leaf = leafOffset(name);
  char directory[kPathBuffer];
  copyText(directory, sizeof directory, leaf == 0 ? "." : name);
  if (leaf > 1) directory[leaf - 1] = '\0';
  if (leaf == 1) directory[1] = '\0';  // the root
  const int dir = static_cast<int>(systemCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(directory),
                                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return -1;
  alignas(8) char records[4096];
  int found = -1;
  for (;;) {
    const long got = systemCall(SYS_getdents64, dir, reinterpret_cast<long>(records), sizeof records);
    if (got <= 0) break;
    for (long at = 0; at < got && found < 0;) {
      const char* record = records + at;
      const uint16_t size = recordSize(record);
      if (size == 0) break;
      at += size;
      const char* entry = record + kRecordNameAt;
      if (!isVolumeFileNamed(entry, name + leaf) || leaf + length(entry) >= sizeof name) continue;
      copyText(name + leaf, sizeof name - leaf, entry);
      found = openForReading(name);
    }
    if (found >= 0) break;
  }
  systemCall(SYS_close, dir);
  return found;
}

// Opens the volume `name`, or the volume of that name in the directory of
// the set's first volume: a volume looked for elsewhere (a directory typed
// for one missing volume) does not move the rest of the set there.
int findVolume(char (&name)[kPathBuffer]) {
  const int fd = openVolumeFile(name);
  const size_t home = leafOffset(g_set_name);
  const size_t leaf = leafOffset(name);
  if (fd >= 0 || (home == leaf && startsWith(name, g_set_name, leaf))) return fd;
  char other[kPathBuffer];
  if (home + length(name + leaf) >= sizeof other) return -1;
  copyText(other, sizeof other, g_set_name);
  copyText(other + home, sizeof other - home, name + leaf);
  const int found = openVolumeFile(other);
  if (found >= 0) copyText(name, sizeof name, other);
  return found;
}

// Asks for the volume `name`; No asks for a directory to look in instead.
// False on Cancel or at the end of the input.
bool askForVolume(char (&name)[kPathBuffer]) {
  // Keys pressed before the question are no answer to it.
  systemCall(SYS_ioctl, 0, TCFLSH, TCIFLUSH);
  const Answer answer = askFour(MsgId::ReadyToProcess, name, nullptr);
  g_take_volumes = answer == Answer::Always;
  if (answer == Answer::Cancel) return false;
  if (answer != Answer::No) return true;
  put(Msg(MsgId::EnterNewSourcePath));
  put(" ");
  flushLine();
  char typed[kPathBuffer];
  if (!readAnswer(typed, sizeof typed)) return false;
  if (typed[0] == '\0') return true;
  const char* leaf = name + leafOffset(name);
  const size_t used = length(typed);
  const bool slash = typed[used - 1] == '/';
  if (used + 1 + length(leaf) >= sizeof name) return true;
  char joined[kPathBuffer];
  copyText(joined, sizeof joined, typed);
  if (!slash) joined[used] = '/';
  copyText(joined + used + (slash ? 0 : 1), sizeof joined - used - 1, leaf);
  copyText(name, sizeof name, joined);
  return true;
}

// The volume open is the one that follows volume `number` of the set.
bool isNextVolume(uint8_t number, uint64_t& first_block) {
  const int64_t start = findArchive();
  if (start < 0 || (g_header.blockFlags() & MULTI_VOLUME) == 0 ||
      g_header.get8(kOffVolumeNumber) != static_cast<uint8_t>(number + 1)) {
    return false;
  }
  first_block = static_cast<uint64_t>(start) + g_header.totalSize();
  return true;
}

}  // namespace

bool openNextVolume(bool assume_yes, uint64_t& first_block) {
  // The number of the volume read so far, before its header is replaced.
  const uint8_t number = findArchive() >= 0 ? g_header.get8(kOffVolumeNumber) : 0;
  char name[kPathBuffer];
  if (!volumeNameWith(g_volume_name, 1, kZokVolumes, name)) {
    reportEntry(MsgId::CouldNotOpenFile, g_volume_name, StateOpenError);
    return false;
  }
  endOpenLine();
  for (;;) {
    put(Msg(MsgId::LookingFor));
    put(" ");
    putName(name);
    putLine("");
    int fd = findVolume(name);
    if (fd < 0 && assume_yes) {
      reportEntry(MsgId::CouldNotOpenFile, name, StateOpenError);
      return false;
    }
    while (fd < 0 || !(assume_yes || g_take_volumes)) {
      if (fd >= 0) systemCall(SYS_close, fd);
      if (!askForVolume(name)) {
        noteState(StateBreak);
        return false;
      }
      endOpenLine();
      fd = findVolume(name);
      if (fd >= 0) break;
    }
    VolumeNode node;
    if (nodeOf(fd, node) && wasRead(node)) {
      systemCall(SYS_close, fd);
      putWithName(Msg(MsgId::ThisVolumeWasReadAlreadyThe), name);
      noteState(StateDamaged);
      return false;
    }
    closeArchiveFile();
    g_archive = fd;
    copyText(g_volume_name, sizeof g_volume_name, name);
    if (isNextVolume(number, first_block)) {
      noteRead(fd);
      break;
    }
    putLine(Msg(MsgId::ErrorWhileReadingArchive));
    putLine(Msg(MsgId::FileNotFoundOrArchiveBroken));
    g_take_volumes = false;
    if (assume_yes) {
      noteState(StateOpenError);
      return false;
    }
  }
  put(Msg(MsgId::Processing));
  put(" ");
  putName(g_volume_name);
  putLine("");
  return true;
}
#endif

}  // namespace zok::sfx
