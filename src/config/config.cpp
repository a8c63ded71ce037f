#include "config/config.h"

#include <cstring>

#include "driver/settings.h"

namespace zok {

namespace {

void setProgram(ExternalProgram& program, const char* masks, const char* command) {
  program = ExternalProgram{};
  std::strncpy(program.masks, masks, kPathBuffer - 1);
  std::strncpy(program.command, command, kPathBuffer - 1);
}

}  // namespace

void SetDefaults() {
  Settings& s = settings;
  s.LogFile[0] = '\0';
  s.DefCmtFile[0] = '\0';
  s.ListWidth = 12;
  s.DetectArcs = 1;
  s.HiLiteArcs = 1;
  s.ArangeArcs = 1;
  s.ArcInfo = 1;
  s.ColMode = 1;
  s.EgaMode = 0;
  s.SortCrit = 0;
  s.UseCurPswd = 0;
  s.ViewCmts = 1;
  s.SFXType = 0;
  s.TestAfter = 0;
  s.StoreArcs = 0;

  // The archive options; the password and the cipher state are not settings
  // of the configuration and stay as they are.
  ArchiveOptions& a = s.Archive;
  a.VolumeSize = -1;
  a.AddMainCmt = 0;
  a.Reserved = 0;
  a.ComprLevel = 3;
  a.CreatSolid = 1;
  a.LockArcs = 0;
  a.ComprDict = 20;
  a.AddRecRec = 0;
  a.AddAV = 0;
  a.AddSFX = 0;

  for (ExternalProgram& p : s.ExternalF3) p = ExternalProgram{};
  for (ExternalProgram& p : s.ExternalEnter) p = ExternalProgram{};
  setProgram(s.ExternalF3[0], "*.exe *.com", "%s");
  setProgram(s.ExternalF3[1], "*.lzh *.lha", "lha l %s");
  s.ExternalF3Count = 2;
  setProgram(s.ExternalEnter[0], "*.com", "%s");
  s.ExternalEnterCount = 1;
}

}  // namespace zok
