// The archive window's files: what is opened or dropped, shown and added; what is saved, exported
// and packed.
#include "arsiv/archive_window.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryFile>
#include <QWebEngineView>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "arsiv/background_job.h"
#include "arsiv/invoice_model.h"
#include "arsiv/invoice_view.h"
#include "arsiv/job_bar.h"
#include "arsiv/month_pack.h"
#include "arsiv/page_footer.h"
#include "arsiv/page_loader.h"
#include "arsiv/pdf_export.h"
#include "arsiv/window_parts.h"
#include "invoice/render_apart.h"

namespace arsiv {

// Returns an empty string on success, else a message naming the path and the reason. QSaveFile
// writes to a temporary file and puts it in place at commit(), so when opening, writing or
// committing fails, a file already at that path keeps its old content. A short write counts as
// failure too.
QString WriteFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    return QObject::tr("%1 yazılamadı: %2").arg(path, file.errorString());
  return {};
}

// Turns the findings kept as JSON text with a document back into structures. The parse is told not
// to throw: text that is not JSON, or JSON that is not an array, gives an empty list, and array
// elements that are not objects are passed over. A missing key takes its default, so a finding
// without a severity, or with one other than "warning", becomes an Error.
std::vector<invoice::Finding> FindingsOf(const std::string& kept) {
  std::vector<invoice::Finding> findings;
  const auto list = nlohmann::json::parse(kept, nullptr, false);
  if (list.is_array())
    for (const auto& f : list)
      if (f.is_object())
        findings.push_back(invoice::Finding{.rule = f.value("rule", ""),
                                            .severity = f.value("severity", "") == "warning"
                                                            ? invoice::Severity::Warning
                                                            : invoice::Severity::Error,
                                            .location = f.value("location", ""),
                                            .line = f.value("line", 0L),
                                            .message = f.value("message", "")});
  return findings;
}

// The order matters: SaveTarget casts a filter's position here to SaveFormat, so a filter added or
// moved must keep step with that enum and with the list of formats in AskSave.
QStringList SaveFilters() {
  return {QObject::tr("XML, alındığı gibi (*.xml)"), QObject::tr("HTML sayfası (*.html)"),
          QObject::tr("PDF (*.pdf)")};
}

// Gives the path to write and its format. The chosen filter decides, not the ending typed: "a"
// with the PDF filter becomes "a.pdf", and "a.xml" with the PDF filter becomes "a.xml.pdf".
std::pair<QString, SaveFormat> SaveTarget(const QString& chosenPath, const QString& chosenFilter) {
  // A filter not found in the list gives -1, which is raised to 0, the XML entry.
  const int index = std::max(0, static_cast<int>(SaveFilters().indexOf(chosenFilter)));
  const SaveFormat format = static_cast<SaveFormat>(index);
  const QString extension = format == SaveFormat::Pdf    ? ".pdf"
                            : format == SaveFormat::Html ? ".html"
                                                         : ".xml";
  // Upper and lower case count alike, and ".htm" also passes for HTML, so "sayfa.HTM" is kept as
  // typed and not made "sayfa.HTM.html".
  const bool hasIt = chosenPath.endsWith(extension, Qt::CaseInsensitive) ||
                     (format == SaveFormat::Html && chosenPath.endsWith(".htm", Qt::CaseInsensitive));
  return {hasIt ? chosenPath : chosenPath + extension, format};
}

// Here a known ending typed by the user beats the filter, the reverse of SaveTarget: "liste.zip"
// with the Excel filter gives a pack. With any other ending the filter decides and its own ending
// is appended, so "liste" with a CSV filter becomes "liste.csv".
std::pair<QString, ExportChoice> ExportTarget(const QString& chosenPath, ExportChoice chosenFilter) {
  // Two choices share the ending ".csv", so the ending alone cannot tell them apart. A CSV filter
  // settles which one is meant; under another filter, a typed ".csv" takes the Turkish Excel form.
  const bool csvFilter = chosenFilter == ExportChoice::CsvExcelTr || chosenFilter == ExportChoice::Csv;
  if (chosenPath.endsWith(".xlsx", Qt::CaseInsensitive)) return {chosenPath, ExportChoice::Xlsx};
  if (chosenPath.endsWith(".zip", Qt::CaseInsensitive)) return {chosenPath, ExportChoice::Pack};
  if (chosenPath.endsWith(".csv", Qt::CaseInsensitive))
    return {chosenPath, csvFilter ? chosenFilter : ExportChoice::CsvExcelTr};
  const QString ending = chosenFilter == ExportChoice::Xlsx   ? ".xlsx"
                         : chosenFilter == ExportChoice::Pack ? ".zip"
                                                              : ".csv";
  return {chosenPath + ending, chosenFilter};
}

// One local file among the URLs is enough to accept the drag. Without one the event is left
// unaccepted, and Qt then sends no drop.
void ArchiveWindow::dragEnterEvent(QDragEnterEvent* event) {
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) return event->acceptProposedAction();
}

// A mixed drop is filtered once more: URLs that are not local files are left out, and the rest go
// the same way as files chosen for opening.
void ArchiveWindow::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  event->acceptProposedAction();
  OpenFiles(paths);
}

namespace {

// The file functions of the archive take byte strings, so the names are encoded as Qt encodes them
// for the file system, not simply as UTF-8.
std::vector<std::string> LocalPaths(const QStringList& paths) {
  std::vector<std::string> out;
  for (const QString& p : paths) out.push_back(QFile::encodeName(p).toStdString());
  return out;
}

}  // namespace

// Runs in two steps: the files are read inside the job, and the function the job returns then puts
// the result on the window. Widgets may be touched on the GUI thread alone, so all work on them
// belongs in that returned function. An empty list does nothing and leaves the documents opened
// before in place.
void ArchiveWindow::OpenFiles(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // Read on a job of its own, and shown; nothing is kept until asked, and then without reading the
  // files again.
  archive::ImportOptions options;
  options.signerCaFile = settings_.signerCaFile;
  // Both actions use filesJob_, so neither may be started while it runs. Opening comes back when
  // the job ends; adding depends on what was read and is set in ShowOpened.
  openAction_->setEnabled(false);
  addAction_->setEnabled(false);
  filesJobId_ = jobs_->Begin(tr("Dosyalar okunuyor"), [this] { filesJob_->Cancel(); });
  filesJob_->Start([this, paths = LocalPaths(paths), options](
                       const std::atomic<bool>& cancel,
                       const BackgroundJob::Progress& progress) mutable -> std::function<void()> {
    // Shared, because the returned std::function must be copyable and the records are to reach the
    // window without being copied.
    auto read = std::make_shared<archive::OpenedFiles>();
    QString error;
    // The reader gets a pointer to the job's own cancel flag, so a press on cancel reaches it
    // during the read. Setting this on the captured options is why the lambda is mutable.
    options.stop = &cancel;
    options.fileProgress = [&](std::size_t done, std::size_t files) {
      progress(static_cast<long long>(done), static_cast<long long>(files));
    };
    // An exception is turned into text here and carried over to the returned function, which can
    // report it on the window.
    try {
      *read = archive::ReadFiles(paths, options);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    return [this, read, error] {
      jobs_->End(filesJobId_);
      openAction_->setEnabled(true);
      if (!error.isEmpty()) return ReportError(tr("Dosyalar açılamadı"), error);
      ShowOpened(std::move(*read));
    };
  });
}

namespace {

// What the table shows of a document not yet archived.
archive::Row RowOf(const archive::Record& r) {
  // Copies the fields a record and a row share, so that a document still only in memory can stand
  // in the same table as archived ones.
  archive::Row row;
  row.account = r.account;
  row.number = r.number;
  row.issueDate = r.issueDate;
  row.supplierName = r.supplierName;
  row.customerName = r.customerName;
  row.payable = r.payable;
  row.currency = r.currency;
  row.uuid = r.uuid;
  row.signature = r.signature;
  row.invoiceId = r.invoiceId;
  row.validity = r.validity;
  row.kind = r.kind;
  row.profile = r.profile;
  row.source = r.source;
  row.arrivedAt = r.arrivedAt;
  return row;
}

}  // namespace

// Puts the documents in memory into the table in the order of opened_. The model is then in its
// showing-rows state, which ShowAdded asks about to decide whether this list must be refreshed or
// replaced. The totals line becomes a note with a link back to the archive's list.
void ArchiveWindow::ListOpened() {
  std::vector<archive::Row> rows;
  for (const archive::Record& r : opened_) rows.push_back(RowOf(r));
  model_->ShowRows(std::move(rows));
  emptyHint_->hide();
  totals_->setText(tr("Açılan %1 belge, henüz arşivde değil. <a href=\"archive\">Arşivin listesine dön</a>")
                       .arg(opened_.size()));
}

void ArchiveWindow::ShowOpenedRecord(const archive::Record& record) {
  // A row filled just far enough for KindInWords; its other fields stay at their defaults.
  archive::Row row;
  row.kind = record.kind;
  row.profile = record.profile;
  // Without an open store the document counts as not archived.
  const bool archived = store_ && store_->DocumentByEttn(record.uuid);
  // Kept in a member apart from the label, because the label also carries passing text such as the
  // loading message. ShowAdded looks for the words "arşivde yok" in it, so a change of wording
  // here must be made there as well.
  openedNote_ = tr("%1, %2: %3.  ")
                    .arg(KindInWords(row), QString::fromStdString(record.invoiceId),
                         archived ? tr("arşivde var") : tr("arşivde yok, eklemek için Arşive ekle"));
  shownNumber_ = QString::fromStdString(record.invoiceId);
  view_->setVisible(true);
  xml_->hide();
  links_->hide();
  note_->setStyleSheet({});
  note_->setText(openedNote_ + tr("Sayfa yükleniyor…"));
  loader_->Request(record.document);
  // The findings come with the record from the reading, so they can be shown at once, while the
  // page is still being loaded.
  shownFindings_ = FindingsOf(record.findings);
  ShowFindings(shownFindings_);
}

// Takes over the result of a read: refused files are reported, the records replace those opened
// before, and the window shows either the one document or the list. The order counts, since the
// note is written first and the remark on skipped files is then put in front of it.
void ArchiveWindow::ShowOpened(archive::OpenedFiles read) {
  const archive::ImportReport& report = read.report;
  for (const auto& n : report.refused)
    ReportError(tr("%1 açılamadı").arg(QFileInfo(QString::fromStdString(n.name)).fileName()),
                QString::fromStdString(n.name + ": " + n.reason));
  // Only the records are moved out; the report is another member of the same object, so the
  // reference to it stays good to the end.
  opened_ = std::move(read.records);
  addAction_->setEnabled(!opened_.empty());
  const int refused = static_cast<int>(report.refused.size());
  {
    // The selection model's signals are held back while the selection is cleared, so that whatever
    // listens for a change of selection does not react and disturb the view being set up here. The
    // block ends with the braces.
    const QSignalBlocker quiet(table_->selectionModel());
    table_->clearSelection();
  }
  shownFindings_.clear();
  ShowFindings({});
  // One document is shown straight away and the table is left as it was. None or several hide the
  // page view; several also take over the table.
  if (opened_.size() == 1) {
    ShowOpenedRecord(opened_.front());
  } else {
    // The page requested for an earlier document is given up, since no single document is shown
    // now.
    loader_->Drop();
    view_->setVisible(false);
    openedNote_ = tr("%1 belge açıldı").arg(opened_.size());
    note_->setStyleSheet({});
    note_->setText(opened_.empty()
                       ? tr("Açılan dosyalarda belge yok.")
                       : openedNote_ + tr("; listeden birini seçip bakın, arşive eklemek için Arşive ekle."));
    // The documents opened are the list, to be browsed before they are kept.
    if (!opened_.empty()) ListOpened();
  }
  // What is no document (the PDF or page a mail carries beside its XML) is passed over, and said so.
  if (!report.skipped.empty()) {
    QStringList names;
    for (const auto& n : report.skipped) names << QFileInfo(QString::fromStdString(n.name)).fileName();
    // At most five names are written out: with seven files skipped, the count says 7 and five
    // names are followed by an ellipsis.
    const QString passed = tr("Belge olmayan %1 dosya geçildi: %2. ")
                               .arg(report.skipped.size())
                               .arg(names.mid(0, 5).join(", ") + (names.size() > 5 ? ", …" : ""));
    // Both the stored note and the label get the remark, so it is still there when the label is
    // next built from openedNote_.
    openedNote_ = passed + openedNote_;
    note_->setText(passed + note_->text());
  }
  // A stop takes precedence over refusals in the status bar, which holds one message at a time;
  // the refused files have been reported above in either case.
  if (report.stopped)
    statusBar()->showMessage(
        tr("Açma durduruldu: durdurulana kadar okunan %1 belge açıldı").arg(opened_.size()), 10000);
  else if (refused > 0)
    statusBar()->showMessage(tr("%1 dosya açılamadı: Hatalar'a bakın").arg(refused), 10000);
  emit Opened(static_cast<int>(opened_.size()), refused);
}

// Writes the opened documents to the archive in a job. Does nothing when there are none, when no
// store is open, or while filesJob_ is still busy with an earlier read or add.
void ArchiveWindow::AddOpened() {
  if (opened_.empty() || !store_ || filesJob_->Running()) return;
  addAction_->setEnabled(false);
  openAction_->setEnabled(false);
  filesJobId_ = jobs_->Begin(tr("Arşive ekleniyor"), [this] { filesJob_->Cancel(); });
  // Kept over a connection of the job's own: the window's stays with the table meanwhile. What a
  // stop leaves unkept comes back, to be added later.
  auto records = std::make_shared<std::vector<archive::Record>>(std::move(opened_));
  // A moved-from vector has no promised content, so it is emptied explicitly; other code tests
  // opened_.empty().
  opened_.clear();
  // The location is copied into the job, so the job's thread need not read the window's member.
  // The records are shared between the job, which works on them, and the returned function, which
  // hands what is left of them to ShowAdded.
  filesJob_->Start(
      [this, records, location = location_](
          const std::atomic<bool>& cancel, const BackgroundJob::Progress& progress) -> std::function<void()> {
        archive::ImportReport report;
        QString error;
        try {
          // The store is a temporary living to the end of this whole statement, so the connection
          // stays open during the call and closes right after it.
          report = archive::KeepOpened(
              *archive::OpenStore(location), *records,
              [&](std::size_t done, std::size_t total) {
                progress(static_cast<long long>(done), static_cast<long long>(total));
              },
              &cancel);
        } catch (const std::exception& e) {
          error = QString::fromUtf8(e.what());
        }
        return [this, report, records, error] {
          jobs_->End(filesJobId_);
          openAction_->setEnabled(true);
          if (!error.isEmpty()) return ReportError(tr("Arşive eklenemedi"), error);
          ShowAdded(report, std::move(*records));
        };
      });
}

// Brings the window in line after adding. What could not be kept becomes the opened list again,
// and adding stays possible as long as that list is not empty.
void ArchiveWindow::ShowAdded(const archive::ImportReport& report, std::vector<archive::Record> unkept) {
  for (const auto& n : report.refused)
    ReportError(tr("%1 eklenemedi").arg(QFileInfo(QString::fromStdString(n.name)).fileName()),
                QString::fromStdString(n.name + ": " + n.reason));
  opened_ = std::move(unkept);
  addAction_->setEnabled(!opened_.empty());
  // These two tests search the shown text for phrases written by ShowOpenedRecord and ShowOpened.
  // The stored note is dropped once "not in the archive" may no longer hold, and the label when it
  // still invites to add. All these texts must change together.
  if (openedNote_.contains(tr("arşivde yok")) || opened_.empty()) openedNote_.clear();
  if (!report.stopped && note_->text().contains(tr("Arşive ekle"))) note_->clear();
  // Documents added and documents changed are counted as one number in this message and in the
  // Imported signal. The parts on a stop and on signed copies left in place appear just when they
  // apply.
  statusBar()->showMessage(
      (report.stopped ? tr("Ekleme durduruldu: %1 belge eklenmedi; ").arg(opened_.size()) : QString()) +
          tr("%1 belge arşive eklendi, %2 zaten vardı, %3 eklenemedi")
              .arg(report.added + report.changed)
              .arg(report.unchanged)
              .arg(report.refused.size()) +
          (report.kept > 0 ? tr("; %1 belgenin imzası güvenilir değil, arşivdeki imzalı "
                                "kopya yerinde kaldı (eski sürümlerde saklandı)")
                                 .arg(report.kept)
                           : QString()),
      10000);
  // What was added is listed: the dates widen to hold it; the opened list gives way to the archive's,
  // or shows what is left to add.
  if (model_->ShowingRows() && !opened_.empty()) {
    // Some documents are left, so the table is filled again with those alone.
    ListOpened();
  } else if (model_->ShowingRows()) {
    openedNote_.clear();
    note_->setText(tr("Bir fatura seçin."));
    ApplySearch();
  }
  // An empty or malformed date string gives an invalid QDate, and the range is then left alone.
  const QDate earliest = QDate::fromString(QString::fromStdString(report.earliest), Qt::ISODate);
  const QDate latest = QDate::fromString(QString::fromStdString(report.latest), Qt::ISODate);
  if (earliest.isValid() && latest.isValid() && (earliest < from_->date() || latest > to_->date())) {
    // The range is only ever widened. With 1 to 31 March shown and documents from 10 February to 5
    // March added, it becomes 10 February to 31 March.
    ShowDates(std::min(earliest, from_->date()), std::max(latest, to_->date()));
  } else {
    model_->Update();
    ShowTotals();
  }
  emit Imported(static_cast<int>(report.added + report.changed), static_cast<int>(report.unchanged),
                static_cast<int>(report.refused.size()));
}

// Asks where and in what form the list is written, then hands over to ExportView,
// ExportEachTaxpayer or PackView. Cancelling a dialog ends it with nothing written and the
// remembered folder unchanged.
void ArchiveWindow::AskExport() {
  // A filter's position is cast to ExportChoice further down, so this order must be that of the
  // enum.
  const QStringList filters{tr("Excel çalışma kitabı (*.xlsx)"), tr("CSV, Türkçe Excel için (*.csv)"),
                            tr("CSV, RFC 4180 (*.csv)"),
                            tr("Ay paketi: faturalar, PDF'ler ve liste (*.zip)")};
  QSettings saved;
  const QString folder =
      saved.value("arsiv/save-folder", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
          .toString();
  // Every taxpayer's list at once: a file for each in a folder, or all of them in one file.
  if (!taxpayer_->currentData().isValid() && taxpayer_->count() > 3) {
    QMessageBox ask(
        QMessageBox::Question, tr("Listeyi dışa aktar"),
        tr("Tüm mükellefler seçili. Her mükellefin listesi ayrı bir dosyaya mı yazılsın (%1), "
           "yoksa hepsi tek dosyaya mı?")
            .arg(QString::fromStdString(archive::TaxpayerFileName("VKN", "YYYY-AA", "liste", ".xlsx"))),
        QMessageBox::NoButton, this);
    QPushButton* each = ask.addButton(tr("Mükellef başına bir dosya…"), QMessageBox::AcceptRole);
    QPushButton* sheets =
        ask.addButton(tr("Tek çalışma kitabı, mükellef başına bir sayfa…"), QMessageBox::ActionRole);
    // This button's pointer is not kept: when neither of the other choices matches, the code runs
    // on to the ordinary save dialog below.
    ask.addButton(tr("Tek dosya…"), QMessageBox::ActionRole);
    QPushButton* cancel = ask.addButton(tr("Vazgeç"), QMessageBox::RejectRole);
    ask.exec();
    if (ask.clickedButton() == cancel) return;
    if (ask.clickedButton() == sheets) {
      QString chosen = QFileDialog::getSaveFileName(
          this, tr("Listeyi dışa aktar"),
          QDir(folder).filePath(tr("mukellefler-%1.xlsx").arg(from_->date().toString("yyyy-MM"))),
          filters.front());
      if (chosen.isEmpty()) return;
      // The dialog may return a name without an ending; this path always writes a workbook, so the
      // ending is made sure of here.
      if (!chosen.endsWith(".xlsx", Qt::CaseInsensitive)) chosen += ".xlsx";
      saved.setValue("arsiv/save-folder", QFileInfo(chosen).absolutePath());
      return ExportView(chosen, archive::ExportFormat::Xlsx, true);
    }
    if (ask.clickedButton() == each) {
      const QString chosen =
          QFileDialog::getExistingDirectory(this, tr("Listelerin yazılacağı klasör"), folder);
      if (chosen.isEmpty()) return;
      saved.setValue("arsiv/save-folder", chosen);
      return ExportEachTaxpayer(chosen, archive::ExportFormat::Xlsx);
    }
  }
  const QString name = ExportName("liste");
  // Passed in as the filter selected at first and overwritten by the dialog with the one the user
  // picked.
  QString filter = filters.front();
  const QString chosenPath = QFileDialog::getSaveFileName(
      this, tr("Listeyi dışa aktar"), QDir(folder).filePath(name), filters.join(";;"), &filter);
  if (chosenPath.isEmpty()) return;
  // A filter not found gives -1, raised to 0 and so to the first entry, the workbook. ExportTarget
  // may still choose otherwise by the ending typed.
  const auto [path, choice] = ExportTarget(
      chosenPath, static_cast<ExportChoice>(std::max(0, static_cast<int>(filters.indexOf(filter)))));
  saved.setValue("arsiv/save-folder", QFileInfo(path).absolutePath());
  // A taxpayer's month pack is named as its list, "paket" for "liste".
  if (choice == ExportChoice::Pack) {
    QString packPath = path;
    // "-liste.zip" is ten characters long, so exactly that tail is exchanged: "x-liste.zip"
    // becomes "x-paket.zip". A name with another tail is kept as the user typed it.
    if (packPath.endsWith("-liste.zip")) packPath.replace(packPath.size() - 10, 10, "-paket.zip");
    return PackView(packPath);
  }
  ExportView(path, choice == ExportChoice::Xlsx         ? archive::ExportFormat::Xlsx
                   : choice == ExportChoice::CsvExcelTr ? archive::ExportFormat::CsvExcelTr
                                                        : archive::ExportFormat::Csv);
}

// Writes the current query's invoices to one file in a job. However it ends, Exported is emitted
// with an error text that is empty only on success, and that holds for a refusal because another
// export is running.
void ArchiveWindow::ExportView(const QString& path, archive::ExportFormat format, bool sheetPerTaxpayer) {
  if (exportJob_->Running()) {
    statusBar()->showMessage(tr("Bir dışa aktarma sürüyor"), 5000);
    emit Exported(path, tr("Bir dışa aktarma sürüyor"));
    return;
  }
  exportAction_->setEnabled(false);
  exportJobId_ = jobs_->Begin(tr("Dışa aktarılıyor"), [this] { exportJob_->Cancel(); });
  // Its own connection, read-only: the window's stays free for browsing meanwhile.
  exportJob_->Start(
      [this, path, format, sheetPerTaxpayer, location = location_, query = model_->CurrentQuery()](
          const std::atomic<bool>& cancel, const BackgroundJob::Progress& progress) {
        QString error;
        std::size_t count = 0;
        bool stopped = false;
        try {
          const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
          const long long total = store->Summarize(query).count;  // a bound: only invoices are rows
          // The callback reports progress, and its return value says whether to go on: false once
          // cancel is set, after which the result is marked as cancelled.
          const auto result = archive::Export(*store, query, path.toStdString(),
                                              {format, false, sheetPerTaxpayer}, [&](std::size_t done) {
                                                progress(static_cast<long long>(done), total);
                                                return !cancel.load();
                                              });
          count = result.invoices;
          stopped = result.cancelled;
          // A stop is given an error text as well, so listeners to Exported do not take it for
          // success.
          if (stopped) error = tr("Dışa aktarma durduruldu");
        } catch (const std::exception& e) {
          error = QString::fromUtf8(e.what());
        }
        return std::function<void()>([this, path, error, count, stopped] {
          jobs_->End(exportJobId_);
          exportAction_->setEnabled(true);
          // Must be tested before the error, because a stop also sets the error; otherwise it
          // would be reported as a failure.
          if (stopped)
            statusBar()->showMessage(
                tr("Dışa aktarma durduruldu: %1 yazılmadı").arg(QDir::toNativeSeparators(path)), 10000);
          else if (error.isEmpty())
            statusBar()->showMessage(
                tr("%1 fatura dışa aktarıldı: %2").arg(count).arg(QDir::toNativeSeparators(path)), 10000);
          else
            ReportError(tr("Dışa aktarılamadı: %1").arg(QDir::toNativeSeparators(path)), error);
          // Only a file written to its end gets an audit entry.
          if (!stopped && error.isEmpty()) AuditWritten("export", path, static_cast<long long>(count));
          emit Exported(path, error);
        });
      });
}

// Like ExportView, but writes a file for each taxpayer into a folder. It shares exportJob_ with
// ExportView, so the two cannot run at the same time.
void ArchiveWindow::ExportEachTaxpayer(const QString& folder, archive::ExportFormat format) {
  if (exportJob_->Running()) {
    statusBar()->showMessage(tr("Bir dışa aktarma sürüyor"), 5000);
    emit Exported(folder, tr("Bir dışa aktarma sürüyor"));
    return;
  }
  exportAction_->setEnabled(false);
  exportJobId_ = jobs_->Begin(tr("Mükelleflerin listeleri yazılıyor"), [this] { exportJob_->Cancel(); });
  exportJob_->Start([this, folder, format, location = location_, query = model_->CurrentQuery()](
                        const std::atomic<bool>& cancel, const BackgroundJob::Progress& progress) {
    QString error;
    std::size_t files = 0, invoices = 0;
    bool stopped = false;
    std::vector<archive::TaxpayerExport> kept;
    try {
      const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
      const long long total = store->Summarize(query).count;
      std::size_t before = 0;
      const auto written = archive::ExportEachTaxpayer(
          *store, query, folder.toStdString(), {format, false}, [&](std::size_t done) {
            progress(static_cast<long long>(before) + static_cast<long long>(done), total);
            return !cancel.load();
          });
      // Files whose export was cancelled are neither counted nor kept for the audit. A single one
      // of them marks the whole run as stopped.
      for (const auto& e : written) {
        stopped = stopped || e.result.cancelled;
        if (!e.result.cancelled) ++files;
        if (!e.result.cancelled) kept.push_back(e);
        invoices += e.result.invoices;
        before += e.result.invoices;
      }
      if (stopped) error = tr("Dışa aktarma durduruldu");
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    return std::function<void()>([this, folder, error, files, invoices, stopped, kept] {
      jobs_->End(exportJobId_);
      // Runs even after a stop, since the files finished before it do exist. Each entry names its
      // own taxpayer, as the query covers them all.
      for (const auto& e : kept)
        AuditWritten("export", QString::fromStdString(e.path), static_cast<long long>(e.result.invoices),
                     e.taxpayer);
      exportAction_->setEnabled(true);
      if (error.isEmpty())
        statusBar()->showMessage(tr("%1 mükellefin %2 faturası dışa aktarıldı: %3")
                                     .arg(files)
                                     .arg(invoices)
                                     .arg(QDir::toNativeSeparators(folder)),
                                 10000);
      else if (!stopped)
        ReportError(tr("Dışa aktarılamadı: %1").arg(QDir::toNativeSeparators(folder)), error);
      emit Exported(folder, error);
    });
  });
}

// Records a finished file in the archive's audit trail, through the window's own store. It hashes
// the file as it lies on disk, so it must be called after the file has been written completely.
void ArchiveWindow::AuditWritten(const char* action, const QString& path, long long documents,
                                 const std::optional<std::string>& taxpayer) {
  if (!store_) return;
  archive::AuditEntry e;
  e.action = action;
  // Without a taxpayer given, the one in the current query is used, or an empty text when the
  // query names none.
  e.taxpayer = taxpayer ? *taxpayer : model_->CurrentQuery().taxpayer.value_or("");
  e.documents = documents;
  e.sha256 = archive::Sha256OfFile(path.toStdString());
  e.detail = path.toStdString();
  // The file is already written by now, so a failed entry is reported and the export itself still
  // stands.
  try {
    store_->Audit(e);
  } catch (const std::exception& error) {
    ReportError(tr("Denetim kaydına yazılamadı"), QString::fromUtf8(error.what()));
  }
}

// Makes a pack of the current query's invoices. A pack_ that is not null means one is being made;
// a second request is then refused, with Exported telling why.
void ArchiveWindow::PackView(const QString& path) {
  if (pack_) {
    statusBar()->showMessage(tr("Bir paket hazırlanıyor"), 5000);
    emit Exported(path, tr("Bir paket hazırlanıyor"));
    return;
  }
  exportAction_->setEnabled(false);
  pack_ = new MonthPack(*pages_, location_, model_->CurrentQuery(), path, this);
  // The cancel callback may be called when the pack is already gone, hence the test of the
  // pointer.
  packJobId_ = jobs_->Begin(tr("Ay paketi hazırlanıyor"), [this] {
    if (pack_) pack_->Cancel();
  });
  // Both signals are connected before Start(), so nothing sent early is missed.
  connect(pack_, &MonthPack::Progress, this,
          [this](int done, int total) { jobs_->Show(packJobId_, done, total); });
  connect(pack_, &MonthPack::Finished, this, [this, path](const PackResult& r) {
    // This runs inside a signal of the pack itself, so it must not be deleted on the spot;
    // deleteLater() waits for the event loop. Clearing the pointer lets the next pack start.
    pack_->deleteLater();
    pack_ = nullptr;
    jobs_->End(packJobId_);
    exportAction_->setEnabled(true);
    if (r.cancelled)
      statusBar()->showMessage(tr("Paket durduruldu: %1 yazılmadı").arg(QDir::toNativeSeparators(path)),
                               10000);
    else if (r.error.isEmpty())
      statusBar()->showMessage(
          tr("%1 fatura pakete yazıldı: %2").arg(r.invoices).arg(QDir::toNativeSeparators(path)), 10000);
    else
      ReportError(tr("Paket yazılamadı: %1").arg(QDir::toNativeSeparators(path)), r.error);
    if (!r.cancelled && r.error.isEmpty()) AuditWritten("pack", path, r.invoices);
    emit Exported(path, r.error);
  });
  pack_->Start();
}

// Asks for a file when one row is selected, and for a format and a folder when there are several.
// SaveSelected reads its path in the same way, depending on the number of selected rows.
void ArchiveWindow::AskSave() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // In the order of SaveFormat, as the position of the choice is cast to it at the end.
  const QStringList formats{tr("XML (alındığı gibi)"), tr("HTML"), tr("PDF")};
  // The folder last saved to, else the Documents folder.
  QSettings saved;
  const QString folder =
      saved.value("arsiv/save-folder", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
          .toString();
  if (rows.size() == 1) {
    QString filter = SaveFilters().front();
    const archive::Row* row = model_->RowAt(rows.front().row());
    // The number printed on the invoice is proposed, or the archive's own number when there is
    // none.
    const QString number = PackFileName(row->invoiceId.empty() ? row->number : row->invoiceId);
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Faturayı kaydet"), QDir(folder).filePath(number), SaveFilters().join(";;"), &filter);
    if (path.isEmpty()) return;
    const auto [target, format] = SaveTarget(path, filter);
    saved.setValue("arsiv/save-folder", QFileInfo(target).absolutePath());
    SaveSelected(target, format);
    return;
  }
  bool ok = false;
  // The false makes the list not editable, so the text returned is one of the formats and indexOf
  // finds it.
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
  // Left empty by PrintSelected, which needs the page alone and no file for each invoice.
  QString target;
};

// A save read, rendered and written where it can be off the GUI thread; a PDF's page waits for
// printing.
struct PreparedSave {
  // An empty error means that the preparation succeeded; the number is there to name the invoice
  // in messages.
  QString target, number, error;
  std::string printed;  // the number printed on it, for the PDF's footer
  QByteArray html;      // the page, for a PDF
};

// A PDF handed to the system's print queue (CUPS prints PDFs as they are), as the person's lp would.
QString SendToPrintQueue(const QByteArray& pdf, const QString& queue, int copies) {
  // The X's are replaced to make a unique name. The file is deleted when this object goes out of
  // scope, which is after the wait for lp below.
  QTemporaryFile file(QDir::tempPath() + "/fatura-yazdir-XXXXXX.pdf");
  // The flush is needed because lp opens the file by its name, and bytes still in Qt's buffer
  // would be missing from what it reads.
  if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
    return QObject::tr("Yazdırılacak dosya yazılamadı: %1").arg(file.errorString());
  QStringList arguments;
  // Without -d, lp takes the default queue.
  if (!queue.isEmpty()) arguments << "-d" << queue;
  // The "--" ends the options, so the file name after it cannot be taken for one.
  arguments << "-n" << QString::number(copies) << "-t"
            << "Fatura"
            << "--" << file.fileName();
  QProcess lp;
  lp.start("lp", arguments);
  // Blocks the calling thread for up to 30 seconds. A timeout, a program that could not be
  // started, a crash and an exit code other than 0 all count as refusal.
  if (!lp.waitForFinished(30000) || lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0)
    return QObject::tr("Yazıcı kuyruğu yazdırmayı almadı (lp): %1")
        .arg(QString::fromUtf8(lp.readAllStandardError()).trimmed() + lp.errorString());
  return {};
}

// Does the part that needs no page view, and returns one result per item in the order of the
// items. XML and HTML are written to their files here; for PDF only the page is rendered, and the
// caller prints it. It does not throw for a failed item: the reason goes into that item's error.
std::vector<PreparedSave> PrepareSaves(const std::vector<SaveItem>& items, SaveFormat format,
                                       const std::string& location) {
  std::vector<PreparedSave> done;
  std::unique_ptr<archive::Store> store;
  QString unavailable;
  try {
    store = archive::OpenStore(location, archive::Access::ReadOnly);
  } catch (const std::exception& e) {
    // Kept and not returned at once, so that each item still gets a result of its own; callers
    // count results to know when they are done.
    unavailable = QString::fromUtf8(e.what());
  }
  for (const SaveItem& item : items) {
    PreparedSave d{item.target,
                   QString::fromStdString(item.row.number),
                   {},
                   item.row.invoiceId.empty() ? item.row.number : item.row.invoiceId,
                   {}};
    // Caught inside the loop, so one document that is missing or cannot be rendered does not hold
    // up the others.
    try {
      if (!store) throw std::runtime_error(unavailable.toStdString());
      const auto document = store->Document(item.row.account, item.row.number);
      if (!document) throw std::runtime_error("not in the archive");
      if (format == SaveFormat::Xml) {
        // The stored bytes go out unchanged, without rendering.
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

// Prints the selected invoices as one joined PDF, to a file or to a print queue. A job renders the
// pages, printer_ makes a PDF of each, and the last answer triggers the joining. Printed is
// emitted once at the end, with an empty text on success, and also when nothing is selected.
void ArchiveWindow::PrintSelected(QPrinter& printer) {
  QModelIndexList rows = table_->selectionModel()->selectedRows();
  // Selected rows come in no promised order; sorting the indexes puts them in the order of the
  // table.
  std::sort(rows.begin(), rows.end());
  if (rows.isEmpty()) {
    emit Printed(tr("Seçili fatura yok"));
    return;
  }
  std::vector<SaveItem> items;
  for (const QModelIndex& index : rows) items.push_back({*model_->RowAt(index.row()), {}});
  // What the print goes to, taken now: the dialog's printer is gone by the time the pages are made.
  const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
  const QString file = printer.outputFileName(), queue = printer.printerName();
  const int copies = std::max(1, printer.copyCount());
  statusBar()->showMessage(tr("Yazdırılıyor…"));
  // A job for this one print, which removes itself when finished.
  auto* job = new BackgroundJob(this);
  connect(job, &BackgroundJob::Finished, job, &QObject::deleteLater);
  job->Start([this, items = std::move(items), location = location_, toFile, file, queue, copies](
                 const std::atomic<bool>&, const BackgroundJob::Progress&) -> std::function<void()> {
    std::vector<PreparedSave> prepared = PrepareSaves(items, SaveFormat::Pdf, location);
    return [this, prepared = std::move(prepared), toFile, file, queue, copies] {
      // The state shared by the print callbacks, which may come after this function has returned;
      // the shared pointer keeps it until the last of them is done.
      struct Pending {
        std::vector<QByteArray> pdfs;
        QStringList errors;
        std::size_t left = 0;
      };
      auto pending = std::make_shared<Pending>();
      // Each invoice has a fixed place, so the joined PDF follows the table even if the prints
      // finish in another order.
      pending->pdfs.resize(prepared.size());
      pending->left = prepared.size();
      auto finish = [this, pending, toFile, file, queue, copies] {
        // Places left empty belong to invoices that failed, and are not joined. When all are
        // empty, no file is written and nothing is sent to the queue.
        std::vector<QByteArray> pdfs;
        for (QByteArray& pdf : pending->pdfs)
          if (!pdf.isEmpty()) pdfs.push_back(std::move(pdf));
        QString error = pending->errors.join("; ");
        if (!pdfs.empty()) {
          try {
            const QByteArray joined = JoinPdfs(pdfs);
            error = toFile ? WriteFile(file, joined) : SendToPrintQueue(joined, queue, copies);
          } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
          }
        }
        if (!error.isEmpty()) ReportError(tr("Yazdırılamadı"), error);
        statusBar()->showMessage(
            error.isEmpty() ? tr("%1 fatura yazdırıldı").arg(pdfs.size()) : tr("Yazdırılamadı"), 10000);
        emit Printed(error);
      };
      // The count is set in full before the loop, so finish runs once, at the very last answer.
      // With three invoices of which the second failed to render, the loop takes it from 3 to 2
      // and the two prints bring it to 0.
      for (std::size_t i = 0; i < prepared.size(); ++i) {
        const PreparedSave& d = prepared[i];
        if (!d.error.isEmpty()) {
          pending->errors << d.error;
          if (--pending->left == 0) finish();
          continue;
        }
        // The number is copied into the callback, as a reference into prepared could be stale by
        // the time it is called.
        printer_->Print(d.html, d.printed, [pending, i, number = d.number, finish](const QByteArray& pdf) {
          if (pdf.isEmpty()) pending->errors << QObject::tr("%1: sayfa yazdırılamadı").arg(number);
          pending->pdfs[i] = pdf;
          if (--pending->left == 0) finish();
        });
      }
    };
  });
}

void ArchiveWindow::PreviewShown() {
  if (!view_->isVisible()) {  // nothing selected, or the XML shown: no page to preview
    statusBar()->showMessage(tr("Önizlemek için bir faturayı seçin ve sayfasını gösterin"), 10000);
    return;
  }
  QPrintPreviewDialog preview(this);
  preview.setWindowTitle(tr("Baskı önizleme: %1").arg(shownNumber_));
  // The dialog can ask for painting again, for example after a change of page setup, so this may
  // run several times in one preview.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* printer) {
    // The page prints itself onto the preview's printer; the preview waits for it.
    QEventLoop wait;
    // print() returns before the page is drawn, while the preview expects a finished drawing when
    // this slot returns. The local loop bridges the two, and is connected before printing starts
    // so that the end cannot be missed.
    connect(view_, &QWebEngineView::printFinished, &wait, &QEventLoop::quit);
    view_->print(printer);
    wait.exec();
  });
  preview.exec();
}

// The path is the target file when one row is selected, and a folder when there are several. Saved
// is emitted once when all are done, with the files written and the errors joined; with nothing
// selected it is emitted at once with an error.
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
  QSet<QString> names;
  for (const QModelIndex& index : rows) {
    archive::Row row = *model_->RowAt(index.row());
    // Named by the number printed on it, as the table shows it; two of one number told apart.
    QString name = PackFileName(row.invoiceId.empty() ? row.number : row.invoiceId);
    // Counts up until the name is free: three invoices all numbered A1 become A1, A1-2 and A1-3.
    // Without this, the later files would replace the earlier ones.
    for (int n = 2; names.contains(name); ++n)
      name = PackFileName(row.invoiceId.empty() ? row.number : row.invoiceId) + "-" + QString::number(n);
    names.insert(name);
    // A single file keeps the path as given, and name and extension are not used for it.
    items.push_back({std::move(row), rows.size() == 1 ? path : QDir(path).filePath(name + extension)});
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
      // Shared by the callbacks of the PDF prints, some of which may answer after this function
      // has returned.
      auto pending = std::make_shared<Pending>();
      pending->left = static_cast<int>(done.size());
      // Must be called exactly once for each item, with either a path or an error, since the count
      // of items left decides when Saved is emitted.
      auto finishOne = [this, pending](const QString& written, const QString& error) {
        if (!written.isEmpty()) pending->written << written;
        if (!error.isEmpty()) {
          pending->errors << error;
          ReportError(error);
        }
        if (--pending->left == 0) emit Saved(pending->written, pending->errors.join("; "));
      };
      for (const PreparedSave& d : done) {
        // XML and HTML are already on disk by now, and a failed item has nothing to print, so in
        // these cases the result is just counted.
        if (!d.error.isEmpty() || format != SaveFormat::Pdf) {
          finishOne(d.error.isEmpty() ? d.target : QString(), d.error);
          continue;
        }
        printer_->Print(d.html, d.printed,
                        [target = d.target, number = d.number, finishOne](const QByteArray& pdf) {
                          // An empty PDF is how a failed print is told; nothing is written then.
                          if (pdf.isEmpty())
                            return finishOne({}, QObject::tr("%1: PDF yapılamadı").arg(number));
                          // The callback runs later than the loop, so the target and number were
                          // copied into it. Writing may fail as well, and then the path is not
                          // listed among the written ones.
                          const QString error = WriteFile(target, pdf);
                          finishOne(error.isEmpty() ? target : QString(), error);
                        });
      }
    };
  });
}

}  // namespace arsiv
