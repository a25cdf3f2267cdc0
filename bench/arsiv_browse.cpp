// Browsing the archive window with the keyboard: the window opened offscreen on ARCHIVE with every
// invoice listed, then Down pressed PRESSES times, each after the page of the one before was shown.
// For each press: the time until the highlight moved (the key's handling returned with the new row
// current) and until the new page was shown. Then a held key (a press every 30 ms, as auto-repeat
// sends them) and the time from the last press to its page: pages no longer wanted are dropped.
//
//   arsiv_browse ARCHIVE USER [PRESSES]
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "arsiv/archive_window.h"
#include "arsiv/invoice_model.h"
#include "arsiv/invoice_view.h"
#include "invoice/render_apart.h"

namespace {

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s median %7.1f ms   90th percentile %7.1f ms   (%zu presses)\n", what, ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], ms.size());
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fputs("usage: arsiv_browse ARCHIVE USER [PRESSES]\n", stderr);
    return 2;
  }
  const int presses = argc > 3 ? std::max(2, std::atoi(argv[3])) : 30;
  arsiv::RegisterPageScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  invoice::SetRenderHelper(FATURA_RENDER_PATH);
  service::Settings settings;
  settings.user = argv[2];
  arsiv::ArchiveWindow window(settings, argv[1]);
  window.From()->setDate(QDate(2000, 1, 1));
  window.To()->setDate(QDate(2100, 1, 1));
  window.show();
  QTableView* table = window.Table();
  const int rows = window.Model()->rowCount();
  if (rows < presses + 12) {
    std::fprintf(stderr, "arsiv_browse: %d invoices listed, %d needed\n", rows, presses + 12);
    return 1;
  }
  QSignalSpy shown(&window, &arsiv::ArchiveWindow::PageShown);
  table->setFocus();
  table->selectRow(0);
  if (!shown.wait(30000)) return 1;

  std::vector<double> highlight, page;
  for (int i = 0; i < presses; ++i) {
    shown.clear();
    const int before = table->currentIndex().row();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(table, Qt::Key_Down);
    const double moved = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (table->currentIndex().row() != before + 1) {
      std::fputs("arsiv_browse: the highlight did not move\n", stderr);
      return 1;
    }
    if (!shown.wait(30000) || !shown.last().at(0).toBool()) {
      std::fputs("arsiv_browse: the page was not shown\n", stderr);
      return 1;
    }
    highlight.push_back(moved);
    page.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  Report("key to highlight", highlight);
  Report("key to page", page);

  // Ten presses of a held key, then the last one's page.
  std::vector<double> held;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer timer;
    for (int i = 0; i < 10; ++i) {
      shown.clear();
      QTest::keyClick(table, round % 2 ? Qt::Key_Up : Qt::Key_Down);
      timer.start();
      QTest::qWait(30);
    }
    while (shown.isEmpty() || !shown.last().at(0).toBool())
      if (!shown.wait(30000)) return 1;
    held.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  Report("held key, last to its page", held);
  return 0;
}
