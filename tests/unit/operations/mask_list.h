// Mask lists for tests of the file selection and of the operations.
#pragma once
#include <initializer_list>
#include <string>

#include "options/settings.h"

namespace zoktest {

// Points a mask list at `storage`, which holds the masks one after the other.
inline void setMasks(zok::MaskList& list, std::string& storage, std::initializer_list<const char*> masks) {
  storage.clear();
  for (const char* m : masks) storage.append(m).push_back('\0');
  list.data = storage.data();
  list.used = storage.size();
  list.capacity = storage.size();
  ++list.version;
}

}  // namespace zoktest
