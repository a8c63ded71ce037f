#include "archive/archive_session.h"

#include <cstdio>
#include <cstdlib>

namespace zok {

namespace {

// The session the archive routines work on; set only by ArchiveSessionScope.
ArchiveSession* activeSession = nullptr;

}  // namespace

ArchiveSession& currentArchive() {
  if (activeSession == nullptr) {
    std::fputs("zok: internal error: no archive session\n", stderr);
    std::abort();
  }
  return *activeSession;
}

ArchiveSessionScope::ArchiveSessionScope(ArchiveSession& session) : previous_(activeSession) {
  activeSession = &session;
}

ArchiveSessionScope::~ArchiveSessionScope() { activeSession = previous_; }

}  // namespace zok
