// A fixture for the engine and extraction tests: captured standard output,
// answers typed ahead (as from a pipe: available at once, then the input
// ends), the built-in catalog, and a fresh run state with settings and
// panels restored after each test (FreshState).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/catalog.h"
#include "console/console.h"
#include "console/run_totals.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "operations/engine.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"

namespace enginetest {

struct TypedKeys {
  std::string keys;
  size_t next = 0;
};
inline TypedKeys typed;

inline bool keyWaiting() { return typed.next < typed.keys.size(); }
inline int readKey() { return keyWaiting() ? static_cast<unsigned char>(typed.keys[typed.next++]) : -1; }
inline bool inputAtEnd() { return !keyWaiting(); }
inline bool inputIsConsole() { return false; }
inline void sleepMs(int) {}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zok::useBuiltinCatalog();
    typed = TypedKeys();
    out = std::tmpfile();
    zok::ConsoleDevice device = {keyWaiting, readKey, inputAtEnd, inputIsConsole, sleepMs, out};
    zok::setConsoleDevice(device);
    zok::settings.ConsoleOutput = 0;
    zok::settings.StdOutput = 1;
    zok::settings.OutputLog = nullptr;
    zok::settings.ErrorLog = nullptr;
  }
  void TearDown() override {
    zok::resetConsoleDevice();
    std::fclose(out);
    fresh.restore();
  }

  // Everything printed so far (code page 437 as the console writes it).
  std::string output() { return zoktest::readStream(out); }

  void type(const std::string& keys) { typed = TypedKeys{keys, 0}; }

  zoktest::FreshState fresh;  // first member: made before, gone after the others
  zok::ArchiveSession& session = fresh.session();
  zoktest::ScratchDir scratch;
  std::FILE* out = nullptr;
};

}  // namespace enginetest
