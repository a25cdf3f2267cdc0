// Mükellefler ve hesaplar: the taxpayers the archive keeps documents of, and their service accounts,
// added, renamed and removed. An account's password goes to the keyring (through keep), never into
// the archive or a file.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;

namespace archive {
class Store;
}

namespace arsiv {

class TaxpayersDialog : public QDialog {
  Q_OBJECT
 public:
  // keep: the password typed for a new account, to the keyring under the account's name.
  TaxpayersDialog(std::shared_ptr<archive::Store> store, std::function<void(QString, QString)> keep,
                  QWidget* parent = nullptr);

  QTableWidget* Taxpayers() const { return taxpayers_; }
  QTableWidget* Accounts() const { return accounts_; }
  QTableWidget* Channels() const { return channels_; }
  // What the buttons ask, given instead of asked: for tests and for the first start.
  bool AddTaxpayer(const QString& taxNumber, const QString& title, const QString& shortName);
  bool AddAccount(const QString& name, const QString& taxNumber, const QString& host, const QString& user,
                  const QString& password);
  // A taxpayer's folder or mailbox (its password to the keyring, as fatura-cli reads it).
  bool AddFolder(const QString& folder, const QString& taxNumber);
  bool AddMailbox(const QString& name, const QString& taxNumber, const QString& url, const QString& user,
                  const QString& password, const QString& moveTo);
  QLabel* Problem() const { return problem_; }
  // The dialog that asks for a taxpayer's number and title; true when one was added.
  bool AskTaxpayer();

 signals:
  void Changed();

 private:
  void Reload();
  void AskAccount();
  void RenameSelected();
  void RemoveSelected();
  void RemoveSelectedAccount();
  void AskMailbox();
  void RemoveSelectedChannel();
  // The taxpayer chosen in the list (or the only one); empty when none.
  QString SelectedTaxpayer() const;
  void Say(const QString& problem);

  std::shared_ptr<archive::Store> store_;
  std::function<void(QString, QString)> keep_;
  QTableWidget* taxpayers_;
  QTableWidget* accounts_;
  QTableWidget* channels_;
  QLabel* problem_;
};

// "VKN" or "TCKN" and what is wrong with the number typed; empty when it is a valid one.
QString TaxNumberProblem(const QString& typed);

}  // namespace arsiv
