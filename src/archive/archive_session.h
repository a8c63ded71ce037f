// The owner of the open archive: everything that lives while one archive is
// processed — its state, reader and writer, the header buffers, the entry
// being written with its CRC and cipher states, the main comment a new
// archive receives and the run's per-archive flags. The driver makes one
// session for each archive it processes and hands it by reference to every
// routine that works on the open archive; a test or a fuzz harness makes its
// own. Nothing of it outlives the archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_lock.h"
#include "archive/compression.h"
#include "archive/decoder.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/save_step.h"
#include "archive/temp_files.h"
#include "archive/writer.h"
#include "base/crc32.h"
#include "base/run_state.h"
#include "crypto/cipher.h"
#include "options/answers.h"
#include "system/platform_files.h"

namespace zok {

// The encryption of the entry being written. Its data is encrypted in whole
// cipher blocks; the bytes of a last, partial block wait here until the next
// call or the end of the entry, where they are padded with zeros. So any
// chunking of the data stores the same bytes.
struct WriteEncryption {
  CipherState* cipher = nullptr;  // null: the pending entry is not encrypted
  bool chosen = false;            // cipher taken for this entry (at its first data)
  uint8_t held[kCipherBlockBytes] = {};
  size_t held_count = 0;
};

// The decryption of the entry being read: the bytes of the block that was
// decrypted last and not yet handed out.
struct ReadDecryption {
  uint8_t held[kCipherBlockBytes] = {};
  size_t held_at = 0;
  size_t held_count = 0;
};

// The solid pass of the d command (operations/repack.h) takes kept entries
// over while it runs: keepEntry asks it whether the current entry must be
// compressed again (then the pass writes it) or decoded as it is kept.
struct ArchiveSession;

class SolidPass {
 public:
  virtual bool repackDue(ArchiveSession& session) const = 0;
  virtual void repackEntry(ArchiveSession& session) const = 0;
  virtual bool analysisDue(ArchiveSession& session) const = 0;
  virtual void analyzeEntry(ArchiveSession& session) const = 0;
  // Writes entries the pass took but has not written yet; before any other
  // block is written.
  virtual void writeDeferred(ArchiveSession& /*session*/) const {}

 protected:
  ~SolidPass() = default;
};

// The keys of the archive's entries, set up from the run's passwords when
// the archive is opened and wiped when it is closed.
struct ArchiveKeys {
  CipherState write;
  CipherState read;
  // The key a repacked entry is written with, copied from the read state.
  CipherState repack;
  // A repacked entry is being written with the key it was read with.
  bool with_read_key = false;
};

// The volumes of the set being written or read.
struct VolumeSet {
  // The volumes created by this run, first one first.
  std::vector<std::string> created;
  // The files of the volumes read since the walk began (or went back to an
  // earlier volume): the set is followed only into a volume not read yet, so
  // that a set whose names lead back to a volume (a link, or a name that
  // came round as it did in sets written past .999 by earlier builds) ends
  // instead of going round for ever.
  std::vector<platform::FileNode> read;
  // The directory of the volume a reading walk began with: a volume that was
  // looked for elsewhere (a new path typed for one missing volume) does not
  // move the rest of the set there.
  std::string directory;
};

// The recovery record cut off an archive so that new blocks could be
// appended in place. It is kept until the archive is closed: when the
// operation fails, the archive is cut back and the record put back, so the
// archive ends as it began.
struct CutRecord {
  uint8_t* bytes = nullptr;  // tracked allocation
  size_t size = 0;
  uint64_t offset = 0;  // where the RecoveryHeader stood
};

struct ArchiveSession {
  // A session with a lock of its own (tests, fuzz harnesses), or one that
  // works under the lock of the command that the driver holds.
  ArchiveSession() : lock(own_lock_) {}
  explicit ArchiveSession(ArchiveLocks& command_lock) : lock(command_lock) {}
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  // The lock of the archive (archive/archive_lock.h): openArchive takes
  // it, closing releases it; a hold of the command stays.
  ArchiveLocks& lock;
  // What openArchive establishes and the reader and the writer share.
  OpenArchiveState state;
  // The current header: readNextHeader reads it, writeHeader writes it,
  // operations read its fields.
  HeaderBuffer header;
  ArchiveReader reader;
  ArchiveWriter writer;

  // A copy of the last header written. writeData adds to its packed_size;
  // finishPendingHeader completes it and writes it over the provisional one.
  HeaderBuffer pending_header;
  // The CRC register of the current entry's data. Whoever produces or copies
  // entry data keeps it (adding, repacking, repair); finishPendingHeader
  // stores it as the data_crc of a FileHeader. While data is compressed it
  // follows the data taken so far, so that a part cut at the end of a volume
  // holds the value reached when its header was completed.
  uint32_t file_crc = kCrcStart;
  // Set by dropEntry when a FileHeader of a solid archive is dropped: every
  // later entry must then be repacked. Cleared by the repacking pass.
  bool solid_entry_removed = false;
  // Data bytes of the pending entry written into earlier volumes, and
  // whether the header being written repeats that entry in a new volume.
  uint64_t packed_in_earlier_volumes = 0;
  bool repeating_entry = false;
  ArchiveKeys keys;
  WriteEncryption write_encryption;
  ReadDecryption read_decryption;
  VolumeSet volumes;
  CutRecord cut_record;

  // The archive of an adding command did not exist and was created in this
  // run: a failure of the command deletes it again, and refusesChange lets
  // it pass. Set by the adding operation.
  bool created = false;
  // The main comment a new archive receives: writeMainHeader stores it in
  // the MainHeader of the first volume when WriteOptions.AddMainCmt is on and
  // it is not empty. Prepared by whoever creates the archive, before it does.
  PackedComment new_main_comment;

  // A FileHeader with TO_NEXT is continued in the next volume (readNextHeader
  // and readData go on there). On while the walkers that read a volume set
  // through run (extracting, testing); otherwise each volume ends at its end.
  bool follow_volumes = false;
  // The steps of openArchive that modules above the archive layer provide.
  ArchiveHooks hooks;
  // Set while a full volume's recovery record is written: the record goes
  // into that volume whole, no next volume is begun for it.
  bool closing_volume = false;
  // The archive options the archive is written with: openArchive takes them
  // from WriteOptions, or from the opener's own (OpenOptions::write_options:
  // a repaired archive's plain ones, a next volume those of its set). They
  // follow the solid flag of the archive opened, and the compressor settles
  // the dictionary in them.
  ArchiveOptions write_options;
  // The solid pass of the d command while it runs, else null.
  const SolidPass* solid_pass = nullptr;

  // The run's remembered answers: the driver points `run_answers` at its
  // record, so that an "Always" holds for the archives after this one too.
  // A session without one (a test's) answers from a record of its own.
  RememberedAnswers* run_answers = nullptr;
  RememberedAnswers own_answers;
  RememberedAnswers& answers() { return run_answers != nullptr ? *run_answers : own_answers; }

  // The compressor of the archive's operation: set up and released only
  // through setUpCompressor and releaseCompressor (archive/compression.h);
  // the adding and repacking operations feed it between the two. Its output
  // goes into this archive's writer; `compressor_charge` is what its tables
  // took of the memory budget while it is set up.
  CompressorState compressor;
  ArchiveCompressorOutput compressor_output{*this};
  size_t compressor_charge = 0;
  // The decoder of the archive's entries (archive/decoder.h).
  ArchiveDecoder decoder;
  // The step that makes a change of the archive final (archive/save_step.h).
  SaveStep save_step;
  // The result of the archive's operation: RunState writes it while the
  // driver runs the operation (a ResultScope), and the driver makes it the
  // run's result when the archive is done.
  RunResult result;
  // The temporary archive being written by the writer; empty when none.
  // CleanupTemp(session) removes it after the archive's operation.
  char temp_archive_name[kPathBuffer] = {};
  // The temporary directory of an archive-to-archive copy; CleanupTemp(session)
  // removes it with all it holds.
  TempSubdirRecord temp_subdir;

 private:
  ArchiveLocks own_lock_;
};

}  // namespace zok
