#include "arsiv/archive_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QThreadPool>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "archive/import.h"
#include "arsiv/background_job.h"
#include "arsiv/invoice_model.h"
#include "arsiv/invoice_view.h"
#include "arsiv/month_pack.h"
#include "arsiv/page_loader.h"
#include "arsiv/password.h"
#include "arsiv/pdf_export.h"
#include "arsiv/settings_dialog.h"
#include "arsiv/sync_worker.h"
#include "arsiv/totals_counter.h"
#include "invoice/render.h"
#include "invoice/render_apart.h"
#include "invoice/signature.h"
#include "invoice/ubl.h"

namespace arsiv {
namespace {

constexpr int kRefreshEveryMs = 700;  // the table fills while a sync runs, this often at most

// The signer as a person reads it: the certificate's common name, else its organisation, else the
// subject as it is.
QString SignerName(const std::string& subject) {
  for (const char* field : {"CN=", "O="}) {
    std::size_t at = 0;
    while ((at = subject.find(field, at)) != std::string::npos && at > 0 && subject[at - 1] != ',') ++at;
    if (at == std::string::npos) continue;
    const std::size_t start = at + std::strlen(field);
    std::size_t end = start;
    while (end < subject.size() && !(subject[end] == ',' && subject[end - 1] != '\\')) ++end;
    return QString::fromStdString(subject.substr(start, end - start));
  }
  return QString::fromStdString(subject);
}

QString SignatureInWords(const invoice::SignatureCheck& c) {
  switch (c.state) {
    case invoice::SignatureState::Intact:
      if (invoice::VerdictOf(c) == invoice::Verdict::Untrusted)
        return QObject::tr("İmza sağlam ama güvenilmiyor (%1): %2")
            .arg(c.validAtSigningTime == false ? QObject::tr("sertifika imza zamanında geçerli değildi")
                 : c.trust == invoice::Trust::NotTrusted
                     ? QObject::tr("imzalayan, güvenilen köklerden birine bağlanmıyor")
                     : QObject::tr("imza zamanı imzalı değil"),
                 SignerName(c.signerSubject));
      return QObject::tr("İmza sağlam: %1").arg(SignerName(c.signerSubject));
    case invoice::SignatureState::Altered: {
      // What changed, in words; the check's own text stays in the tooltip.
      const QString what = QString::fromUtf8(invoice::InTurkish(c.changed));
      return QObject::tr("İmza tutmuyor: fatura imzalandıktan sonra değiştirilmiş (%1)").arg(what);
    }
    case invoice::SignatureState::Unsigned:
      return QObject::tr("Fatura imzasız");
    case invoice::SignatureState::Unreadable:
      return QObject::tr("İmza okunamıyor; bu faturanın imzasına güvenilemez");
  }
  return {};
}

service::LocalTimestamp Timestamp(const QDate& date, bool endOfDay) {
  return service::EncodeLocalTimestamp({date.year(), date.month(), date.day(), endOfDay ? 23 : 0,
                                        endOfDay ? 59 : 0, endOfDay ? 59 : 0, endOfDay ? 999 : 0});
}

// Written whole or not at all: QSaveFile writes beside the target and renames on commit.
QString WriteFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    return QObject::tr("%1 yazılamadı: %2").arg(path, file.errorString());
  return {};
}

}  // namespace

QStringList SaveFilters() {
  return {QObject::tr("XML, alındığı gibi (*.xml)"), QObject::tr("HTML sayfası (*.html)"),
          QObject::tr("PDF (*.pdf)")};
}

std::optional<base::Decimal> ParseAmount(const QString& typed) {
  QString text = typed.trimmed();
  text.remove(' ');
  if (text.contains(',')) {  // 1.500,75: dots group the thousands, the comma is the decimal mark
    text.remove('.');
    text.replace(',', '.');
  } else if (static const QRegularExpression grouped("^\\d{1,3}(\\.\\d{3})+$");
             grouped.match(text).hasMatch()) {
    text.remove('.');  // 1.500 and 1.500.000, as a Turkish reader writes them
  }
  static const QRegularExpression plain("^\\d+(\\.\\d+)?$");
  if (!plain.match(text).hasMatch()) return std::nullopt;
  return base::Decimal::Parse(text.toStdString());
}

std::pair<QString, SaveFormat> SaveTarget(const QString& chosenPath, const QString& chosenFilter) {
  const int index = std::max(0, static_cast<int>(SaveFilters().indexOf(chosenFilter)));
  const SaveFormat format = static_cast<SaveFormat>(index);
  const QString extension = format == SaveFormat::Pdf    ? ".pdf"
                            : format == SaveFormat::Html ? ".html"
                                                         : ".xml";
  const bool hasIt = chosenPath.endsWith(extension, Qt::CaseInsensitive) ||
                     (format == SaveFormat::Html && chosenPath.endsWith(".htm", Qt::CaseInsensitive));
  return {hasIt ? chosenPath : chosenPath + extension, format};
}

ArchiveWindow::ArchiveWindow(service::Settings settings, std::string archiveLocation, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)), location_(std::move(archiveLocation)) {
  syncJob_ = new BackgroundJob(this);
  connect(syncJob_, &BackgroundJob::Progressed, this, &ArchiveWindow::ShowSyncProgress);
  exportJob_ = new BackgroundJob(this);
  connect(exportJob_, &BackgroundJob::Progressed, this, [this](long long done, long long) {
    statusBar()->showMessage(tr("Dışa aktarılıyor… %1 fatura").arg(done));
  });
  pages_ = new PageProfile(this);
  printer_ = new PdfPrinter(*pages_, this);
  passwords_ = new PasswordSource(this);
  loader_ = new PageLoader(invoice::RenderHelper(), settings_.signerCaFile, this);
  connect(loader_, &PageLoader::Ready, this, &ArchiveWindow::ShowPage);
  BuildUi();
  OpenArchive();
  search_->setFocus();  // typing searches at once, as in a mail client
}

ArchiveWindow::~ArchiveWindow() {
  delete exportJob_;  // stopped: it leaves no file
  delete syncJob_;    // a sync under way is cancelled (the call in flight aborted) and waited for
  // Pages go before the profile they were made from, as Qt WebEngine requires: a pack's printers
  // too (stopped, it leaves no file).
  delete pack_;
  delete printer_;
  delete view_;
}

bool ArchiveWindow::eventFilter(QObject* watched, QEvent* event) {
  // Down or Enter in the search field goes to the list, the first result selected, as in a mail
  // client.
  if (watched == search_ && event->type() == QEvent::KeyPress && model_->rowCount() > 0) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
      table_->setFocus();
      if (table_->selectionModel()->selectedRows().isEmpty()) table_->selectRow(0);
      return true;
    }
  }
  // Tabbing into the list selects its current row (else the first): a row is shown at once.
  if (watched == table_ && event->type() == QEvent::FocusIn && model_->rowCount() > 0 &&
      static_cast<QFocusEvent*>(event)->reason() == Qt::TabFocusReason &&
      table_->selectionModel()->selectedRows().isEmpty())
    table_->selectRow(table_->currentIndex().isValid() ? table_->currentIndex().row() : 0);
  if (watched == table_->viewport() && event->type() == QEvent::Resize)
    emptyHint_->setGeometry(table_->viewport()->rect());
  if (watched == search_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !search_->text().isEmpty()) {
    search_->clear();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// The selected rows as text, a line each, the table's columns separated by tabs: for a spreadsheet
// or a message.
void ArchiveWindow::CopySelected() {
  QModelIndexList rows = table_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end());
  QStringList lines;
  for (const QModelIndex& index : rows) {
    QStringList cells;
    for (int column = 0; column < InvoiceModel::ColumnCount; ++column)
      cells << model_->index(index.row(), column).data().toString();
    lines << cells.join('\t');
  }
  if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join('\n') + '\n');
}

// The selected invoice's XML as received, in a window of its own, read-only.
void ArchiveWindow::ShowXml() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  const archive::Row* row = rows.size() == 1 ? model_->RowAt(rows.front().row()) : nullptr;
  if (!row || !store_) return;
  try {
    const auto document = store_->Document(row->account, row->number);
    if (!document) return;
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("%1: XML").arg(QString::fromStdString(row->number)));
    auto* text = new QPlainTextEdit(
        QString::fromUtf8(document->data(), static_cast<qsizetype>(document->size())), dialog);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    dialog->resize(900, 700);
    dialog->show();
  } catch (const std::exception& e) {
    ReportError(tr("%1: XML gösterilemiyor").arg(QString::fromStdString(row->number)),
                QString::fromUtf8(e.what()));
  }
}

void ArchiveWindow::closeEvent(QCloseEvent* event) {
  QSettings saved;
  saved.setValue("arsiv/geometry", saveGeometry());
  saved.setValue("arsiv/state", saveState());
  saved.setValue("arsiv/splitter", splitter_->saveState());
  saved.setValue("arsiv/header", table_->horizontalHeader()->saveState());
  saved.setValue("arsiv/from", from_->date());
  saved.setValue("arsiv/to", to_->date());
  QMainWindow::closeEvent(event);
}

std::string ArchiveWindow::Account() const {
  try {
    return settings_.UserName();
  } catch (const std::exception&) {
    return {};
  }
}

void ArchiveWindow::OpenArchive() {
  store_.reset();
  delete totalsCounter_;
  totalsCounter_ = new TotalsCounter(location_, this);
  connect(totalsCounter_, &TotalsCounter::Counted, this,
          qOverload<const std::optional<archive::Summary>&, const std::optional<archive::Summary>&,
                    const QString&>(&ArchiveWindow::ShowTotals));
  const QString shown = QString::fromStdString(archive::RedactLocation(location_));
  try {
    store_ = archive::OpenStore(location_);
    status_->setText(tr("Arşiv: %1").arg(shown));
  } catch (const std::exception& e) {
    ReportError(tr("Arşiv açılamadı: %1").arg(shown), QString::fromUtf8(e.what()));
    status_->setText(tr("Arşiv açılamadı: Ayarlar'dan (Ctrl+,) başka bir arşiv seçin"));
  }
  model_->SetStore(store_);
  ApplySearch();
}

void ArchiveWindow::ApplySearch() {
  archive::Query q;
  q.account = Account();
  q.text = search_->text().toStdString();
  q.fromDate = from_->date().toString("yyyy-MM-dd").toStdString();
  q.toDate = to_->date().toString("yyyy-MM-dd").toStdString();
  if (const QVariant v = validity_->currentData(); v.isValid())
    q.validity = {static_cast<invoice::Validity>(v.toInt())};
  if (const QString k = kind_->currentData().toString(); k == "due")
    q.answerDueAt = model_->Now();
  else if (!k.isEmpty())
    for (const QString& kind : k.split(',')) q.kinds.push_back(kind.toStdString());
  // An amount that cannot be read is marked, and left out of the query until it can.
  for (auto [field, bound] : {std::pair(minAmount_, &q.minAmount), std::pair(maxAmount_, &q.maxAmount)}) {
    const QString text = field->text().trimmed();
    *bound = text.isEmpty() ? std::nullopt : ParseAmount(text);
    field->setStyleSheet(!text.isEmpty() && !*bound ? "QLineEdit { background: #fde2e1; }" : QString());
  }
  // The invoice shown stays selected when it is still listed; otherwise nothing is shown.
  const QModelIndexList selected = table_->selectionModel()->selectedRows();
  const archive::Row* before = selected.size() == 1 ? model_->RowAt(selected.front().row()) : nullptr;
  const std::pair<std::string, std::string> kept =
      before ? std::pair(before->account, before->number) : std::pair<std::string, std::string>();
  model_->SetQuery(q);
  ShowTotals();
  if (const int row = before ? model_->RowOf(kept.first, kept.second) : -1; row >= 0)
    table_->selectRow(row);
  else
    ShowSelected();
}

void ArchiveWindow::ShowTotals() {
  // Counted by the engine apart from the list (TotalsCounter): only the latest count is shown.
  emptyHint_->hide();
  if (!store_ || !totalsCounter_) {
    totals_->clear();
    return;
  }
  totals_->setText(tr("Sayılıyor…"));
  // An empty view asks whether the archive is empty: without a user name every account is counted.
  archive::Query everything;
  if (const std::string account = Account(); !account.empty()) everything.account = account;
  totalsCounter_->Count(model_->CurrentQuery(), everything);
}

void ArchiveWindow::ShowTotals(const std::optional<archive::Summary>& summary,
                               const std::optional<archive::Summary>& all, const QString& error) {
  if (!summary) {
    totals_->clear();
    if (!error.isEmpty()) ReportError(error);
    return;
  }
  if (summary->count == 0) {
    // An empty archive says what to do; an empty search says it found nothing. Without a user name
    // nothing is listed, but the archive need not be empty: every account is counted then.
    const bool empty = all && all->count == 0;
    if (empty && (Account().empty() || settings_.host.empty()))
      totals_->setText(
          tr("Başlamak için Dosya > Ayarlar'da (Ctrl+,) servis adresini ve kullanıcı adını girin"));
    else
      totals_->setText(empty ? tr("Arşiv boş: faturaları almak için Eşitle'ye (F5) basın") : tr("Sonuç yok"));
    emptyHint_->setText(totals_->text());
    emptyHint_->setGeometry(table_->viewport()->rect());
    emptyHint_->show();
    return;
  }
  QStringList sums;
  for (const auto& [currency, total] : summary->payableByCurrency)
    sums << QString::fromStdString(total.ToTurkish() + " " + currency);
  QStringList vat;
  for (const auto& [currency, total] : summary->vatByCurrency)
    vat << QString::fromStdString(total.ToTurkish() + " " + currency);
  totals_->setText(vat.isEmpty()
                       ? tr("%1 fatura, ödenecek toplam: %2").arg(summary->count).arg(sums.join(", "))
                       : tr("%1 fatura, ödenecek toplam: %2, KDV: %3")
                             .arg(summary->count)
                             .arg(sums.join(", "), vat.join(", ")));
}

void ArchiveWindow::ReportError(const QString& message) { ReportError(message, {}); }

void ArchiveWindow::ReportError(const QString& sentence, const QString& details) {
  auto* item = new QListWidgetItem(QDateTime::currentDateTime().toString("HH:mm:ss") + "  " + sentence);
  if (!details.isEmpty()) {
    item->setToolTip(details);
    item->setData(Qt::UserRole, details);
  }
  errors_->addItem(item);
  errors_->scrollToBottom();
}

namespace {

// Findings as a record keeps them (a JSON array), as the check gives them.
std::vector<invoice::Finding> FindingsOf(const std::string& kept) {
  std::vector<invoice::Finding> findings;
  const auto list = nlohmann::json::parse(kept, nullptr, false);
  if (list.is_array())
    for (const auto& f : list)
      if (f.is_object())
        findings.push_back(
            {f.value("rule", ""),
             f.value("severity", "") == "warning" ? invoice::Severity::Warning : invoice::Severity::Error,
             f.value("location", ""), f.value("line", 0L), f.value("message", "")});
  return findings;
}

// The findings the archive kept with a document.
std::vector<invoice::Finding> KeptFindings(archive::Store& store, const archive::Row& row) {
  const auto kept = store.Findings(row.account, row.number);
  return kept ? FindingsOf(*kept) : std::vector<invoice::Finding>();
}

}  // namespace

void ArchiveWindow::ShowSelected() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (!rows.isEmpty())
    openedNote_.clear();  // a row chosen: what was opened is no longer shown
  else if (!openedNote_.isEmpty())
    return;
  saveAction_->setEnabled(!rows.isEmpty());
  view_->setVisible(!rows.isEmpty());  // what is shown is what is selected: with nothing, no page
  if (rows.isEmpty()) {
    loader_->Drop();
    note_->setStyleSheet({});
    note_->setText(tr("Bir fatura seçin."));
    ShowFindings({});
    return;
  }
  if (rows.size() != 1 || !store_) return;
  const archive::Row* row = model_->RowAt(rows.front().row());
  if (!row) return;
  // The archive answers at once; the signature and the page are made off this thread, and the page
  // shown until then says it is being replaced.
  shownNumber_ = QString::fromStdString(row->number);
  try {
    auto document = store_->Document(row->account, row->number);
    if (!document) throw std::runtime_error("not in the archive");
    note_->setStyleSheet({});
    note_->setText(tr("%1 yükleniyor…").arg(shownNumber_));
    loader_->Request(std::move(*document));
    // The check kept with it, at once; the karekod's part comes with the page.
    shownFindings_ = KeptFindings(*store_, *row);
    ShowFindings(shownFindings_);
  } catch (const std::exception& e) {
    loader_->Drop();
    note_->setText(tr("Fatura gösterilemiyor."));
    ReportError(tr("%1 gösterilemiyor").arg(shownNumber_),
                QString::fromStdString(row->number) + ": " + QString::fromUtf8(e.what()));
  }
}

void ArchiveWindow::ShowPage(const LoadedPage& loaded) {
  if (!loaded.error.isEmpty()) {
    note_->setStyleSheet({});
    note_->setText(tr("Fatura gösterilemiyor."));
    ReportError(tr("%1 gösterilemiyor").arg(shownNumber_), shownNumber_ + ": " + loaded.error);
    emit PageShown(false);
    return;
  }
  // Anything short of a signature to rely on is a banner above the page, not a line to miss.
  const bool relied = invoice::VerdictOf(loaded.signature) == invoice::Verdict::Intact;
  note_->setStyleSheet(
      relied ? QString()
             : "QLabel { background: #fde2e1; color: #8a1f11; font-weight: bold; padding: 6px; }");
  const QString note = openedNote_ + QString::fromStdString(loaded.page.note);
  const QString signature = SignatureInWords(loaded.signature);
  note_->setText(relied ? note + "  " + signature + "." : signature + ".  " + note);
  // The check's own words, for whoever needs them.
  note_->setToolTip(QString::fromStdString(loaded.signature.detail.empty() ? loaded.signature.trustDetail
                                                                           : loaded.signature.detail));
  pages_->Show(view_->page(), QByteArray::fromStdString(loaded.page.html));
  if (!loaded.karekodFindings.empty()) {
    auto all = shownFindings_;
    all.insert(all.end(), loaded.karekodFindings.begin(), loaded.karekodFindings.end());
    ShowFindings(all);
  }
}

void ArchiveWindow::ShowFindings(const std::vector<invoice::Finding>& findings) {
  findings_->clear();
  for (const invoice::Finding& f : findings) {
    const bool error = f.severity == invoice::Severity::Error;
    auto* item = new QTreeWidgetItem(
        findings_,
        {error ? tr("hata") : tr("uyarı"), QString::fromStdString(f.rule), QString::fromStdString(f.message),
         QString::fromStdString(f.location) + (f.line > 0 ? tr(" (satır %1)").arg(f.line) : QString())});
    item->setIcon(0, QApplication::style()->standardIcon(error ? QStyle::SP_MessageBoxCritical
                                                               : QStyle::SP_MessageBoxWarning));
    item->setToolTip(2, QString::fromStdString(f.message));
    item->setToolTip(3, QString::fromStdString(f.location));
  }
  for (int c = 0; c < findings_->columnCount(); ++c) findings_->resizeColumnToContents(c);
  // As tall as its rows, up to a few, so that the page keeps the room.
  if (!findings.empty()) {
    const int rows = std::min<int>(static_cast<int>(findings.size()), 5);
    findings_->setFixedHeight(findings_->header()->sizeHint().height() + rows * findings_->sizeHintForRow(0) +
                              2 * findings_->frameWidth() +
                              findings_->horizontalScrollBar()->sizeHint().height());
  }
  findings_->setVisible(!findings.empty());
}

void ArchiveWindow::dragEnterEvent(QDragEnterEvent* event) {
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) return event->acceptProposedAction();
}

void ArchiveWindow::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  event->acceptProposedAction();
  OpenFiles(paths);
}

namespace {

std::vector<std::string> LocalPaths(const QStringList& paths) {
  std::vector<std::string> out;
  for (const QString& p : paths) out.push_back(QFile::encodeName(p).toStdString());
  return out;
}

}  // namespace

void ArchiveWindow::OpenFiles(const QStringList& paths) {
  if (paths.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } restore;
  // Read and shown; nothing is kept until asked, and then without reading the files again.
  archive::ImportOptions options;
  options.signerCaFile = settings_.signerCaFile;
  archive::OpenedFiles read;
  try {
    read = archive::ReadFiles(LocalPaths(paths), options);
  } catch (const std::exception& e) {
    ReportError(tr("Dosyalar açılamadı"), QString::fromUtf8(e.what()));
    return;
  }
  const archive::ImportReport& report = read.report;
  for (const auto& n : report.refused)
    ReportError(tr("%1 açılamadı").arg(QFileInfo(QString::fromStdString(n.name)).fileName()),
                QString::fromStdString(n.name + ": " + n.reason));
  opened_ = std::move(read.records);
  addAction_->setEnabled(!opened_.empty());
  const int refused = static_cast<int>(report.refused.size());
  {
    const QSignalBlocker quiet(table_->selectionModel());
    table_->clearSelection();
  }
  shownFindings_.clear();
  ShowFindings({});
  if (opened_.size() == 1) {
    const archive::Record& record = opened_.front();
    archive::Row row;
    row.kind = record.kind;
    row.profile = record.profile;
    const bool archived = store_ && store_->DocumentByEttn(record.uuid);
    openedNote_ = tr("%1, %2: %3.  ")
                      .arg(KindInWords(row), QString::fromStdString(record.invoiceId),
                           archived ? tr("arşivde var") : tr("arşivde yok, eklemek için Arşive ekle"));
    shownNumber_ = QString::fromStdString(record.invoiceId);
    view_->setVisible(true);
    note_->setStyleSheet({});
    note_->setText(openedNote_ + tr("Sayfa yükleniyor…"));
    loader_->Request(record.document);
    shownFindings_ = FindingsOf(record.findings);
    ShowFindings(shownFindings_);
  } else {
    loader_->Drop();
    view_->setVisible(false);
    openedNote_ = tr("%1 belge açıldı").arg(opened_.size());
    note_->setStyleSheet({});
    note_->setText(opened_.empty() ? tr("Açılan dosyalarda belge yok.")
                                   : openedNote_ + tr("; arşive eklemek için Arşive ekle."));
  }
  if (refused > 0) statusBar()->showMessage(tr("%1 dosya açılamadı: Hatalar'a bakın").arg(refused), 10000);
  emit Opened(static_cast<int>(opened_.size()), refused);
}

void ArchiveWindow::AddOpened() {
  if (opened_.empty() || !store_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  archive::ImportReport report;
  try {
    report = archive::KeepOpened(*store_, std::move(opened_));
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    ReportError(tr("Arşive eklenemedi"), QString::fromUtf8(e.what()));
    return;
  }
  QApplication::restoreOverrideCursor();
  for (const auto& n : report.refused)
    ReportError(tr("%1 eklenemedi").arg(QFileInfo(QString::fromStdString(n.name)).fileName()),
                QString::fromStdString(n.name + ": " + n.reason));
  opened_.clear();
  addAction_->setEnabled(false);
  if (openedNote_.contains(tr("arşivde yok"))) openedNote_.clear();
  statusBar()->showMessage(tr("%1 belge arşive eklendi, %2 zaten vardı, %3 eklenemedi")
                               .arg(report.added + report.changed)
                               .arg(report.unchanged)
                               .arg(report.refused.size()),
                           10000);
  model_->Update();
  ShowTotals();
  emit Imported(static_cast<int>(report.added + report.changed), static_cast<int>(report.unchanged),
                static_cast<int>(report.refused.size()));
}

void ArchiveWindow::OpenSettings() {
  if (findChild<SettingsDialog*>()) return;  // one at a time
  auto* dialog = new SettingsDialog(settings_, QString::fromStdString(archive::DefaultLocation()), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    const std::string path = service::Settings::ConfigFilePath();
    try {
      service::WriteConfigValues(path, dialog->Values());
    } catch (const std::exception& e) {
      ReportError(tr("Ayarlar kaydedilemedi"),
                  QString::fromStdString(path) + ": " + QString::fromUtf8(e.what()));
      return;
    }
    const service::Settings before = settings_;
    settings_ = dialog->Applied(settings_);
    if (!dialog->Password().isEmpty())
      passwords_->Remember(QString::fromStdString(Account()), dialog->Password());
    if (settings_.signerCaFile != before.signerCaFile) {
      delete loader_;
      loader_ = new PageLoader(invoice::RenderHelper(), settings_.signerCaFile, this);
      connect(loader_, &PageLoader::Ready, this, &ArchiveWindow::ShowPage);
    }
    const std::string location = settings_.archive.empty() ? archive::DefaultLocation() : settings_.archive;
    if (location != location_) {
      location_ = location;
      OpenArchive();
    } else {
      ApplySearch();  // another account lists its own invoices
    }
    status_->setText(tr("Ayarlar kaydedildi: %1").arg(QString::fromStdString(path)));
  });
  dialog->open();
}

void ArchiveWindow::StartSync() {
  if (syncJob_->Running() || !store_) return;
  const std::string user = Account();
  if (user.empty() || settings_.host.empty()) {  // nothing to sync with yet: the settings ask for it
    OpenSettings();
    return;
  }
  passwords_->Get(this, QString::fromStdString(user), [this](std::optional<QString> password) {
    if (password) RunSync(*password);
  });
}

void ArchiveWindow::RunSync(const QString& password) {
  SyncJob job{.settings = settings_,
              .archive = location_,
              .user = Account(),
              .password = password.toStdString(),
              .from = Timestamp(from_->date(), false),
              .to = Timestamp(to_->date(), true)};
  syncAction_->setEnabled(false);
  cancelAction_->setEnabled(true);
  progress_->setValue(0);
  progress_->show();
  status_->setText(tr("Eşitleniyor..."));
  syncJob_->Start(
      [this, job = std::move(job)](const std::atomic<bool>& cancel,
                                   const BackgroundJob::Progress& progress) -> std::function<void()> {
        const SyncOutcome outcome =
            RunSyncJob(job, cancel, [&](int done, int listed) { progress(done, listed); });
        return [this, outcome] { OnSyncFinished(outcome); };
      });
}

// The table fills while a sync runs: rows arrive as insertions, the selection stays, and so does the
// row at the top of the view.
void ArchiveWindow::ShowSyncProgress(long long done, long long listed) {
  progress_->setMaximum(static_cast<int>(listed));
  progress_->setValue(static_cast<int>(done));
  status_->setText(tr("Eşitleniyor: %1 / %2").arg(done).arg(listed));
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (now - lastRefresh_ <= kRefreshEveryMs) return;
  lastRefresh_ = now;
  const QModelIndex top = table_->indexAt(QPoint(0, 0));
  const archive::Row* anchor = top.isValid() ? model_->RowAt(top.row()) : nullptr;
  const std::pair<std::string, std::string> kept =
      anchor ? std::pair(anchor->account, anchor->number) : std::pair<std::string, std::string>();
  model_->Update();
  ShowTotals();
  if (const int row = anchor ? model_->RowOf(kept.first, kept.second) : -1; row > 0)
    table_->scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtTop);
}

void ArchiveWindow::CancelSync() {
  if (!syncJob_->Running()) return;
  syncJob_->Cancel();  // the call in flight is aborted: the sync ends within moments
  cancelAction_->setEnabled(false);
  status_->setText(tr("İptal ediliyor…"));
}

void ArchiveWindow::OnSyncFinished(const SyncOutcome& outcome) {
  const int added = outcome.added, listed = outcome.listed;
  const QStringList& failures = outcome.failures;
  const QString& error = outcome.error;
  const SyncFailure kind = outcome.kind;
  const bool cancelled = outcome.cancelled;
  syncAction_->setEnabled(true);
  cancelAction_->setEnabled(false);
  progress_->hide();
  model_->Update();
  ShowTotals();
  if (error.isEmpty() && failures.isEmpty() && !cancelled) errors_->clear();  // nothing left to fix
  for (const QString& f : failures) ReportError(tr("Bir fatura alınamadı"), f);
  QString sentence;
  switch (kind) {
    case SyncFailure::None:
      break;
    case SyncFailure::Credentials:
      sentence = tr("Kullanıcı adı veya şifre hatalı");
      passwords_->Forget(QString::fromStdString(Account()));  // only a refused password is asked again
      break;
    case SyncFailure::Network:
      sentence = tr("Sunucuya bağlanılamadı");
      break;
    case SyncFailure::Server:
      sentence = tr("Sunucu bir hata bildirdi");
      break;
    case SyncFailure::Archive:
      sentence = tr("Arşive yazılamadı");
      break;
  }
  if (!error.isEmpty()) ReportError(sentence, error);
  if (!error.isEmpty())
    status_->setText(tr("Eşitleme yapılamadı: %1").arg(sentence));
  else if (cancelled)
    status_->setText(tr("Eşitleme iptal edildi: %1 fatura eklendi").arg(added));
  else if (failures.isEmpty())
    status_->setText(tr("Eşitlendi: %1 faturadan %2 tanesi eklendi").arg(listed).arg(added));
  else
    status_->setText(tr("%1 faturadan %2 tanesi eklendi, %3 fatura alınamadı")
                         .arg(listed)
                         .arg(added)
                         .arg(failures.size()));
  emit SyncFinished();
}

void ArchiveWindow::AskExport() {
  const QStringList filters{tr("Excel çalışma kitabı (*.xlsx)"), tr("CSV, Türkçe Excel için (*.csv)"),
                            tr("CSV, RFC 4180 (*.csv)"),
                            tr("Ay paketi: faturalar, PDF'ler ve liste (*.zip)")};
  QSettings saved;
  const QString folder =
      saved.value("arsiv/save-folder", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
          .toString();
  const QString name =
      tr("faturalar-%1-%2").arg(from_->date().toString("yyyy-MM-dd"), to_->date().toString("yyyy-MM-dd"));
  QString filter = filters.front();
  QString path = QFileDialog::getSaveFileName(this, tr("Listeyi dışa aktar"), QDir(folder).filePath(name),
                                              filters.join(";;"), &filter);
  if (path.isEmpty()) return;
  const int chosen = static_cast<int>(filters.indexOf(filter));
  const QString suffix = chosen == 0 ? ".xlsx" : chosen == 3 ? ".zip" : ".csv";
  if (!path.endsWith(suffix, Qt::CaseInsensitive)) path += suffix;
  saved.setValue("arsiv/save-folder", QFileInfo(path).absolutePath());
  if (chosen == 3) return PackView(path);
  ExportView(path, chosen == 0   ? archive::ExportFormat::Xlsx
                   : chosen == 1 ? archive::ExportFormat::CsvExcelTr
                                 : archive::ExportFormat::Csv);
}

void ArchiveWindow::ExportView(const QString& path, archive::ExportFormat format) {
  if (exportJob_->Running()) {
    statusBar()->showMessage(tr("Bir dışa aktarma sürüyor"), 5000);
    emit Exported(path, tr("Bir dışa aktarma sürüyor"));
    return;
  }
  exportAction_->setEnabled(false);
  statusBar()->showMessage(tr("Dışa aktarılıyor…"));
  // Its own connection, read-only: the window's stays free for browsing meanwhile.
  exportJob_->Start([this, path, format, location = location_, query = model_->CurrentQuery()](
                        const std::atomic<bool>& cancel, const BackgroundJob::Progress& progress) {
    QString error;
    std::size_t count = 0;
    try {
      const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
      const auto result =
          archive::Export(*store, query, path.toStdString(), {format, false}, [&](std::size_t done) {
            progress(static_cast<long long>(done), 0);
            return !cancel.load();
          });
      count = result.invoices;
      if (result.cancelled) error = tr("Dışa aktarma durduruldu");
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    return std::function<void()>([this, path, error, count] {
      exportAction_->setEnabled(true);
      if (error.isEmpty())
        statusBar()->showMessage(
            tr("%1 fatura dışa aktarıldı: %2").arg(count).arg(QDir::toNativeSeparators(path)), 10000);
      else
        ReportError(tr("Dışa aktarılamadı: %1").arg(QDir::toNativeSeparators(path)), error);
      emit Exported(path, error);
    });
  });
}

void ArchiveWindow::PackView(const QString& path) {
  if (pack_) {
    statusBar()->showMessage(tr("Bir paket hazırlanıyor"), 5000);
    emit Exported(path, tr("Bir paket hazırlanıyor"));
    return;
  }
  exportAction_->setEnabled(false);
  pack_ = new MonthPack(*pages_, location_, model_->CurrentQuery(), path, this);
  connect(pack_, &MonthPack::Progress, this, [this](int done, int total) {
    statusBar()->showMessage(tr("Paket hazırlanıyor… %1 / %2 fatura").arg(done).arg(total));
  });
  connect(pack_, &MonthPack::Finished, this, [this, path](const PackResult& r) {
    pack_->deleteLater();
    pack_ = nullptr;
    exportAction_->setEnabled(true);
    if (r.error.isEmpty())
      statusBar()->showMessage(
          tr("%1 fatura pakete yazıldı: %2").arg(r.invoices).arg(QDir::toNativeSeparators(path)), 10000);
    else
      ReportError(tr("Paket yazılamadı: %1").arg(QDir::toNativeSeparators(path)), r.error);
    emit Exported(path, r.error);
  });
  pack_->Start();
}

void ArchiveWindow::AskSave() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  const QStringList formats{tr("XML (alındığı gibi)"), tr("HTML"), tr("PDF")};
  // The folder last saved to, else the Documents folder.
  QSettings saved;
  const QString folder =
      saved.value("arsiv/save-folder", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
          .toString();
  if (rows.size() == 1) {
    QString filter = SaveFilters().front();
    const QString number = QString::fromStdString(model_->RowAt(rows.front().row())->number);
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Faturayı kaydet"), QDir(folder).filePath(number), SaveFilters().join(";;"), &filter);
    if (path.isEmpty()) return;
    const auto [target, format] = SaveTarget(path, filter);
    saved.setValue("arsiv/save-folder", QFileInfo(target).absolutePath());
    SaveSelected(target, format);
    return;
  }
  bool ok = false;
  const QString choice =
      QInputDialog::getItem(this, tr("Faturaları kaydet"), tr("Biçim:"), formats, 0, false, &ok);
  if (!ok) return;
  const QString into = QFileDialog::getExistingDirectory(this, tr("Klasör seçin"), folder);
  if (into.isEmpty()) return;
  saved.setValue("arsiv/save-folder", into);
  SaveSelected(into, static_cast<SaveFormat>(formats.indexOf(choice)));
}

namespace {

// What a save writes: the row and the file it goes to.
struct SaveItem {
  archive::Row row;
  QString target;
};

// A save read, rendered and written where it can be off the GUI thread; a PDF's page waits for
// printing.
struct PreparedSave {
  QString target, number, error;
  std::string printed;  // the number printed on it, for the PDF's footer
  QByteArray html;      // the page, for a PDF
};

std::vector<PreparedSave> PrepareSaves(const std::vector<SaveItem>& items, SaveFormat format,
                                       const std::string& location) {
  std::vector<PreparedSave> done;
  std::unique_ptr<archive::Store> store;
  QString unavailable;
  try {
    store = archive::OpenStore(location, archive::Access::ReadOnly);
  } catch (const std::exception& e) {
    unavailable = QString::fromUtf8(e.what());
  }
  for (const SaveItem& item : items) {
    PreparedSave d{item.target,
                   QString::fromStdString(item.row.number),
                   {},
                   item.row.invoiceId.empty() ? item.row.number : item.row.invoiceId,
                   {}};
    try {
      if (!store) throw std::runtime_error(unavailable.toStdString());
      const auto document = store->Document(item.row.account, item.row.number);
      if (!document) throw std::runtime_error("not in the archive");
      if (format == SaveFormat::Xml) {
        d.error = WriteFile(item.target, QByteArray::fromStdString(*document));
      } else {
        const auto page =
            *invoice::RenderApart(invoice::RenderHelper(), *document, invoice::StylesheetChoice::Own);
        d.html = QByteArray::fromStdString(page.html);
        if (format == SaveFormat::Html) d.error = WriteFile(item.target, d.html);
      }
    } catch (const std::exception& e) {
      d.error = d.number + ": " + QString::fromUtf8(e.what());
    }
    done.push_back(std::move(d));
  }
  return done;
}

}  // namespace

void ArchiveWindow::SaveSelected(const QString& path, SaveFormat format) {
  QModelIndexList rows = table_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end());
  if (rows.isEmpty()) {
    emit Saved({}, tr("Seçili fatura yok"));
    return;
  }
  const QString extension = format == SaveFormat::Pdf    ? ".pdf"
                            : format == SaveFormat::Html ? ".html"
                                                         : ".xml";
  std::vector<SaveItem> items;
  for (const QModelIndex& index : rows) {
    archive::Row row = *model_->RowAt(index.row());
    const QString number = QString::fromStdString(row.number);
    items.push_back({std::move(row), rows.size() == 1 ? path : QDir(path).filePath(number + extension)});
  }
  // Read, rendered and written on a job of its own (a connection of its own, read-only); a PDF is
  // printed by the page view, on this thread. Each save is a job: several may run at once.
  auto* job = new BackgroundJob(this);
  connect(job, &BackgroundJob::Finished, job, &QObject::deleteLater);
  job->Start([this, items = std::move(items), format, location = location_](
                 const std::atomic<bool>&, const BackgroundJob::Progress&) -> std::function<void()> {
    std::vector<PreparedSave> done = PrepareSaves(items, format, location);
    return [this, done = std::move(done), format] {
      struct Pending {
        QStringList written;
        QStringList errors;
        int left = 0;
      };
      auto pending = std::make_shared<Pending>();
      pending->left = static_cast<int>(done.size());
      auto finishOne = [this, pending](const QString& written, const QString& error) {
        if (!written.isEmpty()) pending->written << written;
        if (!error.isEmpty()) {
          pending->errors << error;
          ReportError(error);
        }
        if (--pending->left == 0) emit Saved(pending->written, pending->errors.join("; "));
      };
      for (const PreparedSave& d : done) {
        if (!d.error.isEmpty() || format != SaveFormat::Pdf) {
          finishOne(d.error.isEmpty() ? d.target : QString(), d.error);
          continue;
        }
        printer_->Print(d.html, d.printed,
                        [target = d.target, number = d.number, finishOne](const QByteArray& pdf) {
                          if (pdf.isEmpty())
                            return finishOne({}, QObject::tr("%1: PDF yapılamadı").arg(number));
                          const QString error = WriteFile(target, pdf);
                          finishOne(error.isEmpty() ? target : QString(), error);
                        });
      }
    };
  });
}

}  // namespace arsiv
