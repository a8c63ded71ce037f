// The compression driver: sets the compressor up once per archive
// operation, takes each file's data in chunks, runs it through the match
// finder and the block encoder (method 1) or passes it on unchanged
// (method 0), keeps the data CRC, stores a file again when packing did not
// make it smaller, and keeps the dictionary window running across the files
// of a solid archive, including data that was stored or only decoded.
//
// Calling order per archive operation:
//   setUp -> { startFile -> writeChunk* -> endFile }* -> release
// with feedWindow for decoded data of kept entries between files.
//
// The compressor takes its tables from the heap, within the memory limit of
// its configuration, and shows nothing: set-up reports a shortage as a
// status, and its owner decides what the user sees. The process-wide
// compressor of the archive operations and its glue to the archive options
// are in archive/compression.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/bit_writer.h"
#include "codec/block_encoder.h"
#include "codec/match_finder.h"

namespace zok {

// The archive side of the compressor: where packed (or stored) bytes go, and
// who stores a file again when packing did not pay. Implemented by the glue
// between the archive writer and the adding path.
class CompressorOutput : public PackedDataSink {
 public:
  // What the compressor asks about the entry being written once its packed
  // data is complete.
  struct EntryFacts {
    uint64_t packed_size = 0;          // bytes written for the entry so far
    uint64_t unpacked_size = 0;        // the entry's unpacked_size
    bool from_previous_volume = false; // the entry began in an earlier volume
    bool repacking = false;            // a solid repack is running
  };
  virtual EntryFacts entryFacts() = 0;

  // Sets the output back to where the entry's header began, takes back the
  // run totals counted for the file and adds it again as stored (method 0):
  // startFile, writeChunk and endFile run again on this compressor, whose
  // active level is 0 meanwhile, so the data is not fed to the window twice.
  virtual void storeAgain() = 0;

 protected:
  ~CompressorOutput() = default;
};

// Memory that setUp takes for a dictionary of 2^bits bytes with
// hash shift s and chain bits c (all blocks together).
size_t compressorMemoryBytes(int dictionary_bits, int hash_shift, int chain_bits);

// Chunk contract of writeChunk: every chunk buffer has kChunkReadableTail
// readable bytes after the chunk's end (their values are never coded, and
// for stored data the archive writer may use 7 of them when it encrypts).
constexpr size_t kChunkReadableTail = kMatchLookahead;

// What a compressor is set up with.
struct CompressorConfig {
  int level = 3;             // 0 (store every file) .. 5; clamped to that range
  int dictionary_bits = 20;  // window of 2^bits bytes; kMinDictionaryBits..kMaxDictionaryBits
  bool solid = false;        // the window carries on from file to file
  // Bytes the tables may take together; a request beyond what is left of it
  // fails as if the heap had none.
  size_t memory_limit = SIZE_MAX;
  // The owner's view of the run, asked with `poll_context`; the compressor
  // reads no state of the run itself. poll_break is asked before each parse
  // step: a nonzero result skips the step (the chunk is left unconsumed).
  // run_state is asked when a file ends: nonzero means the run is stopping,
  // and a file that did not shrink is not stored again. Without a hook the
  // answer is 0.
  int32_t (*poll_break)(const void* context) = nullptr;
  int32_t (*run_state)(const void* context) = nullptr;
  const void* poll_context = nullptr;
  // Nonzero: the index tables take exactly this hash shift and these chain
  // bits (a worker whose output must equal that of another compressor set
  // up before); when they do not fit set-up fails instead of shrinking them.
  int exact_hash_shift = 0;
  int exact_chain_bits = 0;
};

enum class CompressorStatus {
  Ok,
  NoMemory,  // not even the smallest tables fit: every file will be stored
};

class CompressorState {
 public:
  // Once per archive operation (a second call while set up does nothing and
  // returns Ok). Level 0 allocates nothing. When memory is short the index
  // tables shrink; if even the smallest do not fit, every block taken is
  // given back, every file will be stored and the result is NoMemory.
  CompressorStatus setUp(const CompressorConfig& config);

  // Where output goes from now on (the archive writer's glue).
  void setOutput(CompressorOutput* output) { output_ = output; }

  // Before a file's first chunk, once its header is prepared: method 1
  // compresses, anything else passes the data on unchanged.
  void startFile(int method);

  // Right after startFile (method 1) when the file's packed data goes on
  // from a stream another compressor began (a piece of a file after the
  // first, see codec/unit_codec.h): the decoder then holds recent distances
  // this compressor cannot know, so it repeats none it has not set itself.
  void continueStream() { finder_.forgetRecentDistances(); }

  // The next chunk of the current file, of any size (a first chunk shorter
  // than 259 bytes is gathered until more data or the end of the file
  // arrives); see kChunkReadableTail for the bytes behind it. Updates the
  // data CRC. Stored data goes to the window before the output may change it
  // in place (encryption). A pending user break leaves the chunk unconsumed.
  void writeChunk(uint8_t* data, size_t size);

  // After the last chunk (also after an interrupted read): codes what is
  // left, ends the packed data on a 32-bit boundary and, when the packed
  // data is not smaller than the file, has it stored again.
  void endFile();

  // Data that reaches the archive without being compressed by this
  // compressor (decoded entries that an update keeps): enters the window so
  // later files of a solid archive can refer to it. Does nothing unless
  // the compressor is set up with a level above 0.
  void feedWindow(const uint8_t* data, size_t size);

  // End of the archive operation: frees every block.
  void release();

  // Bits of the last 32-bit word that the packed data of the last file
  // ended by endFile uses (1..31), or 0 when it ended on a word boundary.
  unsigned lastWordBits() const { return last_word_bits_; }

  // Bytes of the blocks set-up took (0 while not set up or at level 0).
  size_t memoryTaken() const { return memory_taken_; }

  // CRC-32 register of the current file's data: the caller starts it at
  // kCrcStart before the first chunk and reads it after endFile.
  uint32_t data_crc = 0xFFFFFFFFu;

  bool isSetUp() const { return set_up_; }
  int activeLevel() const { return active_level_; }
  int dictionaryBits() const { return dictionary_bits_; }
  int hashShift() const { return hash_shift_; }
  int chainBits() const { return chain_bits_; }
  const MatchFinder& finder() const { return finder_; }

  // The band row of the match finder (dictionary bits whose search budgets
  // are in force). It only grows during a run and is kept when a file of a
  // non-solid archive starts afresh, so a file's packed data depends on it:
  // whoever compresses the files of one archive on several compressors sets
  // each to the row the files before left. Only while set up at a level
  // above 0.
  int bandRow() const { return finder_.bandRow(); }
  void setBandRow(int row) {
    if (ready_) finder_.setBandLimits(row);
  }

 private:
  bool allocateTables();
  void freeTables();
  // A block of `bytes` within the memory limit; nullptr when it is reached
  // or the heap has none.
  void* takeBlock(size_t bytes);
  template <typename T>
  void giveBack(T*& block);
  void compressChunk(const uint8_t* data, uint32_t size);
  void beginFirst(const uint8_t* data, uint32_t size);
  void runParse();

  CompressorOutput* output_ = nullptr;
  int32_t (*poll_break_)(const void*) = nullptr;
  int32_t (*run_state_)(const void*) = nullptr;
  const void* poll_context_ = nullptr;
  int exact_hash_shift_ = 0;
  int exact_chain_bits_ = 0;
  size_t memory_limit_ = SIZE_MAX;
  size_t memory_taken_ = 0;
  bool set_up_ = false;
  bool ready_ = false;          // the tables exist
  int active_level_ = 0;        // 0: every file is stored, nothing is fed
  bool solid_ = false;
  int dictionary_bits_ = 0;
  int hash_shift_ = 0;
  int chain_bits_ = 0;
  bool compress_file_ = false;  // the current file is method 1
  bool first_chunk_ = false;    // no data of the current file has reached the match finder
  bool fresh_ = false;          // nothing coded or fed since set-up
  unsigned last_word_bits_ = 0;  // see lastWordBits

  // A first chunk shorter than 259 bytes waits here until more data (or the
  // end of the file) arrives, so the match finder always starts on the whole
  // file or on at least 259 bytes.
  uint8_t staged_[2 * kMatchLookahead + 8] = {};
  uint32_t staged_size_ = 0;

  // Blocks of the heap, counted in memory_taken_; each is preceded by its
  // size (see takeBlock).
  uint8_t* window_ = nullptr;
  uint32_t* match_distances_ = nullptr;
  uint16_t* symbols_ = nullptr;
  uint8_t* length_codes_ = nullptr;
  uint32_t* pairs_ = nullptr;
  uint8_t* output_buffer_ = nullptr;
  uint32_t* chain_ = nullptr;
  TripleBucket* buckets_ = nullptr;

  MatchFinder finder_;
  BlockEncoder encoder_;
  BitWriter writer_;
};

}  // namespace zok
