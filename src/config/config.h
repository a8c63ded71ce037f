// The configuration of ZOK: the built-in defaults of the persistent settings.
//
// Reading "ZOK.CFG" (LoadSettings) and writing it (SaveSettings) build on
// these defaults; they are not part of the program yet.
#pragma once

namespace zok {

// Sets every configurable field of `settings` to its built-in default: the
// log and comment file names become empty, the display options, the archive
// options and the external-program tables get their defaults. TempDir is not
// touched, nor is the password or any run flag. Also what -cfg- restores.
void SetDefaults();

}  // namespace zok
