/*
 * Builds a modal dialog around one text and blocks the caller until it is closed. The constructor
 * measures the text first, since the size decides between a plain label, a label inside a scroll
 * area and a text view that scrolls itself. The layout then fixes the dialog's size around the
 * text and the button, and the show event centres the finished frame. ShowMessage keeps the box on
 * its stack, so the dialog does not outlive the call.
 */
#include "app/message_box.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "app/app_title.h"

namespace app {
namespace {

constexpr int kMargin = 12;
// Beyond this many characters a label's word wrapping gets slow; a read-only text view lays out
// large texts (whole invoices with embedded attachments) quickly instead.
constexpr qsizetype kLabelLimit = 20000;

}  // namespace

MessageBox::MessageBox(const QString& text, QWidget* parent) : QDialog(parent), text_(text) {
  setObjectName(QStringLiteral("MessageBox"));
  setWindowTitle(ApplicationTitle());
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const int maxTextWidth = area.width() / 2;
  const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kMargin);

  const QFontMetrics metrics(font);
  const QSize button(75, std::max(25, metrics.height() + 10));
  const int buttonRow = button.height() + kMargin;
  // With 1040 pixels available and a button 25 high, the row takes 37, the margins 48 and the
  // caption 40, which leaves 915 for the text.
  const int maxTextHeight = area.height() - buttonRow - 4 * kMargin - 40;  // room for the caption bar

  QWidget* textWidget;
  QSize textSize;
  if (text.size() <= kLabelLimit) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("MessageText"));
    label->setTextFormat(Qt::PlainText);  // service texts are shown as they are, never as markup
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The rectangle is far taller than a label's text can need, so only the width limits the
    // wrapping and the result is the real height.
    textSize =
        metrics.boundingRect(QRect(0, 0, maxTextWidth, 1 << 24), Qt::TextWordWrap | Qt::TextExpandTabs, text)
            .size();
    // A word that cannot be broken may measure wider than the limit, and an empty text measures 0;
    // both are brought into 1 to maxTextWidth.
    textSize.setWidth(std::min(std::max(textSize.width(), 1), maxTextWidth));
    label->setFixedWidth(textSize.width());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textWidget = label;
  } else {
    auto* view = new QPlainTextEdit;
    view->setObjectName(QStringLiteral("MessageText"));
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setPlainText(text);
    textSize = QSize(maxTextWidth, maxTextHeight);
    textWidget = view;
  }

  // Only a label needs the scroll area; the text view has scroll bars of its own.
  if (textSize.height() > maxTextHeight && text.size() <= kLabelLimit) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("MessageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(textWidget);
    scroll->setWidgetResizable(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The extra width holds the vertical bar, which would otherwise cover the ends of the lines.
    scroll->setFixedSize(textSize.width() + bar + 2, maxTextHeight);
    layout->addWidget(scroll);
  } else {
    // An empty text still gets the height of one line.
    textWidget->setFixedHeight(std::max(textSize.height(), metrics.height()));
    layout->addWidget(textWidget);
  }

  ok_ = new QPushButton(QStringLiteral("OK"));
  ok_->setObjectName(QStringLiteral("OkButton"));
  ok_->setFixedSize(button);
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);  // Esc rejects, which closes it too
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok_);
  row->addStretch();
  layout->addLayout(row);
  // The dialog follows its contents' size and cannot be resized by hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  adjustSize();
  ok_->setFocus();
}

// Centred once the layout has fixed the size.
void MessageBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QRect frame = frameGeometry();
  frame.moveCenter(screen()->availableGeometry().center());
  move(frame.topLeft());
}

void ShowMessage(const QString& text, QWidget* parent) {
  MessageBox box(text, parent);
  box.exec();
}

}  // namespace app
