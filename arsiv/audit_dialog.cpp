/*
 * Shows the archive's audit trail in a dialog, filtered by taxpayer and a range of dates. The
 * constructor builds the filters and the table, then connects every filter to Reload and calls it
 * once for the first listing. Reload turns the filters into an archive::Query, asks the shared
 * store for the matching entries and rebuilds the whole table and the summary line from the
 * answer. Nothing is kept between calls but the widgets and the store, and the trail is only read
 * here.
 */
#include "arsiv/audit_dialog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeZone>
#include <QVBoxLayout>

#include "archive/store.h"

namespace arsiv {

// Looks the stored action name up by exact match, case included.
QString AuditActionWord(const std::string& action) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"sync", "Eşitleme"},
      {"import", "İçe aktarma"},
      {"export", "Dışa aktarma"},
      {"pack", "Aylık paket"},
      {"kdv-list", "İndirilecek KDV listesi"},
      {"reconcile", "Defterle mutabakat"},
      {"dossier", "Tedarikçi dosyası"},
      {"taxpayer-add", "Mükellef eklendi"},
      {"taxpayer-rename", "Mükellef adı değişti"},
      {"taxpayer-remove", "Mükellef silindi"},
      {"account-add", "Hesap eklendi"},
      {"account-remove", "Hesap silindi"},
      {"office-init", "Ofis rolleri kuruldu"},
      {"staff-place", "Personel yeri verildi"},
      {"grant", "Mükellef yetkisi verildi"},
      {"revoke", "Mükellef yetkisi alındı"},
  };
  for (const auto& [name, word] : kWords)
    if (action == name) return QObject::tr(word);
  // An action without an entry in the table is shown under its stored name, so a new kind of entry
  // still appears in the list.
  return QString::fromStdString(action);
}

// The store is moved into store_, so the body must use the member: the parameter is empty by then.
AuditDialog::AuditDialog(std::shared_ptr<archive::Store> store, const std::optional<QString>& taxpayer,
                         QWidget* parent)
    : QDialog(parent), store_(std::move(store)) {
  setWindowTitle(tr("Denetim kaydı"));
  resize(1100, 560);
  auto* filters = new QHBoxLayout;
  taxpayer_ = new QComboBox(this);
  taxpayer_->addItem(tr("Tüm mükellefler"));
  try {
    for (const archive::Taxpayer& t : store_->Taxpayers())
      taxpayer_->addItem(QString::fromStdString(t.title + " (" + t.taxNumber + ")"),
                         QString::fromStdString(t.taxNumber));
  } catch (const std::exception&) {
    // The rows below say what is wrong.
  }
  // findData gives -1 for a number that is not listed; max raises it to 0, the entry for all
  // taxpayers.
  if (taxpayer) taxpayer_->setCurrentIndex(std::max(0, taxpayer_->findData(*taxpayer)));
  // addMonths stops at the month's last day: from 31 March the range starts on 28 or 29 February.
  from_ = new QDateEdit(QDate::currentDate().addMonths(-1), this);
  to_ = new QDateEdit(QDate::currentDate(), this);
  for (QDateEdit* d : {from_, to_}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("dd.MM.yyyy");
  }
  auto* taxpayerLabel = new QLabel(tr("&Mükellef:"), this);
  taxpayerLabel->setBuddy(taxpayer_);
  auto* fromLabel = new QLabel(tr("&Başlangıç:"), this);
  fromLabel->setBuddy(from_);
  auto* toLabel = new QLabel(tr("Bi&tiş:"), this);
  toLabel->setBuddy(to_);
  filters->addWidget(taxpayerLabel);
  filters->addWidget(taxpayer_, 1);
  filters->addWidget(fromLabel);
  filters->addWidget(from_);
  filters->addWidget(toLabel);
  filters->addWidget(to_);

  table_ = new QTableWidget(0, kColumns, this);
  // These labels must stay in the order of the cells array in Reload, and number kColumns.
  table_->setHorizontalHeaderLabels(
      {tr("Zaman"), tr("Kim"), tr("İşlem"), tr("Mükellef"), tr("Belge"), tr("Ayrıntı"), tr("SHA-256")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  summary_ = new QLabel(this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(tr("Kapat"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(table_, 1);
  layout->addWidget(summary_);
  layout->addWidget(buttons);
  // Connected only after the starting values are set, so that setting them does not query the
  // store; the call below does it once.
  connect(taxpayer_, &QComboBox::currentIndexChanged, this, &AuditDialog::Reload);
  connect(from_, &QDateEdit::dateChanged, this, &AuditDialog::Reload);
  connect(to_, &QDateEdit::dateChanged, this, &AuditDialog::Reload);
  Reload();
}

void AuditDialog::Reload() {
  archive::Query scope;
  // The first entry was added without data, so its QVariant is invalid and the query's taxpayer
  // stays unset.
  if (const QVariant t = taxpayer_->currentData(); t.isValid()) scope.taxpayer = t.toString().toStdString();
  scope.fromDate = from_->date().toString("yyyy-MM-dd").toStdString();
  scope.toDate = to_->date().toString("yyyy-MM-dd").toStdString();
  std::vector<archive::AuditEntry> trail;
  try {
    trail = store_->AuditTrail(scope);
  } catch (const std::exception& e) {
    // Rows of the previous filters must not stay under an error message.
    table_->setRowCount(0);
    summary_->setText(tr("Denetim kaydı okunamadı: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  table_->setSortingEnabled(false);
  table_->setRowCount(static_cast<int>(trail.size()));
  // Newest first, as a person looks for what happened last.
  int row = 0;
  for (auto e = trail.rbegin(); e != trail.rend(); ++e, ++row) {
    // A time stored as 2024-03-01T22:30:00Z is shown as 02.03.2024 01:30:00, so the day can differ
    // from the stored one. Text that does not parse is shown as it stands.
    const QDateTime at = QDateTime::fromString(QString::fromStdString(e->at), Qt::ISODate);
    const QString shown = at.isValid()
                              ? at.toTimeZone(QTimeZone("Europe/Istanbul")).toString("dd.MM.yyyy HH:mm:ss")
                              : QString::fromStdString(e->at);
    const QString cells[kColumns] = {shown,
                                     QString::fromStdString(e->who),
                                     AuditActionWord(e->action),
                                     QString::fromStdString(e->taxpayer),
                                     e->documents > 0 ? QString::number(e->documents) : QString(),
                                     QString::fromStdString(e->detail),
                                     QString::fromStdString(e->sha256)};
    // The table owns the items and deletes those they replace from an earlier Reload.
    for (int c = 0; c < kColumns; ++c) table_->setItem(row, c, new QTableWidgetItem(cells[c]));
    // The cell shows the Turkish word, so the stored name is kept beside it under UserRole. The
    // item must already be set, or item() returns null.
    table_->item(row, kAction)->setData(Qt::UserRole, QString::fromStdString(e->action));
  }
  table_->resizeColumnsToContents();
  summary_->setText(trail.empty() ? tr("Bu tarihlerde kayıt yok")
                                  : tr("%1 kayıt; kayıtlar değiştirilemez, silinemez").arg(trail.size()));
}

}  // namespace arsiv
