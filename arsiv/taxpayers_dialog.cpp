/*
 * Shows the archive's taxpayers, their service accounts and their mailboxes and folders in three
 * tables, and adds or removes them. The tables are a view of the store: a change goes to the store
 * first, then Reload() fills them anew and Changed is emitted. The Ask methods hand a form's text
 * to the matching Add method, which returns false after putting its reason in problem_, from where
 * the form copies it. The Selected methods find their record through the cells of the chosen row,
 * so the column order matters to them.
 */
#include "arsiv/taxpayers_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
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
#include <functional>
#include <map>

#include "archive/imap.h"
#include "archive/store.h"
#include "base/error.h"
#include "service/settings.h"

namespace arsiv {

// Returns an empty string for a number that passes, else the reason in Turkish. Length and digits
// are tested first, so the check-digit functions get exactly 10 or 11 digits: a 9-digit number
// stops at the first test, a 10-digit one goes on to IsValidVkn.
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
  // Whole rows, one at a time: the Selected methods ask for selectedRows(), which lists only rows
  // selected in full, and take the first.
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->verticalHeader()->hide();
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

// The taxpayer a new account or mailbox is for, on the one selected in the list.
QComboBox* TaxpayerField(QWidget* parent, const std::vector<archive::Taxpayer>& taxpayers,
                         const QTableWidget* list) {
  // The text shows title and number, while the item's data is the bare number that the Add methods
  // store.
  auto* taxpayer = new QComboBox(parent);
  for (const archive::Taxpayer& t : taxpayers)
    taxpayer->addItem(QString::fromStdString(t.title + " (" + t.taxNumber + ")"),
                      QString::fromStdString(t.taxNumber));
  // The row number serves as the combo's index, so taxpayers must be in the order of the table's
  // rows. With nothing selected the combo stays on its first entry.
  if (const auto selected = list->selectionModel()->selectedRows(); !selected.isEmpty())
    taxpayer->setCurrentIndex(selected.front().row());
  return taxpayer;
}

// The form's end: where its password is kept, what is wrong, Ekle and Vazgeç. add runs on Ekle; the
// form closes when it succeeds, else problem() is shown.
void FinishForm(QDialog& ask, QFormLayout* form, const std::function<bool()>& add,
                const std::function<QString()>& problem) {
  form->addRow(new QLabel(QObject::tr("Parola sistemin anahtarlığında saklanır, arşivde değil."), &ask));
  auto* said = new QLabel(&ask);
  said->setStyleSheet("QLabel { color: #b01c1c; }");
  form->addRow(said);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
  buttons->button(QDialogButtonBox::Ok)->setText(QObject::tr("Ekle"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QObject::tr("Vazgeç"));
  form->addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  // Ekle runs add instead of closing the form, so after a refusal the typed text is still there to
  // correct. add and problem are copied into the lambda.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &ask, [&ask, add, problem, said] {
    if (add())
      ask.accept();
    else
      said->setText(problem());
  });
  // Blocks until the form closes, which keeps the callers' locals alive for the lambdas that hold
  // them by reference.
  ask.exec();
}

}  // namespace

// keep takes an entry's name and its password; the passwords typed here go to it and not to the
// store. The tables must be built before Reload() at the end, which fills them at once.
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
  layout->addWidget(new QLabel(
      tr("<b>Posta kutuları ve klasörler</b>: belgeler buralara gelince kendiliğinden alınır"), this));
  channels_ =
      NewTable(this, {tr("Ad"), tr("Mükellef"), tr("Tür"), tr("Adres ya da klasör"), tr("Son okuma")});
  channels_->setObjectName("channels");
  layout->addWidget(channels_, 1);
  auto* channelButtons = new QHBoxLayout;
  auto* addMailbox = new QPushButton(tr("&Posta kutusu ekle…"), this);
  auto* addFolder = new QPushButton(tr("&Klasör ekle…"), this);
  auto* removeChannel = new QPushButton(tr("Kal&dır"), this);
  for (QPushButton* b : {addMailbox, addFolder, removeChannel}) channelButtons->addWidget(b);
  channelButtons->addStretch(1);
  layout->addLayout(channelButtons);
  connect(addMailbox, &QPushButton::clicked, this, &TaxpayersDialog::AskMailbox);
  // An empty path means the folder choice was cancelled. The taxpayer comes from the list's
  // selection, since there is no form here to ask for one.
  connect(addFolder, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Belgelerin bırakılacağı klasör"));
    if (!folder.isEmpty()) AddFolder(folder, SelectedTaxpayer());
  });
  connect(removeChannel, &QPushButton::clicked, this, &TaxpayersDialog::RemoveSelectedChannel);
  problem_ = new QLabel(this);
  problem_->setStyleSheet("QLabel { color: #b01c1c; }");
  problem_->setWordWrap(true);
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(tr("Kapat"));
  layout->addWidget(buttons);
  // Close has the reject role, so the box emits rejected. Nothing is undone by it: changes were
  // written as they were made.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, &TaxpayersDialog::AskTaxpayer);
  connect(rename, &QPushButton::clicked, this, &TaxpayersDialog::RenameSelected);
  connect(remove, &QPushButton::clicked, this, &TaxpayersDialog::RemoveSelected);
  connect(addAccount, &QPushButton::clicked, this, &TaxpayersDialog::AskAccount);
  connect(removeAccount, &QPushButton::clicked, this, &TaxpayersDialog::RemoveSelectedAccount);
  resize(860, 680);
  Reload();
}

// One label serves the whole dialog; an empty text clears it after a success.
void TaxpayersDialog::Say(const QString& problem) { problem_->setText(problem); }

// Reads everything again instead of patching single rows, so it has to follow a write to the
// store. Column 0 holds the key of its table: the tax number, the account's name or the channel's
// name.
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
    // The cell's text has Turkish digit grouping, 1234 as "1.234", which is not a number to read
    // back; the raw count is kept beside it for RemoveSelected.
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
  std::map<std::string, archive::SyncNote> runs;
  // A note's account field holds the channel's name here, the key the lookup below uses. Should a
  // name come twice, the last note stands. n.account is read before the assignment moves n away.
  for (archive::SyncNote& n : store_->ChannelRuns()) runs[n.account] = std::move(n);
  const auto channels = store_->Channels();
  channels_->setRowCount(static_cast<int>(channels.size()));
  for (int r = 0; r < static_cast<int>(channels.size()); ++r) {
    const archive::Channel& c = channels[static_cast<std::size_t>(r)];
    const auto run = runs.find(c.name);
    // Five cells for the five headers of channels_. A mailbox shows its user and address, a folder
    // its path, and a channel without a note in runs shows as not yet read.
    const QString cells[] = {
        QString::fromStdString(c.name), QString::fromStdString(c.taxpayer),
        c.kind == archive::kMailbox ? tr("Posta kutusu") : tr("Klasör"),
        QString::fromStdString(c.kind == archive::kMailbox ? c.user + " · " + c.url : c.path),
        run == runs.end() ? tr("okunmadı")
                          : QString::fromStdString(run->second.at + " " + run->second.result)};
    for (int col = 0; col < 5; ++col) channels_->setItem(r, col, new QTableWidgetItem(cells[col]));
  }
  channels_->resizeColumnsToContents();
}

// With no selection a sole taxpayer is taken as meant. With none or several in the list the result
// is empty, which AddFolder refuses with a message.
QString TaxpayersDialog::SelectedTaxpayer() const {
  const auto selected = taxpayers_->selectionModel()->selectedRows();
  if (!selected.isEmpty()) return taxpayers_->item(selected.front().row(), 0)->text();
  return taxpayers_->rowCount() == 1 ? taxpayers_->item(0, 0)->text() : QString();
}

bool TaxpayersDialog::AddFolder(const QString& folder, const QString& taxNumber) {
  if (taxNumber.isEmpty()) {
    Say(tr("Önce klasörün mükellefini listeden seçin"));
    return false;
  }
  archive::Channel c;
  c.kind = archive::kFolder;
  c.taxpayer = taxNumber.toStdString();
  // Made absolute so that the stored path does not depend on the program's working directory:
  // "gelen" under /home/ofis becomes "/home/ofis/gelen". The path is also the channel's name, so
  // RemoveSelectedChannel can find it by column 0.
  c.path = QDir(folder).absolutePath().toStdString();
  c.name = c.path;
  try {
    store_->AddChannel(c);
  } catch (const base::Error& e) {
    Say(tr("Klasör eklenemedi: %1").arg(QString::fromStdString(e.Message())));
    return false;
  }
  // Past this point the store has the channel: the old message is cleared, the tables are
  // refilled, and the listeners of Changed are told last.
  Say({});
  Reload();
  emit Changed();
  return true;
}

// The input is checked before the store is touched, and the password is kept only after the store
// took the mailbox, so a refused mailbox leaves no password behind.
bool TaxpayersDialog::AddMailbox(const QString& name, const QString& taxNumber, const QString& url,
                                 const QString& user, const QString& password, const QString& moveTo) {
  if (name.trimmed().isEmpty() || name.contains(' ') || name.contains('/')) {
    Say(tr("Posta kutusunun adı boşluksuz tek bir sözcük olmalı"));
    return false;
  }
  // Called just to see whether it throws: an address it cannot take is refused here, with an
  // example, rather than stored.
  try {
    (void)archive::MailboxFolder(url.trimmed().toStdString());
  } catch (const std::exception&) {
    Say(
        tr("Posta kutusunun adresi imaps://sunucu/klasör biçiminde olmalı, örneğin "
           "imaps://posta.ornek.com.tr/INBOX"));
    return false;
  }
  // A mailbox needs its password at once, while AddAccount lets one be left out. It is taken as
  // typed, spaces included.
  if (user.trimmed().isEmpty() || password.isEmpty()) {
    Say(tr("Kullanıcı adını ve parolayı yazın"));
    return false;
  }
  archive::Channel c;
  c.kind = archive::kMailbox;
  c.name = name.trimmed().toStdString();
  c.taxpayer = taxNumber.toStdString();
  c.url = url.trimmed().toStdString();
  c.user = user.trimmed().toStdString();
  c.moveTo = moveTo.trimmed().toStdString();
  try {
    store_->AddChannel(c);
  } catch (const base::Error& e) {
    Say(tr("Posta kutusu eklenemedi: %1").arg(QString::fromStdString(e.Message())));
    return false;
  }
  // The prefix separates a mailbox from an account of the same name: "ofis" for the account,
  // "mailbox ofis" for the mailbox. AddAccount refuses a space in a name, so its entries cannot
  // take this form.
  keep_("mailbox " + name.trimmed(), password);  // the keyring entry fatura-cli reads
  Say({});
  Reload();
  emit Changed();
  return true;
}

void TaxpayersDialog::AskMailbox() {
  const auto taxpayers = store_->Taxpayers();
  // Without a taxpayer the form's combo would be empty and the mailbox would belong to nobody.
  if (taxpayers.empty()) return Say(tr("Önce posta kutusunun mükellefini ekleyin"));
  QDialog ask(this);
  ask.setWindowTitle(tr("Posta kutusu ekle"));
  auto* form = new QFormLayout(&ask);
  auto* name = new QLineEdit(&ask);
  auto* taxpayer = TaxpayerField(&ask, taxpayers, taxpayers_);
  auto* url = new QLineEdit(&ask);
  url->setPlaceholderText("imaps://posta.ornek.com.tr/INBOX");
  auto* user = new QLineEdit(&ask);
  auto* password = new QLineEdit(&ask);
  password->setEchoMode(QLineEdit::Password);
  auto* moveTo = new QLineEdit(&ask);
  moveTo->setPlaceholderText(tr("boş: iletiler yerinde kalır, okundu ve FaturaAlindi olarak işaretlenir"));
  form->addRow(tr("&Adı:"), name);
  form->addRow(tr("&Mükellef:"), taxpayer);
  form->addRow(tr("A&dres:"), url);
  form->addRow(tr("&Kullanıcı adı:"), user);
  form->addRow(tr("&Parola:"), password);
  form->addRow(tr("Alınanları &taşı:"), moveTo);
  FinishForm(
      ask, form,
      [&] {
        // currentData is the tax number alone, not the text shown. A refusal's reason lands in
        // this dialog's problem_, behind the form, and the second lambda brings it into view.
        return AddMailbox(name->text(), taxpayer->currentData().toString(), url->text(), user->text(),
                          password->text(), moveTo->text());
      },
      [this] { return problem_->text(); });
}

void TaxpayersDialog::RemoveSelectedChannel() {
  const auto selected = channels_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return Say(tr("Kaldıracağınız posta kutusunu ya da klasörü seçin"));
  const QString name = channels_->item(selected.front().row(), 0)->text();
  try {
    store_->RemoveChannel(name.toStdString());
  } catch (const base::Error& e) {
    return Say(tr("Kaldırılamadı: %1").arg(QString::fromStdString(e.Message())));
  }
  Say({});
  Reload();
  emit Changed();
}

bool TaxpayersDialog::AddTaxpayer(const QString& taxNumber, const QString& title, const QString& shortName) {
  // TaxNumberProblem trims its own copy, so the number is trimmed again where it is stored. The
  // title is required; the short name may stay empty.
  if (const QString problem = TaxNumberProblem(taxNumber); !problem.isEmpty()) {
    Say(problem);
    return false;
  }
  if (title.trimmed().isEmpty()) {
    Say(tr("Mükellefin unvanını yazın"));
    return false;
  }
  try {
    // Filled by position, so the values must follow the order in which archive::Taxpayer declares
    // its members.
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

// Returns true only when a taxpayer was added. It builds its own buttons instead of calling
// FinishForm, whose note on the keyring has no place in a form without a password.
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
    // A throwaway Settings holding just the host: ServiceNamespace() is called for its exception.
    // It stands inside the try and before AddAccount, so an address it refuses with a base::Error
    // is reported like a failed write and not stored.
    service::Settings check;
    check.host = a.host;
    (void)check.ServiceNamespace();
    store_->AddAccount(a);
  } catch (const base::Error& e) {
    Say(tr("Hesap eklenemedi: %1").arg(QString::fromStdString(e.Message())));
    return false;
  }
  // The password is optional; left empty, the account is added without one. It goes under the
  // account's bare name, and only after the store has accepted the account.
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
  auto* taxpayer = TaxpayerField(&ask, taxpayers, taxpayers_);
  auto* host = new QLineEdit(&ask);
  host->setPlaceholderText("https://efatura.ornek.com.tr");
  auto* user = new QLineEdit(&ask);
  auto* password = new QLineEdit(&ask);
  password->setEchoMode(QLineEdit::Password);
  form->addRow(tr("Hesap &adı:"), name);
  form->addRow(tr("&Mükellef:"), taxpayer);
  form->addRow(tr("&Servis adresi:"), host);
  form->addRow(tr("&Kullanıcı adı:"), user);
  form->addRow(tr("&Parola:"), password);
  FinishForm(
      ask, form,
      [&] {
        // In the order of AddAccount's parameters, which are all text: swapping two would still
        // compile.
        return AddAccount(name->text(), taxpayer->currentData().toString(), host->text(), user->text(),
                          password->text());
      },
      [this] { return problem_->text(); });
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
  // Cancel and an empty title both leave the name as it was.
  if (!ok || title.trimmed().isEmpty()) return;
  try {
    // RenameTaxpayer takes title and short name together, so the current short name is passed
    // along unchanged from column 2.
    store_->RenameTaxpayer(number.toStdString(), title.trimmed().toStdString(),
                           taxpayers_->item(row, 2)->text().toStdString());
  } catch (const base::Error& e) {
    return Say(QString::fromStdString(e.Message()));
  }
  Reload();
  emit Changed();
}

// The document count decides how to confirm: with none, a yes or no question; with some, the tax
// number has to be typed. For 1234567890 with 12 documents, typing another number ends in the
// "Silinmedi" message and the store is not called.
void TaxpayersDialog::RemoveSelected() {
  const auto selected = taxpayers_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return Say(tr("Sileceğiniz mükellefi seçin"));
  const int row = selected.front().row();
  const QString number = taxpayers_->item(row, 0)->text();
  // The raw count from UserRole, as it stood at the last Reload().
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
    // The flag is true only after the number was typed out, so the store is told whether losing
    // the documents was agreed to.
    store_->RemoveTaxpayer(number.toStdString(), documents > 0);
  } catch (const base::Error& e) {
    return Say(QString::fromStdString(e.Message()));
  }
  Reload();
  emit Changed();
}

// Removes the account by its name in column 0 as soon as the button is pressed; no question is
// asked, unlike for a taxpayer.
void TaxpayersDialog::RemoveSelectedAccount() {
  const auto selected = accounts_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return Say(tr("Sileceğiniz hesabı seçin"));
  store_->RemoveAccount(accounts_->item(selected.front().row(), 0)->text().toStdString());
  Reload();
  emit Changed();
}

}  // namespace arsiv
