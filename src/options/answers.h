// The questions of a run that an "Always" answers for the rest of the run.
#pragma once

#include "options/settings.h"

namespace zok {

// What the user has answered for good. The driver keeps one record for the
// run, starting from the switches (-y sets every answer, -o `overwrite`, -p
// `use_password`); the archive being processed carries a reference to it
// (ArchiveSession::answers), through which the questions read it and an
// "Always" sets an answer. The settings themselves are never changed by a
// question.
struct RememberedAnswers {
  bool overwrite = false;          // an existing file is to be replaced
  bool delete_read_only = false;   // a read-only, hidden or system file is to be replaced or deleted
  bool overwrite_archive = false;  // an archive file exists where a new one is to be written
  bool next_volume = false;        // the next volume is to be processed without a question
  bool use_password = false;       // the current password serves every encrypted entry
};

// The answers the switches give before any question is asked.
inline RememberedAnswers answersFromSwitches(const Settings& s) {
  RememberedAnswers answers;
  answers.overwrite = s.Overwrite != 0;
  answers.delete_read_only = s.DeleteReadOnly != 0;
  answers.overwrite_archive = s.OverwriteArchive != 0;
  answers.next_volume = s.NextVolume != 0;
  answers.use_password = s.UsePassword != 0;
  return answers;
}

}  // namespace zok
