/*
 * Serves archive rows to a table view: a query is run against the store a page at a time, and the
 * rows held in rows_ are turned into Turkish text, icons and colours as the view asks for them. A
 * new store or query starts the listing over with its first page, while Update merges changes into
 * what is shown. ShowRows replaces the listing with rows given from outside; paging and Update
 * then stand still until the next Refresh. A search that throws is reported through Failed.
 */
#include "arsiv/invoice_model.h"

#include <QApplication>
#include <QColor>
#include <QDate>
#include <QIcon>
#include <QStyle>
#include <algorithm>
#include <cstdlib>
#include <set>

namespace arsiv {

InvoiceModel::InvoiceModel(QObject* parent) : QAbstractTableModel(parent) {}

void InvoiceModel::SetStore(std::shared_ptr<archive::Store> store) {
  store_ = std::move(store);
  Refresh();
}

// The order belongs to the column the list was last sorted by, so it survives a new query and the
// order set in the caller's query is ignored.
void InvoiceModel::SetQuery(const archive::Query& query) {
  const auto order = query_.order;
  const bool descending = query_.descending;
  query_ = query;
  query_.order = order;
  query_.descending = descending;
  Refresh();
}

void InvoiceModel::ShowRows(std::vector<archive::Row> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  // With more_ false the view is not offered another page, which would append rows of the store's
  // query to these.
  more_ = false;
  showingRows_ = true;
  endResetModel();
}

void InvoiceModel::Refresh() {
  ++listings_;
  showingRows_ = false;
  beginResetModel();
  rows_.clear();
  more_ = store_ != nullptr;
  endResetModel();
  // The first page comes after the reset has ended, because FetchPage announces a row insertion of
  // its own, and that may not be nested in a reset.
  if (more_) fetchMore({});
}

// Rereads as many rows as are held, at least one page, and tells the view of single removals,
// changes and insertions, so that it can keep its selection and place; only a moved row costs a
// full reset. The search runs first, so a failure leaves the list untouched.
void InvoiceModel::Update() {
  if (!store_ || showingRows_) return;
  archive::Query again = query_;
  again.limit = std::max<std::size_t>(rows_.size(), kPage);
  std::vector<archive::Row> fresh;
  try {
    fresh = store_->Search(again);
  } catch (const std::exception& e) {
    emit Failed(QString::fromUtf8(e.what()));
    return;
  }
  // The line break keeps pairs apart that would otherwise join to the same text: account "a1" with
  // number "23", and "a12" with "3".
  auto key = [](const archive::Row& r) { return r.account + '\n' + r.number; };
  std::set<std::string> freshKeys;
  for (const auto& r : fresh) freshKeys.insert(key(r));
  // Gone first, from the end so that the rows before keep their numbers.
  for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i)
    if (!freshKeys.count(key(rows_[static_cast<std::size_t>(i)]))) {
      beginRemoveRows({}, i, i);
      rows_.erase(rows_.begin() + i);
      endRemoveRows();
    }
  // What is left is in the fresh list's order unless an invoice moved (its date or amount changed):
  // then the list starts over.
  std::set<std::string> kept;
  for (const auto& r : rows_) kept.insert(key(r));
  // The fresh keys cut down to those already shown, so that newly arrived rows do not count as a
  // move: A, C shown against A, B, C fresh gives A, C on both sides.
  std::vector<std::string> order;
  for (const auto& r : fresh)
    if (kept.count(key(r))) order.push_back(key(r));
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (order[i] != key(rows_[i])) {
      beginResetModel();
      rows_ = std::move(fresh);
      endResetModel();
      more_ = rows_.size() == again.limit;
      return;
    }
  // The rows held now follow the order of fresh, so one walk is enough: with A, C held and A, B, C
  // fresh, A matches, B differs from C and goes in at 1, and C, now at 2, matches.
  for (std::size_t j = 0; j < fresh.size(); ++j) {
    const int at = static_cast<int>(j);
    if (j < rows_.size() && key(rows_[j]) == key(fresh[j])) {
      if (rows_[j].signature != fresh[j].signature || rows_[j].payable != fresh[j].payable ||
          rows_[j].supplierName != fresh[j].supplierName) {
        rows_[j] = std::move(fresh[j]);
        emit dataChanged(index(at, 0), index(at, ColumnCount - 1));
      }
      continue;
    }
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, std::move(fresh[j]));
    endInsertRows();
  }
  // Only elements were moved out of fresh, so its size still tells whether the search filled its
  // limit.
  more_ = fresh.size() == again.limit;
}

int InvoiceModel::RowOf(const std::string& account, const std::string& number) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].account == account && rows_[i].number == number) return static_cast<int>(i);
  return -1;
}

// The pointer leads into rows_ and holds only until rows are next added, removed or sorted.
const archive::Row* InvoiceModel::RowAt(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? &rows_[static_cast<std::size_t>(row)]
                                                                  : nullptr;
}

int InvoiceModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int InvoiceModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

bool InvoiceModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && more_; }

void InvoiceModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  FetchPage(kPage);
}

void InvoiceModel::FetchAll() {
  while (FetchPage(kAllPage)) {
  }
}

bool InvoiceModel::FetchPage(std::size_t limit) {
  if (!more_ || !store_) return false;
  archive::Query page = query_;
  page.limit = limit;
  // Paging goes on behind the last row held instead of counting an offset; number and id go along
  // to tell apart rows with the same order key.
  if (!rows_.empty())
    page.after = archive::Query::After{rows_.back().orderKey, rows_.back().number, rows_.back().id};
  std::vector<archive::Row> fetched;
  try {
    fetched = store_->Search(page);
  } catch (const std::exception& e) {
    // Cleared so that canFetchMore does not let the view repeat a failing search as it scrolls.
    more_ = false;
    emit Failed(QString::fromUtf8(e.what()));
    return false;
  }
  // A full page only suggests that there is more: 200 rows read by 100 take a third search, which
  // comes back empty and ends the listing.
  more_ = fetched.size() == limit;
  if (fetched.empty()) return false;
  // Qt takes the last row inclusively: 100 held and 40 fetched announce rows 100 to 139.
  beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows_.size() + fetched.size() - 1));
  rows_.insert(rows_.end(), std::make_move_iterator(fetched.begin()), std::make_move_iterator(fetched.end()));
  endInsertRows();
  return more_;
}

QVariant InvoiceModel::data(const QModelIndex& index, int role) const {
  const archive::Row* r = RowAt(index.row());
  if (!r) return {};
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case Number:  // as printed on the invoice; the service's number is the tooltip
        return QString::fromStdString(r->invoiceId.empty() ? r->number : r->invoiceId);
      case Date:  // as a Turkish reader writes a date; the archive keeps it as YYYY-MM-DD
        if (const QDate d = QDate::fromString(QString::fromStdString(r->issueDate), Qt::ISODate); d.isValid())
          return d.toString("dd.MM.yyyy");
        return QString::fromStdString(r->issueDate);
      case Supplier:
        return QString::fromStdString(r->supplierName);
      case Customer:
        return QString::fromStdString(r->customerName);
      case Kind:
        return KindInWords(*r);
      case Answer:
        return AnswerInWords(*r, Now());
      case Amount: {
        if (r->payable.empty()) return QString();  // a delivery note or an answer: no amount
        const auto value = base::Decimal::Parse(r->payable);
        return QString::fromStdString((value ? value->ToTurkish() : r->payable) + " " + r->currency);
      }
      case Signature:
        return QString::fromUtf8(invoice::InTurkish(r->signature));
      case Validity:
        return QString::fromUtf8(invoice::InTurkish(r->validity));
    }
  }
  if (role == Qt::ToolTipRole && index.column() == Number)
    return tr("Servisteki numarası: %1").arg(QString::fromStdString(r->number));
  if (role == Qt::ToolTipRole && (index.column() == Supplier || index.column() == Customer))
    return QString::fromStdString(index.column() == Supplier ? r->supplierName : r->customerName);
  if (role == Qt::DecorationRole && index.column() == Signature) {
    QStyle* style = QApplication::style();
    if (r->signature == invoice::Verdict::Intact) return style->standardIcon(QStyle::SP_DialogApplyButton);
    if (r->signature == invoice::Verdict::Altered) return style->standardIcon(QStyle::SP_MessageBoxCritical);
    return style->standardIcon(QStyle::SP_MessageBoxWarning);
  }
  if (role == Qt::DecorationRole && index.column() == Validity) {
    QStyle* style = QApplication::style();
    if (r->validity == invoice::Validity::Valid) return style->standardIcon(QStyle::SP_DialogApplyButton);
    if (r->validity == invoice::Validity::Invalid) return style->standardIcon(QStyle::SP_MessageBoxCritical);
    if (r->validity == invoice::Validity::Warning) return style->standardIcon(QStyle::SP_MessageBoxWarning);
    return {};
  }
  if (role == Qt::ToolTipRole && index.column() == Answer)
    return tr("Ticari fatura, varışından sonra %1 gün içinde bir kez kabul ya da reddedilebilir")
        .arg(archive::kAnswerDays);
  if (role == Qt::ForegroundRole && index.column() == Answer && r->answer.empty()) {
    // One or two days left show red, and 0 shows grey to go with "süre doldu"; more days, or no
    // deadline, fall through to the default colour.
    const std::optional<int> left = archive::AnswerDaysLeft(*r, Now());
    if (left && *left <= 2) return QColor(*left == 0 ? "#6b6b6b" : "#b3261e");
  }
  if (role == Qt::ToolTipRole && index.column() == Validity)
    return tr("Faturanın denetimi: tutarlar, vergi numaraları, kodlar ve tarihler");
  if (role == Qt::TextAlignmentRole && index.column() == Amount)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

std::string InvoiceModel::Now() const { return clock_.empty() ? archive::UtcNow() : clock_; }

QString KindInWords(const archive::Row& r) {
  return QString::fromUtf8(
      invoice::KindInShortTurkish(invoice::KindNamed(r.kind), invoice::FamilyOf(r.profile)));
}

// A Kabul or Red answer is given in words and another code than None as the archive holds it; only
// without an answer does the deadline count, and a row that has none gives an empty text.
QString AnswerInWords(const archive::Row& r, const std::string& now) {
  const invoice::AnswerCode code = invoice::AnswerNamed(r.answer);
  if (code == invoice::AnswerCode::Kabul || code == invoice::AnswerCode::Red)
    return QString::fromUtf8(invoice::InTurkish(code));
  if (code != invoice::AnswerCode::None) return QString::fromStdString(r.answer);
  const std::optional<int> left = archive::AnswerDaysLeft(r, now);
  if (!left) return {};
  return *left > 0 ? QObject::tr("%1 gün kaldı").arg(*left) : QObject::tr("süre doldu");
}

QVariant InvoiceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case Number:
      return tr("Fatura No");
    case Date:
      return tr("Tarih");
    case Supplier:
      return tr("Satıcı");
    case Customer:
      return tr("Alıcı");
    case Amount:
      return tr("Ödenecek Tutar");
    case Signature:
      return tr("İmza");
    case Validity:
      return tr("Denetim");
    case Kind:
      return tr("Belge");
    case Answer:
      return tr("Yanıt");
  }
  return {};
}

void InvoiceModel::sort(int column, Qt::SortOrder order) {
  using O = archive::Query::Order;
  switch (column) {
    case Number:
      query_.order = O::Number;
      break;
    case Supplier:
      query_.order = O::Supplier;
      break;
    case Customer:
      query_.order = O::Customer;
      break;
    case Amount:
      query_.order = O::Amount;
      break;
    case Signature:
      query_.order = O::Signature;
      break;
    case Validity:
      query_.order = O::Validity;
      break;
    case Kind:
      query_.order = O::Kind;
      break;
    case Answer:
      // This column's text is worked out from the clock when shown, and the time to answer runs
      // from arrival, so arrival stands in as its order.
      query_.order = O::Arrival;
      break;
    default:
      query_.order = O::IssueDate;
      break;
  }
  query_.descending = order == Qt::DescendingOrder;
  // Perhaps only part of the result is loaded, so the store has to do the sorting and paging
  // starts again.
  if (!showingRows_) return Refresh();
  // The rows shown are ordered where they are, by what the column shows.
  emit layoutAboutToBeChanged();
  auto text = [column](const archive::Row& r) -> const std::string& {
    // Columns not named here fall back to the issue date, whose YYYY-MM-DD form sorts by time as
    // plain text.
    return column == Number     ? r.invoiceId
           : column == Supplier ? r.supplierName
           : column == Customer ? r.customerName
                                : r.issueDate;
  };
  std::stable_sort(rows_.begin(), rows_.end(), [&](const archive::Row& a, const archive::Row& b) {
    if (column == Amount) {
      // An empty amount reads as 0, so documents without one sort among the zeros.
      const double x = std::strtod(a.payable.c_str(), nullptr), y = std::strtod(b.payable.c_str(), nullptr);
      return order == Qt::AscendingOrder ? x < y : x > y;
    }
    // Descending swaps the operands instead of negating the result, since stable_sort needs equal
    // rows to compare false both ways; such rows keep their present order.
    return order == Qt::AscendingOrder ? text(a) < text(b) : text(b) < text(a);
  });
  emit layoutChanged();
}

}  // namespace arsiv
