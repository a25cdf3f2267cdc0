// The archive window driven for real: offscreen, against fatura-standin and a temporary archive,
// with the page shown by Qt WebEngine.
#include <sys/stat.h>
#include <zip.h>
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>
#include <map>

#include "arsiv/password.h"
#include "arsiv/pdf_export.h"
#include "arsiv/settings_dialog.h"
#include "base/sha256.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "archive/record.h"
#include "archive/sqlite_connection.h"
#include "archive/store.h"
#include "arsiv/archive_window.h"
#include "arsiv/invoice_model.h"
#include "arsiv/invoice_view.h"
#include "arsiv/month_pack.h"
#include "invoice/render_apart.h"
#include "tests/arsiv/memory_keyring.h"
#include "tests/support/forged_invoices.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"
#include "tests/support/standin_process.h"

namespace {

const std::string kData = FATURA_STANDIN_DATA;

std::string FileBytes(const std::string& path) {
  QFile f(QString::fromStdString(path));
  f.open(QIODevice::ReadOnly);
  return f.readAll().toStdString();
}

// One namespace for every stand-in here: the contract is registered once per process.
constexpr const char* kNamespace = "http://fatura.example.com/";
// The generated invoices end with 2026, whatever the day the test runs on; the window lists that year.
std::vector<std::string> WithNamespace(std::vector<std::string> args) {
  args.insert(args.end(), {"--namespace", kNamespace, "--generate-end", "2026-12-31"});
  return args;
}

// The window on a fresh archive, configured for the stand-in's demo account.
struct Fixture {
  QTemporaryDir dir;
  testsupport::StandinProcess standin;
  std::string archive = (dir.path() + "/archive.sqlite").toStdString();
  std::unique_ptr<arsiv::ArchiveWindow> window;

  explicit Fixture(std::vector<std::string> standinArgs = {"--generate", "30"},
                   const std::string& signerCaFile = "")
      : standin(FATURA_STANDIN_PATH, FATURA_CLI_PATH, kData, WithNamespace(std::move(standinArgs))) {
    service::Settings settings;
    settings.signerCaFile = signerCaFile;
    settings.host = standin.url;
    settings.ns = kNamespace;
    settings.user = "demo@fatura.test";
    qputenv("FATURA_PASSWORD", "12345678");
    window = std::make_unique<arsiv::ArchiveWindow>(settings, archive);
    window->From()->setDate(QDate(2025, 12, 31));
    window->To()->setDate(QDate(2026, 12, 31));
    window->show();
  }

  bool Sync() {
    QSignalSpy finished(window.get(), &arsiv::ArchiveWindow::SyncFinished);
    window->SyncAction()->trigger();
    return finished.wait(60000);
  }

  // Selects the row of the invoice and waits for its page: a load that a newer one cut short
  // (false) is passed over, and a slow machine under the sanitizers gets a minute.
  bool Show(const QString& number) {
    window->SearchField()->setText(number);
    QSignalSpy shown(window.get(), &arsiv::ArchiveWindow::PageShown);
    for (int row = 0; row < window->Model()->rowCount(); ++row)
      if (window->Model()->RowAt(row)->number == number.toStdString()) window->Table()->selectRow(row);
    for (int waited = 0; waited < 60000; waited += 50) {
      for (const auto& emitted : shown)
        if (emitted.front().toBool()) return true;
      QTest::qWait(50);
    }
    return false;
  }

  QString PageHtml() {
    QString html;
    bool done = false;
    window->View()->page()->toHtml([&](const QString& h) {
      html = h;
      done = true;
    });
    for (int waited = 0; !done && waited < 10000; waited += 50) QTest::qWait(50);
    return html;
  }
};

// A keyring in memory, behind the same interface as the system's.
// The invoice 446401 carrying the stylesheet given instead of its own.
std::string WithStylesheet(const std::string& xsl) {
  std::string document = FileBytes(kData + "/invoices/446401.xml");
  const auto open = document.find("encodingCode=\"Base64\"");
  const auto start = document.find('>', open) + 1;
  document.replace(start, document.find('<', start) - start,
                   QByteArray::fromStdString(xsl).toBase64().toStdString());
  return document;
}

// The karekod on the first page of the PDF, as zbar reads it from the page rasterised by pdftoppm;
// empty when it finds none.
std::string KarekodOnPdf(const std::string& pdf) {
  const auto png = testsupport::RunProcess(
      {"/usr/bin/pdftoppm", "-r", "150", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, pdf + ".page"});
  if (png.exitCode != 0) return "pdftoppm: " + png.Describe();
  const auto read = testsupport::RunProcess({"/usr/bin/zbarimg", "-q", "--raw", pdf + ".page.png"});
  std::string text = read.out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// No keyring at all, as on a desktop without a Secret Service.
struct NoKeyring : arsiv::Keyring {
  void Read(const QString&, std::function<void(QString, bool, QString)> done) override {
    done({}, false, "org.freedesktop.secrets yok");
  }
  void Write(const QString&, const QString&) override {}
  void Remove(const QString&) override {}
};

}  // namespace

class ArchiveWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Only the service's refusal of the credentials forgets the password and removes it from the
  // keyring; a service that cannot be reached keeps it. Each failure reads as a Turkish sentence,
  // with the technical text behind it.
  void ThePasswordSurvivesAFailureThatIsNotAboutIt() {
    qunsetenv("FATURA_PASSWORD");
    QTemporaryDir dir;
    std::map<QString, QString> keyring{{"demo@fatura.test", "12345678"}};
    auto syncOnce = [&](const std::string& host) {
      service::Settings settings;
      settings.host = host;
      settings.ns = kNamespace;
      settings.user = "demo@fatura.test";
      arsiv::ArchiveWindow window(settings, (dir.path() + "/archive.sqlite").toStdString());
      window.Passwords()->SetKeyring(std::make_unique<MemoryKeyring>(&keyring));
      QSignalSpy finished(&window, &arsiv::ArchiveWindow::SyncFinished);
      window.SyncAction()->trigger();
      [&] { QVERIFY(finished.wait(60000)); }();
      const QListWidgetItem* last = window.Errors()->item(window.Errors()->count() - 1);
      return std::pair<QString, QString>(last ? last->text() : QString(), last ? last->toolTip() : QString());
    };

    const auto [unreachable, technical] =
        syncOnce("http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()));
    QVERIFY2(unreachable.endsWith("Sunucuya bağlanılamadı"), qPrintable(unreachable));
    QVERIFY2(!technical.isEmpty(), "the technical text is kept behind the sentence");
    QCOMPARE(keyring.count("demo@fatura.test"), std::size_t{1});

    testsupport::StandinProcess standin(FATURA_STANDIN_PATH, FATURA_CLI_PATH, kData, WithNamespace({}));
    keyring["demo@fatura.test"] = "yanlis-sifre";
    const auto [refused, ignored] = syncOnce(standin.url);
    QVERIFY2(refused.endsWith("Kullanıcı adı veya şifre hatalı"), qPrintable(refused));
    QCOMPARE(keyring.count("demo@fatura.test"), std::size_t{0});
  }

  // The program as started from a desktop: its helper processes never carry the password it was
  // given, and --pdf reads only a regular file of bounded size, as fatura-cli does.
  void TheProgramAsADesktopOrAScriptStartsIt() {
    QTemporaryDir dir;
    const std::string archive = (dir.path() + "/archive.sqlite").toStdString();
    testsupport::BackgroundProcess program({FATURA_ARSIV_PATH, "--archive", archive},
                                           {{"FATURA_PASSWORD", "gizli-parola"},
                                            {"QT_QPA_PLATFORM", "offscreen"},
                                            {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                            {"XDG_CONFIG_HOME", dir.path().toStdString()}});
    auto environOf = [](int pid) { return FileBytes("/proc/" + std::to_string(pid) + "/environ"); };
    auto helpers = [&] {
      std::vector<int> found, parents{program.Pid()};
      for (std::size_t i = 0; i < parents.size(); ++i)
        for (const auto& entry : QDir("/proc").entryList(QDir::Dirs)) {
          bool number = false;
          const int pid = entry.toInt(&number);
          if (!number) continue;
          const std::string stat = FileBytes("/proc/" + std::to_string(pid) + "/stat");
          const auto close = stat.rfind(')');
          if (close == std::string::npos) continue;
          const int parent = std::atoi(stat.c_str() + close + 4);  // ") S PPID"
          if (parent == parents[i]) {
            found.push_back(pid);
            parents.push_back(pid);
          }
        }
      return found;
    };
    std::vector<int> started;
    for (int waited = 0; waited < 30000 && started.empty(); waited += 100) {
      QTest::qWait(100);
      started = helpers();
    }
    QVERIFY2(!started.empty(), "Qt WebEngine started no helper");
    for (const int pid : started) QVERIFY(environOf(pid).find("gizli-parola") == std::string::npos);
    QVERIFY(environOf(program.Pid()).find("gizli-parola") == std::string::npos);

    const QString fifo = dir.path() + "/fifo.xml";
    QCOMPARE(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    for (const QString& input : {fifo, QString("/dev/zero")}) {
      const auto r = testsupport::RunProcess(
          {FATURA_ARSIV_PATH, "--pdf", input.toStdString(), "-o", (dir.path() + "/out.pdf").toStdString()},
          {{"QTWEBENGINE_DISABLE_SANDBOX", "1"}}, nullptr, 30000);
      QVERIFY2(!r.timedOut && r.exitCode == 1, r.Describe().c_str());
      QVERIFY2(r.err.find(input.toStdString() + ": not a regular file") != std::string::npos, r.err.c_str());
    }

    // --pdf for scripts: quiet on success, failing as fatura-cli render does when the invoice's own
    // stylesheet is refused, unless the program's own is asked for; --help needs no display.
    const std::string pdf = (dir.path() + "/446338.pdf").toStdString();
    const std::map<std::string, std::string> noDisplay{
        {"QTWEBENGINE_DISABLE_SANDBOX", "1"}, {"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"FATURA_DEBUG", ""}};
    auto r = testsupport::RunProcess({FATURA_ARSIV_PATH, "--pdf", kData + "/invoices/446338.xml", "-o", pdf},
                                     noDisplay, nullptr, 60000);
    QVERIFY2(r.exitCode == 0 && r.out.empty() && r.err.empty(), r.Describe().c_str());
    const auto text = testsupport::RunProcess({"/usr/bin/pdftotext", pdf, "-"});
    QVERIFY2(text.out.find("FTR2026000446338") != std::string::npos, text.out.c_str());
    QVERIFY2(text.out.find("Sayfa 1 / 1") != std::string::npos, text.out.c_str());

    // A long invoice: every page says whose it is and which of how many.
    std::string longer = FileBytes(kData + "/invoices/446338.xml");
    const auto lineStart = longer.find("<cac:InvoiceLine>");
    const auto lineEnd = longer.find("</cac:InvoiceLine>") + std::strlen("</cac:InvoiceLine>");
    const std::string line = longer.substr(lineStart, lineEnd - lineStart);
    for (int i = 0; i < 80; ++i) longer.insert(lineEnd, line);
    const std::string longFile = (dir.path() + "/long.xml").toStdString();
    std::ofstream(longFile) << longer;
    r = testsupport::RunProcess({FATURA_ARSIV_PATH, "--pdf", longFile, "-o", pdf + ".long.pdf"}, noDisplay,
                                nullptr, 60000);
    QVERIFY2(r.exitCode == 0, r.Describe().c_str());
    const auto info = testsupport::RunProcess({"/usr/bin/pdfinfo", pdf + ".long.pdf"});
    const auto pagesAt = info.out.find("Pages:");
    QVERIFY2(pagesAt != std::string::npos, info.out.c_str());
    const int pages = std::stoi(info.out.substr(pagesAt + 6));
    QVERIFY2(pages > 1, info.out.c_str());
    for (int page = 1; page <= pages; ++page) {
      const auto pageText = testsupport::RunProcess({"/usr/bin/pdftotext", "-f", std::to_string(page), "-l",
                                                     std::to_string(page), pdf + ".long.pdf", "-"});
      const std::string footer = "Sayfa " + std::to_string(page) + " / " + std::to_string(pages);
      QVERIFY2(pageText.out.find(footer) != std::string::npos, pageText.out.c_str());
      QVERIFY2(pageText.out.find("FTR2026000446338") != std::string::npos, pageText.out.c_str());
    }

    std::string broken = FileBytes(kData + "/invoices/446401.xml");
    const auto at = broken.find('>', broken.find("encodingCode=\"Base64\"")) + 1;
    broken.replace(at, broken.find('<', at) - at, "PHhzbDpzdHlsZXNoZWV0Pg*=");
    const std::string brokenFile = (dir.path() + "/broken.xml").toStdString();
    std::ofstream(brokenFile) << broken;
    r = testsupport::RunProcess({FATURA_ARSIV_PATH, "--pdf", brokenFile, "-o", pdf + ".x.pdf"}, noDisplay,
                                nullptr, 60000);
    QVERIFY2(r.exitCode == 1 && r.err.find("--stylesheet default shows the invoice") != std::string::npos,
             r.Describe().c_str());
    QVERIFY(!QFile::exists(QString::fromStdString(pdf + ".x.pdf")));
    r = testsupport::RunProcess(
        {FATURA_ARSIV_PATH, "--pdf", brokenFile, "-o", pdf + ".y.pdf", "--stylesheet", "default"}, noDisplay,
        nullptr, 60000);
    QVERIFY2(r.exitCode == 0, r.Describe().c_str());
    r = testsupport::RunProcess({FATURA_ARSIV_PATH, "--help"}, noDisplay, nullptr, 60000);
    QVERIFY2(r.exitCode == 0 && r.out.find("--pdf") != std::string::npos && r.err.empty(),
             r.Describe().c_str());
    // The window with no display: one line saying so, exit 1, never Qt's abort.
    auto noScreen = noDisplay;
    noScreen["WAYLAND_DISPLAY"] = "";
    r = testsupport::RunProcess({FATURA_ARSIV_PATH, "--archive", archive}, noScreen, nullptr, 60000);
    QVERIFY2(r.exitCode == 1 && r.err ==
                                    "fatura-arsiv: no display to open the window on (DISPLAY and "
                                    "WAYLAND_DISPLAY are not set); --pdf and --pack work without one\n",
             r.Describe().c_str());
  }

  // Each forged invoice as sync would store it: the table's state, and the note under the page.
  void ForgedInvoicesShowTheirVerdict() {
    const testsupport::ForgedInvoices forged(kData + "/sources/446338.xml");
    Fixture f({}, forged.Roots());
    std::map<std::string, std::string> verdicts;
    {
      const auto store = archive::OpenStore(f.archive);
      int n = 900000;
      for (const auto& c : forged.Cases()) {
        const std::string number = std::to_string(++n);
        store->Put(archive::MakeRecord("demo@fatura.test", number, c.document, forged.Roots()));
        verdicts[number] = c.verdict;
      }
    }
    f.window->From()->setDate(QDate(2026, 11, 1));
    f.window->To()->setDate(QDate(2026, 12, 31));
    f.window->Model()->Refresh();
    QCOMPARE(f.window->Model()->rowCount(), static_cast<int>(verdicts.size()));
    const std::map<std::string, QString> words = {{"intact", "sağlam"},
                                                  {"untrusted", "güvenilmiyor"},
                                                  {"altered", "değiştirilmiş"},
                                                  {"unsigned", "imzasız"},
                                                  {"unreadable", "okunamıyor"}};
    const QImage tick =
        QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16).toImage();
    for (int row = 0; row < f.window->Model()->rowCount(); ++row) {
      const QModelIndex index = f.window->Model()->index(row, arsiv::InvoiceModel::Signature);
      const std::string verdict = verdicts.at(f.window->Model()->RowAt(row)->number);
      QCOMPARE(index.data().toString(), words.at(verdict));
      const QImage icon = index.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
      QCOMPARE(icon == tick, verdict == "intact");
    }
    for (const auto& [number, verdict] : verdicts) {
      if (verdict != "untrusted") continue;
      QVERIFY(f.Show(QString::fromStdString(number)));
      QVERIFY2(f.window->Note()->text().contains("güvenilmiyor"), qPrintable(f.window->Note()->text()));
    }
  }

  void SyncFillsTheTableAndSearchFilters() {
    Fixture f;
    QTRY_COMPARE(f.window->Totals()->text(),
                 QString("Arşiv boş: faturaları almak için Eşitle'ye (F5) basın"));
    QCOMPARE(f.window->windowTitle(), QString("Fatura Arşivi"));
    QCOMPARE(f.window->Model()->rowCount(), 0);
    QVERIFY(f.Sync());
    QCOMPARE(f.window->Errors()->count(), 0);
    QCOMPARE(f.window->Model()->rowCount(), 35);  // 30 generated and the 5 seeded

    f.window->SearchField()->setText("ISIK");
    QVERIFY(f.window->Model()->rowCount() > 0);
    QVERIFY(f.window->Model()->rowCount() < 35);
    for (int row = 0; row < f.window->Model()->rowCount(); ++row)
      QVERIFY(QString::fromStdString(f.window->Model()->RowAt(row)->customerName).startsWith("Işık"));

    QVERIFY(f.Show("446338"));
    QVERIFY(f.PageHtml().contains("Örnek Yazılım ve Danışmanlık Ticaret A.Ş."));
    QVERIFY(f.window->Note()->text().contains("İmza sağlam"));
    QVERIFY(f.window->Note()->text().contains("kendi görünüm dosyası"));
  }

  // Each invoice's check is a column that sorts and filters, and the selected one's findings are
  // listed under its page, each naming its element.
  void TheCheckIsAColumnAndAListUnderThePage() {
    Fixture f;
    QVERIFY(f.Sync());
    arsiv::InvoiceModel* model = f.window->Model();
    const int all = model->rowCount();
    f.window->ValidityFilter()->setCurrentIndex(f.window->ValidityFilter()->findText("Hatalı"));
    QCOMPARE(model->rowCount(), 1);  // the demo invoice whose payable amount was changed after signing
    QCOMPARE(model->RowAt(0)->number, std::string("446402"));
    QCOMPARE(model->index(0, arsiv::InvoiceModel::Validity).data().toString(), QString("hatalı"));
    QVERIFY(f.Show("446402"));
    QTreeWidget* findings = f.window->Findings();
    QVERIFY(findings->isVisible());
    QCOMPARE(findings->topLevelItemCount(), 1);
    QCOMPARE(findings->topLevelItem(0)->text(0), QString("hata"));
    QCOMPARE(findings->topLevelItem(0)->text(1), QString("FTR-PAYABLE"));
    QCOMPARE(findings->topLevelItem(0)->text(3),
             QString("/Invoice/cac:LegalMonetaryTotal/cbc:PayableAmount (satır 94)"));

    f.window->SearchField()->clear();
    f.window->ValidityFilter()->setCurrentIndex(0);
    QCOMPARE(model->rowCount(), all);
    f.window->Table()->sortByColumn(arsiv::InvoiceModel::Validity, Qt::DescendingOrder);
    QCOMPARE(model->RowAt(0)->number, std::string("446402"));
    QVERIFY(f.Show("446338"));
    QCOMPARE(model->index(0, arsiv::InvoiceModel::Validity).data().toString(), QString("geçerli"));
    QVERIFY(!f.window->Findings()->isVisible());
  }

  // A delivery note opened by Dosya > Aç… (as a dropped file is): shown with its check before it
  // is kept, then kept by Arşive ekle; a ZIP of two is two documents to add.
  void AnOpenedDocumentIsShownThenAddedToTheArchive() {
    Fixture f;
    const QString despatch = QString(FATURA_TEST_DATA_DIR) + "/invoice/despatch.xml";
    QSignalSpy opened(f.window.get(), &arsiv::ArchiveWindow::Opened);
    QSignalSpy shown(f.window.get(), &arsiv::ArchiveWindow::PageShown);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(despatch)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.window.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.window.get(), &drop);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 30000);  // read on a job of its own
    QCOMPARE(opened.front().at(0).toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
    QVERIFY(shown.front().at(0).toBool());
    QVERIFY(f.window->View()->isVisible());
    QVERIFY2(f.window->Note()->text().contains("İrsaliye, IRS2026000000017: arşivde yok"),
             qPrintable(f.window->Note()->text()));
    QVERIFY(f.window->AddAction()->isEnabled());
    QCOMPARE(f.window->Model()->rowCount(), 0);  // nothing kept before it is asked

    QSignalSpy imported(f.window.get(), &arsiv::ArchiveWindow::Imported);
    f.window->AddAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 1, 30000);
    QCOMPARE(imported.front().at(0).toInt(), 1);
    QVERIFY(!f.window->AddAction()->isEnabled());
    f.window->KindFilter()->setCurrentIndex(f.window->KindFilter()->findText("İrsaliyeler"));
    QCOMPARE(f.window->Model()->rowCount(), 1);
    QCOMPARE(f.window->Model()->index(0, arsiv::InvoiceModel::Kind).data().toString(), QString("İrsaliye"));
    QCOMPARE(f.window->Model()->index(0, arsiv::InvoiceModel::Amount).data().toString(), QString());

    // Opened again: it is in the archive now; a ZIP of it and an answer is two to add.
    f.window->OpenFiles({despatch});
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, 30000);
    QVERIFY2(f.window->Note()->text().contains("arşivde var"), qPrintable(f.window->Note()->text()));
    const QString zip = f.dir.filePath("posta.zip");
    {
      int error = 0;
      zip_t* z = zip_open(zip.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
      QVERIFY(z);
      for (const char* name : {"despatch.xml", "response.xml"}) {
        const std::string path = std::string(FATURA_TEST_DATA_DIR) + "/invoice/" + name;
        QVERIFY(zip_file_add(z, name, zip_source_file(z, path.c_str(), 0, -1), 0) >= 0);
      }
      static const char kPdf[] = "%PDF-1.4 the printed copy a mail carries beside its XML";
      QVERIFY(zip_file_add(z, "irsaliye.pdf", zip_source_buffer(z, kPdf, sizeof kPdf - 1, 0), 0) >= 0);
      QCOMPARE(zip_close(z), 0);
    }
    f.window->OpenFiles({zip});
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 3, 30000);
    QCOMPARE(opened.last().at(0).toInt(), 2);
    QVERIFY(!f.window->View()->isVisible());
    QVERIFY2(f.window->Note()->text().contains("2 belge açıldı"), qPrintable(f.window->Note()->text()));
    QVERIFY2(f.window->Note()->text().contains("Belge olmayan 1 dosya geçildi: posta.zip:irsaliye.pdf"),
             qPrintable(f.window->Note()->text()));
    f.window->AddAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 2, 30000);
    QCOMPARE(imported.last().at(0).toInt(), 1);
    QCOMPARE(imported.last().at(1).toInt(), 1);

    // A file that is no document is named and the others are opened and can be added.
    const QString bad = f.dir.filePath("bozuk.xml");
    {
      QFile out(bad);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write("<not-a-document/>");
    }
    f.window->OpenFiles({bad, QString(FATURA_TEST_DATA_DIR) + "/invoice/minimal.xml"});
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 4, 30000);
    QCOMPARE(opened.last().at(0).toInt(), 1);
    QCOMPARE(opened.last().at(1).toInt(), 1);
    QVERIFY(f.window->AddAction()->isEnabled());
    f.window->AddAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 3, 30000);
    QCOMPARE(imported.last().at(0).toInt(), 1);
  }

  // A TICARIFATURA invoice shows the days left to answer it (seven days after its arrival, one;
  // nine days after, none), on a clock the test sets; the filter keeps those still waiting.
  void TheAnswerDeadlineIsAColumnAndAFilter() {
    Fixture f;
    {
      const auto store = archive::OpenStore(f.archive);
      const std::string base = FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/export/rates.xml");
      for (const auto& [end, arrived] :
           {std::pair{"d07", "2026-06-03T12:00:00Z"}, {"d09", "2026-06-01T12:00:00Z"}}) {
        std::string doc = base;
        doc.replace(doc.find("TEMELFATURA"), 11, "TICARIFATURA");
        doc.replace(doc.find("501</cbc:UUID>"), 3, end);
        doc.replace(doc.find("2026-11-03"), 10,
                    std::string(arrived).substr(0, 10));  // issued the day it came
        store->Put(archive::MakeImportedRecord(std::string(end) + ".xml", doc, arrived));
      }
    }
    arsiv::InvoiceModel* model = f.window->Model();
    model->SetClock("2026-06-10T12:00:00Z");
    model->Refresh();
    QCOMPARE(model->rowCount(), 2);
    QStringList answers;
    for (int row = 0; row < 2; ++row)
      answers << model->index(row, arsiv::InvoiceModel::Answer).data().toString();
    answers.sort();
    QCOMPARE(answers, (QStringList{"1 gün kaldı", "süre doldu"}));
    QCOMPARE(model->index(0, arsiv::InvoiceModel::Kind).data().toString(), QString("e-Fatura"));
    f.window->KindFilter()->setCurrentIndex(f.window->KindFilter()->findText("Yanıt bekleyenler"));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, arsiv::InvoiceModel::Answer).data().toString(), QString("1 gün kaldı"));
  }

  // An archive filled by import alone is listed with no service settings at all: a receiver who
  // only imports mail has no user name.
  void AnArchiveOfImportsAloneIsListedWithoutAUserName() {
    QTemporaryDir dir;
    const std::string location = (dir.path() + "/archive.sqlite").toStdString();
    {
      const auto store = archive::OpenStore(location);
      for (const char* name : {"despatch.xml", "minimal.xml"})
        store->Put(archive::MakeImportedRecord(
            name, FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/" + name), "2026-06-01T12:00:00Z"));
    }
    arsiv::ArchiveWindow window(service::Settings{}, location);
    window.From()->setDate(QDate(2020, 1, 1));
    window.To()->setDate(QDate(2030, 12, 31));
    QTRY_COMPARE_WITH_TIMEOUT(window.Model()->rowCount(), 2, 10000);
  }

  // An archive of older documents (a past year's imports) opens on them, not on an empty last 30 days;
  // an invoice's delivery note and the note's answer are linked both ways, a click away.
  void OlderDocumentsAreListedAndLinkedDocumentsAreAClickAway() {
    for (const char* key : {"arsiv/from", "arsiv/to"}) QSettings().remove(key);
    QTemporaryDir dir;
    const std::string location = (dir.path() + "/archive.sqlite").toStdString();
    auto ofYear2021 = [](std::string bytes) {
      for (std::size_t at; (at = bytes.find("<cbc:IssueDate>2026-")) != std::string::npos;)
        bytes.replace(at, 19, "<cbc:IssueDate>2021");
      return bytes;
    };
    {
      const auto store = archive::OpenStore(location);
      for (const char* name : {"inbox/fields.xml", "invoice/despatch.xml", "inbox/receipt-advice.xml"})
        store->Put(archive::MakeImportedRecord(
            name, ofYear2021(FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/" + name))));
    }
    arsiv::ArchiveWindow window(service::Settings{}, location);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.Model()->rowCount(), 3, 10000);
    QCOMPARE(window.To()->date(), QDate(2021, 12, 4));
    for (int row = 0; row < window.Model()->rowCount(); ++row)
      if (window.Model()->RowAt(row)->invoiceId == "ABC2026000000117") window.Table()->selectRow(row);
    QTRY_VERIFY_WITH_TIMEOUT(window.Links()->isVisible(), 10000);
    QVERIFY2(window.Links()->text().contains("İrsaliye IRS2026000000017"),
             qPrintable(window.Links()->text()));
    emit window.Links()->linkActivated("0");
    QTRY_VERIFY2_WITH_TIMEOUT(window.Links()->text().contains("İrs. Yanıtı IYA2026000000004"),
                              qPrintable(window.Links()->text()), 10000);
    QVERIFY2(window.Links()->text().contains("e-Fatura ABC2026000000117"),
             qPrintable(window.Links()->text()));
  }

  // Dışa aktar writes what the table lists, filters included, and the line under the table carries
  // the VAT beside the payable total.
  void TheViewExportsAndItsTotalsCarryTheVat() {
    Fixture f;
    QVERIFY(f.Sync());
    f.window->From()->setDate(QDate(2026, 1, 1));
    f.window->To()->setDate(QDate(2026, 12, 31));
    QTRY_VERIFY2(f.window->Totals()->text().contains(", KDV: "), qPrintable(f.window->Totals()->text()));
    f.window->SearchField()->setText("ISIK");
    const int listed = f.window->Model()->rowCount();
    QVERIFY(listed > 0);
    const QString path = QDir(f.dir.path()).filePath("isik.csv");
    QSignalSpy exported(f.window.get(), &arsiv::ArchiveWindow::Exported);
    f.window->ExportView(path, archive::ExportFormat::Csv);
    QVERIFY(exported.wait(30000));
    QCOMPARE(exported.front().at(1).toString(), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), listed + 1);
    for (int i = 1; i < lines.size(); ++i) QVERIFY2(lines[i].contains("Işık"), qPrintable(lines[i]));
  }

  // The month's pack: each original as received, each printed, the list and a manifest whose every
  // hash is its file's; from the program without a window too; stopped, it leaves nothing.
  // A sender's page of some 200,000 paragraphs: printing it is given up at the deadline, with a clear
  // failure and no file, instead of printing for minutes.
  void APageThatTakesTooLongToPrintIsGivenUp() {
    QTemporaryDir dir;
    const std::string xsl =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
        "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">"
        "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><body>"
        "<xsl:variable name=\"s\" select=\"(//cbc:*)[position() &lt;= 60]\"/>"
        "<xsl:for-each select=\"$s\"><xsl:for-each select=\"$s\"><xsl:for-each "
        "select=\"$s\"><p>sat\u0131r</p>"
        "</xsl:for-each></xsl:for-each></xsl:for-each></body></html></xsl:template></xsl:stylesheet>";
    const std::string invoice = (dir.path() + "/uzun.xml").toStdString();
    std::ofstream(invoice) << WithStylesheet(xsl);
    const std::string pdf = (dir.path() + "/uzun.pdf").toStdString();
    QElapsedTimer took;
    took.start();
    const auto r = testsupport::RunProcess(
        {FATURA_ARSIV_PATH, "--pdf", invoice, "-o", pdf},
        {{"QTWEBENGINE_DISABLE_SANDBOX", "1"}, {"FATURA_PRINT_SECONDS", "2"}}, nullptr, 60000);
    QVERIFY2(r.exitCode == 1, r.Describe().c_str());
    QVERIFY2(r.err.find("could not be printed") != std::string::npos, r.err.c_str());
    QVERIFY(!QFile::exists(QString::fromStdString(pdf)));
    QVERIFY2(took.elapsed() < 45000, qPrintable(QString::number(took.elapsed())));
  }

  // A pack's file names: what a name may not hold is replaced, and a long one (an ETTN of 300
  // characters) is cut, two that share its start kept apart by a piece of their hash.
  void PackNamesAreSafeAndShort() {
    QCOMPARE(arsiv::PackFileName("../x y"), QString("___x_y"));
    QCOMPARE(arsiv::PackFileName(""), QString("fatura"));
    const std::string longer(300, 'f');
    const QString a = arsiv::PackFileName(longer), b = arsiv::PackFileName(longer + "0");
    QVERIFY(a.size() <= arsiv::kPackNameLength);
    QVERIFY(a != b);
    QVERIFY(a.startsWith("ffff"));
  }

  void ThePackHoldsOriginalsPdfsTheListAndAManifest() {
    Fixture f;
    QVERIFY(f.Sync());
    archive::Query november;
    november.account = "demo@fatura.test";
    november.fromDate = "2026-11-01";
    november.toDate = "2026-11-30";
    const auto store = archive::OpenStore(f.archive, archive::Access::ReadOnly);
    const int invoices = static_cast<int>(store->SearchKeys(november).size());
    QVERIFY(invoices >= 3);
    const QString zip = f.dir.filePath("kasim.zip");
    arsiv::PageProfile profile;
    arsiv::PackResult result;
    {
      arsiv::MonthPack pack(profile, f.archive, november, zip);
      QSignalSpy finished(&pack, &arsiv::MonthPack::Finished);
      connect(&pack, &arsiv::MonthPack::Finished, [&](const arsiv::PackResult& r) { result = r; });
      pack.Start();
      QVERIFY(finished.wait(120000) || !finished.isEmpty());
    }
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.invoices, invoices);
    auto r = testsupport::RunProcess({"/usr/bin/unzip", "-t", zip.toStdString()});
    QVERIFY2(r.exitCode == 0, r.Describe().c_str());
    const QString out = f.dir.filePath("kasim");
    r = testsupport::RunProcess({"/usr/bin/unzip", "-q", zip.toStdString(), "-d", out.toStdString()});
    QVERIFY2(r.exitCode == 0, r.Describe().c_str());
    auto bytesOf = [&](const QString& file) {
      QFile in(QDir(out).filePath(file));
      return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    const QByteArray manifest = bytesOf("manifest.csv");
    QCOMPARE(QString::fromStdString(base::Sha256Hex(manifest.toStdString())), result.manifestSha256);
    const QStringList lines = QString::fromUtf8(manifest).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + 2 * invoices + 1);  // the header, each original and its PDF, the list
    int xml = 0, pdf = 0;
    for (int i = 1; i < lines.size(); ++i) {
      const QStringList fields = lines[i].split(',');
      const QByteArray bytes = bytesOf(fields[0]);
      QCOMPARE(QString::number(bytes.size()), fields[1]);
      QCOMPARE(QString::fromStdString(base::Sha256Hex(bytes.toStdString())), fields[2]);
      if (fields[0].startsWith("xml/")) {
        ++xml;
        // Named by the number printed on it, as the table shows it.
        QCOMPARE(QFileInfo(fields[0]).completeBaseName(), fields[3]);
        QVERIFY(fields[3].startsWith("FTR") || fields[3].startsWith("GEN"));
        QVERIFY(store->DocumentByEttn(fields[4].toStdString()) == bytes.toStdString());
      }
      if (fields[0].startsWith("pdf/")) {
        ++pdf;
        QVERIFY(bytes.startsWith("%PDF"));
        QCOMPARE(fields[6], QString("kendi görünümü"));
      }
    }
    QCOMPARE(xml, invoices);
    QCOMPARE(pdf, invoices);
    QVERIFY(lines.last().startsWith("liste.xlsx,"));

    // Without a window, as a script runs it; with a helper started for every page, as the window
    // makes one page: the same files of the same sizes (a PDF's bytes differ only by the time it
    // was printed).
    r = testsupport::RunProcess({FATURA_ARSIV_PATH, "--pack", "-o", f.dir.filePath("cli.zip").toStdString(),
                                 "--from", "2026-11-01", "--to", "2026-11-30", "--archive", f.archive},
                                {{"FATURA_USERNAME", "demo@fatura.test"},
                                 {"XDG_CONFIG_HOME", f.dir.path().toStdString()},
                                 {"FATURA_PACK_RENDERER", "apart"}});
    QVERIFY2(r.exitCode == 0, r.Describe().c_str());
    QVERIFY2(r.out.find(std::to_string(invoices) + " invoices: ") == 0, r.out.c_str());
    QVERIFY2(r.out.find("manifest.csv SHA-256: ") != std::string::npos, r.out.c_str());
    r = testsupport::RunProcess(
        {"/usr/bin/unzip", "-p", f.dir.filePath("cli.zip").toStdString(), "manifest.csv"});
    QVERIFY2(r.exitCode == 0, r.Describe().c_str());
    auto withoutPrintedHashes = [](const QString& text) {
      QStringList kept;
      for (const QString& line : text.split("\r\n", Qt::SkipEmptyParts)) {
        QStringList fields = line.split(',');
        if (fields[0] == "liste.xlsx") continue;  // says which query it lists
        if (fields[0].startsWith("pdf/")) fields[2].clear();
        kept << fields.join(',');
      }
      kept.sort();  // the two queries list a day's invoices in an order of their own
      return kept;
    };
    QCOMPARE(withoutPrintedHashes(QString::fromStdString(r.out)),
             withoutPrintedHashes(QString::fromUtf8(manifest)));

    // Stopped: no ZIP, and nothing left beside it.
    const QStringList before =
        QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    {
      arsiv::MonthPack pack(profile, f.archive, november, f.dir.filePath("stopped.zip"));
      connect(&pack, &arsiv::MonthPack::Finished, [&](const arsiv::PackResult& r) { result = r; });
      pack.Start();
      pack.Cancel();
    }
    QVERIFY(result.cancelled);
    QVERIFY(!QFile::exists(f.dir.filePath("stopped.zip")));
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
  }

  // Opening, adding, exporting and packing each show what they do in the status bar, with İptal;
  // Esc stops the newest, which then says what it left: nothing written, what was unkept still
  // opened to be added later.
  void EveryLongJobCanBeStoppedAndSaysWhatItLeft() {
    Fixture f;
    // Enough copies that reading and adding them take a while even on a fast machine.
    const QString folder = f.dir.filePath("gelen");
    const int files = 1500;
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < files; ++i)
      QVERIFY(QFile::copy(QString::fromStdString(kData + "/invoices/446338.xml"),
                          QDir(folder).filePath(QString("fatura-%1.xml").arg(i, 4, 10, QChar('0')))));
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));  // Esc is the window's shortcut
    auto esc = [&] { QTest::keyClick(f.window->Table(), Qt::Key_Escape); };
    auto idle = [&] { return !f.window->JobText()->isVisible() && !f.window->CancelAction()->isEnabled(); };

    QSignalSpy opened(f.window.get(), &arsiv::ArchiveWindow::Opened);
    f.window->OpenFiles({folder});
    QVERIFY(f.window->JobText()->isVisible() && f.window->Progress()->isVisible());
    QVERIFY2(f.window->JobText()->text().startsWith("Dosyalar okunuyor"),
             qPrintable(f.window->JobText()->text()));
    QVERIFY(f.window->CancelAction()->isEnabled());
    esc();
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 30000);
    QVERIFY(opened.front().at(0).toInt() < files);
    QVERIFY2(f.window->statusBar()->currentMessage().startsWith("Açma durduruldu"),
             qPrintable(f.window->statusBar()->currentMessage()));
    QVERIFY(idle());

    f.window->OpenFiles({folder});  // read whole this time: its progress reaches every file
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, 120000);
    QCOMPARE(opened.last().at(0).toInt(), files);
    QCOMPARE(f.window->Progress()->value(), files);
    QSignalSpy imported(f.window.get(), &arsiv::ArchiveWindow::Imported);
    f.window->AddAction()->trigger();
    QVERIFY(f.window->JobText()->text().startsWith("Arşive ekleniyor"));
    esc();
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 1, 30000);
    QVERIFY2(f.window->statusBar()->currentMessage().startsWith("Ekleme durduruldu: "),
             qPrintable(f.window->statusBar()->currentMessage()));
    QVERIFY(f.window->AddAction()->isEnabled());  // what was not kept can still be added
    QVERIFY(idle());
    f.window->AddAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 2, 60000);
    QVERIFY(!f.window->AddAction()->isEnabled());
    QCOMPARE(archive::OpenStore(f.archive)->Describe().invoices, 1u);  // one document, many copies

    QSignalSpy exported(f.window.get(), &arsiv::ArchiveWindow::Exported);
    for (const QString name : {"liste.xlsx", "paket.zip"}) {
      const QString path = f.dir.filePath(name);
      if (name.endsWith(".zip"))
        f.window->PackView(path);
      else
        f.window->ExportView(path, archive::ExportFormat::Xlsx);
      QVERIFY(f.window->CancelAction()->isEnabled());
      esc();
      QTRY_VERIFY_WITH_TIMEOUT(!exported.isEmpty(), 60000);
      QVERIFY2(!exported.takeFirst().at(1).toString().isEmpty(), qPrintable(name));
      QVERIFY2(f.window->statusBar()->currentMessage().contains("durduruldu"),
               qPrintable(f.window->statusBar()->currentMessage()));
      QVERIFY2(!QFile::exists(path), qPrintable(name));
      QVERIFY(idle());
    }
    QCOMPARE(f.window->Errors()->count(), 0);  // a stop is no error
  }

  // A date is typed as Turkish users type it, digit by digit with its dots, and searched when whole;
  // a start after the end is refused with a word, never searched.
  void ADateIsTypedDigitByDigitAndAnInvertedRangeRefused() {
    Fixture f;
    QVERIFY(f.Sync());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    const int before = f.window->Model()->rowCount();
    auto type = [&](QDateEdit* field, const QString& text) {
      field->setFocus();
      field->setSelectedSection(QDateTimeEdit::DaySection);
      QTest::keyClicks(field, text, Qt::NoModifier, 20);
      QTest::keyClick(field, Qt::Key_Return);
    };
    type(f.window->From(), "10.12.2026");
    QCOMPARE(f.window->From()->date(), QDate(2026, 12, 10));
    QVERIFY(f.window->Model()->rowCount() < before);
    QVERIFY(f.window->Model()->rowCount() > 0);
    type(f.window->To(), "20.11.2026");
    QCOMPARE(f.window->To()->date(), QDate(2026, 11, 20));
    QVERIFY2(f.window->Totals()->text().contains("Başlangıç tarihi bitiş tarihinden sonra"),
             qPrintable(f.window->Totals()->text()));
    QCOMPARE(f.window->Model()->rowCount(), 0);
    type(f.window->To(), "31.12.2026");
    QVERIFY(f.window->Model()->rowCount() > 0);
    QVERIFY(!f.window->Totals()->text().contains("Başlangıç"));
  }

  // The window opens with the focus in the search box; a search that finds nothing in the dates says
  // how many it finds outside them, and one click widens the dates to hold them.
  void ASearchOutsideTheDatesSaysSoAndWidensOnAClick() {
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.window->SearchField()));
    QVERIFY(f.Sync());
    f.window->From()->setDate(QDate(2026, 12, 2));
    f.window->To()->setDate(QDate(2026, 12, 31));
    f.window->SearchField()->setText("446338");  // issued on the 1st
    QTRY_VERIFY(f.window->Totals()->text().contains("tarihlerin dışında 1 belge var"));
    QCOMPARE(f.window->Model()->rowCount(), 0);
    auto* hint = f.window->findChild<QLabel*>("emptyHint");
    QVERIFY(hint->isVisible() && hint->text().contains("href=\"widen\""));
    emit hint->linkActivated("widen");
    QTRY_COMPARE(f.window->Model()->rowCount(), 1);
    QCOMPARE(f.window->From()->date(), QDate(2026, 12, 1));
    QCOMPARE(f.window->To()->date(), QDate(2026, 12, 31));
  }

  // At every size from 1024×768 the names get the width they need and the search box stays in view:
  // the page goes under the table, the filters onto a row of their own, when the window is narrow.
  void TheNamesAndTheSearchHaveRoomAtEverySize() {
    Fixture f;
    // The first size fits the screen it opens on (a scale factor of 2 halves a screen's room).
    const QRect room = f.window->screen()->availableGeometry();
    QVERIFY2(f.window->width() <= std::max(room.width(), f.window->minimumWidth()) &&
                 f.window->height() <= std::max(room.height(), f.window->minimumHeight()),
             qPrintable(QString("%1×%2 on %3×%4")
                            .arg(f.window->width())
                            .arg(f.window->height())
                            .arg(room.width())
                            .arg(room.height())));
    QVERIFY(f.Sync());
    for (const QSize size : {QSize(1024, 768), QSize(1280, 800), QSize(1920, 1080)}) {
      f.window->resize(size);
      QTRY_COMPARE(f.window->size(), size);
      QTest::qWait(50);
      const QHeaderView* header = f.window->Table()->horizontalHeader();
      for (const int column : {arsiv::InvoiceModel::Supplier, arsiv::InvoiceModel::Customer})
        QVERIFY2(header->sectionSize(column) >= 170, qPrintable(QString("%1: column %2 is %3 px")
                                                                    .arg(size.width())
                                                                    .arg(column)
                                                                    .arg(header->sectionSize(column))));
      QVERIFY(f.window->SearchField()->isVisible());
      QVERIFY2(f.window->SearchField()->width() >= 200,
               qPrintable(QString::number(f.window->SearchField()->width())));
      QVERIFY(f.window->View()->parentWidget()->width() >= 500 ||
              f.window->View()->parentWidget()->height() >= 250);
    }
  }

  // Keys typed faster than the searches they ask for make one search for the text as it stands once
  // they are in, not one search each that the next waits for.
  void FastTypingSearchesOnceForTheLatestText() {
    Fixture f;
    QVERIFY(f.Sync());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QTRY_VERIFY(f.window->SearchField()->hasFocus());
    const int before = f.window->Model()->Listings();
    QTest::keyClicks(f.window->SearchField(), "FTR2026000446338");  // delivered before any search runs
    QTRY_COMPARE(f.window->Model()->rowCount(), 1);
    QTest::qWait(100);
    QCOMPARE(f.window->Model()->Listings() - before, 1);
    QCOMPARE(f.window->Model()->CurrentQuery().text, std::string("FTR2026000446338"));
  }

  // Ctrl+End goes to the last row of the list, however many are still to be loaded.
  void CtrlEndReachesTheLastRowOfTheList() {
    Fixture f;
    QVERIFY(f.Sync());
    {
      // One archived invoice copied 100,000 times by the database itself, under numbers of their own.
      archive::sqlite::Database db(f.archive);
      std::string names, values;
      auto info = db.Prepare("SELECT name FROM pragma_table_info('invoices') WHERE name <> 'id'");
      while (info.Step()) {
        const std::string name = info.Text(0);
        names += (names.empty() ? "" : ", ") + name;
        values += values.empty() ? "" : ", ";
        values += name == "doc_key" ? "'kopya-' || i" : name == "number" ? "printf('K%09d', i)" : "t." + name;
      }
      db.Execute("BEGIN");
      db.Execute(
          ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) INSERT INTO "
           "invoices (" +
           names + ") SELECT " + values + " FROM n, (SELECT * FROM invoices WHERE number = '446338') t")
              .c_str());
      db.Execute("COMMIT");
    }
    f.window->SearchField()->setText(" ");  // listed again: a page of them
    f.window->SearchField()->clear();
    QTRY_COMPARE(f.window->Model()->rowCount(), arsiv::InvoiceModel::kPage);
    const auto store = archive::OpenStore(f.archive, archive::Access::ReadOnly);
    const int all = static_cast<int>(store->Summarize(f.window->Model()->CurrentQuery()).count);
    QVERIFY(all > 100000);
    QVERIFY(f.window->Model()->rowCount() < all);
    f.window->Table()->setFocus();
    QTest::keyClick(f.window->Table(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(f.window->Model()->rowCount(), all);
    QCOMPARE(f.window->Table()->currentIndex().row(), all - 1);
    QVERIFY(!f.window->Model()->canFetchMore({}));
  }

  // Without a keyring, the settings say where the password is typed that it lasts this run only.
  void WithoutAKeyringTheSettingsSayThePasswordIsAskedAgain() {
    Fixture f;
    f.window->Passwords()->SetKeyring(std::make_unique<NoKeyring>());
    f.window->SettingsAction()->trigger();
    auto* dialog = f.window->findChild<arsiv::SettingsDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->findChild<QLabel*>("noKeyring"));
    const QString said = dialog->findChild<QLabel*>("noKeyring")->text();
    QVERIFY2(
        said.contains("yeniden açıldığında yine sorulur") && said.contains("org.freedesktop.secrets yok"),
        qPrintable(said));
    dialog->reject();
  }

  // The columns chosen (the header's right click), the sort and the filters are as they were left
  // when the window opens again.
  void TheColumnsTheSortAndTheFiltersAreKeptAcrossRestarts() {
    service::Settings settings;
    QString archive;
    {
      Fixture f;
      QVERIFY(f.Sync());
      archive = QString::fromStdString(f.archive);
      std::unique_ptr<QMenu> columns(f.window->ColumnsMenu());
      for (QAction* a : columns->actions())
        if (a->text() == "Alıcı") a->trigger();
      QVERIFY(f.window->Table()->horizontalHeader()->isSectionHidden(arsiv::InvoiceModel::Customer));
      f.window->Table()->sortByColumn(arsiv::InvoiceModel::Amount, Qt::AscendingOrder);
      f.window->KindFilter()->setCurrentIndex(f.window->KindFilter()->findText("Faturalar"));
      f.window->MinAmount()->setText("1.000");
      f.window->close();
      arsiv::ArchiveWindow again(settings, f.archive);
      const QHeaderView* header = again.Table()->horizontalHeader();
      QVERIFY(header->isSectionHidden(arsiv::InvoiceModel::Customer));
      QVERIFY(!header->isSectionHidden(arsiv::InvoiceModel::Supplier));
      QCOMPARE(header->sortIndicatorSection(), static_cast<int>(arsiv::InvoiceModel::Amount));
      QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
      QVERIFY(again.Model()->CurrentQuery().order == archive::Query::Order::Amount);
      QCOMPARE(again.KindFilter()->currentText(), QString("Faturalar"));
      QCOMPARE(again.MinAmount()->text(), QString("1.000"));
    }
    QSettings saved;  // the next tests open on the defaults
    for (const char* key :
         {"arsiv/header", "arsiv/kind", "arsiv/validity", "arsiv/min", "arsiv/max", "arsiv/from", "arsiv/to",
          "arsiv/geometry", "arsiv/state", "arsiv/splitter-beside", "arsiv/splitter-under"})
      saved.remove(key);
  }

  // The selected invoices printed (Ctrl+P) to a PDF printer: one file, each invoice in its own layout
  // with the footer of saved PDFs, in the table's order.
  void PrintingTheSelectedInvoicesToAPdfPrinter() {
    Fixture f;
    QVERIFY(f.Sync());
    QVERIFY(f.window->Model()->rowCount() >= 3);
    const QModelIndex first = f.window->Model()->index(0, 0), third = f.window->Model()->index(2, 0);
    f.window->Table()->selectionModel()->select(
        QItemSelection(first, third), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const int selected = f.window->Table()->selectionModel()->selectedRows().size();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = f.dir.filePath("yazdir.pdf");
    printer.setOutputFileName(pdf);
    QSignalSpy printed(f.window.get(), &arsiv::ArchiveWindow::Printed);
    f.window->PrintSelected(printer);
    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, 120000);
    QCOMPARE(printed.front().at(0).toString(), QString());
    const auto text = testsupport::RunProcess({"/usr/bin/pdftotext", pdf.toStdString(), "-"});
    QVERIFY2(text.exitCode == 0, text.Describe().c_str());
    int invoices = 0;
    for (int row = 0; row < selected; ++row) {
      const std::string number = f.window->Model()->RowAt(row)->invoiceId;
      QVERIFY2(text.out.find(number) != std::string::npos, number.c_str());
      ++invoices;
    }
    QCOMPARE(invoices, selected);
    QVERIFY2(text.out.find("Sayfa 1 / 1") != std::string::npos, text.out.c_str());
    const auto info = testsupport::RunProcess({"/usr/bin/pdfinfo", pdf.toStdString()});
    QVERIFY2(info.out.find("Pages:") != std::string::npos &&
                 std::stoi(info.out.substr(info.out.find("Pages:") + 6)) >= selected,
             info.out.c_str());
  }

  // A document is shown three ways: its own page, the program's page, or its XML as received, the
  // line of each finding marked and a double click on a finding away.
  void ADocumentIsShownItsOwnWayTheProgramsWayOrAsXml() {
    Fixture f;
    QVERIFY(f.Sync());
    QVERIFY(f.Show("446338"));
    const QString own = f.PageHtml();
    QVERIFY(own.contains("Güneş Çiçekçilik"));
    QSignalSpy shown(f.window.get(), &arsiv::ArchiveWindow::PageShown);
    f.window->PageView()->setCurrentIndex(arsiv::ArchiveWindow::kProgramView);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().at(0).toBool(), 60000);
    const QString program = f.PageHtml();
    QVERIFY(program.contains("FTR2026000446338"));
    QVERIFY(program != own);
    f.window->PageView()->setCurrentIndex(arsiv::ArchiveWindow::kXmlView);
    QTRY_VERIFY(f.window->Xml()->isVisible());
    QVERIFY(!f.window->View()->isVisible());
    QCOMPARE(f.window->Xml()->toPlainText().toStdString(), FileBytes(kData + "/invoices/446338.xml"));
    QVERIFY(f.window->Xml()->isReadOnly());

    // An invoice with a finding: its line is marked, and a double click on the finding goes there.
    QVERIFY(f.Show("446402"));
    const auto* findings = f.window->findChild<QTreeWidget*>("findings");
    QVERIFY(findings->topLevelItemCount() > 0);
    QTreeWidgetItem* withLine = nullptr;
    for (int i = 0; i < findings->topLevelItemCount() && !withLine; ++i)
      if (findings->topLevelItem(i)->data(0, Qt::UserRole).toInt() > 0) withLine = findings->topLevelItem(i);
    QVERIFY(withLine);
    const int line = withLine->data(0, Qt::UserRole).toInt();
    QVERIFY(!f.window->Xml()->extraSelections().isEmpty());
    emit const_cast<QTreeWidget*>(findings)->itemDoubleClicked(withLine, 0);
    QCOMPARE(f.window->Xml()->textCursor().blockNumber(), line - 1);
    f.window->PageView()->setCurrentIndex(arsiv::ArchiveWindow::kOwnView);
    QTRY_VERIFY(f.window->View()->isVisible());
    QVERIFY(!f.window->Xml()->isVisible());
  }

  // Several documents opened are the table's list, each shown when chosen, before anything is kept;
  // once added, the archive's list is back and holds them.
  void OpenedDocumentsAreAListToBrowseBeforeTheyAreAdded() {
    Fixture f;
    QSignalSpy opened(f.window.get(), &arsiv::ArchiveWindow::Opened);
    f.window->OpenFiles({QString::fromStdString(kData + "/invoices")});
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);
    const int documents = opened.front().at(0).toInt();
    QVERIFY(documents >= 3);
    QVERIFY(f.window->Model()->ShowingRows());
    QCOMPARE(f.window->Model()->rowCount(), documents);
    QVERIFY2(f.window->Totals()->text().contains(QString("Açılan %1 belge").arg(documents)),
             qPrintable(f.window->Totals()->text()));
    QCOMPARE(archive::OpenStore(f.archive)->Describe().invoices, 0);  // nothing kept yet
    QSignalSpy shown(f.window.get(), &arsiv::ArchiveWindow::PageShown);
    f.window->Table()->selectRow(1);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
    QVERIFY(shown.last().at(0).toBool());
    const std::string number = f.window->Model()->RowAt(1)->invoiceId;
    QVERIFY2(f.window->Note()->text().contains(QString::fromStdString(number) + ": arşivde yok"),
             qPrintable(f.window->Note()->text()));
    f.window->Table()->sortByColumn(arsiv::InvoiceModel::Number,
                                    Qt::AscendingOrder);  // ordered where they are
    QVERIFY(f.window->Model()->ShowingRows());
    QVERIFY(f.window->Model()->RowAt(0)->invoiceId <= f.window->Model()->RowAt(1)->invoiceId);

    QSignalSpy imported(f.window.get(), &arsiv::ArchiveWindow::Imported);
    f.window->AddAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 1, 60000);
    QVERIFY(!f.window->Model()->ShowingRows());
    QCOMPARE(archive::OpenStore(f.archive)->Describe().invoices, documents);
    QTRY_COMPARE(f.window->Model()->rowCount(), documents);
  }

  void CancelKeepsWhatArrived() {
    Fixture f({"--generate", "60", "--delay-ms", "40"});
    QSignalSpy finished(f.window.get(), &arsiv::ArchiveWindow::SyncFinished);
    f.window->SyncAction()->trigger();
    // Cancelled once some invoices are stored, however slow the machine (or a sanitizer) is.
    for (int waited = 0; waited < 60000 && archive::OpenStore(f.archive)->Describe().invoices < 5;
         waited += 50)
      QTest::qWait(50);
    f.window->CancelAction()->trigger();
    QVERIFY(finished.wait(30000));
    const auto stored = archive::OpenStore(f.archive)->Describe().invoices;
    QVERIFY2(stored > 0 && stored < 65, std::to_string(stored).c_str());
    QCOMPARE(f.window->Model()->rowCount(), static_cast<int>(stored));
    QCOMPARE(f.window->Errors()->count(), 0);
  }

  // The sender's karekod, drawn by us: it decodes to the sender's text in the HTML fatura-cli
  // writes (printed here by the window's own printer) and in fatura-arsiv's PDF; our own page's
  // decodes to the invoice's fields.
  void TheKarekodDecodesFromEveryPage() {
    QTemporaryDir dir;
    const std::string invoice = (dir.path() + "/sender.xml").toStdString();
    std::ofstream(invoice) << WithStylesheet(
        FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/karekod_sender.xsl"));
    const std::string expected =
        "{\"vkntckn\":\"1234567890\",\"avkntckn\":\"9876543217\",\"senaryo\":\"TEMELFATURA\",\"tip\":"
        "\"SATIS\",\"tarih\":\"2026-12-05\",\"no\":\"FTR2026000446401\",\"ettn\":"
        "\"6f1c2a8e-4b7d-4e39-9a51-0d3c8b446401\",\"parabirimi\":\"TRY\",\"odenecek\":\"6751.80\"}";

    const std::string html = (dir.path() + "/sender.html").toStdString();
    auto r = testsupport::RunProcess({FATURA_CLI_PATH, "render", invoice, "-o", html});
    QVERIFY2(r.exitCode == 0 && r.err.empty(), r.Describe().c_str());
    arsiv::PageProfile profile;
    arsiv::PdfPrinter printer(profile);
    QByteArray printed;
    printer.Print(QByteArray::fromStdString(FileBytes(html)), "FTR2026000446401",
                  [&](const QByteArray& pdf) { printed = pdf.isEmpty() ? QByteArray("failed") : pdf; });
    QTRY_VERIFY_WITH_TIMEOUT(!printed.isEmpty(), 60000);
    const std::string fromHtml = (dir.path() + "/from-html.pdf").toStdString();
    std::ofstream(fromHtml, std::ios::binary) << printed.toStdString();
    QCOMPARE(KarekodOnPdf(fromHtml), expected);

    const std::map<std::string, std::string> sandbox{{"QTWEBENGINE_DISABLE_SANDBOX", "1"}};
    const std::string pdf = (dir.path() + "/sender.pdf").toStdString();
    r = testsupport::RunProcess({FATURA_ARSIV_PATH, "--pdf", invoice, "-o", pdf}, sandbox, nullptr, 60000);
    QVERIFY2(r.exitCode == 0, r.Describe().c_str());
    QCOMPARE(KarekodOnPdf(pdf), expected);

    const std::string ours = (dir.path() + "/ours.pdf").toStdString();
    r = testsupport::RunProcess(
        {FATURA_ARSIV_PATH, "--pdf", kData + "/invoices/446338.xml", "-o", ours, "--stylesheet", "default"},
        sandbox, nullptr, 60000);
    QVERIFY2(r.exitCode == 0, r.Describe().c_str());
    const std::string karekod = KarekodOnPdf(ours);
    for (const char* field :
         {"\"vkntckn\":\"1234567890\"", "\"no\":\"FTR2026000446338\"", "\"kdvmatrah(20)\":\"11800.00\"",
          "\"hesaplanankdv(20)\":\"2360.00\"", "\"odenecek\":\"14160.00\""})
      QVERIFY2(karekod.find(field) != std::string::npos, karekod.c_str());
  }

  // What fatura-cli render writes runs nothing and fetches nothing, even in a browser engine with
  // scripts on and no request filter: each of these payloads of a sender's stylesheet is rendered,
  // the HTML written is opened from its file, and no request reaches the server nor does any script
  // run. The same payload unfinished does call out, so the check can see it.
  void WrittenPagesRunNothingAndFetchNothing() {
    testsupport::LoopbackServer server;
    const std::string u = server.Url("");
    const std::string ran = "document.title='ran'";
    const std::pair<const char*, std::string> payloads[] = {
        {"inline script", "<script>" + ran + "</script>"},
        {"remote script", "<script src=\"" + u + "/a.js\"></script>"},
        {"event attribute", "<img src=\"x\" onerror=\"" + ran + "\"/>"},
        {"svg event", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"" + ran + "\"/>"},
        {"remote image", "<img src=\"" + u + "/pixel.png\"/>"},
        {"remote style sheet", "<link rel=\"stylesheet\" href=\"" + u + "/s.css\"/>"},
        {"style import", "<style>@import url(" + u + "/i.css);</style>"},
        {"style background", "<div style=\"background:url(" + u + "/bg.png)\">x</div>"},
        {"frame", "<iframe src=\"" + u + "/frame\"></iframe>"},
        {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0; url=" + u + "/refresh\"/>"},
        {"object", "<object data=\"" + u + "/o.svg\" type=\"image/svg+xml\"></object>"},
        {"video poster", "<video poster=\"" + u + "/p.png\"></video>"},
    };
    QTemporaryDir dir;
    QWebEngineProfile permissive;  // off the record, scripts on, no filter: as a browser opens a file
    QWebEnginePage page(&permissive);
    page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    page.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    auto open = [&](const QString& file) {
      QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
      page.load(QUrl::fromLocalFile(file));
      [&] { QVERIFY(loaded.wait(30000)); }();
      QTest::qWait(500);  // for what the page might still ask for
    };
    int n = 0;
    for (const auto& [name, payload] : payloads) {
      const std::string xsl =
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
          "<xsl:output method=\"html\"/><xsl:template "
          "match=\"/\"><html><head><title>kept</title></head><body>"
          "<p>SAYFA</p>" +
          payload + "</body></html></xsl:template></xsl:stylesheet>";
      const std::string invoice = (dir.path() + "/p" + QString::number(++n) + ".xml").toStdString();
      std::ofstream(invoice) << WithStylesheet(xsl);
      const std::string html = invoice + ".html";
      const auto r = testsupport::RunProcess({FATURA_CLI_PATH, "render", invoice, "-o", html});
      QVERIFY2(r.exitCode == 0, (std::string(name) + ": " + r.Describe()).c_str());
      open(QString::fromStdString(html));
      const auto requests = server.Requests();
      QVERIFY2(requests.empty(),
               (std::string(name) + ": " + (requests.empty() ? "" : requests.front().target)).c_str());
      QVERIFY2(page.title() != "ran", name);
    }
    // The control: the remote image's page as the stylesheet made it, unfinished, does call out.
    const QString raw = dir.path() + "/raw.html";
    QFile out(raw);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromStdString("<html><body><img src=\"" + u + "/pixel.png\"/></body></html>"));
    out.close();
    open(raw);
    QVERIFY(!server.Requests().empty());
  }

  // A first start without settings says what to do; Eşitle then opens Ayarlar, which refuses an
  // address it cannot use, writes the rest to the config file and the password to the keyring
  // alone, and the window syncs with what was entered, into the archive chosen there.
  void FirstStartAsksForSettingsAndSavesThem() {
    QTemporaryDir dir;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qunsetenv("FATURA_PASSWORD");
    arsiv::PasswordSource::TakeFromEnvironment();
    testsupport::StandinProcess standin(FATURA_STANDIN_PATH, FATURA_CLI_PATH, kData, WithNamespace({}));
    service::Settings nothing;
    nothing.ns = kNamespace;  // the stand-in's, which the dialog does not offer
    arsiv::ArchiveWindow window(nothing, dir.filePath("first.sqlite").toStdString());
    std::map<QString, QString> keyring;
    window.Passwords()->SetKeyring(std::make_unique<MemoryKeyring>(&keyring));
    window.From()->setDate(QDate(2025, 12, 31));
    window.To()->setDate(QDate(2026, 12, 31));
    window.show();
    QTRY_VERIFY2(window.Totals()->text().contains("Ayarlar"), qPrintable(window.Totals()->text()));
    auto* hint = window.findChild<QLabel*>("emptyHint");
    QVERIFY(hint->isVisible() && hint->text().startsWith(window.Totals()->text().toHtmlEscaped()));
    QVERIFY2(hint->text().contains("İlk mükellefi ekleyin"), qPrintable(hint->text()));

    window.SyncAction()->trigger();
    arsiv::SettingsDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<arsiv::SettingsDialog*>()) != nullptr);
    auto field = [&](const char* key) { return dialog->findChild<QLineEdit*>(key); };
    field("service/host")->setText("efatura.example.com");
    field("account/user")->setText("demo@fatura.test");
    dialog->findChild<QLineEdit*>("password")->setText("12345678");
    dialog->findChild<QSpinBox*>("http/call-timeout")->setValue(90);
    field("archive/location")->setText(dir.filePath("chosen.sqlite"));
    QTest::keyClick(dialog, Qt::Key_Return);
    QVERIFY(dialog->isVisible());
    QVERIFY2(dialog->findChild<QLabel*>("problem")->text().contains("https://"),
             qPrintable(dialog->findChild<QLabel*>("problem")->text()));

    field("service/host")->setText(QString::fromStdString(standin.url));
    QSignalSpy finished(&window, &arsiv::ArchiveWindow::SyncFinished);
    QTest::keyClick(dialog, Qt::Key_Return);
    QTRY_VERIFY(window.findChild<arsiv::SettingsDialog*>() == nullptr);
    QFile config(dir.filePath("config/fatura/fatura.conf"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray text = config.readAll();
    QVERIFY2(text.contains("host = " + QByteArray::fromStdString(standin.url)), text.constData());
    QVERIFY(text.contains("user = demo@fatura.test"));
    QVERIFY(text.contains("call-timeout = 90"));
    QVERIFY(!text.contains("12345678"));
    QCOMPARE(keyring["demo@fatura.test"], QString("12345678"));

    window.SyncAction()->trigger();  // no question: the password is the one just entered
    QVERIFY(finished.wait(60000));
    QVERIFY2(window.Model()->rowCount() > 0, qPrintable(window.Status()->text()));
    QVERIFY(!hint->isVisible());
    QVERIFY(QFile::exists(dir.filePath("chosen.sqlite")));
    qputenv("XDG_CONFIG_HOME", oldConfig);
  }

  // A setting the environment gives cannot be changed in the dialog, and is not written.
  void TheEnvironmentWinsOverTheDialog() {
    QTemporaryDir dir;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qputenv("FATURA_USERNAME", "env@fatura.test");
    service::Settings settings;
    settings.user = "env@fatura.test";
    arsiv::SettingsDialog dialog(settings, "default.sqlite");
    QLineEdit* user = dialog.findChild<QLineEdit*>("account/user");
    QVERIFY(!user->isEnabled());
    QVERIFY(user->toolTip().contains("FATURA_USERNAME"));
    for (const auto& [key, value] : dialog.Values()) QVERIFY(key != "account/user");
    qunsetenv("FATURA_USERNAME");
    qputenv("XDG_CONFIG_HOME", oldConfig);
  }

  // Against a service that takes its time, İptal (or Esc) aborts the call in flight and says so, and
  // closing the window during a sync does not wait for the service either. The service holds each
  // invoice for 8 s: the bounds below are far from that and far from a busy machine's slowness.
  void CancelAnswersAtOnce() {
    Fixture f({"--generate", "5", "--delay-ms", "8000"});
    QSignalSpy finished(f.window.get(), &arsiv::ArchiveWindow::SyncFinished);
    f.window->SyncAction()->trigger();
    QTest::qWait(1000);  // the list has come; the first invoice is in flight
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(f.window->Table(), Qt::Key_Escape);
    QVERIFY2(f.window->Status()->text() == "İptal ediliyor…", qPrintable(f.window->Status()->text()));
    QVERIFY(finished.wait(5000));
    QVERIFY2(timer.elapsed() < 5000, "the call in flight was waited out");
    QCOMPARE(f.window->Errors()->count(), 0);
    QVERIFY(f.window->Status()->text().startsWith("Eşitleme iptal edildi"));

    f.window->SyncAction()->trigger();
    QTest::qWait(1000);
    timer.restart();
    f.window->close();
    f.window.reset();
    QVERIFY2(timer.elapsed() < 5000, "closing waited for the service");
  }

  void AHostileInvoiceMakesNoRequestAtAll() {
    testsupport::LoopbackServer server;
    Fixture f;
    // An invoice whose stylesheet links an outside image, script, style sheet and frame, and files.
    const std::string page =
        "<html><head><link rel=\"stylesheet\" href=\"" + server.Url("/style.css") + "\"/><script src=\"" +
        server.Url("/x.js") +
        "\"></script></head><body><p>KOTU SAYFA</p>"
        "<img src=\"" +
        server.Url("/pixel.png") +
        "\"/><img src=\"file:///etc/hostname\"/>"
        "<iframe src=\"" +
        server.Url("/frame") +
        "\"></iframe><script>document.title='calisti'</script>"
        "<div id=\"qrvalue\" style=\"display:none\">KAREKOD</div><div id=\"qrcode\"></div>"
        "<a href=\"" +
        server.Url("/link") + "\">x</a></body></html>";
    const std::string xsl =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"html\"/><xsl:template match=\"/\">" +
        page + "</xsl:template></xsl:stylesheet>";
    archive::OpenStore(f.archive)->Put(
        archive::MakeRecord("demo@fatura.test", "999001", WithStylesheet(xsl)));
    f.window->Model()->Refresh();

    QVERIFY(f.Show("999001"));
    QTest::qWait(1000);  // time for anything the page might still ask for
    QVERIFY(f.PageHtml().contains("KOTU SAYFA"));
    QCOMPARE(f.window->View()->page()->title() == "calisti", false);
    QCOMPARE(server.Requests().size(), std::size_t{0});
    // The karekod we drew, a data: image, is let through and shown; the remote image is not.
    QVariant widths;
    f.window->View()->page()->runJavaScript(
        "[document.querySelector('#qrcode img').naturalWidth, document.querySelector('img[src^=\"http\"]')"
        ".naturalWidth]",
        QWebEngineScript::ApplicationWorld, [&](const QVariant& v) { widths = v; });
    QTRY_VERIFY(widths.isValid());
    const QVariantList both = widths.toList();
    QVERIFY2(both.size() == 2 && both[0].toInt() > 0 && both[1].toInt() == 0, qPrintable(widths.toString()));
  }

  // The dialog's filter decides the format and the extension; the status bar says where it went.
  // Rows that arrive during a sync are inserted: the selection stays. What is shown is what is
  // selected: a search that leaves the invoice out takes its page away.
  void TheSelectionStaysWhileRowsArriveAndThePageFollowsIt() {
    Fixture f;
    QVERIFY(f.Sync());
    arsiv::InvoiceModel* model = f.window->Model();
    const int before = model->rowCount();
    f.window->Table()->selectRow(model->RowOf("demo@fatura.test", "446338"));
    QTRY_VERIFY(f.window->View()->isVisible());
    {
      const auto other = archive::OpenStore(f.archive);  // as the sync's own connection stores them
      // Documents of their own: 446101 under an ETTN each.
      for (const std::string number : {"999002", "999003"}) {
        std::string document = FileBytes(kData + "/invoices/446101.xml");
        const auto at = document.find("<cbc:UUID>") + 10;
        document.replace(at, 6, number);
        other->Put(archive::MakeRecord("demo@fatura.test", number, document));
      }
    }
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    model->Update();
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model->rowCount(), before + 2);
    const QModelIndexList selected = f.window->Table()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(model->RowAt(selected.front().row())->number, std::string("446338"));

    f.window->SearchField()->setText("446338");
    QCOMPARE(f.window->Table()->selectionModel()->selectedRows().size(), 1);  // still listed: still selected
    f.window->SearchField()->setText("zzzz");
    QCOMPARE(f.window->Table()->selectionModel()->selectedRows().size(), 0);
    QVERIFY(!f.window->View()->isVisible());
    QCOMPARE(f.window->Note()->text(), QString("Bir fatura seçin."));
    QVERIFY(!f.window->SaveAction()->isEnabled());
  }

  // At the default size the amount and the signature are in view and no amount is cut; a desktop
  // program's menus are there, and Esc clears the search.
  void TheColumnsThatMatterAreInViewAndTheMenusAreThere() {
    Fixture f;
    QVERIFY(f.Sync());
    QTest::qWait(200);
    QTableView* table = f.window->Table();
    QHeaderView* header = table->horizontalHeader();
    const int signatureEnd = header->sectionViewportPosition(arsiv::InvoiceModel::Signature) +
                             header->sectionSize(arsiv::InvoiceModel::Signature);
    QVERIFY2(signatureEnd <= table->viewport()->width(),
             qPrintable(QString("%1 > %2").arg(signatureEnd).arg(table->viewport()->width())));
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < f.window->Model()->rowCount(); ++row) {
      const QString amount = f.window->Model()->index(row, arsiv::InvoiceModel::Amount).data().toString();
      QVERIFY2(metrics.horizontalAdvance(amount) < header->sectionSize(arsiv::InvoiceModel::Amount),
               qPrintable(amount));
    }
    QVERIFY(f.window->minimumWidth() >= 640 && f.window->minimumHeight() >= 420);

    QStringList menus;
    for (QAction* a : f.window->menuBar()->actions()) menus << a->text();
    QCOMPARE(menus, (QStringList{"&Dosya", "Dü&zen", "&Görünüm", "&Yardım"}));
    f.window->SearchField()->setText("gunes");
    QTest::keyClick(f.window->SearchField(), Qt::Key_Escape);
    QCOMPARE(f.window->SearchField()->text(), QString());
  }

  // The list says what it is: the printed number (the service's as a tooltip), the count and totals
  // under it, "Sonuç yok" when nothing matches, a sort by signature; an altered invoice's state is a
  // banner above its page, and a signer is named as a person reads it.
  void TheListSaysWhatItIs() {
    Fixture f;
    QVERIFY(f.Sync());
    arsiv::InvoiceModel* model = f.window->Model();
    QTRY_VERIFY2(f.window->Totals()->text().startsWith("35 fatura, ödenecek toplam: "),
                 qPrintable(f.window->Totals()->text()));
    const int row = model->RowOf("demo@fatura.test", "446338");
    QCOMPARE(model->index(row, arsiv::InvoiceModel::Number).data().toString(), QString("FTR2026000446338"));
    QVERIFY(
        model->index(row, arsiv::InvoiceModel::Number).data(Qt::ToolTipRole).toString().contains("446338"));
    QCOMPARE(model->index(row, arsiv::InvoiceModel::Date).data().toString(), QString("01.12.2026"));

    // Down (or Enter) in the search field goes to the list with its first result selected.
    f.window->SearchField()->setText("446338");
    QTest::keyClick(f.window->SearchField(), Qt::Key_Down);
    QCOMPARE(f.window->Table()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(model->RowAt(f.window->Table()->selectionModel()->selectedRows().front().row())->number,
             std::string("446338"));
    f.window->SearchField()->clear();

    model->sort(arsiv::InvoiceModel::Signature, Qt::AscendingOrder);
    for (int r = 1; r < model->rowCount(); ++r)
      QVERIFY(std::string_view(invoice::NameOf(model->RowAt(r - 1)->signature)) <=
              invoice::NameOf(model->RowAt(r)->signature));  // as the archive orders them

    f.window->Table()->selectRow(model->RowOf("demo@fatura.test", "446402"));
    QTRY_VERIFY(f.window->Note()->text().startsWith("İmza tutmuyor"));
    // In Turkish on the banner; the check's own English words only in its tooltip.
    QVERIFY2(f.window->Note()->text().contains("faturanın içeriği değişmiş") &&
                 !f.window->Note()->text().contains("changed"),
             qPrintable(f.window->Note()->text()));
    QVERIFY(f.window->Note()->toolTip().contains("changed since signing"));
    QVERIFY(!f.window->Note()->styleSheet().isEmpty());
    f.window->Table()->selectRow(model->RowOf("demo@fatura.test", "446338"));
    QTRY_VERIFY2(
        f.window->Note()->text().contains("İmza sağlam: Örnek Yazılım Mali Mühür (yalnızca deneme)."),
        qPrintable(f.window->Note()->text()));
    QVERIFY(f.window->Note()->styleSheet().isEmpty());

    f.window->SearchField()->setText("zzzz");
    QTRY_COMPARE(f.window->Totals()->text(), QString("Sonuç yok"));

    // The amount filter, as a Turkish reader writes amounts; one that cannot be read is marked and
    // filters nothing.
    f.window->SearchField()->clear();
    f.window->MinAmount()->setText("14.160,00");
    f.window->MaxAmount()->setText("14160");
    QVERIFY(model->rowCount() >= 1);
    QVERIFY(model->RowOf("demo@fatura.test", "446338") >= 0);
    for (int r = 0; r < model->rowCount(); ++r) QCOMPARE(model->RowAt(r)->payable, std::string("14160.00"));
    f.window->MaxAmount()->setText("14x");
    QVERIFY(!f.window->MaxAmount()->styleSheet().isEmpty());
    QVERIFY(model->rowCount() >= 1);
    f.window->MinAmount()->clear();
    f.window->MaxAmount()->clear();
    QTRY_VERIFY2(f.window->Totals()->text().startsWith("35 fatura"), qPrintable(f.window->Totals()->text()));
  }

  void AmountsAreReadAsTurkishReadersWriteThem() {
    const std::pair<QString, QString> cases[] = {
        {"1500", "1500"},     {"1.500", "1500"},       {"1.500.000", "1500000"},
        {"1500,5", "1500.5"}, {"1.500,75", "1500.75"}, {"250.50", "250.50"},
        {" 99 ", "99"},       {"1 500,00", "1500.00"}, {"", "none"},
        {"abc", "none"},      {"1,2,3", "none"},       {"-5", "none"},
        {"1.50.0", "none"},
    };
    for (const auto& [typed, expected] : cases) {
      const auto amount = arsiv::ParseAmount(typed);
      QCOMPARE(amount ? QString::fromStdString(amount->ToString()) : QString("none"), expected);
    }
  }

  void SavingFollowsTheChosenFilter() {
    const QStringList filters = arsiv::SaveFilters();
    const struct {
      QString path;
      int filter;
      QString target;
      arsiv::SaveFormat format;
    } cases[] = {
        {"/d/446338", 2, "/d/446338.pdf", arsiv::SaveFormat::Pdf},
        {"/d/446338", 0, "/d/446338.xml", arsiv::SaveFormat::Xml},
        {"/d/446338", 1, "/d/446338.html", arsiv::SaveFormat::Html},
        {"/d/fatura.PDF", 2, "/d/fatura.PDF", arsiv::SaveFormat::Pdf},
        {"/d/fatura.htm", 1, "/d/fatura.htm", arsiv::SaveFormat::Html},
        {"/d/fatura.xml", 2, "/d/fatura.xml.pdf", arsiv::SaveFormat::Pdf},
    };
    for (const auto& c : cases) {
      const auto [target, format] = arsiv::SaveTarget(c.path, filters[c.filter]);
      QCOMPARE(target, c.target);
      QVERIFY(format == c.format);
    }
    // In Dışa aktar…, the ending typed chooses the format; without one, the filter's is added.
    using arsiv::ExportChoice;
    const struct {
      QString path;
      ExportChoice filter;
      QString target;
      ExportChoice choice;
    } exports[] = {
        {"/d/liste.csv", ExportChoice::Xlsx, "/d/liste.csv", ExportChoice::CsvExcelTr},
        {"/d/liste.CSV", ExportChoice::Csv, "/d/liste.CSV", ExportChoice::Csv},
        {"/d/liste.xlsx", ExportChoice::Csv, "/d/liste.xlsx", ExportChoice::Xlsx},
        {"/d/kasim.zip", ExportChoice::Xlsx, "/d/kasim.zip", ExportChoice::Pack},
        {"/d/liste", ExportChoice::Xlsx, "/d/liste.xlsx", ExportChoice::Xlsx},
        {"/d/liste", ExportChoice::CsvExcelTr, "/d/liste.csv", ExportChoice::CsvExcelTr},
        {"/d/kasim", ExportChoice::Pack, "/d/kasim.zip", ExportChoice::Pack},
    };
    for (const auto& c : exports) {
      const auto [target, choice] = arsiv::ExportTarget(c.path, c.filter);
      QCOMPARE(target, c.target);
      QVERIFY2(choice == c.choice, qPrintable(c.path));
    }

    Fixture f;
    QVERIFY(f.Sync());
    QVERIFY(f.Show("446338"));
    QSignalSpy saved(f.window.get(), &arsiv::ArchiveWindow::Saved);
    const auto [target, format] = arsiv::SaveTarget(f.dir.path() + "/446338", filters[2]);
    f.window->SaveSelected(target, format);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 30000);
    QCOMPARE(QString::fromStdString(FileBytes(target.toStdString()).substr(0, 5)), QString("%PDF-"));
    QVERIFY2(f.window->statusBar()->currentMessage().contains(target),
             qPrintable(f.window->statusBar()->currentMessage()));
  }

  void SavesXmlHtmlAndPdf() {
    Fixture f;
    QVERIFY(f.Sync());
    QVERIFY(f.Show("446338"));
    QSignalSpy saved(f.window.get(), &arsiv::ArchiveWindow::Saved);
    const QString base = f.dir.path() + "/446338";
    f.window->SaveSelected(base + ".xml", arsiv::SaveFormat::Xml);
    f.window->SaveSelected(base + ".html", arsiv::SaveFormat::Html);
    f.window->SaveSelected(base + ".pdf", arsiv::SaveFormat::Pdf);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 3, 30000);
    for (const auto& s : saved) QCOMPARE(s.at(1).toString(), QString());
    QVERIFY(FileBytes((base + ".xml").toStdString()) == FileBytes(kData + "/invoices/446338.xml"));
    QVERIFY(QString::fromStdString(FileBytes((base + ".html").toStdString())).contains("Güneş Çiçekçilik"));
    const auto text = testsupport::RunProcess({"/usr/bin/pdftotext", (base + ".pdf").toStdString(), "-"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.find("FTR2026000446338") != std::string::npos, text.out.c_str());
    QVERIFY2(text.out.find("14.160,00") != std::string::npos, text.out.c_str());

    // Several at once: into a folder, named by the number printed on each.
    f.window->SearchField()->setText("");
    QTRY_VERIFY(f.window->Model()->rowCount() > 1);
    f.window->Table()->selectAll();
    const int selected = f.window->Table()->selectionModel()->selectedRows().size();
    QDir(f.dir.path()).mkdir("all");
    saved.clear();
    f.window->SaveSelected(f.dir.path() + "/all", arsiv::SaveFormat::Xml);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 30000);
    QCOMPARE(saved.front().at(0).toStringList().size(), selected);
    QVERIFY(QFile::exists(f.dir.path() + "/all/FTR2026000446338.xml"));
    QCOMPARE(QDir(f.dir.path() + "/all").entryList(QDir::Files).size(), selected);
  }
};

int main(int argc, char* argv[]) {
  arsiv::RegisterPageScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  invoice::SetRenderHelper(FATURA_RENDER_PATH);
  QSettings().clear();  // the window's saved sizes, columns and filters: none left by an earlier run
  ArchiveWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_archive_window.moc"
