// The archive's invoices as a table for a view that scrolls through thousands: rows are fetched a
// page at a time as the view reaches them, and never the documents themselves.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <optional>
#include <vector>

#include "archive/store.h"

namespace arsiv {

class InvoiceModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { Number, Date, Supplier, Customer, Amount, Signature, Validity, Kind, Answer, ColumnCount };
  static constexpr int kPage = 200;
  static constexpr std::size_t kAllPage = 20000;  // the page FetchAll reads at a time

  explicit InvoiceModel(QObject* parent = nullptr);

  // The archive to list (nullptr: none) and the query (account, text, dates); the list starts over.
  void SetStore(std::shared_ptr<archive::Store> store);
  void SetQuery(const archive::Query& query);
  // Lists again from the start, keeping the query: after a sync stored more.
  void Refresh();
  // Lists again what is loaded, as rows inserted, removed and changed where they differ, so that the
  // view keeps its selection while a sync stores more.
  void Update();
  // What the table lists: its filters and its order.
  const archive::Query& CurrentQuery() const { return query_; }
  // How many times the list has started over (a new query, a refresh): what a burst of typing cost.
  int Listings() const { return listings_; }
  // The row of an invoice among those loaded, or -1.
  int RowOf(const std::string& account, const std::string& number) const;
  const archive::Row* RowAt(int row) const;
  // The moment answer deadlines are counted at (UTC, YYYY-MM-DDTHH:MM:SSZ); empty: now.
  void SetClock(std::string now) { clock_ = std::move(now); }
  std::string Now() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  // Loads every row the query still has, in large pages: for a jump to the end of the list.
  void FetchAll();
  // Lists these rows instead of the archive's (documents opened, not kept), until the next query or
  // refresh; a sort orders them where they are.
  void ShowRows(std::vector<archive::Row> rows);
  bool ShowingRows() const { return showingRows_; }
  void sort(int column, Qt::SortOrder order) override;

 signals:
  void Failed(const QString& message);

 private:
  std::shared_ptr<archive::Store> store_;
  archive::Query query_;
  std::vector<archive::Row> rows_;
  // Reads the next page of at most limit rows after those loaded; whether there may be more.
  bool FetchPage(std::size_t limit);
  bool more_ = false;
  bool showingRows_ = false;
  int listings_ = 0;
  std::string clock_;
};

// A document's kind as the table names it: e-Fatura, e-Arşiv, İade, İrsaliye, Yanıt.
QString KindInWords(const archive::Row& row);
// Where an invoice's answer stands: the answer archived, the days left to give one, "süre doldu",
// or empty for a document that takes none.
QString AnswerInWords(const archive::Row& row, const std::string& now);

}  // namespace arsiv
