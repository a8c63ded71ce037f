// The selection's list files: the temporary list file that holds the saved
// selection (operations/selection.h), and the user's list files. Failure
// convention as in operations/selection.h.
#pragma once
#include <cstddef>
#include <string>
#include "base/limits.h"
#include "operations/list_file.h"

namespace zok {

// ---------------------------------------------------------------------------
// The temporary list file

// Loads the saved selection: a buffer as large as the list file when it
// exists, else an empty list of a quarter-budget block. Returns false when
// the buffer cannot be had (RunState 1) or the file cannot be read.
bool loadSelection();

// Saves the selection (skipped when RunState is set): sorted in the solid
// order first when `sort_for_solid`; written to a new temporary list file
// only when modified; then the buffer is released. When the temporary
// directory lacks room: "Not enough space on temporary drive" / "to create
// temporary file.", the question for another directory, and another try.
bool saveSelection(bool sort_for_solid);

// Releases the buffer without saving (for a pass that only reads).
void releaseSelection();

// The next name of the temporary list file into `name`; the file is opened
// on the first call. False at its end (the file is then closed), or after a
// read error ("Error while reading", RunState 6) or when the file cannot be
// opened ("Could not open file:", RunState 5). Empty lines are passed over,
// and so is a name too long for a path (named in an error line, leftOutState()
// 10).
bool nextListName(char (&name)[kPathBuffer]);

// nextListName for a caller that reads the names ahead: a failure is given
// in `failure` (StateOk when the list simply ended) instead of becoming
// RunState, so that it can count once the names before it are done. What
// was left out on the way is noted as nextListName notes it.
bool nextListNameAhead(char (&name)[kPathBuffer], int32_t& failure);

// Ends a reading of the temporary list file early (the next nextListName
// starts again at its first name).
void endListNames();

// ---------------------------------------------------------------------------
// The user's list files ("@name" arguments and "-x@name")

// The reader of the user's list files. Open `reader` with reader.open(name)
// (false: the file cannot be opened; nothing is shown), then call this until
// it returns false. Returns true with the next name in `name`, passing over
// empty lines; false at the end of the file, after a byte 0..9 or 14..31
// ("Invalid list file." / "Found binary character.", RunState 3), or after a
// read error ("Error while reading", RunState 6). The reader is closed when
// it returns false.
bool nextListFileName(ListFileReader& reader, std::string& name);

// ---------------------------------------------------------------------------
// The saved selection

// With settings.ExcludePaths: refuses a saved selection in which two files
// would be stored under the same name ("Exclude paths": "Error excluding
// paths: two or more" / "specified files have the same name.", RunState 10).
// Returns true when the selection may be used.
bool checkExcludePaths();

// A pass over the saved selection by name, for walks over an archive's
// entries; the walk owns it: begin loads the list, accepts tells whether an
// entry name is in it (fast when the names come in list order), end
// releases the list (and so does the pass's end of life).
class SelectionPass {
 public:
  SelectionPass() = default;
  SelectionPass(const SelectionPass&) = delete;
  SelectionPass& operator=(const SelectionPass&) = delete;
  ~SelectionPass();

  bool begin();
  bool accepts(const char* name);
  void end();

 private:
  void dropIndex();

  bool begun_ = false;
  const char* cursor_ = nullptr;  // the entry after the last accepted one
  // The entries in name order (equal names in list order), so that a name
  // that is not where the cursor stands is found by a binary search rather
  // than by a walk over the list; nullptr when there was no memory for it.
  const char** by_name_ = nullptr;
  size_t count_ = 0;
};

}  // namespace zok
