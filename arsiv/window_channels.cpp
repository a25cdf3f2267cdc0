// The archive window's channels: every mailbox and folder collected on demand (fatura-cli collect, on
// a process of its own), a taxpayer's folders collected by themselves as files land in them while the
// window is open, and a click on a run's notification opening that taxpayer's list.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>

#include "archive/notices.h"
#include "arsiv/archive_window.h"
#include "arsiv/invoice_model.h"
#include "arsiv/job_bar.h"
#include "arsiv/window_parts.h"
#include "service/settings.h"

namespace arsiv {

void ArchiveWindow::CollectChannels(const std::optional<QString>& taxpayer, bool foldersOnly) {
  if (!store_) return;
  if (collect_) {  // one run at a time: what changed meanwhile is taken by the next
    if (folderSettle_) folderSettle_->start();
    return;
  }
  const QString program = CliProgram();
  if (program.isEmpty())
    return ReportError(tr("fatura-cli bulunamadı: posta kutuları ve klasörler okunamıyor"));
  collect_ = new QProcess(this);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(service::kPasswordEnv);
  env.insert(service::kArchiveSetting.env, QString::fromStdString(location_));
  collect_->setProcessEnvironment(env);
  collect_->setStandardInputFile(QProcess::nullDevice());
  collectAction_->setEnabled(false);
  collectJobId_ = jobs_->Begin(tr("Posta kutuları ve klasörler okunuyor"), [this] {
    if (collect_) collect_->terminate();
  });
  connect(collect_, &QProcess::finished, this, [this, foldersOnly](int code, QProcess::ExitStatus) {
    const QStringList lines =
        QString::fromUtf8(collect_->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QStringList errors =
        QString::fromUtf8(collect_->readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : errors)
      ReportError(line.contains(": refused: ") ? tr("Bir belge alınamadı")
                                               : tr("Bir posta kutusu ya da klasör okunamadı"),
                  line);
    bool waiting = false;
    for (const QString& line : lines) waiting = waiting || line.contains("still being written");
    // A folder's run that found nothing (the files it moved away) leaves the line before it.
    const bool nothing = foldersOnly && std::all_of(lines.begin(), lines.end(), [](const QString& l) {
                           return l.contains(": 0 new files, 0 added") && !l.contains("still being written");
                         });
    if (!nothing)
      status_->setText(lines.isEmpty() ? tr("Posta kutuları ve klasörler okunamadı")
                       : lines.size() == 1
                           ? lines.front()
                           : tr("%1 kanal okundu; son: %2").arg(lines.size()).arg(lines.back()));
    if (code != 0 && lines.isEmpty() && errors.isEmpty())
      ReportError(tr("Posta kutuları ve klasörler okunamadı"));
    collect_->deleteLater();
    collect_ = nullptr;
    jobs_->End(collectJobId_);
    collectAction_->setEnabled(true);
    model_->Update();
    ShowTotals();
    if (views_->currentIndex() == kBoardTab) RefreshBoard();
    if (waiting && folderSettle_) folderSettle_->start();  // a file still being written: again in a moment
    emit Collected();
  });
  QStringList args{"collect", "--notify"};
  if (taxpayer) args << "--taxpayer" << *taxpayer;
  if (foldersOnly) args << "--folders";
  collect_->start(program, args);
}

void ArchiveWindow::WatchFolders() {
  if (!folders_) {
    folders_ = new QFileSystemWatcher(this);
    folderSettle_ = new QTimer(this);
    folderSettle_->setSingleShot(true);
    folderSettle_->setInterval(4000);  // a file is complete once unchanged for three seconds
    connect(folders_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
      if (const auto t = folderTaxpayers_.find(path); t != folderTaxpayers_.end())
        pendingFolders_.insert(t->second);
      folderSettle_->start();
    });
    connect(folderSettle_, &QTimer::timeout, this, [this] {
      std::optional<QString> only;
      if (pendingFolders_.size() == 1) only = *pendingFolders_.begin();
      pendingFolders_.clear();
      CollectChannels(only, true);
    });
    // A click on a run's notification: its taxpayer's list, whichever run sent it.
    QDBusConnection::sessionBus().connect(QString(), "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "ActionInvoked", this,
                                          SLOT(OnNotificationClicked(uint, QString)));
  }
  if (!folders_->directories().isEmpty()) folders_->removePaths(folders_->directories());
  folderTaxpayers_.clear();
  if (!store_) return;
  try {
    for (const archive::Channel& c : store_->Channels())
      if (c.kind == archive::kFolder) {
        const QString path = QString::fromStdString(c.path);
        folderTaxpayers_[path] = QString::fromStdString(c.taxpayer);
        folders_->addPath(path);
      }
  } catch (const std::exception& e) {
    ReportError(tr("Klasörler okunamadı"), QString::fromUtf8(e.what()));
  }
}

void ArchiveWindow::OnNotificationClicked(uint id, const QString& action) {
  if (action != "default") return;
  QFile file(QString::fromStdString(archive::NotificationsFile()));
  if (!file.open(QIODevice::ReadOnly)) return;
  QString taxpayer;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() == 2 && fields[0].toUInt() == id) taxpayer = QString::fromUtf8(fields[1]);
  }
  if (taxpayer.isEmpty()) return;
  ChooseTaxpayer(taxpayer);
  views_->setCurrentIndex(kListTab);
  showNormal();
  raise();
  activateWindow();
}

}  // namespace arsiv
