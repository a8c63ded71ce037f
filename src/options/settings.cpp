/*
 * Defines the run's shared option records, starting from their member defaults.
 */
#include "options/settings.h"

namespace zok {

Settings settings;
ArchiveOptions WriteOptions;
ArchiveOptions ReadOptions;

}  // namespace zok
