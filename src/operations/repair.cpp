#include "operations/repair.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_close.h"
#include "archive/entry_data.h"
#include "archive/reader.h"
#include "archive/recovery.h"
#include "archive/recovery_record.h"
#include "archive/writer.h"
#include "base/crc32.h"
#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "console/out_of_memory.h"
#include "operations/engine.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/memory.h"
#include "system/platform.h"

namespace zok {

namespace {

// Columns a name takes in the messages of repair.
constexpr size_t kOpenErrorColumns = 26;
constexpr size_t kOverwriteColumns = 40;
constexpr size_t kBrokenNameColumns = 20;
// The backward search for a recovery record reads pieces of this size.
constexpr size_t kSearchPieceBytes = 65536;
// The scan window: what the memory budget grants, within these limits (the
// lower one holds a whole header beyond every position examined).
constexpr size_t kScanWindowLimit = 1 << 20;
constexpr int kScanWindowFraction = 4;
// Entry data is copied in pieces of at most this size.
constexpr size_t kCopyBufferLimit = 1 << 20;
constexpr int kCopyBufferFraction = 5;

bool breakRequested() { return CheckBreak() != 0; }

void reportReadError(const char* name) {
  if (RunState != 0) return;
  ErrorBox(Msg(MsgId::ErrorWhileReading), ShownName(name, kOpenErrorColumns).text);
  RunState = StateReadError;
}

// "Repair: Unable to repair archive by recovery data." and the reason.
void reportUnrepairable(MsgId reason) {
  printErrorF("%s: %s", Msg(MsgId::Repair), Msg(MsgId::UnableToRepairArchiveByRecovery));
  printErrorF(" %s", Msg(reason));
}

// Asks before an existing output file is replaced, as for any archive;
// -y (or an earlier Always) answers Yes. False, with RunState 5, when the
// user declines.
bool mayReplaceOutput(RememberedAnswers& answers, const char* output) {
  // A link at the name counts as taken (also a dangling one): it is
  // replaced by the output, never followed.
  if (!platform::nameTaken(output) || answers.overwrite_archive) return true;
  const int answer = AskFour(Msg(MsgId::CreateNewArchive), Msg(MsgId::FoundExistingArchiveFileOverwrite),
                             ShownName(output, kOverwriteColumns).text);
  if (answer == kAnswerNo || answer == kAnswerCancel) {
    // A break that ended the question stays a break.
    if (RunState != StateBreak) RunState = StateOpenError;
    return false;
  }
  if (answer == kAnswerAlways) answers.overwrite_archive = true;
  return true;
}

// Writes the repaired archive through the archive writer, which reports a
// failed write (RunState 7).
class OutputSink final : public ByteSink {
 public:
  explicit OutputSink(ArchiveSession& session) : session_(session) {}

  bool write(const void* data, size_t size) override {
    return RunState == 0 && session_.writer.write(data, size) == size;
  }

 private:
  ArchiveSession& session_;
};

// Rebuilds the one damaged sector of `archive` from its recovery record
// into `output`. True when the output was written; otherwise no output
// exists (an old file of its name is only replaced by a repaired archive).
bool repairByRecoveryRecord(ArchiveSession& session, const char* archive, const char* output) {
  FileByteSource source(archive);
  if (!source.isOpen()) return false;
  std::vector<uint8_t> piece(kSearchPieceBytes);
  RecordRepair repair(source, breakRequested);
  RecordRepairStatus status = repair.locate(piece.data(), piece.size());
  if (status == RecordRepairStatus::ReadFailed) reportReadError(archive);
  if (RunState != 0) return false;
  PrintLine(Msg(status == RecordRepairStatus::Found ? MsgId::FoundRecoveryData : MsgId::FoundNoRecoveryData));
  if (status != RecordRepairStatus::Found) return false;

  status = repair.check();
  switch (status) {
    case RecordRepairStatus::Repairable:
      break;
    case RecordRepairStatus::RecordDamaged:
      reportUnrepairable(MsgId::RecoveryDataDamaged);
      return false;
    case RecordRepairStatus::TooManyDamaged:
      reportUnrepairable(MsgId::TooManyBytesDamaged);
      return false;
    case RecordRepairStatus::NotDamaged:
      PrintLine(Msg(MsgId::ArchiveIsNotDamagedRepairingNot));
      RunState = StateRefused;
      return false;
    case RecordRepairStatus::ReadFailed:
      reportReadError(archive);
      return false;
    default:
      return false;
  }

  if (!mayReplaceOutput(session.answers(), output)) return false;
  if (!session.writer.open(output, true)) {
    ErrorBox(Msg(MsgId::ErrorWhileOpening), ShownName(output, kOpenErrorColumns).text);
    RunState = StateOpenError;
    return false;
  }
  OutputSink sink(session);
  status = repair.write(sink);
  if (status == RecordRepairStatus::ReadFailed) reportReadError(archive);
  const bool written = status == RecordRepairStatus::Repaired && RunState == 0;
  if (!session.writer.close(!written) || !written) {
    platform::deleteFile(output);
    return false;
  }
  PrintLine(Msg(MsgId::ArchiveRepaired));
  return true;
}

// Grouped decimal digits: 1234567 -> "1.234.567".
void formatGrouped(uint32_t value, char (&out)[kSizeTextBytes]) {
  char digits[12];
  const int length = std::snprintf(digits, sizeof digits, "%u", value);
  int o = 0;
  for (int i = 0; i < length; ++i) {
    if (i > 0 && (length - i) % 3 == 0) out[o++] = '.';
    out[o++] = digits[i];
  }
  out[o] = '\0';
}

// The scan's questions, and the new archive it fills through the writer.
class ScanHost final : public ScanRepairHost {
 public:
  ScanHost(ArchiveSession& session, const char* output) : session_(session), output_(output) {}

  bool created() const { return created_; }

  bool askMarkSolid() override {
    if (settings.AnswerYes) return true;
    return AskYesNo(Msg(MsgId::ArchiveHeaderBroken), Msg(MsgId::MarkArchiveAsSolid)) == 1;
  }

  bool askAddBrokenFile(const FileHeader& header) override {
    if (settings.AnswerYes) return true;
    EntryName name;
    makeEntryName(header, name);
    char shown[kShownBytes];
    char unpacked[kSizeTextBytes];
    char packed[kSizeTextBytes];
    formatGrouped(header.unpacked_size, unpacked);
    formatGrouped(header.packed_size, packed);
    char text[kLineBytes];
    std::snprintf(text, sizeof text, "%s %s %s %s, %s %s)", Msg(MsgId::Add144),
                  shownName(name.text, kBrokenNameColumns, shown), Msg(MsgId::ToArchiveSize), unpacked,
                  Msg(MsgId::Packed), packed);
    return AskYesNo(Msg(MsgId::FileHeaderBroken), text) == 1;
  }

  bool createOutput(bool solid, uint8_t volume_number, bool found_main_header) override {
    if (found_main_header) printLineF("  %s %s", Msg(MsgId::Found), Msg(MsgId::ArchiveHeader));
    // A plain archive: none of the options of the damaged one or of the
    // command line that would add to what is recovered.
    ArchiveOptions plain = WriteOptions;
    plain.LockArcs = 0;
    plain.AddRecRec = 0;
    plain.AddAV = 0;
    plain.AddSFX = 0;
    std::memset(plain.Password, 0, sizeof plain.Password);
    plain.VolumeSize = -1;
    plain.AddMainCmt = 0;
    plain.CreatSolid = solid ? 1 : 0;
    session_.state.volume_counter = volume_number;
    const bool opened = openArchive(session_, output_,
                                    {.create = true, .report_errors = true, .reset_passwords = true, .write_options = &plain});
    if (!opened) return false;
    created_ = true;
    resetProgress();
    return RunState == 0;
  }

  bool beginEntry(const HeaderBuffer& header) override {
    FileHeader file;
    if (parseFileHeader(header, file) == HeaderStatus::Ok) {
      EntryName name;
      makeEntryName(file, name);
      PrintFileLine(Msg(MsgId::Found), name.text);
    }
    std::memcpy(session_.header.bytes, header.bytes, header.totalSize());
    writeHeader(session_);
    session_.file_crc = kCrcStart;
    return RunState == 0;
  }

  bool writeData(const uint8_t* data, size_t size) override {
    // `data` is the copy buffer repairByScanning owns; without a password the
    // writer leaves it as it is.
    return zok::writeData(session_, const_cast<uint8_t*>(data), size) == size && RunState == 0;
  }

  bool endEntry(uint32_t data_crc) override {
    // The header keeps the data_crc it was found with.
    session_.file_crc = data_crc;
    return RunState == 0;
  }

  bool stopRequested() override { return CheckBreak() != 0; }

 private:
  ArchiveSession& session_;
  const char* output_;
  bool created_ = false;
};

// Copies every valid or accepted entry of `archive` into the new archive
// `output`. True when it was written; otherwise RunState tells why (9 when
// nothing usable was found).
bool repairByScanning(ArchiveSession& session, const char* archive, const char* output) {
  FileByteSource source(archive);
  if (!source.isOpen()) {
    ErrorBox(Msg(MsgId::ErrorWhileOpening), ShownName(archive, kOpenErrorColumns).text);
    RunState = StateDamaged;
    return false;
  }
  const size_t window_size = std::max(kScanMinWindow, std::min(BufferSize(kScanWindowFraction), kScanWindowLimit));
  TrackedBlock<uint8_t> window(Alloc(window_size));
  size_t copy_size = 0;
  TrackedBlock<uint8_t> copy(AllocBufferMax(copy_size, kCopyBufferFraction, kCopyBufferLimit));
  if (!window || !copy) return false;  // reported
  PrintLine(Msg(MsgId::ScanningForHeaders));

  ScanHost host(session, output);
  const ScanRepairResult result = scanRepair(source, host, window.get(), window_size, copy.get(), copy_size);
  if (result.failed && source.failed()) reportReadError(archive);
  const bool success = RunState == 0 && result.output_created && !result.failed;
  // The new archive is saved, or deleted after a failure.
  if (host.created()) closeArchive(session, true);
  // Nothing recovered is a damaged archive, also when a question timed
  // out on the way; a break, and a failure to create or write the output,
  // keep their own states.
  if (!success && (RunState == 0 || RunState == StateRefused)) RunState = StateDamaged;
  return success && RunState == 0;
}

}  // namespace

void recoveryCommand(ArchiveSession& session) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  FileByteSource source(archive);
  if (source.isOpen()) {
    // An archive with a record of its own keeps it; one that only claims a
    // record gets one.
    std::vector<uint8_t> piece(kSearchPieceBytes);
    ArchiveInfo info;
    RecordRepair record(source);
    if (detectArchive(archive, kDetectBlockLimit, info) && info.own_format && info.has_recovery &&
        record.locate(piece.data(), piece.size()) == RecordRepairStatus::Found) {
      return;
    }
  }
  if (RunState != 0 || !openArchive(session, archive, {.report_errors = true, .reset_passwords = true})) return;
  // The record goes behind the archive as it stands; a failure cuts it off.
  session.state.something_written = true;
  session.state.cut_back = true;
  session.write_options.AddRecRec = 1;
  closeArchive(session, true);
}

void repairCommand(ArchiveSession& session) {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  char output[kPathBuffer];
  const int written =
      std::snprintf(output, sizeof output, "%s%s", withTrailingSlash(SourcePanel.directory).c_str(), kRepairedName);
  if (written < 0 || static_cast<size_t>(written) >= sizeof output) {
    ErrorBox(Msg(MsgId::ErrorWhileOpening), kRepairedName);
    RunState = StateOpenError;
    return;
  }
  if (std::strcmp(SourcePanel.archive_name, kRepairedName) == 0 || platform::sameFile(archive, output)) {
    // The output would overwrite its own source (under its name, or through
    // a link): the damaged archive must stay as it is.
    printErrorF("%s: %s %s", Msg(MsgId::Repair), kRepairedName, Msg(MsgId::IsTheNameOfTheRepaired));
    RunState = StateRefused;
    return;
  }
  if (!repairByRecoveryRecord(session, archive, output) && RunState == 0) repairByScanning(session, archive, output);
}

}  // namespace zok
