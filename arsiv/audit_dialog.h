// Denetim kaydı: who synced, imported, exported, packed or changed what, and when, as the archive's
// trail keeps it (on an office's server each person sees the rows of their own doing, the
// administrators every row). Narrowed to a taxpayer and to dates; nothing in it can be changed.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QTableWidget;

namespace archive {
class Store;
}

namespace arsiv {

class AuditDialog : public QDialog {
  Q_OBJECT
 public:
  // taxpayer: the one the window shows (nullopt: every one).
  AuditDialog(std::shared_ptr<archive::Store> store, const std::optional<QString>& taxpayer,
              QWidget* parent = nullptr);

  enum Column { kAt, kWho, kAction, kTaxpayer, kDocuments, kDetail, kSha256, kColumns };
  QTableWidget* Table() const { return table_; }
  QComboBox* Taxpayer() const { return taxpayer_; }
  QDateEdit* From() const { return from_; }
  QDateEdit* To() const { return to_; }
  QLabel* Summary() const { return summary_; }
  void Reload();

 private:
  std::shared_ptr<archive::Store> store_;
  QComboBox* taxpayer_;
  QDateEdit* from_;
  QDateEdit* to_;
  QTableWidget* table_;
  QLabel* summary_;
};

// An action of the trail in Turkish words ("export": "Dışa aktarma").
QString AuditActionWord(const std::string& action);

}  // namespace arsiv
