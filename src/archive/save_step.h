// The step that makes a change of an archive final, run as one against
// breaks.
//
// A change is rolled back when a break comes before the new archive takes
// the old one's place, and it stands once it has. The check of RunState
// and that step (the rename of the new archive onto the old, the decision to
// keep an in-place change) therefore run with the break signals held back,
// so no break can fall between them. After a saved change the signals stay
// held until the driver has seen the operation end: its remaining work (the
// old name removed, moved sources deleted, times set) runs to its end, and a
// break that came meanwhile does not turn the completed change into a
// "User break". It still ends the run before the next archive.
//
// What the step has seen lives in a SaveStep of the archive's session
// (ArchiveSession::save_step); the holding back of the signals themselves is
// the process's signal state (system/platform.h).
#pragma once
#include <cstdint>

namespace zok {

// The save step of one archive's operation.
struct SaveStep {
  // Set between a saved change and finishSavedChange.
  bool change_saved = false;
  // Set once allowBreaksAfterSave has let the breaks through again, with
  // RunState as the change left it.
  bool breaks_allowed = false;
  int32_t result_at_save = 0;
};

// Holds the break signals back before the step. False, with the signals
// let through again, when RunState is already nonzero: the change must not
// be saved.
bool beginSaveStep(SaveStep& step);

// Ends the step begun by beginSaveStep: Saved tells that the change is now
// final (the breaks stay held); after NotSaved the breaks are let through.
enum class SaveOutcome { Saved, NotSaved };
void endSaveStep(SaveStep& step, SaveOutcome outcome);

// Lets the breaks through again after a saved change, for a long step that
// follows it (the test of the new archive): a break stops that step and the
// run, and the result stays that of the completed change.
void allowBreaksAfterSave(SaveStep& step);

// For the driver, when an archive's operation has returned: lets held
// breaks through. When a change was saved and a break came after it (or a
// Cancel after allowBreaksAfterSave), RunState is given back the value the
// completed change left and the result is true: the run must end before any
// further archive.
bool finishSavedChange(SaveStep& step);

}  // namespace zok
