// The built-in message catalog: the bytes of data/catalog.txt, compiled in.
#pragma once
#include <cstddef>

namespace zok {

// The catalog lines (652 or more) of CP437 text, each ended by CR LF; not
// NUL-terminated.
extern const unsigned char kBuiltinCatalog[];
extern const size_t kBuiltinCatalogSize;

}  // namespace zok
