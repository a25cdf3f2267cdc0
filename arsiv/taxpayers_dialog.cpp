#include "arsiv/taxpayers_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "archive/store.h"
#include "base/error.h"
#include "service/settings.h"

namespace arsiv {

QString TaxNumberProblem(const QString& typed) {
  const std::string n = typed.trimmed().toStdString();
  const bool digits =
      !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || (n.size() != 10 && n.size() != 11))
    return QObject::tr("Vergi kimlik numarası 10, T.C. kimlik numarası 11 rakamdır");
  if (n.size() == 10 && !archive::IsValidVkn(n))
    return QObject::tr("Bu vergi kimlik numarasının kontrol hanesi tutmuyor");
  if (n.size() == 11 && !archive::IsValidTckn(n))
    return QObject::tr("Bu T.C. kimlik numarasının kontrol haneleri tutmuyor");
  return {};
}

namespace {

QTableWidget* NewTable(QWidget* parent, const QStringList& headers) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  t->setHorizontalHeaderLabels(headers);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->verticalHeader()->hide();
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

}  // namespace

TaxpayersDialog::TaxpayersDialog(std::shared_ptr<archive::Store> store,
                                 std::function<void(QString, QString)> keep, QWidget* parent)
    : QDialog(parent), store_(std::move(store)), keep_(std::move(keep)) {
  setWindowTitle(tr("Mükellefler ve hesaplar"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("<b>Mükellefler</b>: belgeleri bu arşivde tutulanlar"), this));
  taxpayers_ = NewTable(this, {tr("VKN/TCKN"), tr("Unvan"), tr("Kısa ad"), tr("Belge")});
  taxpayers_->setObjectName("taxpayers");
  layout->addWidget(taxpayers_, 2);
  auto* taxpayerButtons = new QHBoxLayout;
  auto* add = new QPushButton(tr("Mükellef &ekle…"), this);
  auto* rename = new QPushButton(tr("&Adını değiştir…"), this);
  auto* remove = new QPushButton(tr("Mükellefi &sil…"), this);
  for (QPushButton* b : {add, rename, remove}) taxpayerButtons->addWidget(b);
  taxpayerButtons->addStretch(1);
  layout->addLayout(taxpayerButtons);
  layout->addWidget(
      new QLabel(tr("<b>Hesaplar</b>: her mükellefin servis hesapları; parolalar anahtarlıkta"), this));
  accounts_ = NewTable(this, {tr("Hesap"), tr("Mükellef"), tr("Kullanıcı"), tr("Servis adresi")});
  accounts_->setObjectName("accounts");
  layout->addWidget(accounts_, 1);
  auto* accountButtons = new QHBoxLayout;
  auto* addAccount = new QPushButton(tr("&Hesap ekle…"), this);
  auto* removeAccount = new QPushButton(tr("Hesabı si&l"), this);
  for (QPushButton* b : {addAccount, removeAccount}) accountButtons->addWidget(b);
  accountButtons->addStretch(1);
  layout->addLayout(accountButtons);
  problem_ = new QLabel(this);
  problem_->setStyleSheet("QLabel { color: #b01c1c; }");
  problem_->setWordWrap(true);
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(tr("Kapat"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, &TaxpayersDialog::AskTaxpayer);
  connect(rename, &QPushButton::clicked, this, &TaxpayersDialog::RenameSelected);
  connect(remove, &QPushButton::clicked, this, &TaxpayersDialog::RemoveSelected);
  connect(addAccount, &QPushButton::clicked, this, &TaxpayersDialog::AskAccount);
  connect(removeAccount, &QPushButton::clicked, this, &TaxpayersDialog::RemoveSelectedAccount);
  resize(760, 520);
  Reload();
}

void TaxpayersDialog::Say(const QString& problem) { problem_->setText(problem); }

void TaxpayersDialog::Reload() {
  const auto all = store_->Taxpayers();
  taxpayers_->setRowCount(static_cast<int>(all.size()));
  for (int r = 0; r < static_cast<int>(all.size()); ++r) {
    const archive::Taxpayer& t = all[static_cast<std::size_t>(r)];
    taxpayers_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(t.taxNumber)));
    taxpayers_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(t.title)));
    taxpayers_->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(t.shortName)));
    auto* count =
        new QTableWidgetItem(QLocale(QLocale::Turkish).toString(static_cast<qlonglong>(t.documents)));
    count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    count->setData(Qt::UserRole, static_cast<qlonglong>(t.documents));
    taxpayers_->setItem(r, 3, count);
  }
  taxpayers_->resizeColumnsToContents();
  const auto accounts = store_->Accounts();
  accounts_->setRowCount(static_cast<int>(accounts.size()));
  for (int r = 0; r < static_cast<int>(accounts.size()); ++r) {
    const archive::Account& a = accounts[static_cast<std::size_t>(r)];
    int c = 0;
    for (const std::string* text : {&a.name, &a.taxpayer, &a.user, &a.host})
      accounts_->setItem(r, c++, new QTableWidgetItem(QString::fromStdString(*text)));
  }
  accounts_->resizeColumnsToContents();
}

bool TaxpayersDialog::AddTaxpayer(const QString& taxNumber, const QString& title, const QString& shortName) {
  if (const QString problem = TaxNumberProblem(taxNumber); !problem.isEmpty()) {
    Say(problem);
    return false;
  }
  if (title.trimmed().isEmpty()) {
    Say(tr("Mükellefin unvanını yazın"));
    return false;
  }
  try {
    store_->AddTaxpayer({taxNumber.trimmed().toStdString(), title.trimmed().toStdString(),
                         shortName.trimmed().toStdString(), "", 0});
  } catch (const base::Error& e) {
    Say(tr("Mükellef eklenemedi: %1").arg(QString::fromStdString(e.Message())));
    return false;
  }
  Say({});
  Reload();
  emit Changed();
  return true;
}

bool TaxpayersDialog::AskTaxpayer() {
  QDialog ask(this);
  ask.setWindowTitle(tr("Mükellef ekle"));
  auto* form = new QFormLayout(&ask);
  auto* number = new QLineEdit(&ask);
  number->setPlaceholderText(tr("10 haneli VKN ya da 11 haneli TCKN"));
  number->setMaxLength(11);
  auto* title = new QLineEdit(&ask);
  auto* shortName = new QLineEdit(&ask);
  auto* problem = new QLabel(&ask);
  problem->setStyleSheet("QLabel { color: #b01c1c; }");
  form->addRow(tr("&VKN/TCKN:"), number);
  form->addRow(tr("&Unvan:"), title);
  form->addRow(tr("&Kısa ad:"), shortName);
  form->addRow(problem);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("Ekle"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Vazgeç"));
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, &ask, [&] {
    if (AddTaxpayer(number->text(), title->text(), shortName->text()))
      ask.accept();
    else
      problem->setText(problem_->text());
  });
  return ask.exec() == QDialog::Accepted;
}

bool TaxpayersDialog::AddAccount(const QString& name, const QString& taxNumber, const QString& host,
                                 const QString& user, const QString& password) {
  if (name.trimmed().isEmpty() || name.contains(' ') || name.contains('/')) {
    Say(tr("Hesabın adı boşluksuz tek bir sözcüktür"));
    return false;
  }
  if (host.trimmed().isEmpty() || user.trimmed().isEmpty()) {
    Say(tr("Servis adresini ve kullanıcı adını yazın"));
    return false;
  }
  archive::Account a;
  a.name = name.trimmed().toStdString();
  a.taxpayer = taxNumber.toStdString();
  a.host = host.trimmed().toStdString();
  a.user = user.trimmed().toStdString();
  try {
    service::Settings check;
    check.host = a.host;
    (void)check.ServiceNamespace();
    store_->AddAccount(a);
  } catch (const base::Error& e) {
    Say(tr("Hesap eklenemedi: %1").arg(QString::fromStdString(e.Message())));
    return false;
  }
  if (!password.isEmpty() && keep_) keep_(name.trimmed(), password);
  Say({});
  Reload();
  emit Changed();
  return true;
}

void TaxpayersDialog::AskAccount() {
  const auto taxpayers = store_->Taxpayers();
  if (taxpayers.empty()) return Say(tr("Önce hesabın mükellefini ekleyin"));
  QDialog ask(this);
  ask.setWindowTitle(tr("Hesap ekle"));
  auto* form = new QFormLayout(&ask);
  auto* name = new QLineEdit(&ask);
  auto* taxpayer = new QComboBox(&ask);
  for (const archive::Taxpayer& t : taxpayers)
    taxpayer->addItem(QString::fromStdString(t.title + " (" + t.taxNumber + ")"),
                      QString::fromStdString(t.taxNumber));
  if (const auto selected = taxpayers_->selectionModel()->selectedRows(); !selected.isEmpty())
    taxpayer->setCurrentIndex(selected.front().row());
  auto* host = new QLineEdit(&ask);
  host->setPlaceholderText("https://efatura.ornek.com.tr");
  auto* user = new QLineEdit(&ask);
  auto* password = new QLineEdit(&ask);
  password->setEchoMode(QLineEdit::Password);
  auto* problem = new QLabel(&ask);
  problem->setStyleSheet("QLabel { color: #b01c1c; }");
  form->addRow(tr("Hesap &adı:"), name);
  form->addRow(tr("&Mükellef:"), taxpayer);
  form->addRow(tr("&Servis adresi:"), host);
  form->addRow(tr("&Kullanıcı adı:"), user);
  form->addRow(tr("&Parola:"), password);
  form->addRow(new QLabel(tr("Parola sistemin anahtarlığında saklanır, arşivde değil."), &ask));
  form->addRow(problem);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("Ekle"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Vazgeç"));
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, &ask, [&] {
    if (AddAccount(name->text(), taxpayer->currentData().toString(), host->text(), user->text(),
                   password->text()))
      ask.accept();
    else
      problem->setText(problem_->text());
  });
  ask.exec();
}

void TaxpayersDialog::RenameSelected() {
  const auto selected = taxpayers_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return Say(tr("Adını değiştireceğiniz mükellefi seçin"));
  const int row = selected.front().row();
  const QString number = taxpayers_->item(row, 0)->text();
  bool ok = false;
  const QString title =
      QInputDialog::getText(this, tr("Adını değiştir"), tr("%1 mükellefinin unvanı:").arg(number),
                            QLineEdit::Normal, taxpayers_->item(row, 1)->text(), &ok);
  if (!ok || title.trimmed().isEmpty()) return;
  try {
    store_->RenameTaxpayer(number.toStdString(), title.trimmed().toStdString(),
                           taxpayers_->item(row, 2)->text().toStdString());
  } catch (const base::Error& e) {
    return Say(QString::fromStdString(e.Message()));
  }
  Reload();
  emit Changed();
}

void TaxpayersDialog::RemoveSelected() {
  const auto selected = taxpayers_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return Say(tr("Sileceğiniz mükellefi seçin"));
  const int row = selected.front().row();
  const QString number = taxpayers_->item(row, 0)->text();
  const qlonglong documents = taxpayers_->item(row, 3)->data(Qt::UserRole).toLongLong();
  if (documents > 0) {
    // Its documents go with it only when the person types its number to say so.
    bool ok = false;
    const QString typed = QInputDialog::getText(this, tr("Mükellefi belgeleriyle sil"),
                                                tr("%1 (%2) mükellefinin %3 belgesi arşivden kalıcı olarak "
                                                   "silinecek.\nOnaylamak için VKN/TCKN'yi yazın:")
                                                    .arg(taxpayers_->item(row, 1)->text(), number)
                                                    .arg(documents),
                                                QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
    if (typed.trimmed() != number) return Say(tr("Silinmedi: yazılan numara %1 değil").arg(number));
  } else if (QMessageBox::question(this, tr("Mükellefi sil"), tr("%1 mükellefi silinsin mi?").arg(number),
                                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  try {
    store_->RemoveTaxpayer(number.toStdString(), documents > 0);
  } catch (const base::Error& e) {
    return Say(QString::fromStdString(e.Message()));
  }
  Reload();
  emit Changed();
}

void TaxpayersDialog::RemoveSelectedAccount() {
  const auto selected = accounts_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return Say(tr("Sileceğiniz hesabı seçin"));
  store_->RemoveAccount(accounts_->item(selected.front().row(), 0)->text().toStdString());
  Reload();
  emit Changed();
}

}  // namespace arsiv
