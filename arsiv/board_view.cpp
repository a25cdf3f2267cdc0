/*
 * Fills a table with one month's figures per taxpayer, read from the store in a single call, and
 * sums them up in a line above it. The constructor only builds the widgets; a store has to be set
 * and Refresh called before rows appear. A change of month just emits MonthChanged, so the new
 * month is read only by a later Refresh. Each row keeps its tax number in a cell of its own, which
 * lets a click still name the right taxpayer after a sort.
 */
#include "arsiv/board_view.h"

#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>
#include <QVBoxLayout>

#include "archive/store.h"

namespace arsiv {
namespace {

// A cell that sorts by its number, whatever the text shows.
class NumberItem : public QTableWidgetItem {
 public:
  // The number is kept apart from the text because text compares character by character: "1.200"
  // would come before "90", while as doubles 90 comes before 1200.
  NumberItem(const QString& text, double value) : QTableWidgetItem(text) {
    setData(Qt::UserRole, value);
    setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  bool operator<(const QTableWidgetItem& other) const override {
    return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
  }
};

}  // namespace

BoardView::BoardView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* label = new QLabel(tr("&Ay:"), this);
  // The month an office closes: the one before this one.
  month_ = new QDateEdit(QDate::currentDate().addMonths(-1), this);
  month_->setDisplayFormat("MMMM yyyy");
  month_->setCalendarPopup(true);
  month_->setObjectName("boardMonth");
  label->setBuddy(month_);
  summary_ = new QLabel(this);
  top->addWidget(label);
  top->addWidget(month_);
  top->addSpacing(16);
  top->addWidget(summary_, 1);
  layout->addLayout(top);
  table_ = new QTableWidget(0, kColumns, this);
  table_->setObjectName("board");
  table_->setHorizontalHeaderLabels({tr("Mükellef"), tr("VKN/TCKN"), tr("Gelen"), tr("Giden"), tr("Hatalı"),
                                     tr("Yanıt bekleyen"), tr("En az gün"), tr("Son eşitleme"),
                                     tr("İndirilecek KDV (TL)")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSortingEnabled(true);
  table_->verticalHeader()->hide();
  table_->setAlternatingRowColors(true);
  table_->horizontalHeader()->setSectionResizeMode(kTitle, QHeaderView::Stretch);
  table_->horizontalHeader()->setSortIndicator(kTitle, Qt::AscendingOrder);
  table_->setToolTip(tr("Çift tıklayın: o mükellefin bu ayki belgeleri"));
  layout->addWidget(table_, 1);
  connect(month_, &QDateEdit::dateChanged, this, &BoardView::MonthChanged);
  auto open = [this](int row) {
    // The row number only says where the row stands now, so the tax number is read from the cell
    // that moved with it; an empty one is passed on for the unassigned row.
    if (QTableWidgetItem* item = table_->item(row, kTaxNumber))
      emit TaxpayerOpened(item->data(Qt::UserRole).toString());
  };
  connect(table_, &QTableWidget::cellDoubleClicked, this, [open](int row, int) { open(row); });
  connect(table_, &QTableWidget::cellActivated, this, [open](int row, int) { open(row); });
}

QDate BoardView::First() const { return QDate(month_->date().year(), month_->date().month(), 1); }
// Going through the next month's first day gives the right length for any month: February 2024
// goes to 1 March, then back to 29 February.
QDate BoardView::Last() const { return First().addMonths(1).addDays(-1); }

void BoardView::Refresh(const std::string& now) {
  if (!store_) return;
  // Read before the table is touched, so an exception here leaves the board shown as it was.
  const auto board = store_->Board(First().toString("yyyy-MM-dd").toStdString(),
                                   Last().toString("yyyy-MM-dd").toStdString(), now);
  const int sortColumn = table_->horizontalHeader()->sortIndicatorSection();
  const Qt::SortOrder order = table_->horizontalHeader()->sortIndicatorOrder();
  // With sorting on, setting a cell in the sort column moves its row at once, and the cells set
  // after it for row r would land in another taxpayer's row.
  table_->setSortingEnabled(false);
  table_->setUpdatesEnabled(false);
  // Filled with fixed widths, measured once at the end (each cell would measure its column again).
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->setRowCount(static_cast<int>(board.size()));
  long long in = 0, out = 0, invalid = 0, due = 0;
  const QLocale turkish(QLocale::Turkish);
  for (int r = 0; r < static_cast<int>(board.size()); ++r) {
    const archive::BoardRow& b = board[static_cast<std::size_t>(r)];
    const bool unassigned = b.taxpayer.empty();
    auto* title =
        new QTableWidgetItem(unassigned ? tr("Atanmamış belgeler") : QString::fromStdString(b.title));
    if (unassigned) {
      QFont italic = title->font();
      italic.setItalic(true);
      title->setFont(italic);
    }
    table_->setItem(r, kTitle, title);
    auto* number = new QTableWidgetItem(QString::fromStdString(b.taxpayer));
    number->setData(Qt::UserRole, QString::fromStdString(b.taxpayer));
    table_->setItem(r, kTaxNumber, number);
    auto count = [&](int column, long long value) {
      table_->setItem(r, column, new NumberItem(turkish.toString(value), static_cast<double>(value)));
    };
    count(kIncoming, b.incoming);
    count(kOutgoing, b.outgoing);
    count(kInvalid, b.invalid);
    count(kDue, b.answersDue);
    if (b.invalid > 0) table_->item(r, kInvalid)->setForeground(QColor(0xb0, 0x1c, 0x1c));
    // Without a day count the cell is blank but sorts as 1e9, so in ascending order those rows
    // follow the ones with a deadline.
    table_->setItem(r, kDaysLeft,
                    b.fewestDaysLeft ? new NumberItem(QString::number(*b.fewestDaysLeft), *b.fewestDaysLeft)
                                     : new NumberItem(QString(), 1e9));
    if (b.fewestDaysLeft && *b.fewestDaysLeft <= 2)
      table_->item(r, kDaysLeft)->setForeground(QColor(0xb0, 0x1c, 0x1c));
    // Each account's last sync: when, and whether it went through.
    QStringList syncs, details;
    bool failed = false;
    for (const archive::SyncNote& n : b.syncs) {
      const QDateTime at = QDateTime::fromString(QString::fromStdString(n.at), Qt::ISODate).toLocalTime();
      syncs << QString("%1 %2 %3")
                   .arg(QString::fromStdString(n.account), at.toString("dd.MM HH:mm"),
                        n.ok ? QString("✓") : QString("✗"));
      details << QString::fromStdString(n.account + ": " + n.result);
      // One failed account is enough to redden the whole cell, even when the others went through.
      failed = failed || !n.ok;
    }
    // An empty list of syncs reads "eşitlenmedi" for a taxpayer, while the unassigned row stays
    // blank.
    auto* sync = new QTableWidgetItem(syncs.isEmpty() ? (unassigned ? QString() : tr("eşitlenmedi"))
                                                      : syncs.join("; "));
    sync->setToolTip(details.join("\n"));
    if (failed) sync->setForeground(QColor(0xb0, 0x1c, 0x1c));
    table_->setItem(r, kSync, sync);
    // Two forms of one amount: the Turkish one for the reader, ToString's for the number the
    // column sorts by.
    table_->setItem(r, kVat,
                    new NumberItem(QString::fromStdString(b.deductibleVat.ToTurkish()),
                                   std::strtod(b.deductibleVat.ToString().c_str(), nullptr)));
    in += b.incoming;
    out += b.outgoing;
    invalid += b.invalid;
    due += b.answersDue;
  }
  // The order read before the fill is put back only now that each row has all its cells.
  table_->setSortingEnabled(true);
  if (sortColumn >= 0) table_->sortItems(sortColumn, order);
  table_->resizeColumnsToContents();
  table_->horizontalHeader()->setSectionResizeMode(kTitle, QHeaderView::Stretch);
  table_->setUpdatesEnabled(true);
  // The count leaves out the unassigned row, looked for at the end of the board: 13 rows ending
  // with an empty tax number give 12. The sums, however, include its documents.
  summary_->setText(tr("%1 mükellef · %2 gelen, %3 giden · %4 hatalı · %5 yanıt bekliyor")
                        .arg(board.size() - (!board.empty() && board.back().taxpayer.empty() ? 1 : 0))
                        .arg(turkish.toString(in), turkish.toString(out), turkish.toString(invalid),
                             turkish.toString(due)));
}

}  // namespace arsiv
