#include "operations/repack.h"

#include <memory>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/compression.h"
#include "archive/entry_cipher.h"
#include "base/crc32.h"
#include "archive/format.h"
#include "archive/locking.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "archive/archive_close.h"
#include "archive/entry_data.h"
#include "console/catalog.h"
#include "console/console.h"
#include "archive/decoder.h"
#include "codec/lz_decoder.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "operations/engine.h"
#include "operations/extract.h"
#include "operations/selection.h"
#include "operations/selection_file.h"
#include "operations/compress_workers.h"
#include "operations/repack_units.h"
#include "system/files.h"
#include "console/out_of_memory.h"
#include "system/memory.h"

namespace zok {

namespace {

// Decoded pieces are BufferSize(5) bytes, at least kMinPieceBytes, and less
// than the decoder's window (half of it when need be).
constexpr int kPieceBudgetFraction = 5;
// The decoder's window when the archive names no dictionary (only stored
// entries): the smallest dictionary the compressor uses.
constexpr int kMinAnalysisWindowBits = 15;
// The bytes of the old header that the decoder and readData work with while
// the rebuilt header is written (all fixed fields come before this).
constexpr size_t kSavedHeaderBytes = 64;

// Columns of the entry name in the read-only question.
constexpr size_t kReadOnlyColumns = 20;

// The decoder's source: the current entry's data through the reader (and,
// with keep_by_decoding, copied to the output as it is read).
size_t readEntryData(void* context, uint8_t* dest, size_t size) {
  return readData(*static_cast<ArchiveSession*>(context), dest, size);
}

// A decode buffer: `piece` bytes that a piece may fill, plus the overshoot
// of one match, plus what the compressor may read beyond a chunk.
struct DecodeBuffer {
  uint8_t* bytes = nullptr;
  size_t piece = 0;

  bool allocate(ArchiveSession& session) {
    piece = std::max(BufferSize(kPieceBudgetFraction), kMinPieceBytes);
    const size_t window = size_t{1} << decoderWindowBits(session);
    if (window - kPieceMargin <= piece) piece = window / 2;
    bytes = static_cast<uint8_t*>(Alloc(capacity() + kChunkReadableTail));
    if (bytes != nullptr) std::memset(bytes, 0, capacity() + kChunkReadableTail);
    return bytes != nullptr;
  }
  // What decodePiece may be given (it returns at most one byte less).
  size_t capacity() const { return piece + kPieceMargin + 1; }
  ~DecodeBuffer() { TrackedFree(bytes); }
};

bool currentIsFileHeader(ArchiveSession& session) { return session.header.blockKind() == kBlockFile; }

// Keeps `bytes`, which entered the compressor's window, in the run's tail.
void keepInRunTail(RepackState& state, const uint8_t* bytes, size_t size) {
  const size_t limit = state.run_tail_limit;
  std::vector<uint8_t>& tail = state.run_tail;
  if (limit == 0) return;
  if (size >= limit) {
    tail.assign(bytes + (size - limit), bytes + size);
    return;
  }
  if (tail.size() + size > 2 * limit) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(limit - size));
  tail.insert(tail.end(), bytes, bytes + size);
}

// The decoder's feed during the pass (`context` its state): the window,
// and the run's tail.
void feedKeptData(void* context, const uint8_t* bytes, size_t size) {
  RepackState& state = *static_cast<RepackState*>(context);
  feedDecodedData(state.window, bytes, size);
  keepInRunTail(state, bytes, size);
}

// Decodes the rest of the current entry without output; false when it could
// not be started. `crc_ok` tells whether the decoded bytes match data_crc.
bool decodeCurrentEntry(ArchiveSession& session, const FileHeader& header, DecodeBuffer& buffer, bool& crc_ok) {
  crc_ok = false;
  if (!startEntry(session, header, PackedSource{&readEntryData, &session})) return false;
  while (CheckBreak() == 0) {
    if (decodePiece(session, buffer.bytes, buffer.capacity()) == 0) break;
  }
  crc_ok = decodedCrc(session) == header.data_crc;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The compressor's output

// ---------------------------------------------------------------------------
// The repack pass

void beginRepack(ArchiveSession& session, RepackPass& pass, int dictionary_bits) {
  session.solid_pass = &pass;
  RepackState& repackState = pass.state;
  repackState = RepackState{};
  session.solid_entry_removed = false;
  if (!session.state.solid) return;
  if (!allocateDecoder(session, std::max(dictionary_bits, kMinAnalysisWindowBits), session.state.volume)) return;
  repackState.decoder_ready = true;
  setUpCompressor(session, session.write_options, settings.SFXType, false);
  if (RunState != 0) return;
  session.compressor.setOutput(&session.compressor_output);
  repackState.encoder_ready = true;
  // Entries that are kept go into the compressor's window as they are
  // decoded, so files compressed behind them may refer to them.
  repackState.window = &session.compressor;
  setDecodedDataFeed(session, &feedKeptData, &repackState);
  setDecodedDataFeedEnabled(session, true);
  repackState.run_tail_limit =
      session.compressor.activeLevel() != 0 ? size_t{1} << session.compressor.dictionaryBits() : 0;
  pass.units = std::make_unique<RepackUnits>(session, repackState);
  pass.units->begin(threadsForRun());
}

std::vector<uint8_t> solidRunTail(const RepackState& state) {
  const std::vector<uint8_t>& tail = state.run_tail;
  const size_t keep = std::min(tail.size(), state.run_tail_limit);
  return std::vector<uint8_t>(tail.end() - static_cast<std::ptrdiff_t>(keep), tail.end());
}

RepackPass::RepackPass() = default;
RepackPass::~RepackPass() = default;

void RepackPass::writeDeferred(ArchiveSession& /*session*/) const {
  if (units != nullptr) units->flush();
}

int largestDictionaryBits(const char* file_name) {
  ArchiveInfo info;
  if (!detectArchive(file_name, kDetectBlockLimit, info) || !info.own_format) return 0;
  ArchiveReader file;
  if (!file.open(file_name)) return 0;
  // One header at a time; the buffer is too large for the stack.
  const auto header_block = std::make_unique<HeaderBuffer>();
  HeaderBuffer& header = *header_block;
  int dictionary = 0;
  file.seek(info.start);
  while (RunState == 0) {
    const uint64_t header_offset = file.position();
    size_t got = 0;
    if (readBlockHeader(file, header, got) != HeaderStatus::Ok) break;
    const uint32_t data_size = blockDataSize(header);
    FileHeader entry;
    if (header.blockKind() == kBlockFile && parseFileHeader(header, entry) == HeaderStatus::Ok &&
        entry.method == kMethodLz) {
      dictionary = std::max(dictionary, int(entry.method_params & kDictionaryParamMask));
    }
    if (header_offset + header.totalSize() + data_size > file.length()) break;
    file.skip(data_size);
  }
  return dictionary + kDictionaryExponentBase;
}

void endRepack(ArchiveSession& session, RepackPass& pass) {
  pass.units.reset();
  RepackState& repackState = pass.state;
  if (repackState.decoder_ready) releaseDecoder(session);
  setDecodedDataFeed(session, nullptr, nullptr);
  setDecodedDataFeedEnabled(session, true);
  if (repackState.encoder_ready) releaseCompressor(session);
  repackState = RepackState{};
  session.solid_entry_removed = false;
  session.solid_pass = nullptr;
}

bool RepackPass::repackDue(ArchiveSession& session) const {
  RepackState& repackState = state;
  return repackState.encoder_ready && session.solid_entry_removed && session.state.solid && currentIsFileHeader(session);
}

bool RepackPass::analysisDue(ArchiveSession& session) const {
  RepackState& repackState = state;
  return repackState.decoder_ready && currentIsFileHeader(session) && session.state.remaining_data > 0;
}

namespace {

// Rebuilds the header of `old` in the session's header: the written data
// decides the flags; the name and a file comment behind it stay as they
// are. True when the entry is compressed (method 1), false when stored.
bool rebuildHeader(ArchiveSession& session, const FileHeader& old) {
  const ArchiveOptions& options = session.write_options;
  uint16_t flags = uint16_t(HAS_DATA | (old.block.block_flags & HAS_COMMENT));
  if (old.packed_size != 0) {
    if (options.CreatSolid != 0) flags |= SOLID;
    flags |= old.block.block_flags & ENCRYPTED;
  }
  const bool compress = options.ComprLevel != 0 && old.method != kMethodStore;
  session.header.set16(kOffBlockFlags, flags);
  session.header.set8(kOffMethod, compress ? kMethodLz : kMethodStore);
  session.header.set16(kOffMethodParams,
                       compress ? static_cast<uint16_t>(options.ComprDict - kDictionaryExponentBase) : 0);
  session.header.set8(kOffLevel, static_cast<uint8_t>(options.ComprLevel));
  return compress;
}

// Decodes the entry for the pass's compressor, which takes the bytes
// itself (they must not be fed twice).
void repackThroughCompressor(ArchiveSession& session, RepackState& state, const FileHeader& old,
                             DecodeBuffer& buffer) {
  session.compressor_output.repacking = true;
  // The entry keeps the password it was read with.
  encryptWithReadKey(session, true);
  setDecodedDataFeedEnabled(session, false);
  if (startEntry(session, old, PackedSource{&readEntryData, &session})) {
    while (CheckBreak() == 0) {
      const size_t produced = decodePiece(session, buffer.bytes, buffer.capacity());
      if (produced == 0) break;
      keepInRunTail(state, buffer.bytes, produced);
      session.compressor.writeChunk(buffer.bytes, produced);
      // The entry's own percentage moves with the bytes repacked.
      Progress(0, 0, static_cast<uint32_t>(produced), old.attributes);
    }
  }
  session.compressor.endFile();
  encryptWithReadKey(session, false);
  session.file_crc = session.compressor.data_crc;
  setDecodedDataFeedEnabled(session, true);
  session.compressor_output.repacking = false;
}

// Decodes the entry into the units of the repack segment, which write it
// once it is packed.
void repackIntoUnits(ArchiveSession& session, RepackState& state, RepackUnits& units, const FileHeader& old,
                     DecodeBuffer& buffer) {
  setDecodedDataFeedEnabled(session, false);
  if (startEntry(session, old, PackedSource{&readEntryData, &session})) {
    while (CheckBreak() == 0 && RunState == 0) {
      const size_t produced = decodePiece(session, buffer.bytes, buffer.capacity());
      if (produced == 0) break;
      keepInRunTail(state, buffer.bytes, produced);
      units.addDecoded(buffer.bytes, produced);
      Progress(0, 0, static_cast<uint32_t>(produced), old.attributes);
    }
  }
  setDecodedDataFeedEnabled(session, true);
}

}  // namespace

void RepackPass::repackEntry(ArchiveSession& session) const {
  RepackState& repackState = state;
  FileHeader old;
  if (RunState != 0 || parseFileHeader(session.header, old) != HeaderStatus::Ok) return;
  // Encrypted entries are compressed here, one after another.
  const bool in_units = units != nullptr && units->active() && (old.block.block_flags & ENCRYPTED) == 0;
  if (!in_units) writeDeferred(session);
  if (RunState != 0) return;
  EntryName name;
  makeEntryName(old, name);
  PrintFileLine(Msg(MsgId::Repacking), name.text, true);
  setProgressFile(old.unpacked_size, old.unpacked_size);
  Progress(0, 0, 0, old.attributes);

  DecodeBuffer buffer;
  if (!buffer.allocate(session)) return;
  uint8_t saved[kSavedHeaderBytes];
  std::memcpy(saved, session.header.bytes, sizeof(saved));
  const bool compress = rebuildHeader(session, old);
  if (in_units) {
    units->startEntry(session.header, old.unpacked_size, compress);
  } else {
    writeHeader(session);
    if (RunState != 0) return;
    session.compressor.data_crc = kCrcStart;
    session.compressor.startFile(compress ? kMethodLz : kMethodStore);
  }
  // The decoder (and readData) work with the old header.
  std::memcpy(session.header.bytes, saved, sizeof(saved));
  repackState.compressed = true;
  if (in_units) {
    repackIntoUnits(session, repackState, *units, old, buffer);
  } else {
    repackThroughCompressor(session, repackState, old, buffer);
  }
  session.state.header_pending = false;

  if (RunState != 0) return;
  if (decodedCrc(session) == old.data_crc) {
    ShowCrcResult(true, name.text);
  } else {
    ErrorBox(Msg(MsgId::CrcCheckErrorArchiveBrokenOr), Msg(MsgId::RepackingFailedOperationAborted));
    RunState = StateDamaged;
  }
  if (in_units && RunState == 0) units->endEntry();
}

void RepackPass::analyzeEntry(ArchiveSession& session) const {
  RepackState& repackState = state;
  FileHeader header;
  if (RunState != 0 || parseFileHeader(session.header, header) != HeaderStatus::Ok) return;
  EntryName name;
  makeEntryName(header, name);
  PrintFileLine(Msg(MsgId::Analyzing), name.text, true);
  DecodeBuffer buffer;
  if (!buffer.allocate(session)) return;
  bool crc_ok = false;
  const bool decoded = decodeCurrentEntry(session, header, buffer, crc_ok);
  if (decoded && RunState == 0 && !crc_ok) {
    if ((header.block.block_flags & ENCRYPTED) != 0 && repackState.encoder_ready) {
      // Most likely the wrong password: what was decoded is not what the
      // entry holds, and files compressed behind it would refer to those
      // bytes. Nothing may be written on top of them.
      ErrorBox(Msg(MsgId::CrcCheckErrorArchiveBrokenOr), Msg(MsgId::RepackingFailedOperationAborted));
      RunState = StateDamaged;
      session.state.keep_by_decoding = false;
      return;
    }
    ShowCrcResult(false, name.text);
    noteCrcError();
  }
  // A kept entry's packed bytes that the decoder did not need still belong
  // to it.
  while (session.state.keep_by_decoding && session.state.remaining_data > 0 && RunState == 0) {
    const size_t want = std::min<size_t>(session.state.remaining_data, buffer.piece);
    if (readData(session, buffer.bytes, want) == 0) break;
  }
  session.state.keep_by_decoding = false;
}

void dropSolidEntry(ArchiveSession& session) {
  FileHeader header;
  const bool file = currentIsFileHeader(session) && parseFileHeader(session.header, header) == HeaderStatus::Ok;
  const bool removed_before = session.solid_entry_removed;
  dropEntry(session);
  if (RunState != 0 || !file) return;
  if (header.unpacked_size == 0) {
    // Nothing of it is in the window: the entries behind it stay valid.
    session.solid_entry_removed = removed_before;
    return;
  }
  const auto* pass = dynamic_cast<const RepackPass*>(session.solid_pass);
  if (pass == nullptr || !pass->state.decoder_ready || session.state.remaining_data == 0) return;
  DecodeBuffer buffer;
  if (!buffer.allocate(session)) return;
  // The removed entry's bytes are not in the new archive: the compressor's
  // window must not see them.
  setDecodedDataFeedEnabled(session, false);
  bool crc_ok = false;
  decodeCurrentEntry(session, header, buffer, crc_ok);
  setDecodedDataFeedEnabled(session, true);
}

// ---------------------------------------------------------------------------
// The d command

namespace {

void deleteLoop(ArchiveSession& session) {
  SelectionPass pass;
  if (!pass.begin()) return;
  char shown[kShownBytes];
  char line[kLineBytes];
  while (CheckBreak() == 0 && readNextHeader(session)) {
    if (!currentIsFileHeader(session)) continue;
    FileHeader entry;
    if (parseFileHeader(session.header, entry) != HeaderStatus::Ok) continue;
    EntryName name;
    makeEntryName(entry, name);
    if (!pass.accepts(name.text)) continue;
    if ((entry.attributes & kAttrProtected) != 0 && !session.answers().delete_read_only) {
      displayName(name.text, shown, sizeof(shown));
      ShortenPath(shown, kReadOnlyColumns, shown, sizeof(shown));
      std::snprintf(line, sizeof(line), "%s %s", shown, Msg(MsgId::IsReadOnlyHiddenOrSystem));
      const int answer = AskFour(Msg(MsgId::Copy), line, Msg(MsgId::DeleteItAnyway));
      if (answer == kAnswerAlways) session.answers().delete_read_only = true;
      if (answer == kAnswerCancel) RunState = StateBreak;  // a time-out too
      if (answer == kAnswerNo || answer == kAnswerCancel) continue;
    }
    PrintFileLine(Msg(MsgId::Deleting), name.text);
    dropSolidEntry(session);
  }
  pass.end();
}

}  // namespace

void deleteCommand(ArchiveSession& session) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  if (refusesChange(session, archive)) return;
  ReadOptions = settings.Archive;

  ArchiveInfo info;
  ArchiveDirectory directory;
  const bool found = readDirectory(archive, info, directory);
  freeDirectory(directory);
  if (!found || RunState != 0) return;
  resetProgress();
  setProgressTotal(static_cast<uint32_t>(std::min<uint64_t>(info.total_unpacked, 0xFFFFFFFFu)));

  if (!openArchive(session, archive, {.report_errors = true, .reset_passwords = true})) return;
  RepackPass pass;
  beginRepack(session, pass, info.dictionary_bits);
  if (RunState == 0) deleteLoop(session);
  pass.writeDeferred(session);
  closeArchive(session, true);
  const bool compressed = pass.state.compressed;
  endRepack(session, pass);
  if (compressed && settings.TestAfter != 0 && RunState == 0) testArchiveAfterChange(session, session.state.name);
}

}  // namespace zok
