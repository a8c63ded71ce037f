/*
 * Wraps the LZ decoder core with what an archive operation needs around it: memory, a password
 * check, error reports and a side channel for decoded bytes. allocateDecoder must succeed first;
 * then startEntry, or its two halves in order, prepares an entry and decodePiece is called
 * repeatedly for its bytes. State sits in session.decoder, where a nonzero window_bits is the sign
 * that both buffers exist. Failures reach the rest of the program through RunState and a false or
 * zero result.
 */
#include "archive/decoder.h"

#include "archive/archive_session.h"
#include "archive/entry_cipher.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "console/out_of_memory.h"
#include "system/memory.h"

namespace zok {

namespace {

// The facts of a file header that the decoder core needs.
LzEntry lzEntryOf(const FileHeader& header) {
  LzEntry entry;
  entry.method = header.method;
  entry.dictionary_exponent = header.dictionaryExponent();
  entry.unpacked_size = header.unpacked_size;
  entry.solid = (header.block.block_flags & SOLID) != 0;
  return entry;
}

}  // namespace

// Leaves feed_enabled alone, so a feed installed while feeding is switched off stays silent until
// it is switched on again.
void setDecodedDataFeed(ArchiveSession& session, DecodedDataFeed feed, void* context) {
  session.decoder.feed = feed;
  session.decoder.feed_context = context;
}

void setDecodedDataFeedEnabled(ArchiveSession& session, bool enabled) { session.decoder.feed_enabled = enabled; }

void setEntryPasswordStep(ArchiveSession& session, EntryPasswordStep step) { session.decoder.password_step = step; }

bool allocateDecoder(ArchiveSession& session, int largest_exponent, bool multi_volume) {
  ArchiveDecoder& d = session.decoder;
  if (d.window_bits != 0) return true;
  d.input = static_cast<uint8_t*>(Alloc(kBitReaderBufferBytes));  // reports a failure itself
  if (d.input == nullptr) return false;
  // A multi-volume archive is not read in full before extraction starts, so
  // its dictionaries are unknown: it gets the largest window.
  int bits = multi_volume ? kMultiVolumeWindowBits : largest_exponent;
  if (bits > kMaxDictionaryExponent) bits = kMaxDictionaryExponent;
  if (bits < kMinWindowBits) bits = kMinWindowBits;
  // With an exponent of 18 this asks for 262144 bytes plus the spare ones, then 131072 plus the
  // spare ones, and so on until an allocation succeeds.
  for (; bits >= kMinWindowBits; --bits) {
    d.window = static_cast<uint8_t*>(TrackedAlloc((size_t{1} << bits) + kWindowSpareBytes));
    if (d.window != nullptr) break;
  }
  if (d.window == nullptr) {
    // window_bits is still 0 here, so a later call tries the whole allocation again.
    TrackedFree(d.input);
    OutOfMemory();
    return false;
  }
  // Records the size obtained, not the one wanted: after a fallback, entries with a larger
  // dictionary are refused when they start.
  d.window_bits = bits;
  d.core.attach(d.input, d.window, bits);
  return true;
}

bool startEntry(ArchiveSession& session, const FileHeader& header, PackedSource source) {
  // The order matters: without a decoder the user is not asked for a password, and a refused
  // password never starts the core.
  return session.decoder.window_bits != 0 && entryPasswordStepDone(session, header) &&
         startEntryAfterStep(session, header, source);
}

bool entryPasswordStepDone(ArchiveSession& session, const FileHeader& header) {
  ArchiveDecoder& d = session.decoder;
  const EntryPasswordStep step = d.password_step != nullptr ? d.password_step : &entryPasswordStep;
  if ((header.block.block_flags & ENCRYPTED) != 0 && !step(session, header)) {
    // Cancelling keeps the core from going on with an earlier entry if a caller still asks for
    // pieces.
    d.core.cancelEntry();
    return false;
  }
  return true;
}

bool startEntryAfterStep(ArchiveSession& session, const FileHeader& header, PackedSource source) {
  ArchiveDecoder& d = session.decoder;
  if (d.window_bits == 0) return false;
  // Only an oversized dictionary is reported here; an unknown method comes to light in
  // decodePiece.
  if (d.core.startEntry(lzEntryOf(header), source) == LzStatus::DictionaryTooLarge) {
    ErrorBox(Msg(MsgId::NotEnoughMemoryOrDictionaryOf), Msg(MsgId::ReduceCompressionDictionarySizeThenTry));
    RunState = StateNoMemory;
    return false;
  }
  return true;
}

size_t decodePiece(ArchiveSession& session, uint8_t* dest, size_t capacity) {
  ArchiveDecoder& d = session.decoder;
  if (d.window_bits == 0) return 0;
  const size_t count = d.core.decodePiece(dest, capacity);
  if (d.core.status() == LzStatus::UnknownMethod) {
    ErrorBox(Msg(MsgId::FileCompressedWithUnknownMethod), Msg(MsgId::DecompressionNotPossible));
    RunState = StateRefused;
    return 0;
  }
  // The feed sees the piece in the caller's buffer before the caller does, so it gets the bytes
  // exactly as decoded.
  if (count != 0 && d.feed != nullptr && d.feed_enabled) d.feed(d.feed_context, dest, count);
  return count;
}

uint32_t decodedCrc(ArchiveSession& session) { return session.decoder.core.crc(); }

bool decodedDataRanOut(ArchiveSession& session) { return session.decoder.core.ranOut(); }

void releaseDecoder(ArchiveSession& session) {
  ArchiveDecoder& d = session.decoder;
  TrackedFree(d.window);
  TrackedFree(d.input);
  // Marks the decoder as unallocated, so starting and decoding refuse until allocateDecoder runs
  // again. The feed and password step stay installed.
  d.window_bits = 0;
}

int decoderWindowBits(ArchiveSession& session) { return session.decoder.window_bits; }

}  // namespace zok
