// Temporary names: the pure naming rule and the exclusive creation of the
// first free name in a directory. The records of the run's temporary
// objects, the question for another directory and the cleanup are in
// archive/temp_files.h.
//
// Temporary names are the directory with a '/' added when it has none, then
// "$$$ZOK", a number from 0 to 99 without leading zeros, and ".TMP". A name
// is taken by creating it exclusively: a name that exists in any form (a
// file, a directory, a dangling link) is never used, and another process
// cannot slip in between naming and creating.
#pragma once
#include <cstddef>

#include "base/limits.h"

namespace zok {

// The numbers 0..kTempNameCount-1 are tried in order.
constexpr int kTempNameCount = 100;

// The temporary name with number `n` in `directory` into `out`. False when
// it does not fit a path buffer (`out` is then empty).
bool formatTempName(const char* directory, int n, char (&out)[kPathBuffer]);

// The first of the values TEMP, TMP, TMPDIR (each may be nullptr) that is set
// and not empty, cut at its first ';' (so a list of directories gives its
// leading one) and made absolute against the current directory; "/tmp" when
// none is usable. The case of the path is kept.
void chooseTempDir(const char* temp, const char* tmp, const char* tmpdir,
                   char (&out)[kPathBuffer]);

// What taking a temporary name leaves behind.
enum class TempTake {
  Prove,      // nothing: the file is created and deleted again
  KeepOpen,   // the file, open for reading and writing
  KeepEmpty,  // the file, closed
  Directory,  // a directory
};

// One pass over the 100 names in `directory`: creates the first free one as
// `how` asks, into `buffer`. A name that is taken (also by a dangling link,
// which the existence test does not see but the exclusive creation does) is
// passed over. Returns true on success; `handle` gets the open file for
// KeepOpen. False when nothing could be created there or all names are
// taken (nothing is shown).
bool takeTempName(const char* directory, char (&buffer)[kPathBuffer], TempTake how, int& handle);

// Deletes a directory and everything below it, as far as it can. A
// read-only directory is made writable first, so its entries can go.
void removeTempTree(const char* path);

// Creates a new file under the first free temporary name in `directory`
// (not the temporary directory: a file that is to be renamed over another
// one must lie on that one's file system). The file is created exclusively,
// for its owner only, and left open for reading and writing; its name is
// put into `name`. Returns the handle, or -1 (errno tells why; `name` is
// then empty). Asks nothing; the caller deletes the file.
int createTempFileIn(const char* directory, char (&name)[kPathBuffer]);

}  // namespace zok
