// The two cipher states of an archive's work and the password step of
// encrypted entries: the write state encrypts the entries that are written
// (from WriteOptions.Password), the read state decrypts the entries that are
// read (from ReadOptions.Password, which the password questions may change).
//
// The cipher states live here rather than inside the options groups, so that
// copying the options for each archive never copies key material.
#pragma once
#include "archive/format.h"
#include "crypto/cipher.h"

namespace zok {

struct ArchiveSession;

// Keys both states from the passwords of WriteOptions and ReadOptions: once
// for every archive that is opened.
void setUpArchiveKeys(ArchiveSession& session);

// The work on an archive is done: both keys and the passwords of the
// per-archive option groups are wiped. (The command line's password in
// settings stays for the next archive of the run; the driver wipes it at
// the end.)
void forgetArchiveKeys(ArchiveSession& session);

// The password step of an encrypted entry about to be decoded: decides,
// asking the user where needed, which password the read state uses for it.
// Returns false when the user cancelled (RunState is then StateBreak).
bool entryPasswordStep(ArchiveSession& session, const FileHeader& header);

// The entries written from now on take their key from the read state
// instead of the write state (a repacked entry keeps the password it was
// read with); false returns to the write state.
void encryptWithReadKey(ArchiveSession& session, bool on);

// The state that encrypts the entry whose header is being written: the write
// state, or a copy of the read state's key while encryptWithReadKey is on.
// The copy is taken when this is called, so call it after the entry's
// password step.
CipherState& entryWriteCipher(ArchiveSession& session);

}  // namespace zok
