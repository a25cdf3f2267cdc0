// The account's password for the archive window: FATURA_PASSWORD when set; else the system keyring
// (Secret Service) when it remembers one; else asked, with a "remember" box that keeps it in the
// keyring only. Without a keyring service the box is off and says why.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace arsiv {

class PasswordSource : public QObject {
  Q_OBJECT
 public:
  explicit PasswordSource(QObject* parent = nullptr) : QObject(parent) {}

  // Takes FATURA_PASSWORD out of the environment, kept in memory only: the processes this one starts
  // (Qt WebEngine's helpers) never carry it. Called first thing, and again by Get.
  static void TakeFromEnvironment();

  // Calls done with the password, or with nothing when the person cancelled.
  void Get(QWidget* parent, const QString& user, std::function<void(std::optional<QString>)> done);
  // After a failed sync: the password of this run is forgotten and asked again next time, and one
  // that came from the keyring is removed from it (it may be the reason).
  void Forget(const QString& user);

 private:
  void Ask(QWidget* parent, const QString& user, bool keyringAvailable, const QString& why,
           std::function<void(std::optional<QString>)> done);
  QString cached_;  // for this run, so that each sync does not ask again
  bool fromKeyring_ = false;
};

inline constexpr const char* kKeyringService = "fatura";

}  // namespace arsiv
