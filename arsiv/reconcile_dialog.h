// Defterle mutabakat: a taxpayer's month against its e-Defter journal. The totals per status are
// the filters (the problems shown, the matched on a click), the rows under them, and a row's
// journal lines under the rows; a row with an original opens it in the window. The VAT accounts
// (191, 391) against the archive's VAT say their difference to the kuruş.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archive/ledger.h"
#include "archive/reconcile.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QTableWidget;
class QToolButton;

namespace archive {
class Store;
struct Row;
}  // namespace archive

namespace arsiv {

class ReconcileDialog : public QDialog {
  Q_OBJECT
 public:
  // taxpayers: (VKN, title) to choose from; open: shows a document in the window.
  ReconcileDialog(std::shared_ptr<archive::Store> store,
                  const std::vector<std::pair<QString, QString>>& taxpayers,
                  const std::optional<QString>& taxpayer, const QDate& month,
                  std::function<void(const archive::Row&)> open, QWidget* parent = nullptr);

  enum Column {
    kStatus,
    kDate,
    kNumber,
    kParty,
    kPayable,
    kVat,
    kBookedPayable,
    kBookedVat,
    kEntries,
    kDetail,
    kColumns
  };
  // Reads the journal files and reconciles; the error (in Turkish) when a file is refused.
  QString Run(const QStringList& ledgerFiles);
  // The rows shown: those whose status's button is down.
  QTableWidget* Table() const { return table_; }
  QTableWidget* JournalLines() const { return lines_; }
  QToolButton* StatusButton(archive::MatchStatus status) const {
    return buttons_[static_cast<std::size_t>(status)];
  }
  QLabel* VatSummary() const { return vat_; }
  const archive::Reconciliation& Result() const { return result_; }
  // The reconciliation into a workbook, a sheet per status; the error, or empty.
  QString Save(const QString& path);

 private:
  void Fill();
  void ShowLines();

  std::shared_ptr<archive::Store> store_;
  std::function<void(const archive::Row&)> open_;
  QComboBox* taxpayer_;
  QDateEdit* month_;
  QLabel* files_;
  QLabel* vat_;
  std::array<QToolButton*, archive::kMatchStatuses.size()> buttons_{};
  QTableWidget* table_;
  QTableWidget* lines_;
  archive::Ledger ledger_;
  archive::Reconciliation result_;
  std::vector<std::size_t> shown_;  // the table's rows: indexes into result_.matches
};

}  // namespace arsiv
