/*
 * Finds the account's password and remembers it for the run. Get tries the environment's password,
 * then the cached one, then the keyring, and opens a dialog when these have nothing. The
 * environment's value passes through a static string, because it may be taken before a
 * PasswordSource exists. fromKeyring_ records whether the cached password is also in the keyring,
 * which decides whether Forget removes it there.
 */
#include "arsiv/password.h"

#include <qt6keychain/keychain.h>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "service/settings.h"

namespace arsiv {
namespace {

// A local static is built on first use, so TakeFromEnvironment can run before the rest of the
// program is set up.
QString& FromEnvironment() {
  static QString password;
  return password;
}

}  // namespace

void PasswordSource::TakeFromEnvironment() {
  if (char* value = std::getenv(service::kPasswordEnv); value && *value) {
    FromEnvironment() = QString::fromUtf8(value);
    // Wiped where it lies too: the block the program started with is what /proc/PID/environ shows.
    std::memset(value, 0, std::strlen(value));
  }
  // Comes after the wipe, since value points into the variable's own storage. A variable that is
  // set but empty is removed too.
  qunsetenv(service::kPasswordEnv);
}

class QtKeychainKeyring : public Keyring {
 public:
  explicit QtKeychainKeyring(QObject* owner) : owner_(owner) {}

  void Read(const QString& user, std::function<void(QString, bool, QString)> done) override {
    // A QtKeychain job deletes itself once it has finished. The owner is also the connection's
    // context, so an owner destroyed in the meantime means that done is not called.
    auto* job = new QKeychain::ReadPasswordJob(kKeyringService, owner_);
    job->setKey(user);
    QObject::connect(job, &QKeychain::Job::finished, owner_, [done, job] {
      // An entry that is not found still proves that the keyring answers: the password is empty
      // but available is true, and the dialog can offer to remember one.
      const bool available = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
      done(job->error() == QKeychain::NoError ? job->textData() : QString(), available,
           available ? QString() : job->errorString());
    });
    job->start();
  }
  void Write(const QString& user, const QString& password) override {
    auto* job = new QKeychain::WritePasswordJob(kKeyringService, owner_);
    job->setKey(user);
    job->setTextData(password);
    job->start();
  }
  void Remove(const QString& user) override {
    auto* job = new QKeychain::DeletePasswordJob(kKeyringService, owner_);
    job->setKey(user);
    job->start();
  }

 private:
  QObject* owner_;
};

std::unique_ptr<Keyring> SystemKeyring(QObject* owner) { return std::make_unique<QtKeychainKeyring>(owner); }

// Turns the asynchronous read into a blocking one with a local event loop. After three seconds
// without an answer it returns an empty string, the same as for a missing entry. The owner's
// destruction on return cuts the connection, so a late answer cannot reach the locals that the
// lambda refers to.
QString ReadKeyringNow(const QString& key) {
  QObject owner;
  QEventLoop loop;
  QString found;
  QTimer::singleShot(3000, &loop, &QEventLoop::quit);
  // The keyring object is a temporary gone after this statement; that works because Read's lambda
  // holds done and job, not the keyring.
  SystemKeyring(&owner)->Read(key, [&](const QString& secret, bool, const QString&) {
    found = secret;
    loop.quit();
  });
  loop.exec();
  return found;
}

PasswordSource::PasswordSource(QObject* parent) : QObject(parent), keyring_(SystemKeyring(this)) {
  TakeFromEnvironment();
  // The exchange empties the static, so the password passes to this object and a later
  // PasswordSource does not find it.
  fromEnvironment_ = std::exchange(FromEnvironment(), QString());
}

// The first two sources call done before Get returns, while the keyring may answer later; parent
// has to live until then, as the dialog is opened on it.
void PasswordSource::Get(QWidget* parent, const QString& user,
                         const std::function<void(std::optional<QString>)>& done) {
  TakeFromEnvironment();
  if (!FromEnvironment().isEmpty()) fromEnvironment_ = std::exchange(FromEnvironment(), QString());
  if (!fromEnvironment_.isEmpty()) {
    done(fromEnvironment_);
    return;
  }
  // A cached password counts for the user it was given for; another user's goes on to the keyring.
  if (!cached_.isEmpty() && cachedUser_ == user) {
    done(cached_);
    return;
  }
  keyring_->Read(user,
                 [this, parent, user, done](const QString& password, bool available, const QString& why) {
                   if (!password.isEmpty()) {
                     cached_ = password;
                     cachedUser_ = user;
                     fromKeyring_ = true;
                     done(cached_);
                     return;
                   }
                   Ask(parent, user, available, why, done);
                 });
}

// Runs a modal dialog, so it returns after the person has answered. OK with an empty field counts
// as cancelling, and neither case changes the cache or the keyring.
void PasswordSource::Ask(QWidget* parent, const QString& user, bool keyringAvailable, const QString& why,
                         const std::function<void(std::optional<QString>)>& done) {
  QDialog dialog(parent);
  dialog.setWindowTitle(tr("Şifre"));
  auto* form = new QFormLayout(&dialog);
  auto* password = new QLineEdit(&dialog);
  password->setEchoMode(QLineEdit::Password);
  password->setObjectName("password");
  auto* remember = new QCheckBox(tr("Hatırla (sistem anahtarlığında saklanır)"), &dialog);
  remember->setObjectName("remember");
  // The box starts unchecked and cannot be ticked while disabled, so nothing is written when the
  // keyring is out of reach.
  remember->setEnabled(keyringAvailable);
  if (!keyringAvailable)
    remember->setToolTip(tr("Sistem anahtarlığı (Secret Service) kullanılamıyor: %1").arg(why));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form->addRow(new QLabel(tr("%1 hesabının şifresi:").arg(user), &dialog));
  form->addRow(password);
  form->addRow(remember);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted || password->text().isEmpty()) {
    done(std::nullopt);
    return;
  }
  cached_ = password->text();
  cachedUser_ = user;
  fromKeyring_ = remember->isChecked();
  if (remember->isChecked()) keyring_->Write(user, cached_);
  done(cached_);
}

void PasswordSource::Remember(const QString& user, const QString& password) {
  cached_ = password;
  cachedUser_ = user;
  fromKeyring_ = true;
  keyring_->Write(user, password);
}

// Reads the user's entry just to learn whether the keyring answers; the password itself is
// dropped. SetKeyring may have been given a null pointer, hence the check.
void PasswordSource::CheckKeyring(const QString& user, const std::function<void(bool, QString)>& done) {
  if (!keyring_) return done(false, tr("anahtarlık yok"));
  keyring_->Read(user, [done](const QString&, bool available, const QString& why) { done(available, why); });
}

// A password typed without "remember" is dropped from the cache alone, leaving the keyring as it
// was. Clearing the flag keeps a second call from removing an entry again.
void PasswordSource::Forget(const QString& user) {
  cached_.clear();
  if (!fromKeyring_) return;
  fromKeyring_ = false;
  keyring_->Remove(user);
}

}  // namespace arsiv
