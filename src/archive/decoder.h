// The LZ decoder of the open archive: the decoder core of the archive's
// session with its memory (tracked allocations, taken once per archive
// operation), the messages and RunState of its failures, the password step of encrypted
// entries and the feeding of decoded bytes to a compressor set up in the
// same operation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "codec/bit_reader.h"
#include "codec/lz_decoder.h"

namespace zok {

struct ArchiveSession;

// Receives the bytes of every piece while a compressor is set up for the
// same operation, so that later entries of a solid archive can refer to them.
using DecodedDataFeed = void (*)(void* context, const uint8_t* bytes, size_t size);

// The password step for an encrypted entry: sets up the password and cipher
// (the chaining value restarts for every entry). Returns false when the
// entry must not be decoded (the step has reported and set RunState).
// Without a step of its own the decoder runs entryPasswordStep
// (archive/entry_cipher.h); nullptr goes back to that.
using EntryPasswordStep = bool (*)(ArchiveSession& session, const FileHeader& header);

// The decoder of an archive's session (ArchiveSession::decoder): reached
// only through the functions below.
struct ArchiveDecoder {
  LzDecoder core;
  uint8_t* input = nullptr;   // tracked, kBitReaderBufferBytes
  uint8_t* window = nullptr;  // tracked, 2^window_bits + kWindowSpareBytes
  int window_bits = 0;        // 0 while not allocated
  DecodedDataFeed feed = nullptr;
  void* feed_context = nullptr;
  bool feed_enabled = true;
  EntryPasswordStep password_step = nullptr;
};

// Installed by the compression side when it sets up (nullptr removes it).
void setDecodedDataFeed(ArchiveSession& session, DecodedDataFeed feed, void* context);
// Switches the feeding off and on (off while an entry is recompressed by the
// caller itself); on by default.
void setDecodedDataFeedEnabled(ArchiveSession& session, bool enabled);

// Installs the password step of encrypted entries (nullptr: entryPasswordStep).
void setEntryPasswordStep(ArchiveSession& session, EntryPasswordStep step);

// Allocates the input buffer and the window (once per operation; a second
// call while allocated does nothing and succeeds). The window gets 2^b
// bytes, b = 20 for a multi-volume archive, else `largest_exponent` (the
// largest dictionary exponent of the archive's LZ entries); while that
// cannot be had the window is halved (b lowered by 1), down to b = 1. Failure shows the out-of-memory box,
// sets RunState to StateNoMemory and returns false.
bool allocateDecoder(ArchiveSession& session, int largest_exponent, bool multi_volume);

// Starts an entry whose packed data comes from `source`; an encrypted entry
// first goes through the password step. An LZ entry whose dictionary exceeds
// the window shows the error box "Not enough memory or dictionary of archive
// too large." / "Reduce compression dictionary size. Then try again." and
// sets RunState to StateNoMemory. Returns false then (the entry produces
// nothing), when the password step refuses, or when no decoder is allocated.
bool startEntry(ArchiveSession& session, const FileHeader& header, PackedSource source);

// The two halves of startEntry, for a caller that needs the password step's
// outcome before it decides how the entry is decoded: the step (true for an
// entry that is not encrypted; false, the entry producing nothing, when it
// refuses), and the start without it.
bool entryPasswordStepDone(ArchiveSession& session, const FileHeader& header);
bool startEntryAfterStep(ArchiveSession& session, const FileHeader& header, PackedSource source);

// Decodes the next piece of the current entry (see LzDecoder::decodePiece),
// then feeds the bytes to the compressor when one is set up. An unknown
// method shows "File compressed with unknown method." and sets RunState to
// StateRefused.
size_t decodePiece(ArchiveSession& session, uint8_t* dest, size_t capacity);

// The CRC register over the bytes of the current entry so far; the entry is
// intact when, after the last piece, it equals the header's data_crc and
// its data did not run out (decodedDataRanOut).
uint32_t decodedCrc(ArchiveSession& session);

// True when the current entry's packed data ended before the entry's
// declared size was produced (see LzDecoder::ranOut): damage.
bool decodedDataRanOut(ArchiveSession& session);

// Frees the input buffer and the window.
void releaseDecoder(ArchiveSession& session);

// The allocated window exponent (0 when not allocated).
int decoderWindowBits(ArchiveSession& session);

}  // namespace zok
