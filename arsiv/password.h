// The account's password for the archive window: FATURA_PASSWORD when set; else the system keyring
// (Secret Service) when it remembers one; else asked, with a "remember" box that keeps it in the
// keyring only. Without a keyring service the box is off and says why.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace arsiv {

// Where a remembered password lives: the system keyring through QtKeychain, or a stand-in.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // done(password, available, why): the password remembered (empty: none); available is false when
  // no keyring can be reached, and why says so.
  virtual void Read(const QString& user, std::function<void(QString, bool, QString)> done) = 0;
  virtual void Write(const QString& user, const QString& password) = 0;
  virtual void Remove(const QString& user) = 0;
};

// The Secret Service's keyring, through QtKeychain.
std::unique_ptr<Keyring> SystemKeyring(QObject* owner);
// What the keyring keeps under key, waited for (at most a few seconds); empty when nothing.
QString ReadKeyringNow(const QString& key);

class PasswordSource : public QObject {
  Q_OBJECT
 public:
  explicit PasswordSource(QObject* parent = nullptr);
  void SetKeyring(std::unique_ptr<Keyring> keyring) { keyring_ = std::move(keyring); }

  // Takes FATURA_PASSWORD out of the environment, kept in memory only: the processes this one starts
  // (Qt WebEngine's helpers) never carry it. Called first thing, and again by Get.
  static void TakeFromEnvironment();

  // Calls done with the password, or with nothing when the person cancelled.
  void Get(QWidget* parent, const QString& user, const std::function<void(std::optional<QString>)>& done);
  // After the service refused the credentials: the password of this run is forgotten and asked again
  // next time, and one that came from the keyring is removed from it. Any other failure keeps it.
  void Forget(const QString& user);
  // Whether a typed password can be remembered past this run: done(available, why), from the keyring.
  void CheckKeyring(const QString& user, const std::function<void(bool, QString)>& done);
  // A password typed in the settings: kept in the keyring (never in a file) and used from now on.
  void Remember(const QString& user, const QString& password);
  // Another secret into the keyring under key (a server archive's password), not the account's.
  void Keep(const QString& key, const QString& secret) {
    if (keyring_) keyring_->Write(key, secret);
  }

 private:
  void Ask(QWidget* parent, const QString& user, bool keyringAvailable, const QString& why,
           const std::function<void(std::optional<QString>)>& done);
  QString fromEnvironment_;
  QString cached_;      // for this run, so that each sync does not ask again
  QString cachedUser_;  // whose it is
  bool fromKeyring_ = false;
  std::unique_ptr<Keyring> keyring_;
};

inline constexpr const char* kKeyringService = "fatura";

}  // namespace arsiv
