/*
 * Compares a month's archived invoices with an e-Defter journal and shows the outcome in two
 * tables. Run reads the journal into ledger_, reconciles it with the store into result_ and calls
 * Fill, which rebuilds the upper table. The status buttons filter that table: each toggle calls
 * Fill again without a new reconciliation. shown_ maps the table's rows to indexes in
 * result_.matches, and the double click and ShowLines both go through it. Run and Save return an
 * error text, empty on success, which the buttons' handlers show.
 */
#include "arsiv/reconcile_dialog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "archive/books.h"
#include "archive/store.h"

namespace arsiv {
namespace {

// An absent amount gives an empty cell, so that it differs from a booked zero.
QString Amount(const std::optional<base::Decimal>& d) {
  return d ? QString::fromStdString(d->ToTurkish()) : QString();
}

// Makes a read-only cell, right-aligned when it holds an amount. The table it is set into takes
// ownership.
QTableWidgetItem* Item(const QString& text, bool number = false) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

}  // namespace

ReconcileDialog::ReconcileDialog(std::shared_ptr<archive::Store> store,
                                 const std::vector<std::pair<QString, QString>>& taxpayers,
                                 const std::optional<QString>& taxpayer, const QDate& month,
                                 std::function<void(const archive::Row&)> open, QWidget* parent)
    : QDialog(parent), store_(std::move(store)), open_(std::move(open)) {
  setWindowTitle(tr("Defterle mutabakat"));
  resize(1180, 720);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(tr("Mükellef:")));
  taxpayer_ = new QComboBox;
  // The number is kept as the entry's data; Run reads it from there and not from the text shown.
  for (const auto& [number, title] : taxpayers) taxpayer_->addItem(title + " (" + number + ")", number);
  // findData gives -1 for a taxpayer not in the list, and max turns that into the first entry.
  if (taxpayer) taxpayer_->setCurrentIndex(std::max(0, taxpayer_->findData(*taxpayer)));
  top->addWidget(taxpayer_, 1);
  top->addWidget(new QLabel(tr("Ay:")));
  // Starts on the first of the month; the day plays no part, as Run uses just the year and month.
  month_ = new QDateEdit(QDate(month.year(), month.month(), 1));
  month_->setDisplayFormat("MM.yyyy");
  top->addWidget(month_);
  auto* choose = new QPushButton(tr("Yevmiye defteri seç…"));
  top->addWidget(choose);
  auto* save = new QPushButton(tr("Kaydet…"));
  top->addWidget(save);
  layout->addLayout(top);
  files_ = new QLabel(
      tr("e-Defter yevmiye defterini (XML ya da ZIP) seçin; ayın faturaları onunla karşılaştırılır."));
  files_->setWordWrap(true);
  layout->addWidget(files_);

  auto* totals = new QHBoxLayout;
  for (const archive::MatchStatus s : archive::kMatchStatuses) {
    auto* b = new QToolButton;
    b->setCheckable(true);
    // Everything but the matched rows is shown at first. The state is set before the connection
    // below, because a toggle calls Fill and the tables do not exist yet.
    b->setChecked(s != archive::MatchStatus::Matched);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setText(QString::fromUtf8(archive::InTurkish(s)));
    connect(b, &QToolButton::toggled, this, [this] { Fill(); });
    totals->addWidget(b);
    // Indexed by the status's numeric value, the same index that Fill uses for the counts.
    buttons_[static_cast<std::size_t>(s)] = b;
  }
  totals->addStretch();
  // A status's button down: its rows are shown.
  setStyleSheet(
      "QToolButton { padding: 3px 8px; } QToolButton:checked { background: #d6e6fb; border: 1px solid "
      "#5a8fd8; }");
  layout->addLayout(totals);
  vat_ = new QLabel;
  vat_->setTextFormat(Qt::RichText);
  layout->addWidget(vat_);

  auto* split = new QSplitter(Qt::Vertical);
  table_ = new QTableWidget(0, kColumns);
  table_->setHorizontalHeaderLabels({tr("Durum"), tr("Tarih"), tr("Belge No"), tr("Taraf"),
                                     tr("Ödenecek (TL)"), tr("KDV (TL)"), tr("Defterde cari"),
                                     tr("Defterde KDV"), tr("Madde"), tr("Fark")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  lines_ = new QTableWidget(0, 9);
  lines_->setHorizontalHeaderLabels({tr("Madde"), tr("Satır"), tr("Hesap"), tr("Hesap adı"), tr("B/A"),
                                     tr("Tutar"), tr("Belge No"), tr("Belge tarihi"), tr("Açıklama")});
  lines_->verticalHeader()->hide();
  lines_->horizontalHeader()->setStretchLastSection(true);
  split->addWidget(table_);
  split->addWidget(lines_);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);

  connect(table_, &QTableWidget::itemSelectionChanged, this, &ReconcileDialog::ShowLines);
  // Opens the invoice behind a row. A row without a document, such as a booking with no invoice to
  // it, does nothing, nor does a dialog made without an open function.
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return;
    // With matches 1 and 3 shown, shown_ is {1, 3}, so a double click on row 1 opens match 3.
    const archive::Match& m = result_.matches[shown_[static_cast<std::size_t>(row)]];
    if (m.document && open_) open_(*m.document);
  });
  connect(choose, &QPushButton::clicked, this, [this] {
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Yevmiye defteri"), {},
                                                            tr("e-Defter (*.xml *.zip);;Tüm dosyalar (*)"));
    if (files.isEmpty()) return;
    if (const QString error = Run(files); !error.isEmpty())
      QMessageBox::warning(this, tr("Mutabakat"), error);
  });
  connect(save, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, tr("Mutabakatı kaydet"), "mutabakat.xlsx",
                                                      tr("Excel çalışma kitabı (*.xlsx)"));
    if (path.isEmpty()) return;
    if (const QString error = Save(path); !error.isEmpty())
      QMessageBox::warning(this, tr("Mutabakat"), error);
  });
}

// Stops at the first problem and returns its text; the tables are refilled only when the
// reconciliation has succeeded.
QString ReconcileDialog::Run(const QStringList& ledgerFiles) {
  const QString taxpayer = taxpayer_->currentData().toString();
  // With no taxpayers in the list the current data is empty, and there is nothing to reconcile
  // for.
  if (taxpayer.isEmpty()) return tr("Önce bir mükellef seçin");
  std::vector<std::string> files;
  for (const QString& f : ledgerFiles) files.push_back(f.toStdString());
  try {
    ledger_ = archive::ReadLedger(files);
  } catch (const archive::LedgerError& e) {
    return tr("Yevmiye defteri reddedildi: %1").arg(QString::fromStdString(e.Message()));
  }
  // A journal that names no taxpayer is accepted; one that names another is refused, as its
  // entries would be compared with the wrong invoices.
  if (!ledger_.taxpayer.empty() && ledger_.taxpayer != taxpayer.toStdString())
    return tr("Bu yevmiye defteri %1 mükellefinin, %2 değil")
        .arg(QString::fromStdString(ledger_.taxpayer), taxpayer);
  const QDate m = month_->date();
  // March 2025 is passed as "2025-03", whatever the day in the field.
  const auto month = archive::MonthNamed(m.toString("yyyy-MM").toStdString());
  try {
    result_ = archive::Reconcile(*store_, taxpayer.toStdString(), *month, ledger_);
  } catch (const std::exception& e) {
    return tr("Mutabakat yapılamadı: %1").arg(QString::fromUtf8(e.what()));
  }
  // Names without their folders, to keep the label short.
  QStringList names;
  for (const QString& f : ledgerFiles) names << QFileInfo(f).fileName();
  files_->setText(tr("%1: %2 yevmiye satırı, ayın %3 faturası")
                      .arg(names.join(", "))
                      .arg(result_.journalLines)
                      .arg(result_.documents));
  Fill();
  return {};
}

// Writes from result_ and not from the table, so the status buttons do not narrow what is saved.
QString ReconcileDialog::Save(const QString& path) {
  try {
    archive::WriteReconciliation(result_, path.toStdString());
  } catch (const std::exception& e) {
    return tr("Kaydedilemedi: %1").arg(QString::fromUtf8(e.what()));
  }
  return {};
}

// Rebuilds the buttons' counts, the VAT line and the upper table from result_, without reading the
// store or the journal again. Called after a run and whenever a status button changes.
void ReconcileDialog::Fill() {
  for (const archive::MatchStatus s : archive::kMatchStatuses)
    buttons_[static_cast<std::size_t>(s)]->setText(QString("%1 (%2)")
                                                       .arg(QString::fromUtf8(archive::InTurkish(s)))
                                                       .arg(result_.counts[static_cast<std::size_t>(s)]));
  QStringList vat;
  for (const archive::VatAccount& v : result_.vat) {
    // Decides both the colour and the wording: a zero difference is green and reads "eşit", any
    // other is red and gives the amount.
    const bool equal = v.Difference().IsZero();
    vat << tr("<b>%1</b>: defterde %2, arşivde %3, <span style='color:%4'>%5</span>")
               .arg(
                   QString::fromStdString(v.account == archive::kDeductibleVatAccount ? "191 İndirilecek KDV"
                                                                                      : "391 Hesaplanan KDV"),
                   QString::fromStdString(v.journal.ToTurkish()),
                   QString::fromStdString(v.archive.ToTurkish()), equal ? "#1b7f3b" : "#b00020",
                   equal ? tr("eşit")
                         : tr("fark %1").arg(QString::fromStdString(v.Difference().ToTurkish())));
  }
  vat_->setText(vat.join(" &nbsp; · &nbsp; "));
  // Keeps the order of result_.matches and leaves out the statuses whose button is up; the row
  // count and the loop below follow from it.
  shown_.clear();
  for (std::size_t i = 0; i < result_.matches.size(); ++i)
    if (buttons_[static_cast<std::size_t>(result_.matches[i].status)]->isChecked()) shown_.push_back(i);
  table_->setRowCount(static_cast<int>(shown_.size()));
  for (int r = 0; r < static_cast<int>(shown_.size()); ++r) {
    const archive::Match& m = result_.matches[shown_[static_cast<std::size_t>(r)]];
    QString entries, detail;
    // These stay empty without a booking, so the cells are blank. The first booking starts them
    // from zero and later ones add up: two with 100 and 20 for the counterparty show 120.
    std::optional<base::Decimal> bookedPayable, bookedVat;
    for (const archive::Booking& b : m.bookings) {
      entries += (entries.isEmpty() ? "" : ", ") + QString::fromStdString(b.entry);
      bookedPayable = bookedPayable.value_or(base::Decimal()) + b.counterparty;
      bookedVat = bookedVat.value_or(base::Decimal()) + b.vat;
    }
    for (const std::string& d : m.differences)
      detail += (detail.isEmpty() ? "" : "; ") + QString::fromStdString(d);
    // A match that gives a reason shows it in place of the list of differences.
    if (!m.why.empty()) detail = QString::fromStdString(m.why);
    // "2025-03-07" becomes "07.03.2025"; a date that is missing or not ISO gives an empty cell.
    const QString date =
        QDate::fromString(QString::fromStdString(m.date), Qt::ISODate).toString("dd.MM.yyyy");
    // The order has to follow the header labels and the column constants such as kPayable and
    // kDetail, which choose alignment, tooltips and widths below.
    const QString cells[kColumns] = {QString::fromUtf8(archive::InTurkish(m.status)),
                                     date,
                                     QString::fromStdString(m.number),
                                     QString::fromStdString(m.party),
                                     Amount(m.payable),
                                     Amount(m.vat),
                                     Amount(bookedPayable),
                                     Amount(bookedVat),
                                     entries,
                                     detail};
    for (int c = 0; c < kColumns; ++c) {
      table_->setItem(r, c,
                      Item(cells[c], c == kPayable || c == kVat || c == kBookedPayable || c == kBookedVat));
      // These two columns can be cut off by the widths set below, so their whole text is in the
      // tooltip.
      if (c == kParty || c == kDetail) table_->item(r, c)->setToolTip(cells[c]);
    }
    if (m.status != archive::MatchStatus::Matched) table_->item(r, kStatus)->setForeground(QColor("#b00020"));
  }
  table_->resizeColumnsToContents();
  // A long party name would otherwise push the columns after it out of view.
  table_->setColumnWidth(kParty, std::min(table_->columnWidth(kParty), 260));
  // What differs takes the width left, and shows whole in its tooltip.
  int used = 0;
  // Adds up the columns before the last one. In a viewport of 1100 with 800 used, the last gets
  // 300; with 1000 used it gets the minimum of 200 and the table scrolls sideways.
  for (int c = 0; c < kDetail; ++c) used += table_->columnWidth(c);
  table_->setColumnWidth(kDetail, std::max(200, table_->viewport()->width() - used));
  // The lines below belonged to a row that may now hold another match or be gone.
  lines_->setRowCount(0);
}

// Lists the journal lines behind the selected match, one booking after another. It clears the
// table first, so no selection, or a match without bookings, leaves it empty.
void ReconcileDialog::ShowLines() {
  lines_->setRowCount(0);
  const auto selected = table_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  // The table allows a single selection, so the front row is the one selected.
  const archive::Match& m = result_.matches[shown_[static_cast<std::size_t>(selected.front().row())]];
  for (const archive::Booking& b : m.bookings)
    for (const std::size_t i : b.lines) {
      // A booking holds indexes into ledger_.lines, not copies of the lines.
      const archive::JournalLine& l = ledger_.lines[i];
      const int r = lines_->rowCount();
      lines_->insertRow(r);
      // In the order of the nine header labels. The sub-account is preferred as the more exact
      // one, and the main account stands in when there is none.
      const QString cells[] = {
          QString::fromStdString(l.entry),
          QString::number(l.line),
          QString::fromStdString(l.subAccount.empty() ? l.account : l.subAccount),
          QString::fromStdString(l.accountName),
          l.debit ? tr("Borç") : tr("Alacak"),
          QString::fromStdString(l.amount.ToTurkish()),
          QString::fromStdString(l.documentNumber),
          QDate::fromString(QString::fromStdString(l.documentDate), Qt::ISODate).toString("dd.MM.yyyy"),
          QString::fromStdString(l.comment)};
      // Column 5 is the amount, the one aligned to the right.
      for (int c = 0; c < 9; ++c) lines_->setItem(r, c, Item(cells[c], c == 5));
    }
  lines_->resizeColumnsToContents();
}

}  // namespace arsiv
