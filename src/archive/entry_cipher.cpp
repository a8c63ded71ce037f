/*
 * Manages the keys that encrypt and decrypt an archive's entries and asks for passwords on the
 * console. Both main states are keyed when the archive is opened; before an encrypted entry is
 * decoded, the password step may replace the read password and rekey the read state. The writer
 * then picks its cipher through entryWriteCipher, which follows the with_read_key switch. Closing
 * wipes the keys and the passwords they came from.
 */
#include "archive/entry_cipher.h"

#include <cstring>

#include "archive/archive_session.h"
#include "base/run_state.h"
#include "base/wipe.h"
#include "console/catalog.h"
#include "console/console.h"
#include "crypto/password_step.h"
#include "options/settings.h"

namespace zok {

namespace {

void keyFrom(CipherState& state, const char* password) {
  // The command line refuses longer passwords and the prompt stops earlier,
  // so the password always fits the key block.
  (void)state.setupKey(reinterpret_cast<const uint8_t*>(password), std::strlen(password));
}

// The questions of the password step on the console.
class ConsolePasswordDialog final : public PasswordDialog {
 public:
  explicit ConsolePasswordDialog(ArchiveSession& session) : session_(session) {}

  bool hasPassword() const override { return ReadOptions.Password[0] != '\0'; }

  PasswordChoice askUseCurrent() override {
    switch (AskFour(Msg(MsgId::Extract), Msg(MsgId::FoundEncryptedFile), Msg(MsgId::UseCurrentPassword))) {
      case kAnswerYes:
        return PasswordChoice::Yes;
      case kAnswerAlways:
        return PasswordChoice::Always;
      case kAnswerNo:
        return PasswordChoice::No;
      // Any answer other than the three above counts as a cancel, which ends the run.
      default:
        return PasswordChoice::Cancel;
    }
  }

  void noticeNoPassword() override {
    printLineF("%s:", Msg(MsgId::Extract));
    printLineF("  %s", Msg(MsgId::FoundEncryptedFileNoPasswordSpecified));
    printLineF("  %s", Msg(MsgId::EnterPassword));
  }

  bool enterPassword() override {
    char typed[sizeof(ReadOptions.Password)] = {};
    const bool entered = InputPassword(typed, sizeof typed, kPasswordPromptMaxChars, Msg(MsgId::Password),
                                       Msg(MsgId::EnterPassword)) == PasswordEntry::Entered;
    // If nothing was entered, the old password and read key stay in force.
    if (entered) {
      wipeBytes(ReadOptions.Password, sizeof(ReadOptions.Password));
      // The whole array is copied, so its zero-filled tail ends the password and nothing of a
      // longer earlier one remains.
      std::memcpy(ReadOptions.Password, typed, sizeof(typed));
      // Rekeyed at once, because setUpArchiveKeys runs only when an archive is opened and the
      // entry at hand needs the new key.
      keyFrom(session_.keys.read, ReadOptions.Password);
    }
    wipeBytes(typed, sizeof(typed));
    return entered;
  }

 private:
  ArchiveSession& session_;
};

}  // namespace

void setUpArchiveKeys(ArchiveSession& session) {
  keyFrom(session.keys.write, session.write_options.Password);
  keyFrom(session.keys.read, ReadOptions.Password);
  // Holds no key until entryWriteCipher copies one in for a repacked entry.
  session.keys.repack.wipe();
}

void forgetArchiveKeys(ArchiveSession& session) {
  session.keys.write.wipe();
  session.keys.read.wipe();
  session.keys.repack.wipe();
  wipeBytes(session.write_options.Password, sizeof(session.write_options.Password));
  wipeBytes(ReadOptions.Password, sizeof(ReadOptions.Password));
}

bool entryPasswordStep(ArchiveSession& session, const FileHeader& header) {
  PasswordFlags flags;
  flags.UseCurPswd = settings.UseCurPswd != 0;
  flags.UsePassword = session.answers().use_password;
  ConsolePasswordDialog dialog(session);
  const PasswordStepResult result = passwordStep((header.block.block_flags & ENCRYPTED) != 0, flags, dialog);
  // Stored even after a cancel. answers() may be the run's shared record, so a remembered choice
  // also reaches later archives.
  session.answers().use_password = flags.UsePassword;
  if (result == PasswordStepResult::Cancelled) {
    // A time-out has said so already; it ends the run as a cancel does.
    RunState = StateBreak;
    return false;
  }
  return true;
}

// Takes effect at the next entryWriteCipher call; an entry whose cipher writeData has already
// chosen keeps it.
void encryptWithReadKey(ArchiveSession& session, bool on) { session.keys.with_read_key = on; }

CipherState& entryWriteCipher(ArchiveSession& session) {
  if (!session.keys.with_read_key) return session.keys.write;
  // Copied anew on each call, since a password typed for this entry may have changed the read key.
  // Encrypting with a separate state leaves the read state's chaining undisturbed while the same
  // entry is still being decrypted.
  session.keys.repack.copyKeyFrom(session.keys.read);
  return session.keys.repack;
}

}  // namespace zok
