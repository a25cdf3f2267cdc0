// The month board of an office: one row per taxpayer for the chosen month (documents in and out,
// those with errors, answers due and the fewest days left, each account's last sync, the month's
// deductible KDV), sortable; a double click opens that taxpayer's list of the month.
#pragma once

#include <QDate>
#include <QWidget>
#include <memory>
#include <string>

class QDateEdit;
class QLabel;
class QTableWidget;

namespace archive {
class Store;
}

namespace arsiv {

class BoardView : public QWidget {
  Q_OBJECT
 public:
  explicit BoardView(QWidget* parent = nullptr);
  void SetStore(std::shared_ptr<archive::Store> store) { store_ = std::move(store); }
  // Reads the chosen month's board again (at now, UTC, for the answers due).
  void Refresh(const std::string& now);

  QDateEdit* Month() const { return month_; }
  QTableWidget* Table() const { return table_; }
  QDate First() const;
  QDate Last() const;
  static constexpr int kTitle = 0, kTaxNumber = 1, kIncoming = 2, kOutgoing = 3, kInvalid = 4, kDue = 5,
                       kDaysLeft = 6, kSync = 7, kVat = 8, kColumns = 9;

 signals:
  // taxNumber "" is the unassigned documents'.
  void TaxpayerOpened(const QString& taxNumber);
  void MonthChanged();

 private:
  std::shared_ptr<archive::Store> store_;
  QDateEdit* month_ = nullptr;
  QLabel* summary_ = nullptr;
  QTableWidget* table_ = nullptr;
};

}  // namespace arsiv
