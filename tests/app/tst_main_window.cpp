/*
 * Builds the program's window in the test process and compares what it set up with fixed values.
 * The window tests each create their own TForm1 and pass its constructor a density, 96 or 144, so
 * fonts and sizes do not follow the machine's screen. The contract is registered once in
 * initTestCase, which Qt Test runs before the other slots. The last test needs no window.
 */
#include <QSignalSpy>
#include <QtTest>

#include "app/app_title.h"
#include "app/test.h"
#include "soap/converter_options.h"
#include "tests/support/test_namespace.h"

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { testsupport::RegisterContractForTests(); }

  void windowHasTheDesignedLayout() {
    TForm1 form(96);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // An exposed window may not have its final place from the window manager yet, so events run a
    // little longer before the frame is read.
    QTest::qWait(20);
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.frameGeometry().topLeft(), QPoint(482, 160));
    QCOMPARE(form.frameGeometry().size(), QSize(1088, 563));
    const auto flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.font().styleHint(), QFont::SansSerif);

    QCOMPARE(form.Button1->geometry(), QRect(256, 104, 75, 25));
    QCOMPARE(form.Button1->text(), QStringLiteral("Ba\u011Flan"));
    QCOMPARE(form.Button1->parentWidget(), &form);
  }

  void buttonHasFocusAndEnterOrSpaceClicksIt() {
    TForm1 form(96);
    form.show();
    // Waits for activation, not just exposure: QApplication::focusWidget() is null while no window
    // of the program is active.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.Button1);
    // First in the tab order: the window's focus chain starts at the button.
    QCOMPARE(form.nextInFocusChain(), static_cast<QWidget*>(form.Button1));
    // Only the clicks are counted here; the command itself is driven in tst_connect.
    QObject::disconnect(form.Button1, nullptr, &form, nullptr);
    QSignalSpy clicks(form.Button1, &QPushButton::clicked);
    QTest::keyClick(form.Button1, Qt::Key_Space);
    QTest::keyClick(form.Button1, Qt::Key_Return);
    QCOMPARE(clicks.count(), 2);
  }

  void scalesFontAndButtonOnOtherScreens() {
    TForm1 form(144);
    QCOMPARE(form.font().pixelSize(), 17);  // -11 * 144 / 96, rounded
    // The button follows the font's real height over the designed 13, not 144 / 96. At a height of
    // 20 the left edge would be 256 * 20 / 13 = 393.8, so 394, and the width 115; at 13 the
    // designed rectangle holds.
    const int textHeight = QFontMetrics(form.font()).height();
    const QRect r = form.Button1->geometry();
    if (textHeight == 13) {
      QCOMPARE(r, QRect(256, 104, 75, 25));
    } else {
      QCOMPARE(r.left(), qRound(256.0 * textHeight / 13));
      QCOMPARE(r.width(), qRound(75.0 * textHeight / 13));
      QCOMPARE(r.height(), qRound(25.0 * textHeight / 13));
    }
    QCOMPARE(form.size(), QSize(1088, 563));  // the window itself keeps its designed size
  }

  void proxyComponentHoldsTheStoredSettings() {
    TForm1 form(96);
    auto& rio = *form.HTTPRIO1;
    QCOMPARE(QString::fromStdString(rio.WSDLLocation()),
             QStringLiteral("http://localhost:51772/ServiceInvoice.asmx?wsdl"));
    QCOMPARE(QString::fromStdString(rio.Service()), QStringLiteral("Service1"));
    QCOMPARE(QString::fromStdString(rio.Port()), QStringLiteral("Service1Soap12"));
    QVERIFY(rio.URL().empty());
    QCOMPARE(QString::fromStdString(rio.HTTPWebNode().Agent), QStringLiteral("Fatura SOAP 1.2"));
    QVERIFY(rio.HTTPWebNode().UseUTF8InHeader);
    QVERIFY(rio.HTTPWebNode().InvokeOptions.Empty());
    QVERIFY(rio.Converter().Options == soap::kDefaultConvertOptions);
    // The comparison above would still pass if the default set itself changed; this pins that
    // soDocument is not in it.
    QVERIFY(!rio.Converter().Options.Contains(soap::SOAPConvertOption::soDocument));
  }

  void applicationTitleComesFromTheExecutableName() {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\PROJ.EXE", "Proj"},
        {"/usr/bin/fatura", "fatura"},
        {"/opt/x/Fatura.Client.bin", "Fatura"},
        {"/opt/x/\u00C7ALI\u015EAN", "\u00C7ali\u015Fan"},
        {"FATURA", "Fatura"},
    };
    for (const auto& [path, title] : cases)
      QCOMPARE(app::ApplicationTitleFromPath(QString::fromUtf8(path)), QString::fromUtf8(title));
    // The test program's own file name, all lower case, comes through unchanged.
    QCOMPARE(app::ApplicationTitle(), QStringLiteral("tst_main_window"));
  }
};

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
