// The data of the entry being written (encrypted in whole cipher blocks, cut
// where a volume is full) and of the entry being read (decrypted, followed
// into the next volume).
#include "archive/entry_data.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/entry_cipher.h"
#include "archive/reader.h"
#include "archive/temp_archive.h"
#include "archive/volumes.h"
#include "archive/writer.h"
#include "archive/writer_internal.h"
#include "base/run_state.h"
#include "console/console.h"

namespace zok {

namespace {

// Writes `n` bytes of entry data as they are, counting them in the pending
// header; returns the number written.
size_t writePlain(ArchiveSession& session, const uint8_t* bytes, size_t n) {
  size_t written = 0;
  while (written < n && RunState == 0) {
    size_t piece = n - written;
    if (writingVolumes(session)) {
      // The data is cut where the volume is full, wherever that falls.
      const uint32_t room = volumeRoomLeft(session);
      if (room == 0) {
        startNextVolume(session);
        continue;
      }
      piece = std::min<size_t>(piece, room);
    }
    ensureRoom(session, static_cast<uint32_t>(piece));
    if (RunState != 0) break;
    Progress(0, static_cast<uint32_t>(piece), 0, 0);
    size_t put = session.writer.write(bytes + written, piece);
    addPackedBytes(session, put);
    written += put;
    if (put < piece) break;
  }
  return written;
}

// The data of the current entry is used up in this volume and goes on in
// the next one: that volume is opened and its first header, the entry's
// continued part, becomes the current one (the entry's decryption runs
// on). False when there is no such part.
bool followEntryIntoNextVolume(ArchiveSession& session) {
  if (!session.state.header_valid || !isFileHeader(session.header) || (session.header.blockFlags() & TO_NEXT) == 0 ||
      !session.follow_volumes) {
    return false;
  }
  session.state.packed_before += session.header.get32(kOffPackedSize);
  session.state.continuing_entry = true;
  const bool opened = openNextVolume(session);
  session.state.continuing_entry = false;
  return opened && isFileHeader(session.header) && (session.header.blockFlags() & FROM_PREV) != 0;
}

// Reads up to `n` bytes of the current entry's data as they are stored,
// following the entry into later volumes; with keep_by_decoding they are
// also copied to the output.
size_t readPlain(ArchiveSession& session, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (RunState == 0 && got < n) {
    if (session.state.remaining_data == 0) {
      if (!followEntryIntoNextVolume(session)) break;
      continue;
    }
    size_t piece = std::min<size_t>(n - got, session.state.remaining_data);
    size_t r = session.reader.read(buffer + got, piece);
    if (r == 0) break;
    Progress(static_cast<uint32_t>(r), 0, 0, 0);
    session.state.remaining_data -= static_cast<uint32_t>(r);
    got += r;
  }
  if (session.state.keep_by_decoding && got > 0 && RunState == 0) {
    if (putBytes(session, buffer, got)) addPackedBytes(session, got);
  }
  return got;
}

}  // namespace

// Described in archive/writer_internal.h, like flushEncryptedTail: the
// writer itself begins and ends an entry's encryption.
void startEntryEncryption(ArchiveSession& session) {
  WriteEncryption& e = session.write_encryption;
  e.held_count = 0;
  e.chosen = false;
  const uint16_t flags = session.pending_header.blockFlags();
  e.cipher = isFileHeader(session.pending_header) && (flags & ENCRYPTED) != 0 && (flags & HAS_DATA) != 0
                 ? &session.keys.write
                 : nullptr;
}

void flushEncryptedTail(ArchiveSession& session) {
  WriteEncryption& e = session.write_encryption;
  if (e.cipher != nullptr && e.held_count > 0) {
    const size_t size = e.cipher->encrypt(e.held, e.held_count);
    writePlain(session, e.held, size);
  }
  e.held_count = 0;
  e.cipher = nullptr;
}

size_t writeData(ArchiveSession& session, uint8_t* bytes, size_t n) {
  WriteEncryption& e = session.write_encryption;
  if (e.cipher != nullptr && !e.chosen) {
    // Taken at the first data, after the entry's password step.
    e.cipher = &entryWriteCipher(session);
    e.cipher->startEntry();
    e.chosen = true;
  }
  if (e.cipher == nullptr || !e.cipher->active()) return writePlain(session, bytes, n);
  size_t used = 0;
  // A block begun by the previous call is completed first.
  if (e.held_count > 0) {
    const size_t take = std::min(n, kCipherBlockBytes - e.held_count);
    std::memcpy(e.held + e.held_count, bytes, take);
    e.held_count += take;
    used = take;
    if (e.held_count < kCipherBlockBytes) return n;
    e.cipher->encrypt(e.held, kCipherBlockBytes);
    e.held_count = 0;
    if (writePlain(session, e.held, kCipherBlockBytes) < kCipherBlockBytes) return 0;
  }
  const size_t whole = (n - used) & ~(kCipherBlockBytes - 1);
  if (whole > 0) {
    e.cipher->encrypt(bytes + used, whole);
    if (writePlain(session, bytes + used, whole) < whole) return used;
    used += whole;
  }
  std::memcpy(e.held, bytes + used, n - used);
  e.held_count = n - used;
  return n;
}

void beginEntryDecryption(ArchiveSession& session) {
  session.state.entry_encrypted =
      session.header.blockKind() == kBlockFile && (session.header.blockFlags() & ENCRYPTED) != 0;
  session.keys.read.startEntry();
  session.read_decryption.held_count = 0;
}

size_t readData(ArchiveSession& session, uint8_t* buffer, size_t n) {
  ReadDecryption& d = session.read_decryption;
  if (!session.state.entry_encrypted || !session.keys.read.active()) return readPlain(session, buffer, n);
  size_t got = 0;
  // What is left of the block decrypted last.
  while (got < n && d.held_count > 0) {
    buffer[got++] = d.held[d.held_at++];
    --d.held_count;
  }
  const size_t whole = (n - got) & ~(kCipherBlockBytes - 1);
  if (whole > 0) {
    const size_t read = readPlain(session, buffer + got, whole);
    // A trailing part of a block (damage: the stored size of an encrypted
    // entry is a multiple of 8) is handed out as read.
    session.keys.read.decrypt(buffer + got, read);
    got += read;
    if (read < whole) return got;
  }
  if (got < n) {
    // A part of a block was asked for: the whole block is read and
    // decrypted, the rest of it waits for the next call.
    const size_t read = readPlain(session, d.held, kCipherBlockBytes);
    session.keys.read.decrypt(d.held, read);
    const size_t give = std::min(read, n - got);
    std::memcpy(buffer + got, d.held, give);
    got += give;
    d.held_at = give;
    d.held_count = read - give;
  }
  return got;
}

}  // namespace zok
