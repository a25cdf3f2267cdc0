// The program's message box: the application title as caption, no icon, the text wrapped at words
// within half the screen's width, one OK button that is both default and cancel, centred on the
// screen. A text taller than the screen scrolls inside the box.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;

namespace app {

class MessageBox : public QDialog {
  Q_OBJECT

 public:
  explicit MessageBox(const QString& text, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  QPushButton* okButton() const { return ok_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString text_;
  QPushButton* ok_ = nullptr;
};

// Shows the text modally and returns when the user dismisses it.
void ShowMessage(const QString& text, QWidget* parent = nullptr);

}  // namespace app
