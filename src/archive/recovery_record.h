// The recovery record of the open archive, and the file glue of repair: a
// ByteSource over a file on disk and a ByteSink into the archive writer.
//
// The record itself (sectors, checks, parity, repair) is computed by the pure
// module archive/recovery.h; this module feeds it the archive's own bytes and
// writes what it produces.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/recovery.h"

namespace zok {

struct ArchiveSession;

// Reads a file on disk at any offset. The file is opened read-only by the
// constructor and closed by the destructor; isOpen() tells whether that
// worked (errno then holds the reason).
class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(const char* name);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  bool isOpen() const { return handle_ >= 0; }
  // True once a read failed (not merely came back short at the end).
  bool failed() const { return failed_; }
  uint64_t size() const override { return size_; }
  size_t readAt(uint64_t offset, void* out, size_t n) override;

 private:
  int handle_ = -1;
  uint64_t size_ = 0;
  bool failed_ = false;
};

// Appends the archive's recovery record to the writer's output, which holds
// the whole archive written so far (any pending header already completed).
// Shows "adding recovery record". The record covers the output from the
// archive start (session.state.start) to its end. When the archive's
// MainHeader does not carry HAS_RECOVERY yet, the flag is set there first,
// so that the record covers the header as it will stay; the result tells
// that this happened (a failed operation clears it again).
//
// Failures are reported: a write error by the writer (RunState 7), a read
// error of the output as "Error while reading" (RunState 6), an archive too
// long for the format's 32-bit covered size as "Error while writing"
// (RunState 7).
bool addRecoveryRecord(ArchiveSession& session);

}  // namespace zok
