// The archive window for an office of many taxpayers: the chooser, the month board, a taxpayer's
// list opened from it, an export of a file per taxpayer, and the taxpayers dialog.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "archive/export.h"
#include "archive/record.h"
#include "archive/store.h"
#include "arsiv/archive_window.h"
#include "arsiv/audit_dialog.h"
#include "arsiv/board_view.h"
#include "arsiv/invoice_model.h"
#include "arsiv/reconcile_dialog.h"
#include "arsiv/settings_dialog.h"
#include "arsiv/taxpayers_dialog.h"
#include "invoice/render_apart.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/arsiv/memory_keyring.h"
#include "tests/support/notification_watcher.h"
#include "tests/support/standin_process.h"

namespace {

// The n-th taxpayer's VKN: nine digits of its own and the check digit that makes it valid.
std::string Vkn(int n) {
  // The stem stays nine digits for the small n used here: n = 7 gives 100055433. The loop then
  // tries the ten possible check digits and returns the first one IsValidVkn accepts. An empty
  // string means none fitted, which initTestCase treats as a failure.
  const std::string stem = std::to_string(100000000 + n * 7919);
  for (char d = '0'; d <= '9'; ++d)
    if (archive::IsValidVkn(stem + d)) return stem + d;
  return {};
}

// Expected figures below are derived from this count: the row counts, the number of exported files
// and the VAT of the last taxpayer. It must also stay below 99, because k runs up to n and
// initTestCase keeps the endings 98 and 99 for other invoices.
constexpr int kTaxpayers = 50;

// The test's desktop: its notification service, made in main before anything connects to a bus.
testsupport::NotificationWatcher* desktop = nullptr;

}  // namespace

// Qt Test runs the private slots in the order they are declared, and the first three tests share
// the archive that initTestCase fills. The order matters: the taxpayers dialog test adds a
// taxpayer and so changes the counts the two tests before it rely on. The later tests open an
// archive of their own under dir_, or a PostgreSQL database, and can be moved or run alone.
class OfficeWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Fifty taxpayers, each with invoices of its own in December (the n-th: n + 1 bought, one sold),
  // one bought in November, and one document that names none of them.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    archive_ = dir_.filePath("office.sqlite").toStdString();
    const auto store = archive::OpenStore(archive_);
    std::vector<archive::Record> records;
    for (int n = 0; n < kTaxpayers; ++n) {
      const std::string vkn = Vkn(n);
      QVERIFY(!vkn.empty());
      store->AddTaxpayer({vkn, "Mükellef " + std::to_string(100 + n) + " Ltd. Şti.", "", "", 0});
      // The identifier is unique by taxpayer n and invoice k, so no two records of the fixture
      // stand for the same document. The formatted text is 36 characters and its terminator, which
      // fits the 40 bytes.
      auto ettn = [&](int k) {
        char text[40];
        std::snprintf(text, sizeof text, "dddddddd-%04d-4000-8000-%012d", n, k);
        return std::string(text);
      };
      // The day runs from 01 to 28 and then starts again, so it is a real December day for any k:
      // k = 8 gives 09, k = 9 gives 10 and k = 28 gives 01. The invoice number uses n * 100 + k,
      // which stays distinct between taxpayers while k is below 100.
      for (int k = 0; k <= n; ++k)
        records.push_back(archive::MakeImportedRecord(
            "in", archivetest::TradeInvoice(
                      ettn(k), "ALS2026" + std::to_string(100000000 + n * 100 + k),
                      "2026-12-" + std::string(k % 28 < 9 ? "0" : "") + std::to_string(k % 28 + 1),
                      "3333333339", vkn)));
      // The sale has the taxpayer as seller, the reverse of the purchases above, and that is what
      // makes it outgoing. Its ending 99 lies beyond the k of any purchase.
      records.push_back(archive::MakeImportedRecord(
          "out", archivetest::TradeInvoice(ettn(99), "SAT2026" + std::to_string(100000000 + n), "2026-12-15",
                                           vkn, "4444444444")));
      records.push_back(archive::MakeImportedRecord(
          "nov", archivetest::TradeInvoice(ettn(98), "KAS2026" + std::to_string(100000000 + n), "2026-11-20",
                                           "3333333339", vkn)));
    }
    // Neither party is among the fifty, so this is the one document counted as unassigned. Its
    // customer's number is the one the taxpayers dialog test adds later.
    records.push_back(archive::MakeImportedRecord(
        "nobody", archivetest::TradeInvoice("eeeeeeee-0000-4000-8000-000000000001", "YOK2026000000001",
                                            "2026-12-10", "3333333339", "5555555553")));
    store->PutAll(records);
  }

  void TheBoardShowsEveryTaxpayersMonthAndOpensItsList() {
    arsiv::ArchiveWindow window(service::Settings{}, archive_);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.TaxpayerChooser()->count(), kTaxpayers + 2);  // all, each, the unassigned
    // The unassigned entry comes last: index 0 is all taxpayers and 1 to kTaxpayers are the
    // taxpayers themselves.
    QVERIFY(window.TaxpayerChooser()->itemText(kTaxpayers + 1).contains("Atanmamış belgeler (1)"));

    window.Views()->setCurrentIndex(arsiv::ArchiveWindow::kBoardTab);
    arsiv::BoardView* board = window.Board();
    board->Month()->setDate(QDate(2026, 12, 1));
    QTableWidget* table = board->Table();
    QCOMPARE(table->rowCount(), kTaxpayers + 1);
    // Sorted by what each bought, most first: the last taxpayer bought the most.
    table->sortItems(arsiv::BoardView::kIncoming, Qt::DescendingOrder);
    // Taxpayer n bought n + 1 invoices, so n = 49 leads with 50 and no other taxpayer ties with
    // it. That makes row 0 certain after the sort.
    QCOMPARE(table->item(0, arsiv::BoardView::kTaxNumber)->text(),
             QString::fromStdString(Vkn(kTaxpayers - 1)));
    QCOMPARE(table->item(0, arsiv::BoardView::kIncoming)->text(), QString::number(kTaxpayers));
    QCOMPARE(table->item(0, arsiv::BoardView::kOutgoing)->text(), "1");
    QCOMPARE(table->item(0, arsiv::BoardView::kVat)->text(), QString("900,00"));  // 50 × 18
    // The row for unassigned documents is recognised by its empty tax number. It has to be
    // searched for, since the sort decides where it stands.
    int unassigned = -1;
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, arsiv::BoardView::kTaxNumber)->text().isEmpty()) unassigned = r;
    QVERIFY(unassigned >= 0);
    QCOMPARE(table->item(unassigned, arsiv::BoardView::kTitle)->text(), "Atanmamış belgeler");

    // November is another month.
    board->Month()->setDate(QDate(2026, 11, 3));
    // Sorted again because the month's figures are new. With the largest count on top, a 1 in row
    // 0 also shows that no taxpayer kept a December figure.
    table->sortItems(arsiv::BoardView::kIncoming, Qt::DescendingOrder);
    QCOMPARE(table->item(0, arsiv::BoardView::kIncoming)->text(), "1");

    // A double click opens the taxpayer's list of the month.
    board->Month()->setDate(QDate(2026, 12, 1));
    // The row is looked up by tax number after the month has changed, because a position found
    // earlier need not hold the same taxpayer now.
    int row = -1;
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, arsiv::BoardView::kTaxNumber)->text() == QString::fromStdString(Vkn(7))) row = r;
    QVERIFY(row >= 0);
    // The table's signal is emitted directly instead of sending mouse events, so the test does not
    // depend on where the row is painted. The checks that follow read the tab, the chooser and the
    // dates at once, so the window has to set them while handling the signal; only the list's rows
    // are waited for.
    emit table->cellDoubleClicked(row, arsiv::BoardView::kTitle);
    QCOMPARE(window.Views()->currentIndex(), arsiv::ArchiveWindow::kListTab);
    QCOMPARE(window.TaxpayerChooser()->currentData().toString(), QString::fromStdString(Vkn(7)));
    QCOMPARE(window.From()->date(), QDate(2026, 12, 1));
    QCOMPARE(window.To()->date(), QDate(2026, 12, 31));
    QTRY_COMPARE(window.Model()->rowCount(), 9);   // 8 bought, 1 sold
    window.DirectionFilter()->setCurrentIndex(2);  // Giden
    QTRY_COMPARE(window.Model()->rowCount(), 1);
    window.DirectionFilter()->setCurrentIndex(0);

    // The chooser finds a taxpayer by a piece of its title or number.
    QCompleter* completer = window.TaxpayerChooser()->completer();
    completer->setCompletionPrefix("Mükellef 10");
    QCOMPARE(completer->completionCount(), 10);  // 100 to 109
    // Five digits from the middle of the number match only if the completer looks inside the text
    // and not just at its start. At least one is asked for, since another taxpayer's number may
    // hold the same digits.
    completer->setCompletionPrefix(QString::fromStdString(Vkn(12)).mid(3, 5));
    QVERIFY(completer->completionCount() >= 1);
  }

  void AllTaxpayersExportAFileEach() {
    arsiv::ArchiveWindow window(service::Settings{}, archive_);
    window.show();
    // No taxpayer chosen means all of them, the selection under which the export writes a separate
    // file for each.
    window.ChooseTaxpayer(std::nullopt);
    window.From()->setDate(QDate(2026, 12, 1));
    window.To()->setDate(QDate(2026, 12, 31));
    const QString folder = dir_.filePath("lists");
    QVERIFY(QDir().mkpath(folder));
    QSignalSpy exported(&window, &arsiv::ArchiveWindow::Exported);
    window.ExportEachTaxpayer(folder, archive::ExportFormat::Xlsx);
    // One signal is awaited for the whole run, not one for each file, so the folder is listed only
    // after it has come.
    QTRY_COMPARE_WITH_TIMEOUT(exported.count(), 1, 60000);
    QCOMPARE(exported.front().at(1).toString(), QString());
    const QStringList files = QDir(folder).entryList({"*.xlsx"}, QDir::Files);
    // One file for each taxpayer and one for the unassigned documents, whose name begins with a
    // word in place of a tax number.
    QCOMPARE(files.size(), kTaxpayers + 1);
    QVERIFY(files.contains(QString::fromStdString(Vkn(0) + "-2026-12-liste.xlsx")));
    QVERIFY(files.contains("atanmamis-2026-12-liste.xlsx"));
    // Each file in the audit trail, by its SHA-256.
    int audited = 0;
    // The trail's detail holds the path of the written file. Hashing that file again and comparing
    // shows that the recorded sum is that of the bytes now on disk, not merely that some sum was
    // recorded.
    for (const auto& e : archive::OpenStore(archive_)->AuditTrail({}))
      if (e.action == "export" && !e.sha256.empty() && e.sha256 == archive::Sha256OfFile(e.detail)) ++audited;
    QCOMPARE(audited, kTaxpayers + 1);
    // The window's own view of the trail, narrowed to a taxpayer: its file, newest first.
    window.ChooseTaxpayer(QString::fromStdString(Vkn(0)));
    arsiv::AuditDialog* audit = window.OpenAudit();
    QVERIFY(audit);
    // The range is far wider than needed so that the entries fall inside it whatever the clock of
    // the machine says.
    audit->From()->setDate(QDate(2000, 1, 1));
    audit->To()->setDate(QDate(2100, 1, 1));
    QTableWidget* trail = audit->Table();
    QVERIFY(trail->rowCount() >= 1);
    QCOMPARE(trail->item(0, arsiv::AuditDialog::kAction)->text(), "Dışa aktarma");
    QCOMPARE(trail->item(0, arsiv::AuditDialog::kTaxpayer)->text(), QString::fromStdString(Vkn(0)));
    QVERIFY(trail->item(0, arsiv::AuditDialog::kDetail)
                ->text()
                .endsWith(QString::fromStdString(Vkn(0) + "-2026-12-liste.xlsx")));
    // A SHA-256 sum is 32 bytes, written as 64 hexadecimal digits.
    QCOMPARE(trail->item(0, arsiv::AuditDialog::kSha256)->text().size(), 64);
    audit->Taxpayer()->setCurrentIndex(0);  // every taxpayer
    // A lower bound, because the trail may hold other actions besides the exports.
    QVERIFY(trail->rowCount() >= kTaxpayers + 1);
    audit->close();
  }

  void TheTaxpayersDialogRefusesAWrongNumberAndAddsAGoodOne() {
    arsiv::ArchiveWindow window(service::Settings{}, archive_);
    window.show();
    arsiv::TaxpayersDialog* dialog = window.OpenTaxpayers();
    QVERIFY(dialog);
    QCOMPARE(dialog->Taxpayers()->rowCount(), kTaxpayers);
    // Ten digits, but with a wrong check digit, so the refusal has to come from the check digit
    // rule; the message is tested for naming it. The next number fails on its length instead.
    QVERIFY(!dialog->AddTaxpayer("1111111115", "Yanlış", ""));
    QVERIFY2(dialog->Problem()->text().contains("kontrol hanesi"), qPrintable(dialog->Problem()->text()));
    QVERIFY(!dialog->AddTaxpayer("12345", "Kısa", ""));
    // The unassigned document's customer, added: the document is its from now on.
    QVERIFY(dialog->AddTaxpayer("5555555553", "Sonradan Gelen A.Ş.", "Sonra"));
    QCOMPARE(dialog->Taxpayers()->rowCount(), kTaxpayers + 1);
    // The chooser gains one entry, which moves the unassigned entry from index kTaxpayers + 1 to
    // kTaxpayers + 2. Its label no longer ends in a count, since its only document now has an
    // owner.
    QCOMPARE(window.TaxpayerChooser()->count(), kTaxpayers + 3);
    QCOMPARE(window.TaxpayerChooser()->itemText(kTaxpayers + 2), "Atanmamış belgeler");
    // The two words in the account name are what is refused here: the same taxpayer and host are
    // accepted on the next line under a name without a space.
    QVERIFY(!dialog->AddAccount("iki sözcük", "5555555553", "http://127.0.0.1:9", "u", ""));
    QVERIFY(dialog->AddAccount("sonra-1", "5555555553", "http://127.0.0.1:9", "sonra@fatura.test", ""));
    QCOMPARE(dialog->Accounts()->rowCount(), 1);
    dialog->close();
    // The dialog must be destroyed, not just hidden, as findChild would still find a hidden one.
    // Destruction may need the event loop, so the check is repeated until it holds.
    QTRY_VERIFY(!window.findChild<arsiv::TaxpayersDialog*>());

    // Ayarlar opens it too, standing over the settings.
    window.SettingsAction()->trigger();
    // The dialog is looked up right after the trigger returns, which works only because the action
    // opens it without blocking in a modal loop.
    auto* settings = window.findChild<arsiv::SettingsDialog*>();
    QVERIFY(settings);
    auto* button = settings->findChild<QPushButton*>("taxpayers");
    QVERIFY(button);
    button->click();
    // This time the taxpayers dialog is searched for under the settings dialog, not the window:
    // its parent is what keeps it above the settings.
    QVERIFY(settings->findChild<arsiv::TaxpayersDialog*>());
    settings->reject();
  }

  // Tüm hesapları eşitle: every account of the archive, each with its own password file, and the
  // board then knows each one's last sync.
  void EveryAccountIsSyncedFromTheWindow() {
    // Declared before the window so that it is destroyed after it, and the service stays up for as
    // long as the window may use it.
    testsupport::StandinProcess standin(FATURA_STANDIN_PATH, FATURA_CLI_PATH, FATURA_STANDIN_DATA);
    const std::string location = dir_.filePath("accounts.sqlite").toStdString();
    const QString password = dir_.filePath("password");
    {
      // The end of this block closes the password file, which flushes it to disk, and lets go of
      // the store. Both must be done before the window opens the archive and a sync needs the
      // password.
      QFile file(password);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("12345678\n");
      file.setPermissions(QFile::ReadOwner);
      const auto store = archive::OpenStore(location);
      store->AddTaxpayer({Vkn(1), "Hesaplı Mükellef A.Ş.", "", "", 0});
      // Both accounts belong to the same taxpayer and sign in as the same user on the same host,
      // so they fetch the same documents. This is what lets the row count below show that a
      // document arriving twice is kept once: 5 rows, not 10.
      for (const char* name : {"hesap-1", "hesap-2"}) {
        archive::Account a;
        a.name = name;
        a.taxpayer = Vkn(1);
        a.host = standin.url;
        a.user = "demo@fatura.test";
        a.passwordFile = password.toStdString();
        store->AddAccount(a);
      }
    }
    qputenv("FATURA_CLI", FATURA_CLI_PATH);
    arsiv::ArchiveWindow window(service::Settings{}, location);
    window.show();
    window.From()->setDate(QDate(2025, 12, 31));
    window.To()->setDate(QDate(2026, 12, 31));
    QSignalSpy finished(&window, &arsiv::ArchiveWindow::SyncFinished);
    window.SyncAllAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    // The summary is compared with both figures, so a run in which one account failed does not
    // pass merely because it finished.
    QVERIFY2(window.Status()->text().contains("2 accounts: 2 synced, 0 failed"),
             qPrintable(window.Status()->text()));
    window.ChooseTaxpayer(QString::fromStdString(Vkn(1)));
    QTRY_COMPARE(window.Model()->rowCount(), 5);  // the stand-in's five, once for both accounts
    window.Board()->Month()->setDate(QDate(2026, 12, 1));
    window.Views()->setCurrentIndex(arsiv::ArchiveWindow::kBoardTab);
    QTableWidget* board = window.Board()->Table();
    // A single row: there is one taxpayer, and no unassigned documents that would add a row for
    // themselves.
    QCOMPARE(board->rowCount(), 1);
    const QString syncs = board->item(0, arsiv::BoardView::kSync)->text();
    QVERIFY2(syncs.contains("hesap-1") && syncs.contains("hesap-2") && syncs.count("✓") == 2,
             qPrintable(syncs));
  }

  // A window on a file another desk writes to: its new document is listed within seconds, where the
  // window was scrolled.
  void AnotherDesksDocumentShowsOnAFileWithinSeconds() {
    const std::string location = dir_.filePath("desks.sqlite").toStdString();
    const std::string vkn = Vkn(1);
    archive::OpenStore(location)->AddTaxpayer({vkn, "Masa Ltd.", "", "", 0});
    arsiv::ArchiveWindow window(service::Settings{}, location);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.From()->setDate(QDate(2026, 12, 1));
    window.To()->setDate(QDate(2026, 12, 31));
    QTRY_COMPARE(window.Model()->rowCount(), 0);
    // Written through a store of its own, as another desk would do. Nothing here tells the window
    // about it, so the new row can come only from the window noticing the change by itself.
    archive::OpenStore(location)->Put(archive::MakeImportedRecord(
        "desk2", archivetest::TradeInvoice("ffffffff-0000-4000-8000-000000000001", "MAS2026000000001",
                                           "2026-12-05", "3333333339", vkn)));
    QTRY_COMPARE_WITH_TIMEOUT(window.Model()->rowCount(), 1, 8000);
  }

  // An office on PostgreSQL: Alfa's staff member's window lists Alfa alone, and another desk's new
  // document of Alfa within seconds, never one of Beta's.
  void AStaffMembersWindowShowsItsTaxpayersAndTheirNewDocuments() {
    const std::string owner = archivetest::NewLocation("postgres");
    // PostgreSQL roles belong to the whole server and not to one database. Building the role's
    // name from the database's name keeps it from clashing with a role made for another test
    // database.
    const std::string alfa = owner.substr(owner.rfind('/') + 1) + "_masa";
    const std::string password = "masa-" + std::to_string(QCoreApplication::applicationPid());
    const std::string alfaVkn = Vkn(2), betaVkn = Vkn(3);
    // The twelve-digit tail makes the identifier, and its last nine digits the invoice number:
    // 000000000004 gives OFS2026000000004.
    auto invoice = [](const std::string& ettnTail, const std::string& customer) {
      return archive::MakeImportedRecord(
          "desk",
          archivetest::TradeInvoice("abcdabcd-0000-4000-8000-" + ettnTail, "OFS2026" + ettnTail.substr(3),
                                    "2026-12-07", "3333333339", customer));
    };
    {
      const auto store = archive::OpenStore(owner);
      store->AddTaxpayer({alfaVkn, "Alfa Ltd.", "", "", 0});
      store->AddTaxpayer({betaVkn, "Beta Ltd.", "", "", 0});
      // Beta gets two invoices and Alfa one, so any of Beta's reaching the staff member's list
      // would raise its count above 1.
      store->PutAll({invoice("000000000001", alfaVkn), invoice("000000000002", betaVkn),
                     invoice("000000000003", betaVkn)});
    }
    {
      // The login is the server administrator's: made here as they would with createuser.
      QProcess psql;
      // With -X psql ignores the user's startup file, and ON_ERROR_STOP turns a failed statement
      // into a non-zero exit code, which is checked below.
      psql.start(QString::fromStdString(archivetest::Postgres().BinDir() + "/psql"),
                 {"-X", "-v", "ON_ERROR_STOP=1", "-d", QString::fromStdString(owner), "-c",
                  QString::fromStdString("CREATE ROLE " + alfa + " LOGIN PASSWORD '" + password + "'")});
      QVERIFY(psql.waitForFinished(30000));
      QCOMPARE(psql.exitCode(), 0);
      const auto store = archive::OpenStore(owner);
      // The order counts: the login exists by now, the office is set up first, then the member is
      // given a place in it, and last the right to Alfa's documents.
      store->InitOffice();
      store->PlaceStaff(alfa, archive::StaffKind::Staff);
      store->Grant(alfa, {alfaVkn}, true);
    }
    // The same server and database as the owner's: everything from the @ onwards is kept, and only
    // the login before it is replaced.
    const std::string mine = "postgresql://" + alfa + ":" + password + owner.substr(owner.find('@'));
    arsiv::ArchiveWindow window(service::Settings{}, mine);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.TaxpayerChooser()->count(), 3);  // all, Alfa, the unassigned
    QVERIFY(window.TaxpayerChooser()->itemText(1).contains(QString::fromStdString(alfaVkn)));
    window.From()->setDate(QDate(2026, 12, 1));
    window.To()->setDate(QDate(2026, 12, 31));
    QTRY_COMPARE(window.Model()->rowCount(), 1);
    window.Views()->setCurrentIndex(arsiv::ArchiveWindow::kBoardTab);
    window.Board()->Month()->setDate(QDate(2026, 12, 1));
    // Beta's invoices show neither as a row of Beta's nor as unassigned documents, either of which
    // would make a second row.
    QCOMPARE(window.Board()->Table()->rowCount(), 1);
    window.Views()->setCurrentIndex(arsiv::ArchiveWindow::kListTab);

    const auto desk = archive::OpenStore(owner);
    // Beta's document is written before Alfa's. By the time Alfa's is listed, Beta's is already in
    // the database and had its chance to show.
    desk->Put(invoice("000000000004", betaVkn));
    desk->Put(invoice("000000000005", alfaVkn));
    QTRY_COMPARE_WITH_TIMEOUT(window.Model()->rowCount(), 2, 8000);
    // That something does not appear cannot be polled for, so the test waits a fixed two seconds
    // and counts again. A document of Beta's arriving late would make it 3.
    QTest::qWait(2000);
    QCOMPARE(window.Model()->rowCount(), 2);
    // The server's address typed with the password in Ayarlar: the password goes to the keyring, the
    // settings file keeps the address alone, and the window stays on the same archive.
    QTemporaryDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // From here on the settings are written under a temporary folder, where the test can read the
    // file back. The old value is put back once the settings have been checked.
    qputenv("XDG_CONFIG_HOME", config.filePath("config").toUtf8());
    std::map<QString, QString> keyring;
    // The keyring is replaced before the settings dialog opens, so the password lands in the map
    // above and not in the keyring of whoever runs the test.
    window.Passwords()->SetKeyring(std::make_unique<MemoryKeyring>(&keyring));
    window.SettingsAction()->trigger();
    arsiv::SettingsDialog* settings = nullptr;
    QTRY_VERIFY((settings = window.findChild<arsiv::SettingsDialog*>()) != nullptr);
    // The field is found by its object name. The full address is typed, password included, to see
    // the two separated on saving.
    settings->findChild<QLineEdit*>("archive/location")->setText(QString::fromStdString(mine));
    QTest::keyClick(settings, Qt::Key_Return);
    QTRY_VERIFY(window.findChild<arsiv::SettingsDialog*>() == nullptr);
    QFile file(config.filePath("config/fatura/fatura.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The address as it should be stored: login, host and database without the password. The same
    // text, after a prefix, is the keyring's key, so the password can be found again from the
    // saved address.
    const std::string bare = "postgresql://" + alfa + owner.substr(owner.find('@'));
    QVERIFY2(text.contains(QByteArray::fromStdString("location = " + bare)), text.constData());
    QVERIFY2(!text.contains(QByteArray::fromStdString(password)), text.constData());
    QCOMPARE(keyring[QString::fromStdString("archive " + bare)], QString::fromStdString(password));
    QTRY_COMPARE(window.Model()->rowCount(), 2);
    qputenv("XDG_CONFIG_HOME", oldConfig);

    // The trail it sees is its own doing alone: the owner's changes are not its to read.
    arsiv::AuditDialog* audit = window.OpenAudit();
    audit->From()->setDate(QDate(2000, 1, 1));
    audit->To()->setDate(QDate(2100, 1, 1));
    QCOMPARE(audit->Table()->rowCount(), 0);
    QCOMPARE(audit->Summary()->text(), "Bu tarihlerde kayıt yok");
    audit->close();
  }

  // A taxpayer's folder and mailbox added in the dialog; a file dropped into the folder while the
  // window is open is taken by itself once complete, and the run's notification, clicked, opens that
  // taxpayer's list.
  // The month against its books: the problems first, the matched a click away, a row's journal
  // lines under it and its original opened in the window; then the seller's dossier from a row.
  void TheMonthIsReconciledAndASuppliersDossierWrittenFromTheWindow() {
    const std::string location = dir_.filePath("books.sqlite").toStdString();
    {
      const auto store = archive::OpenStore(location);
      store->AddTaxpayer({"9876543217", "Deneme Alıcı A.Ş.", "", "", 0});
      for (const char* name : {"rates", "tevkifat", "credit"})
        store->Put(archive::MakeImportedRecord(
            name, archivetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/export/" + name + ".xml")));
    }
    // Builds one line of a journal entry. Every line carries the invoice's number and date, which
    // lets the lines be matched to an invoice. The first literal is wrapped in std::string so that
    // + joins text and does not add pointers.
    auto detail = [](const char* account, const char* amount, char side, const char* number,
                     const char* date) {
      return std::string("<gl-cor:entryDetail><gl-cor:account><gl-cor:accountMainID>") + account +
             "</gl-cor:accountMainID></gl-cor:account><gl-cor:amount>" + amount +
             "</gl-cor:amount><gl-cor:debitCreditCode>" + side +
             "</gl-cor:debitCreditCode><gl-cor:documentType>invoice</"
             "gl-cor:documentType><gl-cor:documentNumber>" +
             number + "</gl-cor:documentNumber><gl-cor:documentDate>" + date +
             "</gl-cor:documentDate></gl-cor:entryDetail>";
    };
    // Three entries for three outcomes. The first balances at 1576 and matches its invoice. The
    // second debits 1200 but credits 1100, and its amounts differ from the invoice. The third
    // names an invoice the archive does not have. The fourth outcome comes from the remaining
    // archived document, which no entry mentions.
    const std::string journal =
        "<?xml version=\"1.0\"?><defter xmlns:gl-cor=\"http://www.xbrl.org/int/gl/cor/2006-10-25\">"
        "<gl-cor:entryHeader><gl-cor:entryNumberCounter>1</gl-cor:entryNumberCounter>" +
        detail("153", "1350.00", 'D', "KRT2026000000101", "2026-11-03") +
        detail("191", "226.00", 'D', "KRT2026000000101", "2026-11-03") +
        detail("320", "1576.00", 'C', "KRT2026000000101", "2026-11-03") +
        "</gl-cor:entryHeader><gl-cor:entryHeader><gl-cor:entryNumberCounter>2</gl-cor:entryNumberCounter>" +
        detail("770", "1000.00", 'D', "TMZ2026000000202", "2026-11-10") +
        detail("191", "200.00", 'D', "TMZ2026000000202", "2026-11-10") +
        detail("320", "1000.00", 'C', "TMZ2026000000202", "2026-11-10") +
        detail("360", "100.00", 'C', "TMZ2026000000202", "2026-11-10") +
        "</gl-cor:entryHeader><gl-cor:entryHeader><gl-cor:entryNumberCounter>3</gl-cor:entryNumberCounter>" +
        detail("770", "50.00", 'D', "XYZ2026000000999", "2026-11-18") +
        detail("320", "50.00", 'C', "XYZ2026000000999", "2026-11-18") + "</gl-cor:entryHeader></defter>";
    const QString ledger = dir_.filePath("yevmiye.xml");
    {
      // The block closes the file, so the whole journal is on disk before the dialog reads it.
      QFile f(ledger);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(journal.data(), static_cast<qint64>(journal.size()));
    }
    arsiv::ArchiveWindow window(service::Settings{}, location);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.ChooseTaxpayer(QString("9876543217"));
    window.From()->setDate(QDate(2026, 11, 1));
    window.To()->setDate(QDate(2026, 11, 30));
    arsiv::ReconcileDialog* dialog = window.OpenReconcile();
    QVERIFY(dialog);
    // A journal that cannot be read gives a message, and an empty string means success. The good
    // file is run in the same dialog next, so a refusal must leave it usable.
    QVERIFY(dialog->Run({dir_.filePath("missing.xml")}).startsWith("Yevmiye defteri reddedildi"));
    QCOMPARE(dialog->Run({ledger}), QString());
    using S = archive::MatchStatus;
    QVERIFY(dialog->StatusButton(S::Matched)->text().endsWith("(1)"));
    QVERIFY(dialog->StatusButton(S::AmountDiffers)->text().endsWith("(1)"));
    QVERIFY(dialog->StatusButton(S::NoOriginal)->text().endsWith("(1)"));
    QVERIFY(dialog->StatusButton(S::NotBooked)->text().endsWith("(1)"));
    // The booked figure is the sum of the two 191 lines, 226 + 200.
    QVERIFY(dialog->VatSummary()->text().contains("fark 100,00"));  // 426 booked, 326 archived
    QTableWidget* table = dialog->Table();
    QCOMPARE(table->rowCount(), 3);  // the problems
    // The matched rows are hidden until their button is pressed, which brings the fourth row in.
    // The rows are searched for only afterwards, as their positions may have changed.
    dialog->StatusButton(S::Matched)->click();
    QCOMPARE(table->rowCount(), 4);
    int tevkifat = -1, rates = -1;
    for (int r = 0; r < table->rowCount(); ++r) {
      if (table->item(r, arsiv::ReconcileDialog::kNumber)->text() == "TMZ2026000000202") tevkifat = r;
      if (table->item(r, arsiv::ReconcileDialog::kNumber)->text() == "KRT2026000000101") rates = r;
    }
    QVERIFY(tevkifat >= 0 && rates >= 0);
    QVERIFY(table->item(tevkifat, arsiv::ReconcileDialog::kDetail)->text().contains("fark -100,00"));
    table->selectRow(tevkifat);
    // All four lines of the second entry carry this invoice's number, so selecting the row lists
    // the whole entry.
    QCOMPARE(dialog->JournalLines()->rowCount(), 4);
    emit table->cellDoubleClicked(rates, arsiv::ReconcileDialog::kNumber);
    QTRY_VERIFY(window.Note()->text().contains("555555555501"));
    const QString workbook = dir_.filePath("mutabakat.xlsx");
    QCOMPARE(dialog->Save(workbook), QString());
    QVERIFY(QFile::exists(workbook));
    dialog->close();

    // The seller's dossier, from a row of the list.
    QTRY_VERIFY(window.Model()->rowCount() == 3);
    // Copied out of the model, so that the row stays valid if the list is loaded again while the
    // dossier is being written.
    const archive::Row row = *window.Model()->RowAt(0);
    const QString zip = dir_.filePath("dosya.zip");
    QCOMPARE(window.WriteDossier(row, QDate(2026, 11, 1), QDate(2026, 11, 30), ledger, zip), QString());
    QProcess unzip;
    // With -t unzip checks the stored checksums without extracting anything and prints the member
    // names, which are searched below for the invoice.
    unzip.start("unzip", {"-t", zip});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    QVERIFY(QString::fromUtf8(unzip.readAllStandardOutput()).contains("belgeler/KRT2026000000101"));
    // A period without invoices gives a message instead of an empty dossier. No journal is passed
    // this time.
    QVERIFY(window.WriteDossier(row, QDate(2026, 1, 1), QDate(2026, 1, 31), {}, zip).contains("no invoice"));
  }

  void AFolderIsReadByItselfAndItsNotificationOpensTheList() {
    const std::string location = dir_.filePath("channels.sqlite").toStdString();
    const std::string vkn = Vkn(4);
    archive::OpenStore(location)->AddTaxpayer({vkn, "Klasör Ltd.", "", "", 0});
    // The second taxpayer is there to be chosen later, so that a click on the notification has a
    // selection to change.
    archive::OpenStore(location)->AddTaxpayer({Vkn(5), "Başka Ltd.", "", "", 0});
    const QString drop = dir_.filePath("gelen");
    QVERIFY(QDir().mkpath(drop));
    arsiv::ArchiveWindow window(service::Settings{}, location);
    std::map<QString, QString> keyring;
    window.Passwords()->SetKeyring(std::make_unique<MemoryKeyring>(&keyring));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    arsiv::TaxpayersDialog* dialog = window.OpenTaxpayers();
    QVERIFY(dialog->AddFolder(drop, QString::fromStdString(vkn)));
    // Refused for its scheme, and the message must name the one that is accepted. The refused
    // mailbox leaves nothing behind: the count of 2 below is the folder and the good mailbox.
    QVERIFY(!dialog->AddMailbox("posta", QString::fromStdString(vkn), "http://posta.example/INBOX", "u", "p",
                                ""));
    QVERIFY2(dialog->Problem()->text().contains("imaps://"), qPrintable(dialog->Problem()->text()));
    QVERIFY(dialog->AddMailbox("posta", QString::fromStdString(vkn), "imaps://posta.example/INBOX",
                               "muhasebe", "gizli", "Alinanlar"));
    QCOMPARE(dialog->Channels()->rowCount(), 2);
    QCOMPARE(keyring["mailbox posta"], QString("gizli"));
    dialog->close();
    archive::OpenStore(location)->RemoveChannel("posta");  // no server behind it here
    // The other taxpayer is chosen before the file arrives. The chooser can then reach the
    // folder's owner only through the click at the end.
    window.ChooseTaxpayer(QString::fromStdString(Vkn(5)));
    window.From()->setDate(QDate(2026, 12, 1));
    window.To()->setDate(QDate(2026, 12, 31));

    // Written now: taken once it has been still for a few seconds.
    QFile file(drop + "/fatura.xml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(archivetest::TradeInvoice(
        "fe11fe11-0000-4000-8000-000000000001", "KLS2026000000001", "2026-12-08", "3333333339", vkn)));
    file.close();
    QSignalSpy collected(&window, &arsiv::ArchiveWindow::Collected);
    // The file's move into the subfolder is the sign that it was taken. If that takes too long,
    // the failure shows the window's status and its last error.
    QTRY_VERIFY2_WITH_TIMEOUT(
        QFile::exists(drop + "/alındı/fatura.xml"),
        qPrintable(window.Status()->text() + " | " +
                   (window.Errors()->count() ? window.Errors()->item(window.Errors()->count() - 1)->text()
                                             : QString())),
        20000);
    QTRY_VERIFY_WITH_TIMEOUT(collected.count() >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->Calls().empty(), 5000);
    // The check above has made sure there is a call to read, which back() requires. The id is kept
    // because the click must name the notification it answers.
    const testsupport::Notified shown = desktop->Calls().back();
    QCOMPARE(shown.summary, "Klasör Ltd. (" + vkn + ")");
    QCOMPARE(shown.body, std::string("1 yeni belge"));
    desktop->Click(shown.id);
    QTRY_COMPARE_WITH_TIMEOUT(window.TaxpayerChooser()->currentData().toString(), QString::fromStdString(vkn),
                              5000);
    QTRY_COMPARE(window.Model()->rowCount(), 1);
  }

 private:
  // Holds the files the tests create and is removed with the object. Each test uses file names of
  // its own in it, so their archives do not mix.
  QTemporaryDir dir_;
  std::string archive_;
};

// The order of the steps is the point here. The bus address and the runtime folder are in the
// environment before QApplication exists, and processes started later inherit them. The watcher
// and the folder are declared before the application and so outlive it. The exit code is the
// number of failed tests, 0 when all pass.
int main(int argc, char* argv[]) {
  // A desktop's session bus of the test's own, with a stand-in notification service on it, before Qt
  // connects to any bus; and a runtime folder of its own.
  testsupport::NotificationWatcher watcher;
  desktop = &watcher;
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(watcher.Address()));
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  qputenv("FATURA_CLI", FATURA_CLI_PATH);
  QApplication app(argc, argv);
  invoice::SetRenderHelper(FATURA_RENDER_PATH);
  QSettings().clear();
  OfficeWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_office_window.moc"
