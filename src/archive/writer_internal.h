// What the writer's modules share and nothing outside them uses:
// the writer's small helpers (writer.cpp), the removal of the temporary
// archive (temp_archive.cpp) and the cut of an old recovery record
// (archive_close.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "crypto/cipher.h"

namespace zok {

struct ArchiveSession;

// Columns of the file name in the write-error message.
constexpr size_t kWriteErrorNameColumns = 38;
// Copy buffers (keeping entries, making a temporary archive): as large as
// memory allows, within this limit.
constexpr size_t kCopyBufferLimit = 1 << 20;
constexpr int kCopyBufferFraction = 2;

// True when the header is a FileHeader.
bool isFileHeader(const HeaderBuffer& h);

// Counts `n` data bytes written for the pending header.
void addPackedBytes(ArchiveSession& session, size_t n);

// Writes `n` bytes to the output after making room for them; false when not
// all of them could be written (RunState tells why).
bool putBytes(ArchiveSession& session, const void* bytes, size_t n);

// The header just copied into session.pending_header begins an entry: an encrypted
// file entry with data has its data encrypted, its chaining value starting
// at zero. The key is chosen at its first data.
void startEntryEncryption(ArchiveSession& session);

// The end of the pending entry's data: a partial last block is padded with
// zeros, encrypted and written.
void flushEncryptedTail(ArchiveSession& session);

// Removes the temporary archive (if any) and forgets its name.
void deleteTempArchive(ArchiveSession& session);

// Cuts the recovery record at the current header off the archive, which is
// being written in place, keeping its bytes to restore on failure. When
// they cannot be kept (memory, a read error), output moves to a temporary
// archive instead: that never receives the old record, and the archive
// stays untouched.
void cutRecoveryRecord(ArchiveSession& session);

}  // namespace zok
