// The entry data streams of the archive being written and read: the data of
// the entry being written, encrypted in whole cipher blocks and cut where a
// volume is full, and the data of the current entry as it is read,
// decrypted and followed into the next volume. Failures are reported as in
// archive/writer.h.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

struct ArchiveSession;

// Writes `n` bytes of entry data for the pending header and returns the
// number taken (n unless writing failed). When the entry is encrypted the
// whole cipher blocks are encrypted in place and written; a last partial
// block waits for the next call, and at the end of the entry
// (finishPendingHeader) it is padded with zeros to 8 bytes, so the stored
// packed size is a multiple of 8. Stops early when RunState is set.
size_t writeData(ArchiveSession& session, uint8_t* bytes, size_t n);

// Reads up to `n` bytes of the current entry's data into `buffer` and
// returns the number delivered (0 at the end of the entry's data). An
// encrypted entry is read in whole 8-byte blocks and decrypted with the read
// state; the rest of a block that was not asked for waits for the next call.
// With keep_by_decoding the bytes read are also copied unchanged (as
// stored) to the output.
size_t readData(ArchiveSession& session, uint8_t* buffer, size_t n);

// A new header has been read into session.header: readData starts on its data
// (decrypted when it is an encrypted file entry, the chaining value at zero).
void beginEntryDecryption(ArchiveSession& session);

}  // namespace zok
