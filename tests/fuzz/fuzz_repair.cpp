// Fuzzes both repair paths on arbitrary files.
//
// Every input is repaired as it is: through a recovery record, when one ends
// it, and by scanning, with the questions answered from the input's bytes.
// Neither may crash, hang, read outside the input or write more than the
// input can account for.
//
// The input is also used as the covered bytes of an archive: a record is
// appended, one sector is damaged as the first bytes say, and the repair
// must give back the undamaged file byte for byte.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/format.h"
#include "archive/recovery.h"

namespace {

using namespace zok;

// Counts bytes; keeps them only when asked to.
struct CheckedSink : ByteSink {
  std::vector<uint8_t> bytes;
  bool keep = false;
  uint64_t count = 0;
  uint64_t limit = 0;
  bool write(const void* data, size_t size) override {
    count += size;
    if (count > limit) __builtin_trap();
    if (keep) bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return true;
  }
};

// Answers from the bits of the input and checks what it is handed.
struct FuzzHost : ScanRepairHost {
  const uint8_t* answers;
  size_t answer_count;
  size_t next = 0;
  uint64_t file_size;
  uint64_t entry_bytes = 0;
  uint32_t packed = 0;
  bool in_entry = false;
  bool output = false;
  int entries = 0;

  bool answer() {
    if (answer_count == 0) return true;
    const bool yes = (answers[(next / 8) % answer_count] >> (next % 8)) & 1;
    ++next;
    return yes;
  }
  bool askMarkSolid() override {
    if (output) __builtin_trap();  // asked only before the output exists
    return answer();
  }
  bool askAddBrokenFile(const FileHeader& h) override {
    if (!output || h.name_size > kMaxCandidateName) __builtin_trap();
    return answer();
  }
  bool createOutput(bool, uint8_t, bool) override {
    if (output) __builtin_trap();
    output = true;
    return true;
  }
  bool beginEntry(const HeaderBuffer& header) override {
    if (!output || in_entry) __builtin_trap();
    if (verifyHeader(header, header.totalSize()) != HeaderStatus::Ok) __builtin_trap();
    if (header.blockKind() != kBlockFile || header.totalSize() > file_size) __builtin_trap();
    packed = header.get32(kOffPackedSize);
    entry_bytes = 0;
    in_entry = true;
    ++entries;
    return true;
  }
  bool writeData(const uint8_t* data, size_t size) override {
    if (!in_entry || size == 0) __builtin_trap();
    entry_bytes += size;
    if (entry_bytes > packed || entry_bytes > file_size) __builtin_trap();
    volatile uint8_t touch = data[0] ^ data[size - 1];  // the bytes must be readable
    (void)touch;
    return true;
  }
  bool endEntry(uint32_t) override {
    if (!in_entry) __builtin_trap();
    in_entry = false;
    return true;
  }
  bool stopRequested() override { return false; }
};

void repairAsItIs(const uint8_t* data, size_t size) {
  MemoryByteSource source(data, size);
  {
    RecordRepair repair(source);
    std::vector<uint8_t> buffer(kRecoverySearchMinBuffer + (size > 0 ? data[0] : 0));
    if (repair.locate(buffer.data(), buffer.size()) == RecordRepairStatus::Found) {
      if (repair.archiveStart() > repair.headerOffset() || repair.recordEnd() > size) __builtin_trap();
      if (repair.check() == RecordRepairStatus::Repairable) {
        // The archive from its start to the end of its record, nothing behind.
        CheckedSink sink;
        sink.limit = repair.recordEnd() - repair.archiveStart();
        if (repair.write(sink) != RecordRepairStatus::Repaired || sink.count != sink.limit) __builtin_trap();
      }
    }
  }
  static std::vector<uint8_t> window(kScanMinWindow), copy(4096);
  FuzzHost host;
  host.answers = data;
  host.answer_count = size < 16 ? size : 16;
  host.file_size = size;
  const ScanRepairResult result = scanRepair(source, host, window.data(), window.size(), copy.data(),
                                             size > 0 ? 1 + data[size - 1] * 16 : copy.size());
  if (result.entries != host.entries || result.output_created != host.output || host.in_entry) __builtin_trap();
  if (result.failed || result.stopped) __builtin_trap();
}

// The input as an archive's covered bytes: append a record, damage one
// sector, repair, compare.
void damageAndRepair(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint8_t sector_pick = data[0], start_pick = data[1], length_pick = data[2], pattern = data[3] | 1;
  std::vector<uint8_t> file(data, data + size);
  {
    MemoryByteSource source(data, size);
    CheckedSink record;
    record.keep = true;
    record.limit = UINT64_MAX;
    if (!writeRecoveryRecord(source, 0, uint32_t(size), record)) __builtin_trap();
    file.insert(file.end(), record.bytes.begin(), record.bytes.end());
  }
  const std::vector<uint8_t> original = file;
  const uint32_t sector_size = recoverySectorSize(size);
  const uint32_t sector = sector_pick % recoverySectorCount(uint32_t(size), sector_size);
  const size_t sector_start = size_t(sector) * sector_size;
  const size_t sector_length = std::min<size_t>(sector_size, size - sector_start);
  const size_t from = sector_start + start_pick % sector_length;
  const size_t length = 1 + length_pick % (sector_start + sector_length - from);
  for (size_t i = from; i < from + length; ++i) file[i] ^= pattern;

  MemoryByteSource source(file.data(), file.size());
  RecordRepair repair(source);
  std::vector<uint8_t> buffer(4096);
  if (repair.locate(buffer.data(), buffer.size()) != RecordRepairStatus::Found) __builtin_trap();
  // A valid header nearer the end wins by design; the covered bytes can
  // plant one in the parity. Only the record written here counts.
  if (repair.headerOffset() != size) return;
  const RecordRepairStatus checked = repair.check();
  // A damaged sector may pass its 16-bit check by chance.
  if (checked == RecordRepairStatus::NotDamaged) return;
  if (checked != RecordRepairStatus::Repairable || repair.badSector() != sector) __builtin_trap();
  CheckedSink out;
  out.keep = true;
  out.limit = file.size();
  if (repair.write(out) != RecordRepairStatus::Repaired || out.bytes != original) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  repairAsItIs(data, size);
  damageAndRepair(data, size);
  return 0;
}
