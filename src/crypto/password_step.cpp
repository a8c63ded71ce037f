/*
 * Settles which password an encrypted entry is decoded with. The flags decide first, the question
 * comes only when neither is set and a password exists, and the closing prompt serves the paths
 * that arrive without one.
 */
#include "crypto/password_step.h"

namespace zok {

PasswordStepResult passwordStep(bool encrypted, PasswordFlags& flags, PasswordDialog& dialog) {
  if (!encrypted) return PasswordStepResult::Proceed;
  const bool ask = !flags.UseCurPswd && !flags.UsePassword;
  if (flags.UseCurPswd) flags.UsePassword = true;

  if (ask && dialog.hasPassword()) {
    for (;;) {
      const PasswordChoice choice = dialog.askUseCurrent();
      flags.UsePassword = choice == PasswordChoice::Always;
      if (choice == PasswordChoice::Yes || choice == PasswordChoice::Always) break;
      if (choice == PasswordChoice::Cancel) return PasswordStepResult::Cancelled;
      // No: a new password, and the question again when it is empty.
      if (!dialog.enterPassword()) return PasswordStepResult::Cancelled;
      if (dialog.hasPassword()) break;
    }
  }
  // This can fail even after Yes: a No followed by an empty entry repeats the question with no
  // password left.
  if (dialog.hasPassword()) return PasswordStepResult::Proceed;

  dialog.noticeNoPassword();
  if (!dialog.enterPassword()) return PasswordStepResult::Cancelled;
  return PasswordStepResult::Proceed;
}

}  // namespace zok
