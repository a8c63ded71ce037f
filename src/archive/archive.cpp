#include "archive/archive.h"

namespace zok {

OpenArchiveState archiveState;
HeaderBuffer headerBuffer;

}  // namespace zok
