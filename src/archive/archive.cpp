#include "archive/archive.h"

namespace zok {

OpenArchiveState archiveState;
HeaderBuffer headerBuffer;
char userAvText[kMaxAvLength + 1] = {};

}  // namespace zok
