#include "arsiv/password.h"

#include <qt6keychain/keychain.h>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "service/settings.h"

namespace arsiv {
namespace {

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
  qunsetenv(service::kPasswordEnv);
}

void PasswordSource::Get(QWidget* parent, const QString& user,
                         std::function<void(std::optional<QString>)> done) {
  TakeFromEnvironment();
  if (!FromEnvironment().isEmpty()) {
    done(FromEnvironment());
    return;
  }
  if (!cached_.isEmpty()) {
    done(cached_);
    return;
  }
  auto* job = new QKeychain::ReadPasswordJob(kKeyringService, this);
  job->setKey(user);
  connect(job, &QKeychain::Job::finished, this, [this, parent, user, done, job] {
    if (job->error() == QKeychain::NoError && !job->textData().isEmpty()) {
      cached_ = job->textData();
      fromKeyring_ = true;
      done(cached_);
      return;
    }
    const bool available = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    Ask(parent, user, available, available ? QString() : job->errorString(), done);
  });
  job->start();
}

void PasswordSource::Ask(QWidget* parent, const QString& user, bool keyringAvailable, const QString& why,
                         std::function<void(std::optional<QString>)> done) {
  QDialog dialog(parent);
  dialog.setWindowTitle(tr("Şifre"));
  auto* form = new QFormLayout(&dialog);
  auto* password = new QLineEdit(&dialog);
  password->setEchoMode(QLineEdit::Password);
  password->setObjectName("password");
  auto* remember = new QCheckBox(tr("Hatırla (sistem anahtarlığında saklanır)"), &dialog);
  remember->setObjectName("remember");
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
  if (remember->isChecked()) {
    auto* job = new QKeychain::WritePasswordJob(kKeyringService, this);
    job->setKey(user);
    job->setTextData(cached_);
    job->start();
  }
  done(cached_);
}

void PasswordSource::Forget(const QString& user) {
  cached_.clear();
  if (!fromKeyring_) return;
  fromKeyring_ = false;
  auto* job = new QKeychain::DeletePasswordJob(kKeyringService, this);
  job->setKey(user);
  job->start();
}

}  // namespace arsiv
