// The password step: what happens when an encrypted entry is about to be
// read. Either the current password is used, or the user is asked whether to
// use it, or (when there is none) a password is entered.
//
// The decision is kept apart from the console and the settings: the caller
// hands in the two flags and a PasswordDialog that shows the questions and
// owns the read password and key.
#pragma once
#include <cstddef>

namespace zok {

// The password line input stops at this many characters. (A password from
// the command line may be longer, up to kPasswordMaxBytes bytes.)
constexpr size_t kPasswordPromptMaxChars = 50;

// The answers to "Use current password?".
enum class PasswordChoice { Yes, Always, No, Cancel };

// The questions the step asks, implemented by the caller.
class PasswordDialog {
 public:
  // True when the read password is not empty.
  virtual bool hasPassword() const = 0;
  // Asks "Found encrypted file." / "Use current password?".
  virtual PasswordChoice askUseCurrent() = 0;
  // Shows "Found encrypted file. No password specified." ahead of a prompt.
  virtual void noticeNoPassword() = 0;
  // Reads a password at the masked prompt. On success the text (possibly
  // empty) has replaced the read password and the read key has been set up
  // from it; returns false when the user cancelled, changing nothing.
  virtual bool enterPassword() = 0;

 protected:
  ~PasswordDialog() = default;
};

struct PasswordFlags {
  // From the configuration: never ask, always use the current password.
  bool UseCurPswd = false;
  // Use the current password without asking: set by -p, -y and the answer
  // "Always", cleared by any other answer to the question.
  bool UsePassword = false;
};

enum class PasswordStepResult {
  Proceed,    // decode the entry with the read key as it now is
  Cancelled,  // the user cancelled: the operation stops with run state 255
};

// Runs the step for one entry. An entry that is not encrypted passes
// untouched. Otherwise:
// - UseCurPswd set: UsePassword is set and nothing is asked.
// - Neither flag set and a password present: the question is asked until
//   answered. Yes uses the password for this entry; Always also sets
//   UsePassword; No has a new password entered and asks again if that one is
//   empty; Cancel stops. Afterwards UsePassword is set exactly when the
//   answer was Always.
// - Still no password: the no-password notice and the prompt; whatever is
//   entered, even nothing, is used (an empty password decodes the entry
//   without decryption, and its CRC check then fails).
PasswordStepResult passwordStep(bool encrypted, PasswordFlags& flags, PasswordDialog& dialog);

}  // namespace zok
