// Ayarlar: the service's address, the account, the archive's location, the signers' roots and the
// time-outs, written to the config file every program reads; the password goes to the keyring only.
// A value the environment sets is shown and cannot be changed here: the environment wins.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "service/settings.h"

class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace arsiv {

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(const service::Settings& current, const QString& defaultArchive, QWidget* parent = nullptr);

  // The config keys and their values as the dialog holds them (an empty value: the default).
  std::vector<std::pair<std::string, std::string>> Values() const;
  // The settings with the dialog's values in place.
  service::Settings Applied(service::Settings settings) const;
  // The password typed; empty when none was.
  QString Password() const;
  // Said under the password when the keyring cannot keep it: it is asked again after a restart.
  void SayNoKeyring(const QString& why);

  void accept() override;

 signals:
  // Mükellefler ve hesaplar… was clicked.
  void TaxpayersAsked();

 private:
  // A text field; with a filter, a Seç… button beside it picks a file (to save to, or to open).
  QLineEdit* AddText(const service::SettingNames& names, const QString& label, const std::string& value,
                     const QString& placeholder, const QString& browseFilter = {}, bool browseToSave = false);
  QSpinBox* AddSeconds(const service::SettingNames& names, const QString& label, const std::string& value,
                       int defaultSeconds, int maxSeconds);

  QFormLayout* form_;
  QLineEdit* host_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* archive_;
  QLineEdit* signerCa_;
  QSpinBox* connect_;
  QSpinBox* idle_;
  QSpinBox* call_;
  QSpinBox* connections_;
  QLabel* problem_;
};

}  // namespace arsiv
