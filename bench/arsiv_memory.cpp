// The archive window's memory with a large archive: the window opened offscreen on ARCHIVE with
// every invoice listed, the table scrolled to its end (every page of rows fetched), one invoice
// shown; then the resident memory of the program and of Qt WebEngine's helper processes.
//
//   arsiv_memory ARCHIVE USER
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "arsiv/archive_window.h"
#include "arsiv/invoice_model.h"
#include "arsiv/invoice_view.h"

namespace {

// VmRSS of a process, in MiB; 0 when it cannot be read.
double ResidentMiB(const QString& pid) {
  QFile status("/proc/" + pid + "/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
  return 0;
}

// The resident memory of this process's descendants.
double ChildrenMiB() {
  double total = 0;
  const QString self = QString::number(QCoreApplication::applicationPid());
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> fields = stat.readAll().split(' ');
    if (fields.size() > 3 && fields[3] == self.toUtf8()) total += ResidentMiB(pid);
  }
  return total;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fputs("usage: arsiv_memory ARCHIVE USER\n", stderr);
    return 2;
  }
  arsiv::RegisterPageScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  service::Settings settings;
  settings.user = argv[2];
  arsiv::ArchiveWindow window(settings, argv[1]);
  window.From()->setDate(QDate(2000, 1, 1));
  window.show();
  auto* model = window.Model();
  while (model->canFetchMore({})) model->fetchMore({});
  window.Table()->scrollToBottom();
  QSignalSpy shown(&window, &arsiv::ArchiveWindow::PageShown);
  window.Table()->selectRow(model->rowCount() - 1);
  shown.wait(20000);
  QTimer::singleShot(1000, &app, &QCoreApplication::quit);
  QApplication::exec();
  std::printf("rows listed: %d\nfatura-arsiv resident: %.0f MiB\nQt WebEngine helpers: %.0f MiB\n",
              model->rowCount(), ResidentMiB("self"), ChildrenMiB());
  return 0;
}
