// Deleting entries (the d command) and repacking solid archives.
//
// In a normal archive an entry is deleted by not copying its blocks into the
// temporary archive. In a solid archive every file's packed data depends on
// all entries before it, so removing one invalidates every later file: those
// are decoded from the old archive and compressed again into the new one
// ("repacking"). To decode a later file the decoder must have seen every
// earlier one, so the entries in front of the first removed one are decoded
// as they are kept ("analyzing"), their packed bytes unchanged, and their
// bytes go into the compressor's window so that the repacked files may refer
// to them exactly as the decoder will; removed entries are decoded too, but
// stay out of the compressor's window.
//
// A repack pass: beginRepack -> entries walked with readNextHeader (the
// writer's keepEntry calls repackDue/repackEntry and analysisDue/
// analyzeEntry through the session's solid_pass, which beginRepack installs and
// endRepack removes; entries are removed with dropSolidEntry) ->
// closeArchive -> endRepack. The compressor and decoder are the session's
// (archive/compression.h, archive/decoder.h).
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns; closeArchive then leaves the archive as it was.
#pragma once
#include <cstdint>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive_session.h"
#include "archive/compression.h"

namespace zok {

struct ArchiveSession;
class RepackUnits;

// ---------------------------------------------------------------------------
// Flags of a repack pass (reset by beginRepack and endRepack). The fourth,
// "a solid entry was removed", is the writer's session.solid_entry_removed.

struct RepackState {
  bool decoder_ready = false;  // the solid decoder is allocated for analysis
  bool encoder_ready = false;  // the compressor is set up for repacking
  bool compressed = false;     // an entry was compressed during the pass
  // The last bytes that entered the compressor's window during the pass
  // (kept entries as decoded, repacked entries as compressed), at most
  // twice the window of run_tail_limit bytes; see solidRunTail.
  std::vector<uint8_t> run_tail;
  size_t run_tail_limit = 0;
  CompressorState* window = nullptr;  // the compressor kept entries feed
};

// The last bytes of the solid run that the pass has put into the new
// archive so far, as many as the compressor's window holds: exactly what
// the decoder's window ends with before the next entry (dropped entries are
// not in it). Empty outside a pass on a solid archive.
std::vector<uint8_t> solidRunTail(const RepackState& state);

// The repack pass of one operation (adding to, or deleting from, an
// archive): its flags, and the calls the writer's keepEntry makes through
// session.solid_pass while it runs (see the functions below). The operation
// owns it; beginRepack installs it, endRepack takes it out again.
class RepackPass final : public SolidPass {
 public:
  bool repackDue(ArchiveSession& session) const override;
  void repackEntry(ArchiveSession& session) const override;
  bool analysisDue(ArchiveSession& session) const override;
  void analyzeEntry(ArchiveSession& session) const override;
  // Writes the entries compressed again that still wait for their units
  // (operations/repack_units.h): before anything else is written to the
  // archive (keepEntry does it before a block it keeps) and before closing.
  // Nothing while the run is stopping.
  void writeDeferred(ArchiveSession& session) const override;

  RepackPass();
  ~RepackPass();
  RepackPass(const RepackPass&) = delete;
  RepackPass& operator=(const RepackPass&) = delete;

  // Changed as the pass works, also through the writer's const view of it.
  mutable RepackState state;
  // The units of the entries compressed again while the pass runs on a
  // solid archive whose compressor packs.
  mutable std::unique_ptr<RepackUnits> units;
};

// ---------------------------------------------------------------------------
// The d command

// Deletes the entries of SourcePanel's archive that the saved selection
// names: checks the archive may be changed, opens it, runs the delete loop
// (read-only, hidden or system entries are deleted only after "Delete it
// anyway?" unless answered Always in this run), closes it and, when entries were
// compressed again and settings.TestAfter is set, tests it. A failure, a
// break or a Cancel leaves the archive unchanged.
void deleteCommand(ArchiveSession& session);

// ---------------------------------------------------------------------------
// The repack pass

// For a solid archive (one that existed before the operation): allocates the
// decoder (window from the archive's largest dictionary, `dictionary_bits`)
// and sets the compressor up from WriteOptions; installs the decoder's feed
// into the compressor's window. Clears session.solid_entry_removed. On failure
// (memory) RunState is set. `pass` is installed as session.solid_pass.
void beginRepack(ArchiveSession& session, RepackPass& pass, int dictionary_bits);

// The largest dictionary exponent among the packed entries of the ZOK archive
// `file_name` (a walk over its headers that keeps nothing, so an archive of
// any number of entries can be sized), for beginRepack; 0 when the file holds
// no ZOK archive. A header that fails its check ends the walk with what was
// found so far: the decoder reports an entry whose dictionary does not fit.
int largestDictionaryBits(const char* file_name);

// Releases the decoder and the compressor of the pass, clears its flags and
// takes it out of the session.
void endRepack(ArchiveSession& session, RepackPass& pass);

// The calls of a running pass (RepackPass):
//
// repackDue, for keepEntry: true when the FileHeader of the current header
// must be repacked instead of kept (an earlier solid entry was removed).
//

// repackEntry decodes the current entry from the old archive and compresses it into the
// output under a rebuilt header (method and level from WriteOptions, SOLID
// from CreatSolid, ENCRYPTED and a file comment kept, every other flag
// dropped). The decoded data must match the entry's data_crc: otherwise
// "CRC-check error. Archive broken or password incorrect." / "Repacking
// failed. Operation aborted." and RunState 9. The entry counts as dealt with
// (no header is pending afterwards).
//
// analysisDue, for keepEntry: true when the current entry must be decoded as it is kept
// (a FileHeader with unread data while the decoder is ready). keepEntry then
// sets keep_by_decoding before it writes the header into a temporary
// archive, and calls analyzeEntry after it.
//
// analyzeEntry shows "analyzing" with the entry's name and decodes the rest of the
// current entry without output; the decoded bytes go into the compressor's
// window. With keep_by_decoding the packed bytes read are copied to the
// output, the ones the decoder did not need included. A CRC mismatch is
// shown like a failed test ("CRC-check error on", crcErrorState() 9); the
// entry is kept as it is. An encrypted entry that fails (most likely read
// with the wrong password) ends the pass instead, with "CRC-check error.
// Archive broken or password incorrect." / "Repacking failed. Operation
// aborted." and RunState 9: entries compressed behind it would refer to
// bytes it does not hold.

// Removes the current entry (dropEntry) and keeps the solid run decodable:
// the data of an entry that has any is decoded (while the decoder of the
// running pass is ready),
// so the decoder's window stays complete for the entries behind it, and
// those entries are marked for repacking; the bytes stay out of the
// compressor's window. An entry without data (a directory, an empty file)
// leaves the window untouched, so removing it repacks nothing.
void dropSolidEntry(ArchiveSession& session);

}  // namespace zok
