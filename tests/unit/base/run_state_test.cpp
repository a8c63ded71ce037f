/*
 * Tests how a run's outcome is recorded and read. A state cell holds a written value, but a raised
 * BreakSignal overrides it on reading until keepThroughBreak takes the break over. ResultScope
 * directs what is written to RunState into a chosen RunResult, which also gathers side results
 * next to its main value. BreakSignal and RunState are shared between tests, so the tests that
 * raise the signal also lower it again.
 */
#include "base/run_state.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace zok {
namespace {

// What the run's state reads after a sequence of steps on a fresh cell.
TEST(RunStateCell, ABreakCountsUntilASavedChangeTakesItOver) {
  // Break raises the shared signal and leaves the cell alone, while Set255 writes StateBreak into
  // the cell itself.
  enum Step { Set5, Set7, SetIfOk5, SetIfOk7, Break, Keep0, Set255 };
  // In {Set5, Break, Keep0} the cell holds 5, reads StateBreak once the signal is up, and reads
  // StateOk after the keep although the signal is still raised. From then on new writes show
  // again, as the last two cases prove.
  const struct {
    std::vector<Step> steps;
    int32_t reads;
  } cases[] = {
      {{}, StateOk},
      {{Set5}, 5},
      {{Set5, Set7}, 7},
      {{SetIfOk5, SetIfOk7}, 5},
      {{Break}, StateBreak},
      {{Set5, Break}, StateBreak},
      {{Break, Set7}, StateBreak},
      {{Set5, Break, Keep0}, StateOk},
      {{Break, Keep0, Set255}, StateBreak},
      {{Break, Keep0, SetIfOk7}, 7},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RunStateCell cell;
    // A signal left up by the previous case would hide this cell's value.
    BreakSignal.store(0);
    for (const Step step : cases[i].steps) {
      switch (step) {
        case Set5: cell = 5; break;
        case Set7: cell = 7; break;
        case SetIfOk5: if (cell.value() == StateOk) cell = 5; break;
        case SetIfOk7: if (cell.value() == StateOk) cell = 7; break;
        case Break: BreakSignal.store(StateBreak); break;
        case Keep0: cell.keepThroughBreak(StateOk); break;
        case Set255: cell = StateBreak; break;
      }
    }
    EXPECT_EQ(cell.value(), cases[i].reads) << "case " << i;
  }
  BreakSignal.store(0);
}

// A scope sends the writes to its result and leaves the one named before
// as it was; a break reads through every scope.
TEST(ResultScope, WritesGoToTheNamedResultAndTheOuterOneStays) {
  RunState.reset();
  BreakSignal.store(0);
  RunResult outer;
  RunResult inner;
  {
    const ResultScope run(outer);
    RunState = StateWriteError;
    {
      const ResultScope test(inner);
      // The inner result starts at StateOk even though the outer one already holds a failure.
      EXPECT_EQ(RunState.value(), StateOk);
      RunState = StateDamaged;
      BreakSignal.store(StateBreak);
      EXPECT_EQ(RunState.value(), StateBreak);
      // Left raised, the signal would also mask the StateWriteError expected once the inner scope
      // ends.
      BreakSignal.store(0);
    }
    EXPECT_EQ(RunState.value(), StateWriteError);
  }
  EXPECT_EQ(outer.value(), StateWriteError);
  EXPECT_EQ(inner.value(), StateDamaged);
  EXPECT_EQ(RunState.value(), StateOk);
}

TEST(RunResult, SetIfOkKeepsTheFirstFailure) {
  const struct {
    std::vector<int32_t> set_if_ok;
    int32_t value;
  } cases[] = {{{}, StateOk}, {{StateOpenError}, StateOpenError}, {{StateOpenError, StateDamaged}, StateOpenError},
               {{StateOk, StateRefused}, StateRefused}};
  // Noting StateOk does not use up the first slot: {StateOk, StateRefused} ends as StateRefused.
  for (const auto& c : cases) {
    RunResult result;
    for (const int32_t state : c.set_if_ok) result.setIfOk(state);
    EXPECT_EQ(result.value(), c.value);
    EXPECT_EQ(result.ok(), c.value == StateOk);
  }
  RunResult result;
  result.setIfOk(StateDamaged);
  // Unlike setIfOk, set replaces a failure that is already there.
  result.set(StateWriteError);
  EXPECT_EQ(result.value(), StateWriteError);
}

// The first left-out state noted stays, also when the side results of
// another result are added.
TEST(RunResult, SideResultsKeepTheFirstNoted) {
  const struct {
    int32_t own_left_out;
    int32_t other_left_out;
    bool own_crc;
    bool other_crc;
    int32_t left_out;
    int32_t crc;
  } cases[] = {
      {StateOk, StateOk, false, false, StateOk, StateOk},
      {StateOpenError, StateRefused, false, false, StateOpenError, StateOk},
      {StateOk, StateRefused, false, true, StateRefused, StateDamaged},
      {StateDamaged, StateOk, true, false, StateDamaged, StateDamaged},
  };
  for (const auto& c : cases) {
    RunResult own;
    RunResult other;
    if (c.own_left_out != StateOk) own.noteLeftOut(c.own_left_out);
    if (c.other_left_out != StateOk) other.noteLeftOut(c.other_left_out);
    if (c.own_crc) own.noteCrcError();
    if (c.other_crc) other.noteCrcError();
    // An own left-out state wins over the other's, which is taken only when there is none:
    // StateOpenError with StateRefused stays StateOpenError. A CRC error on either side reads as
    // StateDamaged. The main value stays StateOk throughout.
    own.addSideResults(other);
    EXPECT_EQ(own.leftOut(), c.left_out);
    EXPECT_EQ(own.crcError(), c.crc);
    EXPECT_EQ(own.value(), StateOk);
  }
}

}  // namespace
}  // namespace zok
