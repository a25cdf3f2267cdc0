// The window on a dense screen, started as the program starts: the screen's density comes from the
// environment (QT_FONT_DPI=192, set by the test's registration), not from a number passed in.
#include <QtTest>

#include "app/startup.h"
#include "app/test.h"
#include "tests/support/test_namespace.h"

class HighDpiTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { testsupport::RegisterContractForTests(); }

  void designedPositionAndOuterSizeHoldAndTheFontScales() {
    QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()), 192);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(20);
    const qreal ratio = form.devicePixelRatio();
    QCOMPARE(ratio, 1.0);  // Qt scales nothing itself: the window's own rule does
    QCOMPARE(form.frameGeometry().topLeft(), QPoint(482, 160));
    QCOMPARE(form.frameGeometry().size(), QSize(1088, 563));
    QCOMPARE(form.font().pixelSize(), 22);  // 11 px at 96 dpi, doubled
    const int textHeight = QFontMetrics(form.font()).height();
    QCOMPARE(form.Button1->geometry().width(), qRound(75.0 * textHeight / 13));
    QVERIFY(form.Button1->geometry().width() > 75);
  }
};

int main(int argc, char* argv[]) {
  app::ConfigureHighDpi();
  QApplication application(argc, argv);
  HighDpiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_high_dpi.moc"
