// Archives split into volumes: how volumes are named, how much fits into the
// volume being written, and how reading follows an entry into the next one.
//
// A volume set is written only when an archive is created with a volume
// size. Each volume is a complete archive file: a MainHeader with
// MULTI_VOLUME and its volume_number, then blocks, then (with -rr) its own
// recovery record. When a volume is full the pending FileHeader gets
// TO_NEXT and is completed there; the next volume begins with a copy of it
// flagged FROM_PREV whose packed_size counts only the bytes in that volume.
// A header is never split: when it does not fit, the set moves on first,
// so every volume but the last ends with a FileHeader flagged TO_NEXT and
// a reader can always tell whether another volume follows.
//
// Names: SAVE.zok, SAVE.c00 ... SAVE.c99, SAVE.100 ... SAVE.999, SAVE.1000
// ... (a self-extracting set begins with SAVE.exe); no name comes twice.
// Extensions are written in lower case; a volume is looked for without
// regard to case.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/reader.h"
#include "base/limits.h"
#include "base/volume_name.h"

namespace zok {

struct ArchiveSession;

// VolumeSize values that are no size: no volumes, and the size detected
// from the free space of the destination.
constexpr int32_t kVolumeSizeNone = -1;
constexpr int32_t kVolumeSizeDetect = -2;

// The name of the volume `distance` steps away from the volume `name`, into
// `out`. The volume's number is read from the extension of the last path
// component: "c00".."c99" (or the kind's letter for other kinds) are 0..99,
// three digits are 100..999, four or more digits are 1000 on, anything else
// (the base extension) is -1. Moving to a number below 0 gives the base
// extension ("zok", or "exe" with `sfx`), so kFirstVolumeDistance always
// names the first volume. A name without an extension gets one. False (out
// empty) when the result does not fit a path buffer.
bool volumeName(const char* name, ArchiveKind kind, int distance, bool sfx, char (&out)[kPathBuffer]);

// Bytes that may still be written into the volume being written: the
// volume size (or, when it is detected, the free space of the destination)
// less what the volume holds and the room its recovery record will need.
// No volume is made smaller than kMinVolumeBytes. UINT32_MAX when no
// volumes are being written.
uint32_t volumeRoomLeft(ArchiveSession& session);
constexpr uint32_t kMinVolumeBytes = 65600;
// Bytes kept free on a detected volume's disk besides the recovery record.
constexpr uint32_t kDetectedVolumeSpare = 2048;

// True while the archive being written is a volume set (created by this
// run with a volume size), apart from while a full volume's recovery record
// is written (session.closing_volume).
bool writingVolumes(ArchiveSession& session);

// The volume being written is full: its pending header is flagged TO_NEXT
// and completed, its recovery record added, and it is closed; the next
// volume is created after "Ready to process next volume" (unless the run's
// remembered next_volume is set) and begins with the pending header again, flagged FROM_PREV. A
// volume that cannot be created shows "Error creating volume" and the
// question is asked again; Cancel sets RunState 255. Called by writeHeader
// and writeData.
void startNextVolume(ArchiveSession& session);

// The volumes this run has created so far (first one first): a failed
// operation deletes them all.
void noteCreatedVolume(ArchiveSession& session, const char* name);
void deleteCreatedVolumes(ArchiveSession& session);
void forgetCreatedVolumes(ArchiveSession& session);

// Reading. The current FileHeader has TO_NEXT and its data in this volume
// is used up: the next volume is opened (openVolume) and its first header
// read. The result is that of readNextHeader; false with RunState 5 when
// the volume could not be opened (or 255 when the user cancelled), and
// with RunState 9 and a line naming it when the file found is a volume read
// already since the reading began or last went back (a set that leads back
// into itself is not followed round).
bool openNextVolume(ArchiveSession& session);

// Goes back to the volume before the one open (openVolume). Success means
// RunState is 0.
bool openPreviousVolume(ArchiveSession& session);

// Opens the archive `name` for extracting or testing. A volume of a solid
// set other than the first is not where its data can be decoded from: the
// first volume is opened instead. Success means RunState is 0.
bool openFirstVolume(ArchiveSession& session, const char* name);

// Waits for and opens the volume `name` for reading: shows "looking for";
// unless the file exists and the remembered next_volume is set, asks "Ready to process"
// (No asks for a new directory to look in, Cancel sets RunState 255);
// an archive that cannot be opened shows "Error while reading archive." /
// "File not found or archive broken." and everything is asked again.
// Shows "processing" when the volume is open.
bool openVolume(ArchiveSession& session, const char* name);

// Where goBackToEntryStart leaves the walk.
enum class EntryStart {
  Found,    // the reader stands before the entry's first part
  Missing,  // no volume at hand holds it: the part met is the current header again
  Failed,   // RunState tells why (a volume not to be had, Cancel)
};

// The walk of extracting or testing met a FileHeader flagged FROM_PREV as
// the first entry of the volume it opened: the entry began in an earlier
// volume. Goes back to the volume holding the entry's first part and
// leaves the reader before that part, so the next readNextHeader returns
// it (Found). When no earlier volume holds the start (the volume was
// opened under a name that has none before it, or the volume before it
// does not end with a part continued), the reader is put back on the part
// that was met (Missing): the caller names the entry and passes it over.
EntryStart goBackToEntryStart(ArchiveSession& session);

}  // namespace zok
