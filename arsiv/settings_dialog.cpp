/*
 * Builds a form with a field for each setting and gives the typed values back; nothing is written
 * to the config file here. Each field carries its config key as its object name, and Values()
 * makes key and value pairs from that, leaving out the disabled fields, which the environment
 * sets. Applied() lays the pairs over a Settings, and accept() uses it to check the input before
 * the dialog closes. The password travels apart, through Password().
 */
#include "arsiv/settings_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace arsiv {

// form_ has to exist before the first AddText or AddSeconds, because both append their row to it;
// the order of the calls is the order of the rows.
SettingsDialog::SettingsDialog(const service::Settings& current, const QString& defaultArchive,
                               QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("Ayarlar"));
  setMinimumWidth(560);
  form_ = new QFormLayout(this);
  form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);

  host_ = AddText(service::kHostSetting, tr("&Servis adresi:"), current.host, "https://efatura.example.com");
  user_ = AddText(service::kUserSetting, tr("&Kullanıcı adı:"), current.user, {});
  // Made by hand and not by AddText, so it starts empty whatever is stored, and its text stays out
  // of Values().
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  password_->setPlaceholderText(tr("değiştirmek için yazın"));
  password_->setToolTip(tr("Şifre yalnızca sistem anahtarlığında saklanır, ayar dosyasına yazılmaz."));
  form_->addRow(tr("Ş&ifre:"), password_);
  archive_ = AddText(service::kArchiveSetting, tr("&Arşiv:"), current.archive, defaultArchive,
                     tr("SQLite arşivi (*.sqlite *.db);;Tüm dosyalar (*)"), true);
  // When the environment fixes the archive, AddText has already put the variable's name in the
  // tooltip, and this text would replace it.
  if (archive_->isEnabled())
    archive_->setToolTip(
        tr("Bir SQLite dosyası ya da postgresql:// adresi (adresteki şifre anahtarlığa konur, dosyaya "
           "yazılmaz); boş: %1")
            .arg(defaultArchive));
  signerCa_ = AddText(service::kSignerCaSetting, tr("İmza &kök sertifikaları:"), current.signerCaFile,
                      tr("yok: imzacının zinciri denetlenmez"),
                      tr("PEM sertifikaları (*.pem *.crt);;Tüm dosyalar (*)"), false);
  connect_ = AddSeconds(service::kConnectTimeoutSetting, tr("&Bağlanma zaman aşımı:"), current.connectTimeout,
                        60, 3600);
  idle_ = AddSeconds(service::kIdleTimeoutSetting, tr("&Yanıtsız bekleme:"), current.idleTimeout, 60, 3600);
  call_ = AddSeconds(service::kCallTimeoutSetting, tr("Bir çağrının &en uzun süresi:"), current.callTimeout,
                     300, 86400);
  // A count that borrows AddSeconds for its handling of 0 as the default. The suffix and the
  // special text speak of seconds, so both are replaced below; the 0 passed as the default shows
  // only in that replaced text.
  connections_ = AddSeconds(service::kSyncConnectionsSetting, tr("Eşitlemede &bağlantı sayısı:"),
                            current.syncConnections, 0, service::kMaxSyncConnections);
  connections_->setSuffix(QString());
  connections_->setSpecialValueText(tr("varsayılan (%1)").arg(service::kDefaultSyncConnections));
  connections_->setToolTip(tr("Eşitleme bu kadar faturayı aynı anda, her birini ayrı bir bağlantıdan alır"));

  auto* where = new QLabel(
      tr("Ayar dosyası: %1").arg(QString::fromStdString(service::Settings::ConfigFilePath())), this);
  where->setTextInteractionFlags(Qt::TextSelectableByMouse);
  where->setStyleSheet("QLabel { color: palette(mid); }");
  form_->addRow(where);
  problem_ = new QLabel(this);
  problem_->setObjectName("problem");
  problem_->setWordWrap(true);
  problem_->setStyleSheet("QLabel { color: #8a1f11; font-weight: bold; }");
  problem_->hide();
  form_->addRow(problem_);
  // An office's taxpayers and their accounts, kept in the archive: their own dialog, from here too.
  auto* taxpayers = new QPushButton(tr("&Mükellefler ve hesaplar…"), this);
  taxpayers->setObjectName("taxpayers");
  form_->addRow(tr("Mükellefler:"), taxpayers);
  connect(taxpayers, &QPushButton::clicked, this, &SettingsDialog::TaxpayersAsked);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  form_->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
}

QLineEdit* SettingsDialog::AddText(const service::SettingNames& names, const QString& label,
                                   const std::string& value, const QString& placeholder,
                                   const QString& browseFilter, bool browseToSave) {
  auto* field = new QLineEdit(QString::fromStdString(value), this);
  field->setObjectName(names.key);
  field->setPlaceholderText(placeholder);
  const bool fixed = service::Settings::FromEnvironment(names);
  // Disabling does two things: the person cannot edit the value, and Values() skips the field, so
  // what the environment sets is not handed back as if it had been typed.
  if (fixed) {
    field->setEnabled(false);
    field->setToolTip(tr("%1 ortam değişkeni belirliyor").arg(names.env));
  }
  if (browseFilter.isEmpty()) {
    form_->addRow(label, field);
    return field;
  }
  // A file's name, typed or chosen.
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field);
  auto* browse = new QPushButton(tr("Seç…"), row);
  // setText works on a disabled field too, so the button must be off as well, or a chosen file
  // would get past the lock.
  browse->setEnabled(!fixed);
  layout->addWidget(browse);
  connect(browse, &QPushButton::clicked, this, [this, field, browseFilter, browseToSave] {
    // A save dialog accepts a name that does not exist yet, which a new archive needs. Picking an
    // existing one only names it, so the overwrite question is turned off.
    const QString chosen =
        browseToSave
            ? QFileDialog::getSaveFileName(this, tr("Arşiv dosyası"), field->text(), browseFilter, nullptr,
                                           QFileDialog::DontConfirmOverwrite)
            : QFileDialog::getOpenFileName(this, tr("Kök sertifikalar"), field->text(), browseFilter);
    if (!chosen.isEmpty()) field->setText(chosen);
  });
  form_->addRow(label, row);
  // The row's widget is the container, so the label's shortcut would go there; the buddy is moved
  // to the line edit itself.
  if (auto* labelWidget = qobject_cast<QLabel*>(form_->labelForField(row))) labelWidget->setBuddy(field);
  return field;
}

QSpinBox* SettingsDialog::AddSeconds(const service::SettingNames& names, const QString& label,
                                     const std::string& value, int defaultSeconds, int maxSeconds) {
  auto* field = new QSpinBox(this);
  field->setObjectName(names.key);
  // The range comes before setValue, which clamps to it: under a QSpinBox's initial maximum of 99
  // a stored 300 would become 99. With maxSeconds at 3600, a stored 5000 shows as 3600.
  field->setRange(0, maxSeconds);
  field->setSuffix(tr(" sn"));
  // 0 stands for the program's default.
  field->setSpecialValueText(tr("varsayılan (%1 sn)").arg(defaultSeconds));
  // An empty or non-numeric value turns into 0 and so shows as the default.
  field->setValue(QString::fromStdString(value).toInt());
  if (service::Settings::FromEnvironment(names)) {
    field->setEnabled(false);
    field->setToolTip(tr("%1 ortam değişkeni belirliyor").arg(names.env));
  }
  form_->addRow(label, field);
  return field;
}

std::vector<std::pair<std::string, std::string>> SettingsDialog::Values() const {
  auto seconds = [](const QSpinBox* s) {
    return s->value() == 0 ? std::string() : std::to_string(s->value());
  };
  std::vector<std::pair<std::string, std::string>> values;
  auto add = [&](const QWidget* field, std::string value) {
    if (field->isEnabled()) values.emplace_back(field->objectName().toStdString(), std::move(value));
  };
  add(host_, host_->text().trimmed().toStdString());
  add(user_, user_->text().trimmed().toStdString());
  add(archive_, archive_->text().trimmed().toStdString());
  add(signerCa_, signerCa_->text().trimmed().toStdString());
  add(connect_, seconds(connect_));
  add(idle_, seconds(idle_));
  add(call_, seconds(call_));
  add(connections_, seconds(connections_));
  return values;
}

// Works on its own copy. A key that Values() left out keeps the value it came with, so a setting
// from the environment survives.
service::Settings SettingsDialog::Applied(service::Settings settings) const {
  for (const auto& [key, value] : Values()) {
    if (key == service::kHostSetting.key) settings.host = value;
    if (key == service::kUserSetting.key) settings.user = value;
    if (key == service::kArchiveSetting.key) settings.archive = value;
    if (key == service::kSignerCaSetting.key) settings.signerCaFile = value;
    if (key == service::kConnectTimeoutSetting.key) settings.connectTimeout = value;
    if (key == service::kIdleTimeoutSetting.key) settings.idleTimeout = value;
    if (key == service::kCallTimeoutSetting.key) settings.callTimeout = value;
    if (key == service::kSyncConnectionsSetting.key) settings.syncConnections = value;
  }
  return settings;
}

// Not trimmed, unlike the user name: spaces may belong to a password.
QString SettingsDialog::Password() const { return password_->text(); }

void SettingsDialog::SayNoKeyring(const QString& why) {
  auto* note = new QLabel(tr("Sistem anahtarlığına ulaşılamıyor (%1): yazdığınız şifre yalnızca program "
                             "açıkken hatırlanır, yeniden açıldığında yine sorulur.")
                              .arg(why),
                          this);
  note->setObjectName("noKeyring");
  note->setWordWrap(true);
  note->setStyleSheet("QLabel { color: #8a5a00; }");
  // The password is in row 2 of the form as built, so the note goes in at 3 and the later rows
  // move down. Were the field not found, row would be -1 and the note would go last.
  int row = -1;
  QFormLayout::ItemRole role{};
  form_->getWidgetPosition(password_, &row, &role);
  form_->insertRow(row >= 0 ? row + 1 : form_->rowCount(), QString(), note);
}

void SettingsDialog::accept() {
  // What cannot be used is said here, before anything is written.
  const service::Settings s = Applied({});
  QString problem;
  if (!s.host.empty()) try {
      (void)s.ServiceHost();
    } catch (const std::exception&) {
      problem =
          tr("Servis adresi http:// ya da https:// ile başlayan bir sunucu adresi olmalı, örneğin "
             "https://efatura.example.com");
    }
  // Read from the field and not from s, because a user name set by the environment is missing
  // there but still counts.
  if (problem.isEmpty() && !Password().isEmpty() && user_->text().trimmed().isEmpty())
    problem = tr("Şifre bir kullanıcı adıyla saklanır: önce kullanıcı adını yazın.");
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    return;
  }
  QDialog::accept();
}

}  // namespace arsiv
