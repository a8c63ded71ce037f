// The two self-extracting modules, embedded at build time: static Linux
// programs that extract the archive written behind them. The junior module
// reads stored and method-1 entries with dictionaries up to 256 KB and no
// encryption; the senior module reads every entry and asks for passwords.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

extern const uint8_t kJuniorSfxModule[];
extern const size_t kJuniorSfxModuleSize;
extern const uint8_t kSeniorSfxModule[];
extern const size_t kSeniorSfxModuleSize;

}  // namespace zok
