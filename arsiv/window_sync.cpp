// The archive window's sync and its settings: asking for the password, the sync on its job, its
// progress in the table, and what it says when it ends.
#include "arsiv/archive_window.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "arsiv/background_job.h"
#include "arsiv/invoice_model.h"
#include "arsiv/job_bar.h"
#include "arsiv/page_loader.h"
#include "arsiv/password.h"
#include "arsiv/settings_dialog.h"
#include "arsiv/sync_worker.h"
#include "arsiv/window_parts.h"
#include "invoice/render_apart.h"

namespace arsiv {
namespace {

constexpr int kRefreshEveryMs = 700;  // the table fills while a sync runs, this often at most

service::LocalTimestamp Timestamp(const QDate& date, bool endOfDay) {
  return service::EncodeLocalTimestamp({date.year(), date.month(), date.day(), endOfDay ? 23 : 0,
                                        endOfDay ? 59 : 0, endOfDay ? 59 : 0, endOfDay ? 999 : 0});
}

}  // namespace

void ArchiveWindow::OpenSettings() {
  if (findChild<SettingsDialog*>()) return;  // one at a time
  auto* dialog = new SettingsDialog(settings_, QString::fromStdString(archive::DefaultLocation()), this);
  // Without a keyring a typed password lasts this run only: the dialog says so where it is typed.
  passwords_->CheckKeyring(QString::fromStdString(Account()),
                           [dialog = QPointer<SettingsDialog>(dialog)](bool available, const QString& why) {
                             if (dialog && !available) dialog->SayNoKeyring(why);
                           });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &SettingsDialog::TaxpayersAsked, this, [this, dialog] { OpenTaxpayers(dialog); });
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    const std::string path = service::Settings::ConfigFilePath();
    // A server archive's password goes to the keyring, never into the file.
    std::vector<std::pair<std::string, std::string>> values = dialog->Values();
    std::string archivePassword;
    for (auto& [key, value] : values)
      if (key == service::kArchiveSetting.key) {
        archive::LocationPassword split = archive::SplitLocationPassword(value);
        value = split.location;
        archivePassword = split.password;
      }
    try {
      service::WriteConfigValues(path, values);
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
    settings_.archive = archive::SplitLocationPassword(settings_.archive).location;
    std::string location = settings_.archive.empty() ? archive::DefaultLocation() : settings_.archive;
    if (!archivePassword.empty()) {
      passwords_->Keep(QString::fromStdString(archive::LocationKeyringKey(location)),
                       QString::fromStdString(archivePassword));
      location = archive::WithLocationPassword(location, archivePassword);
    } else if (archive::SplitLocationPassword(location_).location == location) {
      location = location_;  // the same server, with the password it was opened with
    }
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
  syncJobId_ = jobs_->Begin(tr("Eşitleniyor"), [this] { CancelSync(); });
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
  jobs_->Show(syncJobId_, done, listed);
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
  status_->setText(tr("İptal ediliyor…"));
}

void ArchiveWindow::OnSyncFinished(const SyncOutcome& outcome) {
  const int added = outcome.added, listed = outcome.listed;
  const QStringList& failures = outcome.failures;
  const QString& error = outcome.error;
  const SyncFailure kind = outcome.kind;
  const bool cancelled = outcome.cancelled;
  syncAction_->setEnabled(true);
  jobs_->End(syncJobId_);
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
  // How it ended, for the month board; and the taxpayer a first sync found, in the chooser.
  if (store_) try {
      store_->NoteSync({Account(), archive::UtcNow(), error.isEmpty() && failures.isEmpty() && !cancelled,
                        (error.isEmpty() ? status_->text() : error).toStdString()});
    } catch (const std::exception& e) {
      ReportError(tr("Arşive yazılamadı"), QString::fromUtf8(e.what()));
    }
  ReloadTaxpayers();
  emit SyncFinished();
}

QString CliProgram() {
  if (QString given = qEnvironmentVariable("FATURA_CLI"); !given.isEmpty()) return given;
  const QString here = QCoreApplication::applicationDirPath();
  for (const QString& path : {here + "/fatura-cli", here + "/../cli/fatura-cli"})
    if (QFileInfo(path).isExecutable()) return path;
  return QStandardPaths::findExecutable("fatura-cli");
}

void ArchiveWindow::SyncAllAccounts() {
  if (syncAll_ || !store_) return;
  try {
    if (store_->Accounts().empty()) {
      ReportError(tr("Arşivde hesap yok: Dosya > Mükellefler ve hesaplar'dan ekleyin"));
      return;
    }
  } catch (const std::exception& e) {
    return ReportError(tr("Arşiv okunamadı"), QString::fromUtf8(e.what()));
  }
  const QString program = CliProgram();
  if (program.isEmpty()) return ReportError(tr("fatura-cli bulunamadı: tüm hesaplar eşitlenemiyor"));
  // Each account's sync finds its own password (its file, or the keyring): none is handed down.
  syncAll_ = new QProcess(this);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(service::kPasswordEnv);
  // The archive by the environment, never on a command line others can read (a server's URL may
  // hold a password).
  env.insert(service::kArchiveSetting.env, QString::fromStdString(location_));
  syncAll_->setProcessEnvironment(env);
  syncAll_->setStandardInputFile(QProcess::nullDevice());
  syncAllAction_->setEnabled(false);
  syncAllJobId_ = jobs_->Begin(tr("Tüm hesaplar eşitleniyor"), [this] {
    if (syncAll_) syncAll_->terminate();  // each account's sync stops after the invoice in flight
  });
  auto* lines = new QString;
  connect(syncAll_, &QProcess::readyReadStandardOutput, this, [this, lines] {
    *lines += QString::fromUtf8(syncAll_->readAllStandardOutput());
    const QStringList done = lines->split('\n', Qt::SkipEmptyParts);
    if (!done.isEmpty()) statusBar()->showMessage(done.back(), 10000);
  });
  connect(syncAll_, &QProcess::finished, this, [this, lines](int code, QProcess::ExitStatus) {
    *lines += QString::fromUtf8(syncAll_->readAllStandardOutput());
    const QString errors = QString::fromUtf8(syncAll_->readAllStandardError());
    for (const QString& line : errors.split('\n', Qt::SkipEmptyParts))
      ReportError(tr("Bir hesap eşitlenemedi"), line);
    const QStringList done = lines->split('\n', Qt::SkipEmptyParts);
    status_->setText(done.isEmpty() ? tr("Tüm hesaplar eşitlenemedi") : done.back());
    if (code != 0 && done.isEmpty()) ReportError(tr("Tüm hesaplar eşitlenemedi"), errors);
    delete lines;
    syncAll_->deleteLater();
    syncAll_ = nullptr;
    jobs_->End(syncAllJobId_);
    syncAllAction_->setEnabled(true);
    model_->Update();
    ReloadTaxpayers();
    ShowTotals();
    if (views_->currentIndex() == kBoardTab) RefreshBoard();
    emit SyncFinished();
  });
  syncAll_->start(program, {"sync", "--all", "--from", from_->date().toString(Qt::ISODate), "--to",
                            to_->date().toString(Qt::ISODate)});
}

}  // namespace arsiv
