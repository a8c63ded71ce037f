// The platform layer: the only code of ZOK that talks to the operating system
// (POSIX). Everything above src/system goes through these routines.
//
// Error reporting: routines that can fail return -1 (or nullptr / false as
// stated) and leave the reason in `errno`; on success they leave `errno` as it
// was. A write that cannot complete for lack of space (ENOSPC, or EFBIG when
// the file-size limit of the process is reached) always reports ENOSPC, so
// `isDiskFull(errno)` is the one test for "disk full".
//
// Names and paths are NUL-terminated UTF-8 byte strings in native form ('/'
// separator); buffers for them are kPathBuffer (260) bytes unless stated.
//
// The routines are grouped by subject, each group in a header of its own:
// platform_console.h (keys, the terminal, signals), platform_files.h (files
// by name and by handle), platform_directories.h (directory searches, work
// below a directory handle), platform_environment.h (environment and
// clock), platform_charset.h (character sets) and platform_faults.h (faults
// injected by tests). This header brings them all in.
#pragma once
#include "system/platform_charset.h"
#include "system/platform_console.h"
#include "system/platform_directories.h"
#include "system/platform_environment.h"
#include "system/platform_faults.h"
#include "system/platform_files.h"
