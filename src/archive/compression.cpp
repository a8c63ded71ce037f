#include "archive/compression.h"

#include <algorithm>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/entry_data.h"
#include "archive/format.h"
#include "archive/writer.h"
#include "base/run_state.h"
#include "console/console.h"
#include "console/out_of_memory.h"
#include "system/memory.h"

namespace zok {

namespace {

// Dictionary parameter 0 in the file headers of a stored-only archive.
constexpr int32_t kStoreOnlyDictionary = 10;
// The junior self-extracting module handles dictionaries up to 2^18 bytes.
constexpr int32_t kJuniorSfxMaxDictionary = 18;

}  // namespace

void setUpCompressor(ArchiveSession& session, ArchiveOptions& options, int32_t sfx_type, bool archive_created) {
  if (session.compressor.isSetUp()) return;
  CompressorConfig config;
  config.level = options.ComprLevel;
  config.solid = options.CreatSolid != 0;
  config.poll_break = [](const void*) { return CheckBreak(); };
  config.run_state = [](const void*) -> int32_t { return RunState; };
  if (std::clamp<int32_t>(options.ComprLevel, 0, 5) == 0) {
    options.ComprDict = kStoreOnlyDictionary;
  } else {
    // A new junior archive, and one that is junior already, keep every
    // dictionary within the junior module's reach.
    const bool junior = (archive_created && options.AddSFX != 0 && sfx_type != 0) || session.state.junior_sfx;
    if (junior && options.ComprDict > kJuniorSfxMaxDictionary && options.Password[0] == '\0') {
      options.ComprDict = kJuniorSfxMaxDictionary;
    }
    options.ComprDict = std::clamp<int32_t>(options.ComprDict, kMinDictionaryBits, kMaxDictionaryBits);
  }
  config.dictionary_bits = options.ComprDict;
  config.memory_limit = budgetLeft();
  const CompressorStatus status = session.compressor.setUp(config);
  session.compressor_charge = session.compressor.memoryTaken();
  chargeBudget(session.compressor_charge);
  if (status == CompressorStatus::NoMemory) OutOfMemory();
}

void releaseCompressor(ArchiveSession& session) {
  session.compressor.release();
  creditBudget(session.compressor_charge);
  session.compressor_charge = 0;
}

void ArchiveCompressorOutput::writeData(uint8_t* bytes, uint32_t size) {
  // The register as it stands now (over every chunk handed to the
  // compressor so far) is what a part cut at the end of a volume during
  // this write records as its data_crc; the last part's is the whole file's.
  session_.file_crc = session_.compressor.data_crc;
  ::zok::writeData(session_, bytes, size);
}

CompressorOutput::EntryFacts ArchiveCompressorOutput::entryFacts() {
  EntryFacts facts;
  facts.packed_size = session_.pending_header.get32(kOffPackedSize);
  facts.unpacked_size = session_.pending_header.get32(kOffUnpackedSize);
  facts.from_previous_volume = (session_.pending_header.blockFlags() & FROM_PREV) != 0;
  facts.repacking = repacking;
  return facts;
}

void ArchiveCompressorOutput::storeAgain() {
  if (store_again != nullptr) store_again(store_again_context);
}

void feedDecodedData(void* context, const uint8_t* bytes, size_t size) {
  static_cast<CompressorState*>(context)->feedWindow(bytes, size);
}

}  // namespace zok
