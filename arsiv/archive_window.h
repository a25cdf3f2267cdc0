// The archive window, "Fatura Arşivi": sync a date range from the service, search as you type, a
// table of invoices, the selected one shown as its sender meant, and saving as XML, HTML or PDF.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QStringList>
#include <QThreadPool>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/change_watch.h"
#include "archive/export.h"
#include "archive/import.h"
#include "archive/store.h"
#include "base/decimal.h"
#include "invoice/check.h"
#include "service/settings.h"

class QAction;
class QDateEdit;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QComboBox;
class QListWidget;
class QTreeWidget;
class QPlainTextEdit;
class QPrinter;
class QProcess;
class QProgressBar;
class QSocketNotifier;
class QSplitter;
class QTableView;
class QTemporaryDir;
class QThread;
class QWebEngineView;

namespace arsiv {

class BackgroundJob;
class BoardView;
class JobBar;
class InvoiceModel;
class MonthPack;
class PageLoader;
class PageProfile;
struct LoadedPage;
class PasswordSource;
class PdfPrinter;
struct SyncOutcome;
class TotalsCounter;

enum class SaveFormat { Xml, Html, Pdf };

// An amount as a person types it in a Turkish window: 1500, 1.500, 1500,50, 1.500,50 or 1500.50;
// nullopt when it is none of those.
std::optional<base::Decimal> ParseAmount(const QString& typed);

// The save dialog's filters, in the order it offers them.
QStringList SaveFilters();
// What a save dialog's answer means: the format of the filter chosen, and the path with that
// format's extension added when the name lacks it (a name typed with another format's extension
// keeps it, and gets this one after it).
std::pair<QString, SaveFormat> SaveTarget(const QString& chosenPath, const QString& chosenFilter);

// What the export dialog offers, in its order.
enum class ExportChoice { Xlsx, CsvExcelTr, Csv, Pack };
// What an export dialog's answer means: a name typed with one of the endings (.xlsx, .csv, .zip)
// is written in that format, whatever the filter (a .csv under the Excel filter in Turkish Excel's
// dialect); a name without one gets the chosen filter's ending.
std::pair<QString, ExportChoice> ExportTarget(const QString& chosenPath, ExportChoice chosenFilter);

class ArchiveWindow : public QMainWindow {
  Q_OBJECT

 public:
  ArchiveWindow(service::Settings settings, std::string archiveLocation, QWidget* parent = nullptr);
  ~ArchiveWindow() override;

  // What the tests drive and read.
  InvoiceModel* Model() const { return model_; }
  QTableView* Table() const { return table_; }
  QWebEngineView* View() const { return view_; }
  QLabel* Note() const { return note_; }
  // How the document is shown: its own page, the program's page, or its XML (xml_).
  QComboBox* PageView() const { return pageView_; }
  QPlainTextEdit* Xml() const { return xml_; }
  static constexpr int kOwnView = 0, kProgramView = 1, kXmlView = 2;
  QLabel* Links() const { return links_; }
  QLabel* Totals() const { return totals_; }
  QLabel* Status() const { return status_; }
  QLineEdit* SearchField() const { return search_; }
  QLineEdit* MinAmount() const { return minAmount_; }
  QLineEdit* MaxAmount() const { return maxAmount_; }
  QListWidget* Errors() const { return errors_; }
  QComboBox* ValidityFilter() const { return validity_; }
  // Which documents: all, invoices, delivery notes, answers, or invoices still to be answered.
  QComboBox* KindFilter() const { return kind_; }
  QAction* OpenAction() const { return openAction_; }
  QAction* AddAction() const { return addAction_; }
  QTreeWidget* Findings() const { return findings_; }
  QAction* SyncAction() const { return syncAction_; }
  // Every account of the archive synced at once (fatura-cli sync --all, over the window's dates);
  // SyncFinished follows.
  QAction* SyncAllAction() const { return syncAllAction_; }
  void SyncAllAccounts();
  // Every mailbox and folder (of one taxpayer, when given) read once, by fatura-cli collect;
  // Collected follows. A taxpayer's folders are also read by themselves as files land in them.
  QAction* CollectAction() const { return collectAction_; }
  void CollectChannels(const std::optional<QString>& taxpayer = std::nullopt, bool foldersOnly = false);
  QAction* CancelAction() const { return cancelAction_; }
  QProgressBar* Progress() const { return progress_; }
  // What the newest long job under way does and how far it is.
  QLabel* JobText() const { return jobText_; }
  QAction* SaveAction() const { return saveAction_; }
  QAction* ExportAction() const { return exportAction_; }
  QAction* SettingsAction() const { return settingsAction_; }
  // Whose documents every view, export and pack shows: all taxpayers', one's, or the unassigned.
  QComboBox* TaxpayerChooser() const { return taxpayer_; }
  QComboBox* DirectionFilter() const { return direction_; }
  // The list and the month board, as tabs.
  class QTabWidget* Views() const {
    return views_;
  }
  BoardView* Board() const { return board_; }
  static constexpr int kListTab = 0, kBoardTab = 1;
  // Chooses the taxpayer ("" the unassigned documents; nullopt all taxpayers).
  void ChooseTaxpayer(const std::optional<QString>& taxNumber);
  // The taxpayers and accounts dialog; the caller may drive it (it is deleted on close).
  // over: the dialog it is opened from (Ayarlar), which it then stands over.
  class TaxpayersDialog* OpenTaxpayers(QWidget* over = nullptr);
  // The audit trail, of the taxpayer shown (deleted on close).
  class AuditDialog* OpenAudit();
  // Defterle mutabakat: the taxpayer shown (else the first) and the month of the dates, against an
  // e-Defter journal the person chooses (deleted on close).
  class ReconcileDialog* OpenReconcile();
  // The selected incoming invoice's seller's dossier: its invoices to the taxpayer of the period, with
  // the journal's lines when ledger names a journal file. The error (in Turkish), or empty.
  QAction* DossierAction() const { return dossierAction_; }
  QString WriteDossier(const archive::Row& row, const QDate& from, const QDate& to, const QString& ledger,
                       const QString& output);
  // What the table lists into a folder, a file per taxpayer named by its VKN and month.
  void ExportEachTaxpayer(const QString& folder, archive::ExportFormat format);
  QDateEdit* From() const { return from_; }
  QDateEdit* To() const { return to_; }
  PasswordSource* Passwords() const { return passwords_; }

  // The selected invoices printed, one after another, each with its own layout and the footer the
  // saved PDFs have: to the printer's file for a PDF printer, else through the system's print
  // queue (lp). Printed tells the outcome.
  void PrintSelected(QPrinter& printer);
  // The invoice shown, in a print preview.
  void PreviewShown();
  // The table's columns, each to show or hide (the header's right click); the caller owns it.
  class QMenu* ColumnsMenu();
  // The selected invoices into path: one invoice to a file, several into a folder named by number.
  void SaveSelected(const QString& path, SaveFormat format);
  // What the table lists (all of it, loaded or not, in its order) into a spreadsheet or CSV file, on
  // a thread of its own; Exported tells the outcome.
  // sheetPerTaxpayer: an XLSX with a sheet per taxpayer.
  void ExportView(const QString& path, archive::ExportFormat format, bool sheetPerTaxpayer = false);
  // The same invoices as the month's pack (originals, PDFs, the list, a manifest) into a ZIP.
  void PackView(const QString& path);
  // Files, ZIPs or folders opened (by Dosya > Aç… or dropped): read aside from the archive, the one
  // document among them shown with its signature and check, and Arşive ekle offered.
  void OpenFiles(const QStringList& paths);
  // What was opened, into the archive; Imported tells the outcome.
  void AddOpened();
  // Both run on a job of their own: Opened and Imported follow.

 signals:
  void SyncFinished();
  void Collected();
  void PageShown(bool ok);
  void Saved(const QStringList& written, const QString& error);
  void Exported(const QString& path, const QString& error);
  void Opened(int documents, int refused);
  void Imported(int added, int already, int refused);
  void Printed(const QString& error);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(class QDragEnterEvent* event) override;
  void dropEvent(class QDropEvent* event) override;

 private slots:
  void OnNotificationClicked(uint id, const QString& action);

 private:
  void BuildUi();
  int FixedColumnsWidth() const;
  void FitLayout();
  void BuildToolBar();
  void BuildTaxpayerChooser(class QToolBar* tools);
  void BuildViews();
  void BuildFilters(class QToolBar* tools);
  void BuildTable();
  QWidget* BuildPagePane();
  void BuildErrorsDock();
  void BuildMenus();
  void CopySelected();
  void ShowXml();
  void OpenArchive();
  void ApplySearch();
  // A query of the current filters that finds nothing (a range refused).
  archive::Query NothingQuery() const;
  void WidenToMatches();
  void ShowSelected();
  // Shows this document's page, its check and what it is linked to.
  void ShowRow(const archive::Row& row);
  void ShowLinks(const archive::Row& row);
  void ShowPage(const LoadedPage& loaded);
  // The selected invoice's findings under its page; hidden when there are none.
  void ShowFindings(const std::vector<invoice::Finding>& findings);
  // The shown document as XML, its findings' lines marked.
  void ShowXmlOf(const std::string& document);
  void GoToXmlLine(int line);
  void StartSync();
  void RunSync(const QString& password);
  void CancelSync();
  void OpenSettings();
  void ShowSyncProgress(long long done, long long listed);
  void ShowOpened(archive::OpenedFiles read);
  // The documents opened as the table's list, and one of them shown.
  void ListOpened();
  void ShowOpenedRecord(const archive::Record& record);
  // What adding did; what a stop left unkept stays opened.
  void ShowAdded(const archive::ImportReport& report, std::vector<archive::Record> unkept);
  // Lists these dates (one search, not one per field).
  void ShowDates(const QDate& from, const QDate& to);
  void OnSyncFinished(const SyncOutcome& outcome);
  // A line in the Hatalar panel: a sentence for the person, the technical text one double-click away.
  void ReportError(const QString& sentence, const QString& details);
  void AskSave();
  void AskExport();
  void ReportError(const QString& message);
  void ShowTotals();
  void ShowTotals(const std::optional<archive::Summary>& summary, const std::optional<archive::Summary>& all,
                  const QString& error);
  std::string Account() const;
  void ReloadTaxpayers();
  // A file written (an export, a pack) into the audit trail, with its SHA-256.
  void AuditWritten(const char* action, const QString& path, long long documents,
                    const std::optional<std::string>& taxpayer = std::nullopt);
  void RefreshBoard();
  // Another desk's changes: the archive watched once it is open, the list and board shown again when
  // it changed (at most every second and a half, however often it changes).
  void WatchArchive();
  void WatchFolders();
  void CheckOthersChanges();
  void ShowOthersChanges();
  // The file name an export of what is shown is offered under: the taxpayer's and the month's.
  QString ExportName(const QString& what) const;

  service::Settings settings_;
  std::string location_;
  TotalsCounter* totalsCounter_ = nullptr;  // over the archive opened, with a connection of its own
  std::shared_ptr<archive::Store> store_;

  InvoiceModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QLabel* note_ = nullptr;
  QComboBox* pageView_ = nullptr;
  QPlainTextEdit* xml_ = nullptr;
  QLabel* totals_ = nullptr;
  QLabel* emptyHint_ = nullptr;
  QLineEdit* search_ = nullptr;
  QLineEdit* minAmount_ = nullptr;
  QLineEdit* maxAmount_ = nullptr;
  // Whether the dates are the user's (restored or chosen) rather than the last 30 days the window
  // opens on: only then is an empty list left as it is when the archive holds older documents.
  bool datesChosen_ = false;
  QLabel* links_ = nullptr;
  std::vector<archive::Row> linked_;  // what links_ names, in its order
  QDateEdit* from_ = nullptr;
  QDateEdit* to_ = nullptr;
  QListWidget* errors_ = nullptr;
  QComboBox* validity_ = nullptr;
  QComboBox* kind_ = nullptr;
  QComboBox* taxpayer_ = nullptr;
  QComboBox* direction_ = nullptr;
  class QTabWidget* views_ = nullptr;
  BoardView* board_ = nullptr;
  QAction* openAction_ = nullptr;
  QAction* addAction_ = nullptr;
  std::vector<archive::Record> opened_;  // read and shown; what Arşive ekle keeps
  QString openedNote_;                   // before the page's note while an opened document is shown
  QTreeWidget* findings_ = nullptr;
  std::vector<invoice::Finding> shownFindings_;  // the selected invoice's, as the archive keeps them
  QSplitter* splitter_ = nullptr;
  class QToolBar* tools_ = nullptr;    // sync, dates, amounts
  class QToolBar* filters_ = nullptr;  // filters, the search, the commands
  // The width a name is given before a page is put beside the table, and the page's there.
  static constexpr int kNameWidth = 190, kPageWidth = 560;
  bool layoutFitted_ = false;
  class QTimer* typedSearch_ = nullptr;  // the search of what was typed, once the keys queued are in
  bool typed_ = false;                   // the search text's change under way is a key typed
  bool shownOnce_ = false;
  QMap<int, QByteArray> splitterStates_;  // by orientation: the sizes of the page beside and under
  QProgressBar* progress_ = nullptr;
  QLabel* jobText_ = nullptr;  // what the newest long job does
  JobBar* jobs_ = nullptr;     // the long jobs under way: progress_, jobText_ and cancelAction_
  int syncJobId_ = 0, exportJobId_ = 0, packJobId_ = 0, filesJobId_ = 0;  // their places in jobs_
  QLabel* status_ = nullptr;
  QAction* syncAction_ = nullptr;
  QAction* syncAllAction_ = nullptr;
  QProcess* syncAll_ = nullptr;  // fatura-cli sync --all under way
  int syncAllJobId_ = 0;
  QAction* cancelAction_ = nullptr;
  QAction* saveAction_ = nullptr;
  QAction* exportAction_ = nullptr;
  BackgroundJob* exportJob_ = nullptr;  // the export: one at a time
  BackgroundJob* filesJob_ = nullptr;   // opening files, or adding what was opened
  MonthPack* pack_ = nullptr;           // the pack under way, if any
  QAction* settingsAction_ = nullptr;
  QAction* copyAction_ = nullptr;
  QAction* xmlAction_ = nullptr;
  class QDockWidget* errorsDock_ = nullptr;
  PageProfile* pages_ = nullptr;
  PdfPrinter* printer_ = nullptr;
  PageLoader* loader_ = nullptr;
  QString shownNumber_;  // the number of the invoice whose page is asked for
  PasswordSource* passwords_ = nullptr;
  BackgroundJob* syncJob_ = nullptr;  // the sync: one at a time
  qint64 lastRefresh_ = 0;
  std::unique_ptr<archive::ChangeWatch> watch_;
  QSocketNotifier* watchNotifier_ = nullptr;  // on a server: its notifications
  class QTimer* watchPoll_ = nullptr;         // on a file: asked every two seconds
  class QTimer* othersChanged_ = nullptr;     // the list shown again a moment after a change
  QAction* collectAction_ = nullptr;
  QAction* dossierAction_ = nullptr;
  void AskDossier();
  QProcess* collect_ = nullptr;  // fatura-cli collect under way
  int collectJobId_ = 0;
  QFileSystemWatcher* folders_ = nullptr;       // the folder channels
  std::map<QString, QString> folderTaxpayers_;  // each folder's taxpayer
  std::set<QString> pendingFolders_;            // taxpayers whose folders changed
  class QTimer* folderSettle_ = nullptr;        // read a moment after the last change
};

}  // namespace arsiv
