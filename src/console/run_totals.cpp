#include "console/run_totals.h"

namespace zok {

RunTotals runTotals;

}  // namespace zok
