#include "app/test.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdlib>

#include "app/app_title.h"
#include "app/message_box.h"
#include "service/connect_command.h"
#include "service/ruvezaz1.h"
#include "soap/errors.h"

namespace {

// Windows-style MulDiv: a * b / c rounded to the nearest integer.
int MulDiv(int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); }

// The window system's classic sans-serif dialog font at a given pixel height.
QFont DialogFont(int pixelHeight) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  return font;
}

}  // namespace

TForm1::TForm1(std::optional<int> screenPpi) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  // Sizeable border with caption bar, system menu, minimize and maximize boxes.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(DialogFont(-kDesignFontHeight));

  move(kLeft, kTop);  // a window's position is that of its frame
  resize(kWidth, kHeight);

  Button1 = new QPushButton(QStringLiteral("Bağlan"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(kButtonRect);
  Button1->setAutoDefault(true);  // Enter, like Space, clicks the focused button
  Button1->setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(Button1);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  CreateHTTPRIO1();

  const int ppi = screenPpi ? *screenPpi : static_cast<int>(std::lround(screen()->logicalDotsPerInch()));
  ScaleForScreen(ppi);
  Button1->setFocus();
}

void TForm1::CreateHTTPRIO1() { HTTPRIO1 = service::CreateProxyComponent(); }

void TForm1::ScaleForScreen(int ppi) {
  if (ppi == kDesignPpi) return;
  const QFont scaled = DialogFont(MulDiv(-kDesignFontHeight, ppi, kDesignPpi));
  setFont(scaled);
  const int textHeight = QFontMetrics(scaled).height();
  if (textHeight == kDesignTextHeight) return;
  const QRect r = kButtonRect;
  Button1->setGeometry(
      MulDiv(r.left(), textHeight, kDesignTextHeight), MulDiv(r.top(), textHeight, kDesignTextHeight),
      MulDiv(r.width(), textHeight, kDesignTextHeight), MulDiv(r.height(), textHeight, kDesignTextHeight));
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Button1->setFocus();
  if (!outerSizeKept_ && outerSizeTries_ == 0) QTimer::singleShot(0, this, &TForm1::KeepOuterSize);
}

// The designed size is the outer size, frame included. The frame is known only once the window
// manager has decorated the window, which it reports a little after the window appears.
void TForm1::KeepOuterSize() {
  constexpr int kTries = 40, kIntervalMs = 25;
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() > 0 || frame.height() > 0) {
    outerSizeKept_ = true;
    resize(kWidth - frame.width(), kHeight - frame.height());
    move(kLeft, kTop);
  } else if (++outerSizeTries_ < kTries) {
    QTimer::singleShot(kIntervalMs, this, &TForm1::KeepOuterSize);
  } else {
    outerSizeKept_ = true;  // no frame: the window is its own outer size
  }
}

namespace {

// The wait cursor for as long as the calls block the window.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

std::string TForm1::AccountPassword(const std::string& user) {
  if (const char* fromEnvironment = std::getenv(service::kPasswordEnv); fromEnvironment && *fromEnvironment)
    return std::string(fromEnvironment);
  if (!promptedPassword_.empty()) return promptedPassword_;
  bool ok = false;
  const QString entered = QInputDialog::getText(this, app::ApplicationTitle(),
                                                tr("Password for %1:").arg(QString::fromStdString(user)),
                                                QLineEdit::Password, QString(), &ok);
  if (!ok) throw soap::EAbort();
  promptedPassword_ = entered.toStdString();
  return promptedPassword_;
}

void TForm1::Button1Click() {
  QString message;
  try {
    const std::string user = service::ModuleSettings().UserName();
    const std::string password = AccountPassword(user);
    WaitCursor wait;
    auto service = service::AcquireService1Soap(false, "", HTTPRIO1);
    message = QString::fromStdString(service::RunConnectCommand(*service, user, password));
  } catch (const soap::ERemotableException& e) {
    // The service refused the call; a password typed in may be the reason, so ask again next time.
    promptedPassword_.clear();
    message = QString::fromStdString(e.Message());
  } catch (const base::Error& e) {
    message = QString::fromStdString(e.Message());
  } catch (const std::exception& e) {
    // Anything else still reaches the user and leaves the window usable.
    message = QString::fromStdString(e.what());
  }
  app::ShowMessage(message, this);
}
