// A date field that takes a date as Turkish users type it: 10.12.2026, 10.12.26, 10122026 or 10.12
// (this year), digit by digit, shown as typed and taken when whole (its year's fourth digit, Enter or
// leaving the field). The calendar and the arrow keys work as in any date field. A date that does
// not exist (31.02.2026) is refused: the field is marked and keeps its date.
#pragma once

#include <QDateEdit>
#include <QString>
#include <optional>

namespace arsiv {

// The date text means, the year taken from fallbackYear when it gives none; nullopt when it is no date.
std::optional<QDate> ParseTypedDate(const QString& typed, int fallbackYear);

class DateField : public QDateEdit {
  Q_OBJECT

 public:
  DateField(const QDate& date, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Finish();
  void Cancel();

  QString typed_;  // what was typed since the field last held a whole date; empty: nothing
};

}  // namespace arsiv
