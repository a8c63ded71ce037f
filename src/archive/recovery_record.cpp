#include "archive/recovery_record.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/temp_archive.h"
#include "archive/writer.h"
#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "system/platform.h"

namespace zok {

namespace {

// Columns of the file name in the messages of this module.
constexpr size_t kRecordNameColumns = 38;

// Hands the record to the writer: room is made first, as for every other
// write into the archive.
class WriterSink final : public ByteSink {
 public:
  explicit WriterSink(ArchiveSession& session) : session_(session) {}

  bool write(const void* data, size_t size) override {
    ensureRoom(session_, static_cast<uint32_t>(size));
    if (RunState != 0) return false;
    return session_.writer.write(data, size) == size;
  }

 private:
  ArchiveSession& session_;
};

void reportRecordError(ArchiveSession& session, MsgId message, int32_t state) {
  if (RunState != 0) return;  // reported where it happened
  char shown[kPathBuffer];
  ErrorBox(Msg(message), shownName(session.writer.name(), kRecordNameColumns, shown));
  RunState = state;
}

// Sets HAS_RECOVERY in the MainHeader at `start` of the writer's output (all
// of it flushed to the file). False after a reported failure.
bool markMainHeader(ArchiveSession& session, uint64_t start) {
  FileByteSource output(session.writer.name());
  auto header = std::make_unique<HeaderBuffer>();
  if (!output.isOpen() || output.readAt(start, header->bytes, kHeaderPrefixSize) != kHeaderPrefixSize ||
      checkHeaderSize(header->headerSize()) != HeaderStatus::Ok ||
      output.readAt(start, header->bytes, header->totalSize()) != header->totalSize()) {
    reportRecordError(session, MsgId::ErrorWhileReading, StateReadError);
    return false;
  }
  header->set16(kOffBlockFlags, static_cast<uint16_t>(header->blockFlags() | HAS_RECOVERY));
  sealHeader(*header);
  return session.writer.patch(start, header->bytes, header->totalSize());
}

}  // namespace

FileByteSource::FileByteSource(const char* name) {
  handle_ = platform::openFile(name, platform::kRead);
  if (handle_ < 0) return;
  const int64_t length = platform::fileLength(handle_);
  size_ = length > 0 ? static_cast<uint64_t>(length) : 0;
}

FileByteSource::~FileByteSource() {
  if (handle_ >= 0) platform::closeFile(handle_);
}

size_t FileByteSource::readAt(uint64_t offset, void* out, size_t n) {
  if (handle_ < 0 || offset >= size_) return 0;
  if (platform::seekFile(handle_, static_cast<int64_t>(offset), SEEK_SET) < 0) {
    failed_ = true;
    return 0;
  }
  const int64_t got = platform::readFile(handle_, out, n);
  if (got < 0) {
    failed_ = true;
    return 0;
  }
  return static_cast<size_t>(got);
}

bool addRecoveryRecord(ArchiveSession& session) {
  if (RunState != 0) return false;
  printLineF("  %s", Msg(MsgId::AddingRecoveryRecord));
  // The record is computed from the file: everything written so far goes
  // there first.
  if (!session.writer.flush()) return false;
  const uint64_t start = session.state.start;
  const uint64_t end = session.writer.position();
  if (end < start || end - start > UINT32_MAX) {
    // The covered size is a 32-bit field: no record can cover this archive.
    reportRecordError(session, MsgId::ErrorWhileWriting, StateWriteError);
    return false;
  }
  bool flag_set = false;
  if (!session.state.has_recovery) {
    if (!markMainHeader(session, start)) return false;
    session.state.has_recovery = true;
    flag_set = true;
  }
  FileByteSource output(session.writer.name());
  WriterSink sink(session);
  if (!output.isOpen() || !writeRecoveryRecord(output, start, static_cast<uint32_t>(end - start), sink)) {
    reportRecordError(session, MsgId::ErrorWhileReading, StateReadError);
  }
  return flag_set;
}

}  // namespace zok
