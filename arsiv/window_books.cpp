// The accountant's desk in the window: the month against the books (Defterle mutabakat) and a
// supplier's dossier from a selected invoice.
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>

#include "archive/dossier.h"
#include "archive/figures.h"
#include "archive/ledger.h"
#include "arsiv/archive_window.h"
#include "arsiv/invoice_model.h"
#include "arsiv/reconcile_dialog.h"
#include "arsiv/window_parts.h"

namespace arsiv {

// At most one reconcile dialog hangs under the window. While one is open it is returned as it
// stands, with the taxpayer and date it was built with, whatever the filters say now. A null
// result means that the reason has already been reported, so a caller only has to check for it.
ReconcileDialog* ArchiveWindow::OpenReconcile() {
  if (auto* open = findChild<ReconcileDialog*>()) return open;
  if (!store_) {
    ReportError(tr("Arşiv açılamadı: Ayarlar'dan (Ctrl+,) başka bir arşiv seçin"));
    return nullptr;
  }
  std::vector<std::pair<QString, QString>> taxpayers;
  try {
    for (const archive::Taxpayer& t : store_->Taxpayers())
      taxpayers.emplace_back(QString::fromStdString(t.taxNumber), QString::fromStdString(t.title));
  } catch (const std::exception& e) {
    ReportError(tr("Mükellefler okunamadı"), QString::fromUtf8(e.what()));
    return nullptr;
  }
  // An entry with no data or an empty string stands for no single taxpayer and is passed on as
  // nullopt, not as an empty tax number.
  const QVariant t = taxpayer_->currentData();
  auto* dialog = new ReconcileDialog(
      store_, taxpayers, t.isValid() && !t.toString().isEmpty() ? std::optional(t.toString()) : std::nullopt,
      from_->date(),
      [this](const archive::Row& row) {
        ShowRow(row);
        raise();
        activateWindow();
      },
      this);
  // Closing deletes the dialog, so the next call no longer finds it and builds a new one with the
  // taxpayers and date of that moment. The returned pointer must not be kept past the close.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  return dialog;
}

// Returns an empty string on success, otherwise the message to show. Failures are returned and not
// reported here, so the caller must report them.
QString ArchiveWindow::WriteDossier(const archive::Row& row, const QDate& from, const QDate& to,
                                    const QString& ledgerFile, const QString& output) {
  if (!store_) return tr("Arşiv açık değil");
  try {
    // The row is read again by its id, with its figures, because the seller's tax number is taken
    // from those. An empty result means the document left the archive after the list was filled.
    const std::vector<archive::Row> withFigures = store_->RowsOf({row.id}, true);
    if (withFigures.empty()) return tr("Belge artık arşivde değil");
    archive::DossierRequest request;
    request.taxpayer = row.taxpayer;
    request.seller = archive::ParseFigures(withFigures.front()).supplierTaxNumber;
    request.from = from.toString(Qt::ISODate).toStdString();
    request.to = to.toString(Qt::ISODate).toStdString();
    // Declared outside the if because the request keeps only a pointer to it: it must live until
    // the dossier is written. Without a ledger file that pointer is left unset.
    archive::Ledger ledger;
    if (!ledgerFile.isEmpty()) {
      ledger = archive::ReadLedger({ledgerFile.toStdString()});
      request.ledger = &ledger;
    }
    const archive::DossierResult result = archive::WriteDossier(*store_, request, output.toStdString());
    // Reached only when the writing did not throw, so a failed dossier leaves no audit entry and
    // no success message.
    AuditWritten("dossier", output, static_cast<long long>(result.invoices), row.taxpayer);
    statusBar()->showMessage(
        tr("Tedarikçi dosyası yazıldı: %1 fatura, %2 bağlı belge, %3 yevmiye satırı — %4")
            .arg(result.invoices)
            .arg(result.linked)
            .arg(result.journalLines)
            .arg(output));
    return {};
  } catch (const archive::LedgerError& e) {
    return tr("Yevmiye defteri reddedildi: %1").arg(QString::fromStdString(e.Message()));
  } catch (const std::exception& e) {
    return tr("Tedarikçi dosyası yazılamadı: %1").arg(QString::fromUtf8(e.what()));
  }
}

void ArchiveWindow::AskDossier() {
  const auto rows = table_->selectionModel()->selectedRows();
  const archive::Row* chosen = rows.size() == 1 ? model_->RowAt(rows.front().row()) : nullptr;
  if (!chosen || chosen->direction != archive::kIncoming) return;
  // A copy, since the pointer leads into the model and the dialogs below run the event loop: a
  // collection run ending meanwhile updates the model and could leave the pointer dangling.
  const archive::Row row = *chosen;
  QDialog ask(this);
  ask.setWindowTitle(tr("Tedarikçi dosyası: %1").arg(QString::fromStdString(row.supplierName)));
  auto* form = new QFormLayout(&ask);
  auto* from = new QDateEdit(from_->date());
  auto* to = new QDateEdit(to_->date());
  for (QDateEdit* d : {from, to}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("dd.MM.yyyy");
  }
  form->addRow(tr("Başlangıç:"), from);
  form->addRow(tr("Bitiş:"), to);
  auto* ledger = new QLineEdit;
  ledger->setPlaceholderText(tr("isteğe bağlı: e-Defter yevmiye defteri (XML ya da ZIP)"));
  auto* choose = new QPushButton(tr("Seç…"));
  connect(choose, &QPushButton::clicked, &ask, [&] {
    // A cancelled choice gives an empty name and keeps the path already entered.
    const QString f =
        QFileDialog::getOpenFileName(&ask, tr("Yevmiye defteri"), {}, tr("e-Defter (*.xml *.zip)"));
    if (!f.isEmpty()) ledger->setText(f);
  });
  auto* ledgerRow = new QHBoxLayout;
  ledgerRow->addWidget(ledger, 1);
  ledgerRow->addWidget(choose);
  form->addRow(tr("Yevmiye:"), ledgerRow);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("Kaydet…"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Vazgeç"));
  connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  form->addRow(buttons);
  if (ask.exec() != QDialog::Accepted) return;
  // For taxpayer 1234567890 and March 2025 the suggested name is
  // 1234567890-tedarikci-20250301-20250331.zip.
  const QString output = QFileDialog::getSaveFileName(this, tr("Tedarikçi dosyası"),
                                                      QString::fromStdString(row.taxpayer) + "-tedarikci-" +
                                                          from->date().toString("yyyyMMdd") + "-" +
                                                          to->date().toString("yyyyMMdd") + ".zip",
                                                      tr("ZIP (*.zip)"));
  if (output.isEmpty()) return;
  // The fields belong to the dialog on the stack, so they can still be read after it closes. A
  // blank ledger field means a dossier without journal lines from a ledger.
  if (const QString error = WriteDossier(row, from->date(), to->date(), ledger->text(), output);
      !error.isEmpty())
    ReportError(error);
}

}  // namespace arsiv
