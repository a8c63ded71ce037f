// Fuzzes the RAR, ZIP and ARJ listers on arbitrary bytes: the three detectors
// over the windows of the whole input, each directory reader from where its
// detector found an archive, and each directory reader straight on the input
// (arbitrary bytes right behind a main header). None may crash, hang, read
// outside the input or keep more than the input can describe.
#include <cstdint>
#include <cstring>

#include "archive/foreign_archive.h"
#include "archive/foreign_arj.h"
#include "archive/foreign_rar.h"
#include "archive/foreign_zip.h"

namespace {

using namespace zok;

// Checks every entry and keeps only a count, so memory stays flat whatever
// the input holds.
struct CheckingSink : ForeignEntrySink {
  size_t count = 0;
  bool addEntry(const ForeignEntry& e) override {
    const void* nul = std::memchr(e.name.text, 0, sizeof e.name.text);
    if (nul == nullptr || size_t(static_cast<const char*>(nul) - e.name.text) != e.name.length) __builtin_trap();
    ++count;
    return true;
  }
};

// The smallest stored entry of the three formats is larger than this, so no
// input yields more entries than its size allows.
constexpr size_t kMinEntryBytes = 7;

void readAndCheck(ByteSource& source, const ForeignArchive& archive,
                  void (*read)(ByteSource&, const ForeignArchive&, ForeignEntrySink&, ForeignDirectory&)) {
  CheckingSink sink;
  ForeignDirectory dir;
  read(source, archive, sink, dir);
  if (size_t(dir.entry_count) != sink.count || dir.file_count > dir.entry_count) __builtin_trap();
  if (sink.count > source.size() / kMinEntryBytes + 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryByteSource source(data, size);

  // Detection as the archive reader walks a file: 544-byte windows at every
  // multiple of 512, zero-filled past the end, at most 128.
  using Detector = bool (*)(const ForeignWindow&, ByteSource&, ForeignArchive&);
  using Reader = void (*)(ByteSource&, const ForeignArchive&, ForeignEntrySink&, ForeignDirectory&);
  const struct {
    Detector detect;
    Reader read;
  } formats[] = {{detectRar, readRarDirectory}, {detectZip, readZipDirectory}, {detectArj, readArjDirectory}};
  for (const auto& format : formats) {
    for (size_t k = 0; k < 128 && k * 512 < size; ++k) {
      uint8_t window[544] = {};
      source.readAt(k * 512, window, sizeof window);
      ForeignArchive found;
      if (!format.detect(ForeignWindow{window, sizeof window, k * 512}, source, found)) continue;
      readAndCheck(source, found, format.read);
      break;
    }
  }

  // The directory readers right on the input.
  ForeignArchive at_start;
  for (const auto& format : formats) readAndCheck(source, at_start, format.read);
  return 0;
}
