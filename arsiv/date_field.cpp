/*
 * Collects typed digits and separators in typed_ and shows them in place of the formatted date,
 * until Finish turns them into a date or Cancel drops them. While typed_ is empty, other keys go
 * straight to QDateEdit. A date that cannot be read or lies outside the field's range leaves the
 * held date in place and colours the field.
 */
#include "arsiv/date_field.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

namespace arsiv {

std::optional<QDate> ParseTypedDate(const QString& typed, int fallbackYear) {
  static const QRegularExpression parts(R"(^(\d{1,2})(?:[./-](\d{1,2})(?:[./-](\d{2}|\d{4}))?)?[./-]?$)");
  // Digits alone can be a date when there are 4, 6 or 8 of them: 1012, 101226, 10122026.
  static const QRegularExpression packed(R"(^(\d{2})(\d{2})(\d{2}|\d{4})?$)");
  QRegularExpressionMatch m = packed.match(typed);
  if (!m.hasMatch()) m = parts.match(typed);
  if (!m.hasMatch()) return std::nullopt;
  const int day = m.captured(1).toInt();
  const int month = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
  if (month == 0) return std::nullopt;  // a day alone is not yet a date
  int year = fallbackYear;
  // A two-digit year is taken in the 2000s: 26 is 2026 and 99 is 2099.
  if (const QString y = m.captured(3); !y.isEmpty()) year = y.size() == 2 ? 2000 + y.toInt() : y.toInt();
  const QDate date(year, month, day);
  if (!date.isValid()) return std::nullopt;
  return date;
}

DateField::DateField(const QDate& date, QWidget* parent) : QDateEdit(date, parent) {
  setCalendarPopup(true);
  setDisplayFormat("dd.MM.yyyy");
}

void DateField::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool digit = text.size() == 1 && text.front().isDigit();
  const bool separator = text == "." || text == "/" || text == "-";
  if (digit || (separator && !typed_.isEmpty())) {
    typed_ += text;
    lineEdit()->setText(typed_);
    lineEdit()->setCursorPosition(static_cast<int>(typed_.size()));
    // Whole once the year has its four digits.
    static const QRegularExpression whole(R"(^(\d{1,2}[./-]\d{1,2}[./-]\d{4}|\d{8})$)");
    // Six digits are not whole yet, since 101220 may still grow into 10122026; a short form waits
    // for Enter, Tab or leaving the field.
    if (whole.match(typed_).hasMatch()) Finish();
    return event->accept();
  }
  if (!typed_.isEmpty()) {
    switch (event->key()) {
      case Qt::Key_Backspace:
        typed_.chop(1);
        if (typed_.isEmpty()) return Cancel();
        lineEdit()->setText(typed_);
        return event->accept();
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Tab:
        Finish();
        if (event->key() == Qt::Key_Tab) break;
        return event->accept();
      case Qt::Key_Escape:
        Cancel();
        return event->accept();
      default:
        // Another key, such as an arrow, first brings back the held date, so that QDateEdit does
        // not act on half-typed text.
        Cancel();
        break;
    }
  }
  QDateEdit::keyPressEvent(event);
}

void DateField::focusOutEvent(QFocusEvent* event) {
  if (!typed_.isEmpty()) Finish();
  QDateEdit::focusOutEvent(event);
}

void DateField::Finish() {
  // A missing year comes from the held date, not from today: with 05.03.2025 held, 10.12 gives
  // 10.12.2025.
  const std::optional<QDate> date = ParseTypedDate(typed_, this->date().year());
  typed_.clear();
  if (!date || *date < minimumDate() || *date > maximumDate()) {
    setStyleSheet("QDateEdit { background: #fde2e1; }");
    setToolTip(tr("Böyle bir tarih yok: günü, ayı ve yılı yazın, örneğin 10.12.2026"));
    setDate(this->date());
    lineEdit()->setText(this->date().toString(displayFormat()));
    return;
  }
  setStyleSheet({});
  setToolTip(tr("Günü, ayı ve yılı yazın (örneğin 10.12.2026) ya da takvimden seçin"));
  if (*date == this->date())
    lineEdit()->setText(date->toString(displayFormat()));
  else
    setDate(*date);
}

void DateField::Cancel() {
  typed_.clear();
  lineEdit()->setText(date().toString(displayFormat()));
}

}  // namespace arsiv
