// The messages of the self-extracting modules: the catalog's texts, compiled
// in (the modules carry no catalog of their own to read).
#pragma once
#include "console/msg_id.h"

namespace zok::sfx {

// The text of catalog line `id`; only the lines the modules use are held.
const char* Msg(MsgId id);

}  // namespace zok::sfx
