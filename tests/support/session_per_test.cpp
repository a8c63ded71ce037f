// Every unit test runs with an archive session of its own, made before the
// test's fixture and dropped after it: no test sees what another left in
// the open archive's state, and none has to reset it by hand.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "archive/archive_session.h"

namespace {

class FreshArchiveSession : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    session_ = std::make_unique<zok::ArchiveSession>();
    scope_.emplace(*session_);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    scope_.reset();
    session_.reset();
  }

 private:
  std::unique_ptr<zok::ArchiveSession> session_;
  std::optional<zok::ArchiveSessionScope> scope_;
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshArchiveSession);
  return true;
}();

}  // namespace
