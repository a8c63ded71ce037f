// The archive writer: the buffered output stream, the two-phase writing of
// block headers, keeping and dropping entries, and the cut of a volume set
// into volumes (startNextVolume, declared in archive/volumes.h). The entry
// data streams are in archive/entry_data.h, the move to a temporary archive
// in archive/temp_archive.h, and closing (saving) the archive in
// archive/archive_close.h.
//
// An archive is modified in place for as long as nothing has to be taken out
// of it: new blocks are appended to the end of the existing file. As soon as
// an entry is dropped or rewritten, or the disk of the archive runs full,
// output moves to a temporary archive that receives a byte copy of
// everything before that point; kept entries are then copied block by block,
// and closeArchive replaces the archive with the temporary one. A failed or
// interrupted operation leaves the archive as it was: an in-place append is
// cut back (a recovery record cut off for it is put back), a temporary
// archive is deleted, and an archive created by the run is deleted.
//
// Every routine here reports its own failures (message, RunState) and
// returns; callers test RunState after each step.
//
// One ArchiveWriter exists per process (`session.writer`). Its output is the
// archive itself while it is modified in place, a new volume, or the
// temporary archive that replaces the archive when the operation ends.
//
// Bytes collect in a buffer and reach the file in one write when the buffer
// is full or flushed. A block header is copied into the buffer as a whole:
// when it does not fit behind the bytes already waiting, those are flushed
// first, so a header is only split when it is larger than the whole buffer.
// Headers written earlier are completed in place with `patch`, which writes
// into the buffer or, for bytes already flushed, directly into the file.
//
// Failures: a write error shows "Error while writing" (or "Not enough space
// to save" when the disk is full) with the file name, sets RunState to
// StateWriteError and leaves the writer in an error state in which further
// writes are refused silently, so one failure gives one message.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "base/limits.h"

namespace zok {

struct ArchiveSession;

// Capacity of the write buffer: this much when memory allows, never less
// than the minimum.
constexpr size_t kWriterBufferBytes = 65536;
constexpr size_t kWriterMinBufferBytes = 4096;

// Where `seek` counts from.
enum class SeekFrom { Start, Current, End };

class ArchiveWriter {
 public:
  ArchiveWriter() = default;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Opens `name` for writing and makes it the output. With `create` a new,
  // empty file is created in place of whatever stands at the name (a link is
  // replaced, never written through: platform::createFile); without it the
  // file must exist and keeps its contents. The write position is the start of the
  // file (callers seek to the end to append). Allocates the buffer. On
  // failure nothing is reported and false is returned (the caller chooses
  // the message; the reason stays in errno).
  bool open(const char* name, bool create);

  // Writes the waiting bytes (unless an error is pending or `discard` is
  // set), closes the file and releases the buffer. A close error is reported
  // like a write error. Returns false when something failed. Harmless when
  // nothing is open.
  bool close(bool discard = false);

  // Appends `n` bytes at the write position and returns how many were
  // accepted: all of them, or fewer when a flush failed (reported).
  size_t write(const void* bytes, size_t n);

  // Writes the waiting bytes to the file. false after a reported failure (or
  // when an earlier failure is pending).
  bool flush();

  // Overwrites `n` bytes at file offset `offset`, which must lie before the
  // write position: in the buffer where they still wait there, directly in
  // the file where they were flushed already (a range may be split).
  bool patch(uint64_t offset, const void* bytes, size_t n);

  // Flushes, then moves the write position. false on failure (reported).
  bool seek(int64_t offset, SeekFrom origin);

  // Cuts (or extends) the file to `length` bytes and moves the write
  // position there. Waiting bytes are written first. false on failure
  // (reported).
  bool truncate(uint64_t length);

  // Drops the waiting bytes from `offset` on, without writing them, and
  // makes `offset` the write position; bytes already in the file beyond it
  // are cut off. Used to take back output that is to be written again.
  bool rewind(uint64_t offset);

  // The open file's handle (-1 when none is open).
  int handle() const { return handle_; }

  // File offset at which the next byte will be written.
  uint64_t position() const { return buffer_start_ + buffered_; }

  // Free bytes on the output's file system as last measured, less the bytes
  // still waiting in the buffer (0 when they exceed it).
  uint32_t freeSpaceLeft() const;

  // Measures the free space again (done after every physical write).
  void refreshFreeSpace();

  // Length of the file including the bytes still waiting in the buffer.
  uint64_t length() const;

  // DOS date/time of the output file's last modification (0 when unknown).
  uint32_t fileTime() const;

  bool isOpen() const { return handle_ >= 0; }
  // True after a reported write failure, until the next open.
  bool failed() const { return failed_; }
  // The output's file name (empty when none was opened yet).
  const char* name() const { return name_; }
  size_t capacity() const { return capacity_; }

 private:
  // Writes `n` bytes at `offset` straight into the file.
  bool writeAt(uint64_t offset, const void* bytes, size_t n);
  // Shows the message of a failed write, sets RunState and the error state.
  void reportWriteError(int error_code);

  char name_[kPathBuffer] = {};
  int handle_ = -1;
  uint8_t* buffer_ = nullptr;  // tracked allocation, capacity_ bytes
  size_t capacity_ = 0;
  size_t buffered_ = 0;        // bytes waiting in the buffer
  uint64_t buffer_start_ = 0;  // file offset the first waiting byte belongs at
  uint64_t file_length_ = 0;   // length of the file on disk, as written by us
  uint32_t free_space_ = 0;    // free bytes, saturated at 0xFFFFFFFF
  bool failed_ = false;
};


// ---------------------------------------------------------------------------
// Headers and entries of the open archive
//
// The writer's part of the open-archive state (session.state in
// archive/archive.h: temp_active, pending_written, pending_offset,
// something_written, cut_back, keep_by_decoding, newest_file_time,
// volume_counter, new_archive_created) is kept by the routines below.

// The pending header, the entry's CRC register and the solid flag of a
// dropped entry are members of the ArchiveSession (archive/archive_session.h).

// Creates `name` fresh (replacing what stands there) and makes it the
// writer's output. The
// temporary-archive routines create their files through this. false when the
// file cannot be created (nothing reported; errno holds the reason).
bool createArchiveFile(ArchiveSession& session, const char* name);

// Builds the MainHeader of a new archive or volume from WriteOptions and
// writes it (after the self-extracting module when one is asked for).
// Shows "creating archive" with the name.
void writeMainHeader(ArchiveSession& session);

// Writes session.header as a new block at the end of the output. The header is
// provisional: the previous pending header is completed first, packed_size
// starts at 0 (HAS_DATA), and the block becomes the pending header. Writing
// in place into an archive whose current block is a RecoveryHeader first cuts
// the old recovery record off.
void writeHeader(ArchiveSession& session);

// Completes the pending header (data_crc from session.file_crc for a FileHeader,
// header_crc) and writes it over its provisional copy. Nothing when no
// header is pending.
void finishPendingHeader(ArchiveSession& session);

// The data bytes written for the entry of the pending header, in all the
// volumes it spans.
uint64_t pendingEntryPackedBytes(ArchiveSession& session);

// Disposes of the entry of the current header by keeping it: called by
// readNextHeader before it reads the next header, when the previous header
// is still pending. In place nothing is written (the block stands in the
// file already); into a temporary archive header and data are copied.
void keepEntry(ArchiveSession& session);

// Copies the current entry's remaining data unchanged to the output, adding
// it to the pending header's packed_size. Shows "keeping" with the name.
void copyEntryData(ArchiveSession& session);

// Removes the entry of the current header: it will not be kept (its data is
// skipped by the next readNextHeader). Moves output to a temporary archive
// if that has not happened yet.
void dropEntry(ArchiveSession& session);

// Replaces the current entry's header with the (changed) header in
// session.header; with `copy_data` its data is copied behind it unchanged.
void rewriteEntryHeader(ArchiveSession& session, bool copy_data);

// Takes back the pending header and everything written after it: the output
// is set back to where that header began and no header is pending. Used by
// the compressor to store a file that did not shrink (its header is written
// again with method 0). The entry must not have crossed into another volume.
void rewindToPendingHeader(ArchiveSession& session);

}  // namespace zok
