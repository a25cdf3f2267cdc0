// The connect command driven through the real window against the loopback test server.
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QtTest>
#include <cstdlib>
#include <functional>

#include "app/app_title.h"
#include "app/message_box.h"
#include "app/test.h"
#include "service/ruvezaz1.h"
#include "tests/support/fixtures.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_namespace.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

namespace {

// Has a letter outside ASCII, so comparing it with the sent body also checks that the name goes
// out as UTF-8.
constexpr const char* kUser = "muhasebe@\u00F6rnek.com.tr";
// Contains angle brackets, Turkish letters and a euro sign, so getting it back unchanged checks
// both unescaping and decoding.
const QString kInvoiceText =
    QString::fromUtf8("<Invoice>\u00C7A\u011ERI \u0130\u015ELEM\u0130 \u20AC 1.180,00</Invoice>");

// Calls onModal with each modal widget that opens while f runs, until f returns.
void WhileModal(const std::function<void()>& f, const std::function<void(QWidget*)>& onModal) {
  // While a modal dialog is open, f is stuck in that dialog's event loop. The timer fires inside
  // the same loop, which is how onModal gets to act before f returns.
  QTimer timer;
  QPointer<QWidget> last;  // null again once destroyed, so a new dialog at the same address counts
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // Ticks keep coming while a dialog is open; comparing with last makes each dialog count once,
    // and a second one that follows it gets its own call.
    if (modal && modal != last) {
      last = modal;
      onModal(modal);
    }
  });
  timer.start(10);
  f();
}

// Clicks the button and returns the text of the message box it shows (closing it with OK).
QString ClickAndReadBox(TForm1& form) {
  // Stays in place if no box appears, so a missing box can't be mistaken for a box with empty
  // text.
  QString text = QStringLiteral("<no box>");
  // The click runs the whole command before mouseClick returns, so text is final once WhileModal
  // is done.
  WhileModal([&] { QTest::mouseClick(form.Button1, Qt::LeftButton); },
             [&](QWidget* modal) {
               // Another kind of modal is left open and would keep the click from returning, so a
               // test that expects the password prompt needs its own callback.
               if (auto* box = qobject_cast<app::MessageBox*>(modal)) {
                 text = box->text();
                 box->okButton()->click();
               }
             });
  return text;
}

Reply Answer(const RecordedRequest& r) {
  // Looks for the longer name, because GetServisInvoice is also the beginning of
  // GetServisInvoiceList and would match both calls.
  if (r.body.find("GetServisInvoiceList") != std::string::npos)
    return Reply::Xml(testsupport::ResultEnvelope("GetServisInvoiceList", "446338 2024-03-01 1.180,00 TL"));
  return Reply::Xml(
      testsupport::ResultEnvelope("GetServisInvoice", testsupport::Escape(kInvoiceText.toStdString())));
}

// Returns what lies between the first open and the next close, or an empty string without open. If
// close is missing, the count exceeds what is left and substr returns the rest. Tags are matched
// as plain text, so one with attributes is not found.
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  const auto a = s.find(open);
  if (a == std::string::npos) return {};
  const auto b = s.find(close, a + open.size());
  return s.substr(a + open.size(), b - a - open.size());
}

}  // namespace

// QtTest runs init and cleanup around each test slot, so every test gets its own server, the
// default handler and fresh settings. Tests that click check both sides: the text shown in the box
// and the requests the server recorded.
class ConnectTest : public QObject {
  Q_OBJECT

  std::unique_ptr<LoopbackServer> server;
  // Looked up anew for each request, so a test can replace it while the server is running; do so
  // before the click that sends the request.
  std::function<Reply(const RecordedRequest&)> handler;

  void UseServer() {
    handler = Answer;
    server = std::make_unique<LoopbackServer>([this](const RecordedRequest& r) { return handler(r); });
    service::Settings s;
    // The address comes from the running server, so the server has to be created before the
    // settings.
    s.host = server->Url("");
    s.user = kUser;
    service::SetModuleSettings(s);
    // The last argument overwrites an existing value. This also restores the variable after the
    // test that unsets it.
    setenv("FATURA_PASSWORD", "12345678", 1);
  }

 private slots:
  void initTestCase() { testsupport::RegisterContractForTests(); }
  void init() { UseServer(); }
  void cleanup() { server.reset(); }

  void clickSendsBothCallsAndShowsTheInvoice() {
    TForm1 form(96);
    form.show();
    QCOMPARE(ClickAndReadBox(form), kInvoiceText);
    const auto requests = server->Requests();
    QCOMPARE(requests.size(), size_t(2));
    QCOMPARE(QString::fromStdString(requests[0].Header("SOAPAction")),
             QStringLiteral("\"http://fatura.test/GetServisInvoiceList\""));
    QCOMPARE(QString::fromStdString(requests[1].Header("SOAPAction")),
             QStringLiteral("\"http://fatura.test/GetServisInvoice\""));
    QCOMPARE(requests[0].target, std::string("/ruvezaz/ServiceInvoice.asmx"));
    // Both calls of one click share a connection.
    QCOMPARE(requests[0].connection, requests[1].connection);
    QCOMPARE(Between(requests[0].body, "<UserName>", "</UserName>"), std::string(kUser));
    // 446338 is the first word of the list result from Answer, so this shows that the number found
    // there is passed on to the second call.
    QCOMPARE(Between(requests[1].body, "<FaturaNo>", "</FaturaNo>"), std::string("446338"));
    // The window's stored WSDL settings were replaced by the endpoint and never fetched.
    QVERIFY(form.HTTPRIO1->WSDLLocation().empty());
    QCOMPARE(form.HTTPRIO1->URL(), server->Url("/ruvezaz/ServiceInvoice.asmx"));
    QVERIFY(form.isEnabled());
  }

  void failingListCallShowsItsMessageAndStops() {
    handler = [](const RecordedRequest&) { return Reply::Xml("", 404, "Not Found"); };
    TForm1 form(96);
    form.show();
    QCOMPARE(ClickAndReadBox(form),
             QStringLiteral("Not Found (404) - '%1'")
                 .arg(QString::fromStdString(server->Url("/ruvezaz/ServiceInvoice.asmx"))));
    // A single request proves that the invoice call is not made after the list call fails.
    QCOMPARE(server->Requests().size(), size_t(1));
  }

  void faultForTheListCallShowsTheFaultstring() {
    // The status is 500 as well, but the box must show the faultstring rather than the reason and
    // status shown for a plain HTTP error.
    handler = [](const RecordedRequest&) {
      return Reply::Xml(
          testsupport::FaultEnvelope("Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131"), 500,
          "Internal Server Error");
    };
    TForm1 form(96);
    form.show();
    QCOMPARE(ClickAndReadBox(form),
             QString::fromUtf8("Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131"));
    QCOMPARE(server->Requests().size(), size_t(1));
  }

  void emptyResultGivesAnEmptyBox() {
    handler = [](const RecordedRequest& r) {
      return r.body.find("GetServisInvoiceList") != std::string::npos
                 ? Answer(r)
                 : Reply::Xml(testsupport::ResultEnvelope("GetServisInvoice", ""));
    };
    TForm1 form(96);
    form.show();
    // QString() equals an empty text but not the "<no box>" marker, so a box must really have
    // opened.
    QCOMPARE(ClickAndReadBox(form), QString());
  }

  void twoClicksSendTwoPairsWithFreshDatesOnNewConnections() {
    TForm1 form(96);
    form.show();
    ClickAndReadBox(form);
    // Lets the clock move on by a few milliseconds, so that the two EndDate values can differ.
    QTest::qWait(5);
    ClickAndReadBox(form);
    const auto r = server->Requests();
    QCOMPARE(r.size(), size_t(4));
    QVERIFY(r[0].body.find("GetServisInvoiceList") != std::string::npos);
    QVERIFY(r[2].body.find("GetServisInvoiceList") != std::string::npos);
    QCOMPARE(r[0].connection, r[1].connection);
    QCOMPARE(r[2].connection, r[3].connection);
    // The second click must open a new connection instead of reusing the one from the first.
    QVERIFY(r[0].connection != r[2].connection);
    const std::string end1 = Between(r[0].body, "<EndDate>", "</EndDate>");
    const std::string end2 = Between(r[2].body, "<EndDate>", "</EndDate>");
    // 24 characters fit a date-time with milliseconds and a zone letter, such as
    // 2024-03-01T10:15:30.123Z.
    QCOMPARE(end1.size(), size_t(24));
    QVERIFY(end1 != end2);
    // Year-first text of fixed width sorts in time order, so comparing the strings compares the
    // dates.
    QVERIFY(Between(r[2].body, "<StartDate>", "</StartDate>") < end2);
  }

  void passwordIsAskedOnceWhenNotSet() {
    // User and host are still set by init, so the password is the one thing the command has to ask
    // for.
    unsetenv("FATURA_PASSWORD");
    TForm1 form(96);
    form.show();
    int prompts = 0;
    QString shown;
    // Cancelling the prompt aborts the command before anything is sent.
    WhileModal([&] { QTest::mouseClick(form.Button1, Qt::LeftButton); },
               [&](QWidget* modal) {
                 if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
                   dialog->reject();
                 } else if (auto* box = qobject_cast<app::MessageBox*>(modal)) {
                   shown = box->text();
                   box->okButton()->click();
                 }
               });
    QCOMPARE(shown, QStringLiteral("Operation aborted"));
    QCOMPARE(server->Requests().size(), size_t(0));
    auto click = [&] {
      WhileModal([&] { QTest::mouseClick(form.Button1, Qt::LeftButton); },
                 [&](QWidget* modal) {
                   if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
                     ++prompts;
                     QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
                     // Mixes a non-ASCII letter, a space and two characters that XML must escape.
                     dialog->setTextValue(QStringLiteral("s\u0131r 1&<"));
                     dialog->accept();
                   } else if (auto* box = qobject_cast<app::MessageBox*>(modal)) {
                     shown = box->text();
                     box->okButton()->click();
                   }
                 });
    };
    click();
    // The password accepted on the first click must be remembered, so prompts stays at 1. The
    // cancelled prompt before it was not counted.
    click();
    QCOMPARE(prompts, 1);
    QCOMPARE(shown, kInvoiceText);
    // The cancelled attempt sent nothing, so the front request is the first one made with the
    // typed password. The body is compared raw, hence the entities.
    QCOMPARE(Between(server->Requests().front().body, "<Password>", "</Password>"),
             std::string("s\u0131r 1&amp;&lt;"));
  }

  void missingSettingsAreShownByName() {
    service::Settings s;
    s.host = server->Url("");
    service::SetModuleSettings(s);
    TForm1 form(96);
    form.show();
    QVERIFY(ClickAndReadBox(form).contains(QStringLiteral("FATURA_USERNAME")));
    // Clears the host too, so now the user is present and the host is what is missing.
    s = {};
    s.user = kUser;
    service::SetModuleSettings(s);
    QVERIFY(ClickAndReadBox(form).contains(QStringLiteral("FATURA_SERVICE_HOST")));
    QCOMPARE(server->Requests().size(), size_t(0));
  }

  void messageBoxLooksAndBehavesAsDesigned() {
    // Opened with show(), which does not block, so the test can inspect the box directly without
    // WhileModal.
    app::MessageBox box(QStringLiteral("first line\nsecond \u015F line"));
    box.show();
    // Size and position are settled only once the window system has shown the window, and the
    // geometry checks below depend on them.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.windowTitle(), app::ApplicationTitle());
    QVERIFY(box.okButton()->isDefault());
    QCOMPARE(box.okButton()->text(), QStringLiteral("OK"));
    QCOMPARE(box.findChildren<QPushButton*>().size(), qsizetype(1));
    auto* label = box.findChild<QLabel*>(QStringLiteral("MessageText"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("first line\nsecond \u015F line"));
    // Plain text makes an invoice full of tags appear literally instead of being rendered as rich
    // text.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    const QRect screen = box.screen()->availableGeometry();
    QVERIFY(label->width() <= screen.width() / 2);
    // One pixel of tolerance, because the center of an even-sized rectangle is rounded to a whole
    // pixel.
    QVERIFY(qAbs(box.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(box.okButton()->geometry().center().x() - box.rect().center().x()) <= 1);
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(!box.isVisible());

    QString tall;
    // 400 lines are meant to exceed the screen height, so the box has to scroll instead of
    // growing.
    for (int i = 0; i < 400; ++i) tall += QStringLiteral("line %1\n").arg(i);
    app::MessageBox big(tall);
    big.show();
    QVERIFY(big.findChild<QScrollArea*>(QStringLiteral("MessageScroll")));
    QVERIFY(big.frameGeometry().height() <= big.screen()->availableGeometry().height());
  }
};

// Supplies main with a QApplication. As the Q_OBJECT class is defined in a .cpp, the moc output
// must be included after it.
QTEST_MAIN(ConnectTest)
#include "tst_connect.moc"
