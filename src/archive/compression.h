// The compressor of the open archive (ArchiveSession::compressor) and its
// glue: the configuration taken from the archive options, the memory budget
// it is charged to, the message of a shortage, and the output into the
// archive writer (ArchiveSession::compressor_output).
//
// Calling order per archive operation:
//   setUpCompressor -> session.compressor.setOutput(&session.compressor_output) ->
//   { compressor.startFile -> writeChunk* -> endFile }* -> releaseCompressor
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/compressor.h"
#include "options/settings.h"

namespace zok {

struct ArchiveSession;

// Once per archive operation (a second call while set up does nothing).
// Takes the level and dictionary from `options`: level 0 allocates nothing
// and sets ComprDict to 10 (headers then carry dictionary parameter 0); a
// new archive with the junior self-extracting module and no password is
// held to a dictionary of 2^18; ComprDict is then clamped to 15..20. The
// tables are charged to the memory budget and may take what is left of it.
// When memory is short the index tables shrink; if even the smallest do not
// fit, shows "Not enough memory to perform operation." / "Select smaller
// dictionary size and try again.", sets RunState to StateNoMemory and every
// file will be stored.
void setUpCompressor(ArchiveSession& session, ArchiveOptions& options, int32_t sfx_type, bool archive_created);

// End of the archive operation: frees the compressor's tables and gives
// their memory back to the budget.
void releaseCompressor(ArchiveSession& session);

// The compressor's output into the open archive: sends packed (or stored)
// bytes to the archive writer (writeData), tells the compressor the facts of
// the pending entry, and hands the store-again request to whoever adds files
// (the adding path installs `store_again` with its operation as the context;
// without it a file that did not shrink stays compressed).
class ArchiveCompressorOutput final : public CompressorOutput {
 public:
  explicit ArchiveCompressorOutput(ArchiveSession& session) : session_(session) {}
  ArchiveCompressorOutput(const ArchiveCompressorOutput&) = delete;
  ArchiveCompressorOutput& operator=(const ArchiveCompressorOutput&) = delete;

  void writeData(uint8_t* bytes, uint32_t size) override;
  EntryFacts entryFacts() override;
  void storeAgain() override;

  void (*store_again)(void* context) = nullptr;
  void* store_again_context = nullptr;
  // Set by the repack pass while it compresses an entry again: such an
  // entry keeps its packed data even when it grew.
  bool repacking = false;

 private:
  ArchiveSession& session_;
};

// feedWindow in the shape of the decoder's decoded-data feed (context: the
// CompressorState), so that the decoder can pass every piece it produces
// for a kept entry to the compressor while one is set up.
void feedDecodedData(void* context, const uint8_t* bytes, size_t size);

}  // namespace zok
