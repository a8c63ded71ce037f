/*
 * Runs the password decision for single entries against a scripted dialog, so that each outcome
 * can be checked without a user. A case supplies the starting flags, the current password and
 * queued answers; zok::passwordStep then calls back into the dialog, which hands out answers from
 * the front of its queues and logs each call. The checks compare the result, the flags, the
 * password left in the dialog and the order of the calls. Flags and dialog live on between steps,
 * which is how the answer for one entry affects the next.
 */
#include "crypto/password_step.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using zok::PasswordChoice;
using zok::PasswordFlags;
using zok::PasswordStepResult;

// A dialog playing back scripted answers and recording what was shown.
// Typed passwords are strings; a cancelled prompt is kCancel.
const char* const kCancel = "<esc>";

class ScriptedDialog : public zok::PasswordDialog {
 public:
  std::string password;
  std::deque<PasswordChoice> choices;
  std::deque<std::string> typed;
  std::vector<std::string> shown;  // "ask", "notice", "prompt" in order

  bool hasPassword() const override { return !password.empty(); }
  PasswordChoice askUseCurrent() override {
    shown.push_back("ask");
    // An exhausted script records a failure instead of calling front() on an empty deque, which is
    // undefined. Returning Cancel then ends the step rather than leading to another question.
    if (choices.empty()) {
      ADD_FAILURE() << "asked more often than scripted";
      return PasswordChoice::Cancel;
    }
    const PasswordChoice c = choices.front();
    choices.pop_front();
    return c;
  }
  void noticeNoPassword() override { shown.push_back("notice"); }
  bool enterPassword() override {
    shown.push_back("prompt");
    if (typed.empty()) {
      ADD_FAILURE() << "prompted more often than scripted";
      return false;
    }
    const std::string t = typed.front();
    typed.pop_front();
    // Returning before the assignment keeps the old password: with "pw" current, No followed by
    // kCancel still ends with "pw".
    if (t == kCancel) return false;
    // An empty string is stored too and counts as entered. That clears the current password, so No
    // with "" and then Yes leads to the notice and a second prompt.
    password = t;
    return true;
  }
};

struct Case {
  const char* name;
  bool encrypted;
  PasswordFlags flags;
  std::string password;
  std::vector<PasswordChoice> choices;
  std::vector<std::string> typed;
  // Expected:
  PasswordStepResult result;
  // UsePassword after the step. Always sets it, while Yes leaves it false so that the next
  // encrypted entry asks again.
  bool use_password;
  std::string final_password;
  std::vector<std::string> shown;
};

using enum PasswordChoice;
constexpr PasswordStepResult kProceed = PasswordStepResult::Proceed;
constexpr PasswordStepResult kCancelled = PasswordStepResult::Cancelled;

TEST(PasswordStep, Decisions) {
  const Case cases[] = {
      {"plain entry asks nothing", false, {false, false}, "", {}, {}, kProceed, false, "", {}},
      {"-p given: no question", true, {false, true}, "pw", {}, {}, kProceed, true, "pw", {}},
      {"UseCurPswd: no question, UsePassword set", true, {true, false}, "pw", {}, {}, kProceed, true, "pw", {}},
      {"Yes: used once, asked again next time", true, {false, false}, "pw", {Yes}, {}, kProceed, false, "pw", {"ask"}},
      {"Always: used and remembered", true, {false, false}, "pw", {Always}, {}, kProceed, true, "pw", {"ask"}},
      {"No: a new password replaces it", true, {false, false}, "pw", {No}, {"new"}, kProceed, false, "new", {"ask", "prompt"}},
      {"No, empty entry: asked again", true, {false, false}, "pw", {No, No}, {"", "second"}, kProceed, false, "second",
       {"ask", "prompt", "ask", "prompt"}},
      // Yes to an empty current password leaves no password: the notice and
      // the prompt follow.
      {"No, empty entry, then Yes", true, {false, false}, "pw", {No, Yes}, {"", "last"}, kProceed, false, "last",
       {"ask", "prompt", "ask", "notice", "prompt"}},
      {"No, then Escape at the prompt", true, {false, false}, "pw", {No}, {kCancel}, kCancelled, false, "pw",
       {"ask", "prompt"}},
      {"Cancel", true, {false, false}, "pw", {Cancel}, {}, kCancelled, false, "pw", {"ask"}},
      {"no password: notice and prompt", true, {false, false}, "", {}, {"typed"}, kProceed, false, "typed",
       {"notice", "prompt"}},
      {"no password, empty entry still proceeds", true, {false, false}, "", {}, {""}, kProceed, false, "",
       {"notice", "prompt"}},
      {"no password, Escape", true, {false, false}, "", {}, {kCancel}, kCancelled, false, "", {"notice", "prompt"}},
      {"-y without a password: prompt anyway", true, {false, true}, "", {}, {"typed"}, kProceed, true, "typed",
       {"notice", "prompt"}},
      {"UseCurPswd without a password: prompt", true, {true, false}, "", {}, {"typed"}, kProceed, true, "typed",
       {"notice", "prompt"}},
  };
  for (const Case& c : cases) {
    ScriptedDialog dialog;
    dialog.password = c.password;
    dialog.choices.assign(c.choices.begin(), c.choices.end());
    dialog.typed.assign(c.typed.begin(), c.typed.end());
    PasswordFlags flags = c.flags;
    EXPECT_EQ(zok::passwordStep(c.encrypted, flags, dialog), c.result) << c.name;
    EXPECT_EQ(flags.UsePassword, c.use_password) << c.name;
    EXPECT_EQ(flags.UseCurPswd, c.flags.UseCurPswd) << c.name;
    EXPECT_EQ(dialog.password, c.final_password) << c.name;
    EXPECT_EQ(dialog.shown, c.shown) << c.name;
    // Leftover answers mean that the step stopped asking earlier than the script expects.
    EXPECT_TRUE(dialog.choices.empty() && dialog.typed.empty()) << c.name << ": script not used up";
  }
}

// Two encrypted entries and no -p: the notice comes once; the typed password
// is then the current one and the second entry asks the question.
TEST(PasswordStep, SecondEntryAsksAboutTheTypedPassword) {
  ScriptedDialog dialog;
  dialog.typed = {"typed"};
  dialog.choices = {Always};
  PasswordFlags flags;
  // The dialog starts without a password, so this step shows the notice and the prompt and uses up
  // "typed"; Always stays queued for the third step.
  ASSERT_EQ(zok::passwordStep(true, flags, dialog), kProceed);
  ASSERT_EQ(zok::passwordStep(false, flags, dialog), kProceed);  // a plain entry between
  ASSERT_EQ(zok::passwordStep(true, flags, dialog), kProceed);
  ASSERT_EQ(zok::passwordStep(true, flags, dialog), kProceed);  // after Always: silent
  // Four steps leave three records: the first adds notice and prompt, the third adds ask, and the
  // plain entry and the last step add nothing.
  EXPECT_EQ(dialog.shown, (std::vector<std::string>{"notice", "prompt", "ask"}));
  EXPECT_TRUE(flags.UsePassword);
  EXPECT_EQ(dialog.password, "typed");
}

}  // namespace
