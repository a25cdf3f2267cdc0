#include "arsiv/archive_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "archive/import.h"
#include "arsiv/audit_dialog.h"
#include "arsiv/background_job.h"
#include "arsiv/board_view.h"
#include "arsiv/invoice_model.h"
#include "arsiv/invoice_view.h"
#include "arsiv/job_bar.h"
#include "arsiv/month_pack.h"
#include "arsiv/page_loader.h"
#include "arsiv/password.h"
#include "arsiv/pdf_export.h"
#include "arsiv/settings_dialog.h"
#include "arsiv/sync_worker.h"
#include "arsiv/taxpayers_dialog.h"
#include "arsiv/totals_counter.h"
#include "arsiv/window_parts.h"
#include "invoice/render.h"
#include "invoice/render_apart.h"
#include "invoice/signature.h"
#include "invoice/ubl.h"

namespace arsiv {
namespace {

// The signer as a person reads it: the certificate's common name, else its organisation, else the
// subject as it is.
QString SignerName(const std::string& subject) {
  // CN is tried over the whole subject before O, so their order in the subject does not matter.
  // "O=Firma,CN=Ali" gives "Ali", and "O=Firma" alone gives "Firma".
  for (const char* field : {"CN=", "O="}) {
    // A match counts only at the start of the subject or right after a comma. Without that test
    // "O=" would also be found in the middle of "FOO=x"; such a hit is stepped over and the search
    // goes on one character later.
    std::size_t at = 0;
    while ((at = subject.find(field, at)) != std::string::npos && at > 0 && subject[at - 1] != ',') ++at;
    if (at == std::string::npos) continue;
    const std::size_t start = at + std::strlen(field);
    // The value runs to the next comma that has no backslash before it, or to the end. For "CN=A\,
    // B,O=C" the first comma is escaped and the second ends the value, so the result is "A\, B"
    // with its backslash kept.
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
      if (!c.detailInTurkish.empty())
        return QObject::tr("İmza okunamıyor (%1); bu faturanın imzasına güvenilemez")
            .arg(QString::fromStdString(c.detailInTurkish));
      return QObject::tr("İmza okunamıyor; bu faturanın imzasına güvenilemez");
  }
  return {};
}

}  // namespace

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

ArchiveWindow::ArchiveWindow(service::Settings settings, std::string archiveLocation, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)), location_(std::move(archiveLocation)) {
  syncJob_ = new BackgroundJob(this);
  connect(syncJob_, &BackgroundJob::Progressed, this, &ArchiveWindow::ShowSyncProgress);
  filesJob_ = new BackgroundJob(this);
  exportJob_ = new BackgroundJob(this);
  connect(exportJob_, &BackgroundJob::Progressed, this,
          [this](long long done, long long total) { jobs_->Show(exportJobId_, done, total); });
  connect(filesJob_, &BackgroundJob::Progressed, this,
          [this](long long done, long long total) { jobs_->Show(filesJobId_, done, total); });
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
  // fatura-cli runs under way are stopped before the window they report to goes (each keeps what it
  // stored; the next run takes the rest).
  for (QProcess* running : {collect_, syncAll_})
    if (running) {
      running->disconnect(this);
      running->terminate();
      if (!running->waitForFinished(5000)) running->kill();
      running->waitForFinished(5000);
    }
  delete exportJob_;  // stopped: it leaves no file
  delete filesJob_;
  delete syncJob_;  // a sync under way is cancelled (the call in flight aborted) and waited for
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
  // Ctrl+End goes to the last row of the list, not of the rows loaded so far.
  if (watched == table_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_End &&
      (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ControlModifier)) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->FetchAll();
    QApplication::restoreOverrideCursor();
    if (const int last = model_->rowCount() - 1; last >= 0) {
      table_->setCurrentIndex(model_->index(last, 0));
      table_->selectRow(last);
      table_->scrollToBottom();
    }
    return true;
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
  // selectedRows does not promise the order on screen; sorting by index puts the lines in the
  // table's order.
  std::sort(rows.begin(), rows.end());
  QStringList lines;
  for (const QModelIndex& index : rows) {
    QStringList cells;
    for (int column = 0; column < InvoiceModel::ColumnCount; ++column)
      cells << model_->index(index.row(), column).data().toString();
    lines << cells.join('\t');
  }
  // With nothing selected the clipboard keeps what it held.
  if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join('\n') + '\n');
}

// The selected invoice's XML as received, in a window of its own, read-only.
void ArchiveWindow::ShowXml() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  // Asks for exactly one selected row; with none or several, nothing is opened.
  const archive::Row* row = rows.size() == 1 ? model_->RowAt(rows.front().row()) : nullptr;
  if (!row || !store_) return;
  try {
    const auto document = store_->Document(row->account, row->number);
    if (!document) return;
    auto* dialog = new QDialog(this);
    // The dialog is shown without blocking, so several can be open side by side. Each one deletes
    // itself when closed.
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
  splitterStates_[splitter_->orientation()] = splitter_->saveState();
  saved.setValue("arsiv/splitter-beside", splitterStates_.value(Qt::Horizontal));
  saved.setValue("arsiv/splitter-under", splitterStates_.value(Qt::Vertical));
  saved.setValue("arsiv/header", table_->horizontalHeader()->saveState());
  saved.setValue("arsiv/from", from_->date());
  saved.setValue("arsiv/to", to_->date());
  saved.setValue("arsiv/validity", validity_->currentIndex());
  saved.setValue("arsiv/kind", kind_->currentIndex());
  saved.setValue("arsiv/min", minAmount_->text());
  saved.setValue("arsiv/max", maxAmount_->text());
  QMainWindow::closeEvent(event);
}

// An empty result means that no user name can be had: UserName's exception ends here. StartSync
// then opens the settings, and ShowTotals counts every account.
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
  board_->SetStore(store_);
  ReloadTaxpayers();
  ApplySearch();
  WatchArchive();
  WatchFolders();
}

void ArchiveWindow::WatchArchive() {
  delete watchNotifier_;
  watchNotifier_ = nullptr;
  watch_.reset();
  if (!watchPoll_) {
    watchPoll_ = new QTimer(this);
    watchPoll_->setInterval(2000);
    connect(watchPoll_, &QTimer::timeout, this, &ArchiveWindow::CheckOthersChanges);
    othersChanged_ = new QTimer(this);
    othersChanged_->setSingleShot(true);
    othersChanged_->setInterval(1500);
    connect(othersChanged_, &QTimer::timeout, this, &ArchiveWindow::ShowOthersChanges);
  }
  watchPoll_->stop();
  if (!store_) return;
  try {
    watch_ = archive::WatchChanges(location_);
  } catch (const std::exception&) {
    return;  // another desk's documents then show on the next search
  }
  if (watch_->Socket() >= 0) {
    watchNotifier_ = new QSocketNotifier(watch_->Socket(), QSocketNotifier::Read, this);
    connect(watchNotifier_, &QSocketNotifier::activated, this, &ArchiveWindow::CheckOthersChanges);
  } else {
    watchPoll_->start();
  }
}

void ArchiveWindow::CheckOthersChanges() {
  try {
    if (watch_ && watch_->Changed() && !othersChanged_->isActive()) othersChanged_->start();
  } catch (const std::exception&) {
    // The server gone: no more watching; the next search says what is wrong.
    delete watchNotifier_;
    watchNotifier_ = nullptr;
    watchPoll_->stop();
    watch_.reset();
  }
}

void ArchiveWindow::ShowOthersChanges() {
  if (!store_) return;
  const int scrolled = table_->verticalScrollBar()->value();
  ApplySearch();
  table_->verticalScrollBar()->setValue(scrolled);
  if (views_->currentIndex() == kBoardTab) RefreshBoard();
}

void ArchiveWindow::ReloadTaxpayers() {
  const QVariant chosen = taxpayer_->currentData();
  taxpayer_->blockSignals(true);
  taxpayer_->clear();
  taxpayer_->addItem(tr("Tüm mükellefler"));
  std::int64_t unassigned = 0;
  try {
    if (store_) {
      for (const archive::Taxpayer& t : store_->Taxpayers())
        taxpayer_->addItem(QString::fromStdString(t.title + " (" + t.taxNumber + ")"),
                           QString::fromStdString(t.taxNumber));
      archive::Query none;
      none.taxpayer = "";
      // Counted alone: the archive's description also sums every document's size, which on a
      // server reads them all (seconds at a million).
      unassigned = store_->Count(none);
    }
  } catch (const std::exception& e) {
    ReportError(tr("Mükellefler okunamadı"), QString::fromUtf8(e.what()));
  }
  taxpayer_->addItem(
      unassigned > 0 ? tr("Atanmamış belgeler (%1)").arg(unassigned) : tr("Atanmamış belgeler"), QString(""));
  const int at = chosen.isValid() ? taxpayer_->findData(chosen) : 0;
  taxpayer_->setCurrentIndex(std::max(0, at));
  taxpayer_->blockSignals(false);
}

void ArchiveWindow::ChooseTaxpayer(const std::optional<QString>& taxNumber) {
  const int at = taxNumber ? taxpayer_->findData(*taxNumber) : 0;
  if (at >= 0) taxpayer_->setCurrentIndex(at);
}

void ArchiveWindow::RefreshBoard() {
  try {
    board_->Refresh(model_->Now());
  } catch (const std::exception& e) {
    ReportError(tr("Aylık pano okunamadı"), QString::fromUtf8(e.what()));
  }
}

QString ArchiveWindow::ExportName(const QString& what) const {
  const QVariant t = taxpayer_->currentData();
  if (!t.isValid())
    return tr("faturalar-%1-%2")
        .arg(from_->date().toString("yyyy-MM-dd"), to_->date().toString("yyyy-MM-dd"));
  return QString::fromStdString(archive::TaxpayerFileName(
      t.toString().toStdString(), from_->date().toString("yyyy-MM").toStdString(), what.toStdString(), ""));
}

TaxpayersDialog* ArchiveWindow::OpenTaxpayers(QWidget* over) {
  if (auto* open = findChild<TaxpayersDialog*>()) return open;  // one at a time
  if (!store_) {
    ReportError(tr("Arşiv açılamadı: Ayarlar'dan (Ctrl+,) başka bir arşiv seçin"));
    return nullptr;
  }
  auto* dialog = new TaxpayersDialog(
      store_,
      [this](const QString& key, const QString& password) {
        // A mailbox's password is its own entry; an account's is also the one this window syncs with.
        if (key.startsWith("mailbox "))
          passwords_->Keep(key, password);
        else
          passwords_->Remember(key, password);
      },
      over ? over : this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &TaxpayersDialog::Changed, this, [this] {
    ReloadTaxpayers();
    WatchFolders();
    ApplySearch();
    if (views_->currentIndex() == kBoardTab) RefreshBoard();
  });
  dialog->show();
  return dialog;
}

AuditDialog* ArchiveWindow::OpenAudit() {
  if (auto* open = findChild<AuditDialog*>()) return open;
  if (!store_) {
    ReportError(tr("Arşiv açılamadı: Ayarlar'dan (Ctrl+,) başka bir arşiv seçin"));
    return nullptr;
  }
  const QVariant t = taxpayer_->currentData();
  auto* dialog = new AuditDialog(
      store_, t.isValid() && !t.toString().isEmpty() ? std::optional(t.toString()) : std::nullopt, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  return dialog;
}

void ArchiveWindow::ShowDates(const QDate& from, const QDate& to) {
  for (QDateEdit* d : {from_, to_}) d->blockSignals(true);
  from_->setDate(from);
  to_->setDate(to);
  for (QDateEdit* d : {from_, to_}) d->blockSignals(false);
  ApplySearch();
}

void ArchiveWindow::ApplySearch() {
  // A range that ends before it starts is said, never searched.
  const bool inverted = from_->date() > to_->date();
  for (QDateEdit* d : {from_, to_})
    d->setStyleSheet(inverted ? "QDateEdit { background: #fde2e1; }" : QString());
  if (inverted) {
    model_->SetQuery(NothingQuery());
    ShowSelected();
    totals_->setText(tr("Başlangıç tarihi bitiş tarihinden sonra: tarihleri düzeltin"));
    emptyHint_->setText(totals_->text());
    emptyHint_->setGeometry(table_->viewport()->rect());
    emptyHint_->show();
    return;
  }
  archive::Query q;
  // Every account's documents, of the taxpayer chosen (or of all).
  if (const QVariant t = taxpayer_->currentData(); t.isValid()) q.taxpayer = t.toString().toStdString();
  if (const QVariant d = direction_->currentData(); d.isValid()) q.direction = d.toString().toStdString();
  q.text = search_->text().toStdString();
  q.fromDate = from_->date().toString("yyyy-MM-dd").toStdString();
  q.toDate = to_->date().toString("yyyy-MM-dd").toStdString();
  if (const QVariant v = validity_->currentData(); v.isValid())
    q.validity = {static_cast<invoice::Validity>(v.toInt())};
  if (const QString k = kind_->currentData().toString(); k == "due")
    q.answerDueAt = model_->Now();
  else if (k == "duplicates")
    q.duplicates = true;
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

archive::Query ArchiveWindow::NothingQuery() const {
  archive::Query q = model_->CurrentQuery();
  q.fromDate = "9999-12-31";
  q.toDate = "0001-01-01";
  return q;
}

// The dates widened to hold every document the search finds at any date.
void ArchiveWindow::WidenToMatches() {
  if (!store_) return;
  archive::Query q = model_->CurrentQuery();
  q.fromDate.reset();
  q.toDate.reset();
  q.limit = 1;
  q.after.reset();
  q.order = archive::Query::Order::IssueDate;
  QDate ends[2];
  try {
    for (const bool descending : {false, true}) {
      q.descending = descending;
      if (const auto rows = store_->Search(q); !rows.empty())
        ends[descending ? 1 : 0] =
            QDate::fromString(QString::fromStdString(rows.front().issueDate), Qt::ISODate);
    }
  } catch (const std::exception& e) {
    return ReportError(tr("Arşiv okunamadı"), QString::fromUtf8(e.what()));
  }
  if (!ends[0].isValid() || !ends[1].isValid()) return;
  datesChosen_ = true;
  ShowDates(std::min(ends[0], from_->date()), std::max(ends[1], to_->date()));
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
  totalsCounter_->Count(model_->CurrentQuery(), everything);
}

void ArchiveWindow::ShowTotals(const std::optional<archive::Summary>& summary,
                               const std::optional<archive::Summary>& all, const QString& error) {
  if (from_->date() > to_->date()) return;  // a count asked before the range was refused
  if (model_->ShowingRows()) return;        // the documents opened are listed, not the archive's
  if (!summary) {
    totals_->clear();
    if (!error.isEmpty()) ReportError(error);
    return;
  }
  if (summary->count == 0 && all && all->count > 0 && !datesChosen_) {
    // Opened on the last 30 days over an archive of older documents (imported ones, a year's books):
    // the 30 days up to the newest document instead.
    datesChosen_ = true;
    archive::Query newest = model_->CurrentQuery();
    newest.fromDate.reset();
    newest.toDate.reset();
    newest.limit = 1;
    newest.order = archive::Query::Order::IssueDate;
    newest.descending = true;
    newest.after.reset();
    try {
      if (const auto rows = store_->Search(newest); !rows.empty())
        if (const QDate last = QDate::fromString(QString::fromStdString(rows.front().issueDate), Qt::ISODate);
            last.isValid() && last < from_->date())
          return ShowDates(last.addDays(-30), last);
    } catch (const std::exception& e) {
      ReportError(tr("Arşiv okunamadı"), QString::fromUtf8(e.what()));
    }
  }
  if (summary->count == 0) {
    // An empty archive says what to do; an empty search says it found nothing. Without a user name
    // nothing is listed, but the archive need not be empty: every account is counted then.
    const bool empty = all && all->count == 0;
    const bool noTaxpayer = taxpayer_->count() <= 2;  // "all", and "unassigned" only
    if (empty && (Account().empty() || settings_.host.empty()))
      totals_->setText(
          tr("Başlamak için Dosya > Ayarlar'da (Ctrl+,) servis adresini ve kullanıcı adını girin"));
    else
      totals_->setText(empty ? tr("Arşiv boş: faturaları almak için Eşitle'ye (F5) basın") : tr("Sonuç yok"));
    emptyHint_->setText(totals_->text());
    // The first start asks for the first taxpayer (a sync finds it too, from its documents' customer).
    if (empty && noTaxpayer)
      emptyHint_->setText(totals_->text().toHtmlEscaped() + "<br><br><a href=\"taxpayer\">" +
                          tr("İlk mükellefi ekleyin") + "</a>");
    // Found outside the dates: how many, and a click that widens the dates to them.
    if (!empty) {
      archive::Query anyDate = model_->CurrentQuery();
      anyDate.fromDate.reset();
      anyDate.toDate.reset();
      try {
        if (const std::int64_t outside = store_->Summarize(anyDate).count; outside > 0) {
          totals_->setText(tr("Bu tarihlerde sonuç yok; tarihlerin dışında %1 belge var").arg(outside));
          emptyHint_->setText(totals_->text().toHtmlEscaped() + "<br><a href=\"widen\">" +
                              tr("Tarihleri genişlet ve göster") + "</a>");
        }
      } catch (const std::exception& e) {
        ReportError(tr("Arşiv okunamadı"), QString::fromUtf8(e.what()));
      }
    }
    emptyHint_->setGeometry(table_->viewport()->rect());
    emptyHint_->show();
    return;
  }
  // Documents without an amount (delivery notes, answers) add nothing to a sum: no empty one is shown.
  QStringList sums;
  for (const auto& [currency, total] : summary->payableByCurrency)
    if (!currency.empty()) sums << QString::fromStdString(total.ToTurkish() + " " + currency);
  QStringList vat;
  for (const auto& [currency, total] : summary->vatByCurrency)
    if (!currency.empty()) vat << QString::fromStdString(total.ToTurkish() + " " + currency);
  if (sums.isEmpty()) return totals_->setText(tr("%1 belge").arg(summary->count));  // none with amounts
  totals_->setText(vat.isEmpty()
                       ? tr("%1 fatura, ödenecek toplam: %2").arg(summary->count).arg(sums.join(", "))
                       : tr("%1 fatura, ödenecek toplam: %2, KDV: %3")
                             .arg(summary->count)
                             .arg(sums.join(", "), vat.join(", ")));
}

void ArchiveWindow::ReportError(const QString& message) { ReportError(message, {}); }

// Adds a timed line to the error list; inserting it also opens the dock, through the connection
// made in BuildUi. The sentence is for the reader, while the details stay in the tooltip and the
// double-click dialog.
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

// The findings the archive kept with a document.
std::vector<invoice::Finding> KeptFindings(archive::Store& store, const archive::Row& row) {
  const auto kept = store.Findings(row.account, row.number);
  return kept ? FindingsOf(*kept) : std::vector<invoice::Finding>();
}

}  // namespace

void ArchiveWindow::ShowSelected() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (model_->ShowingRows()) {  // the documents opened, listed: the one chosen shown from what was read
    saveAction_->setEnabled(false);
    const archive::Row* row = rows.size() == 1 ? model_->RowAt(rows.front().row()) : nullptr;
    for (const archive::Record& r : opened_)
      if (row && r.number == row->number && r.source == row->source) return ShowOpenedRecord(r);
    return;
  }
  if (!rows.isEmpty())
    openedNote_.clear();  // a row chosen: what was opened is no longer shown
  else if (!openedNote_.isEmpty())
    return;
  saveAction_->setEnabled(!rows.isEmpty());
  view_->setVisible(!rows.isEmpty());  // what is shown is what is selected: with nothing, no page
  if (rows.isEmpty()) {
    xml_->hide();
    loader_->Drop();
    note_->setStyleSheet({});
    note_->setText(tr("Bir fatura seçin."));
    ShowFindings({});
    links_->hide();
    return;
  }
  if (rows.size() != 1 || !store_) return;
  if (const archive::Row* row = model_->RowAt(rows.front().row())) ShowRow(archive::Row(*row));
}

void ArchiveWindow::ShowLinks(const archive::Row& shown) {
  linked_.clear();
  try {
    linked_ = store_->Linked(shown.account, shown.number);
  } catch (const std::exception& e) {
    ReportError(tr("Bağlı belgeler okunamadı"), QString::fromUtf8(e.what()));
  }
  QStringList links;
  for (std::size_t i = 0; i < linked_.size(); ++i) {
    const archive::Row& r = linked_[i];
    const QString number = QString::fromStdString(r.invoiceId.empty() ? r.number : r.invoiceId);
    links << QString("<a href=\"%1\">%2 %3</a>")
                 .arg(i)
                 .arg(KindInWords(r).toHtmlEscaped(), number.toHtmlEscaped());
  }
  links_->setText(tr("Bağlı belgeler: %1").arg(links.join(" · ")));
  links_->setVisible(!links.isEmpty());
}

void ArchiveWindow::ShowRow(const archive::Row& shownRow) {
  const archive::Row* row = &shownRow;
  view_->setVisible(true);
  ShowLinks(shownRow);
  // The archive answers at once; the signature and the page are made off this thread, and the page
  // shown until then says it is being replaced.
  shownNumber_ = QString::fromStdString(row->number);
  try {
    auto document = store_->Document(row->account, row->number);
    if (!document) throw std::runtime_error("not in the archive");
    note_->setStyleSheet({});
    // The check kept with it, at once; the karekod's part comes with the page.
    shownFindings_ = KeptFindings(*store_, *row);
    ShowFindings(shownFindings_);
    if (pageView_->currentIndex() == kXmlView) {
      loader_->Drop();
      note_->setText(tr("%1: XML, alındığı gibi").arg(shownNumber_));
      return ShowXmlOf(*document);
    }
    xml_->hide();
    note_->setText(tr("%1 yükleniyor…").arg(shownNumber_));
    loader_->Request(std::move(*document), pageView_->currentIndex() == kProgramView
                                               ? invoice::StylesheetChoice::Default
                                               : invoice::StylesheetChoice::Own);
  } catch (const std::exception& e) {
    loader_->Drop();
    note_->setText(tr("Fatura gösterilemiyor."));
    ReportError(tr("%1 gösterilemiyor").arg(shownNumber_),
                QString::fromStdString(row->number) + ": " + QString::fromUtf8(e.what()));
  }
}

// Takes the loader's result for a selected row and for an opened file alike; openedNote_ is what
// tells them apart in the text.
void ArchiveWindow::ShowPage(const LoadedPage& loaded) {
  if (!loaded.error.isEmpty()) {
    note_->setStyleSheet({});
    note_->setText(tr("Fatura gösterilemiyor."));
    // No page load follows here, so PageShown has to be emitted by hand; whoever waits for it gets
    // an answer in both cases.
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
  // With a signature to rely on, the note about the page comes first; otherwise the signature's
  // sentence leads, as that is what the reader must see.
  note_->setText(relied ? note + "  " + signature + "." : signature + ".  " + note);
  // The check's own words, for whoever needs them.
  note_->setToolTip(QString::fromStdString(loaded.signature.detail.empty() ? loaded.signature.trustDetail
                                                                           : loaded.signature.detail));
  pages_->Show(view_->page(), QByteArray::fromStdString(loaded.page.html));
  if (!loaded.karekodFindings.empty()) {
    // The findings are joined in a copy. shownFindings_ keeps only those stored with the document,
    // so a second page for the same invoice does not add the karekod's findings twice.
    auto all = shownFindings_;
    all.insert(all.end(), loaded.karekodFindings.begin(), loaded.karekodFindings.end());
    ShowFindings(all);
  }
}

void ArchiveWindow::ShowXmlOf(const std::string& document) {
  view_->setVisible(false);
  xml_->setPlainText(QString::fromUtf8(document.data(), static_cast<qsizetype>(document.size())));
  // Each finding's line marked: red for an error, yellow for a warning.
  QList<QTextEdit::ExtraSelection> marks;
  for (const invoice::Finding& f : shownFindings_) {
    if (f.line <= 0) continue;
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(xml_->document()->findBlockByNumber(f.line - 1));
    mark.format.setBackground(f.severity == invoice::Severity::Error ? QColor("#fde2e1") : QColor("#fff4cc"));
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    mark.format.setToolTip(QString::fromStdString(f.message));
    marks << mark;
  }
  xml_->setExtraSelections(marks);
  xml_->show();
  emit PageShown(true);
}

void ArchiveWindow::GoToXmlLine(int line) {
  QTextCursor at(xml_->document()->findBlockByNumber(line - 1));
  xml_->setTextCursor(at);
  xml_->centerCursor();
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
    item->setData(0, Qt::UserRole, static_cast<int>(f.line));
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

}  // namespace arsiv
