// Forwards to the header's new place while older branches are merged.
#pragma once
#include "codec/match_finder.h"
