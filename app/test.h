// The main window, Form1: one "Bağlan" button and the service-proxy component HTTPRIO1.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "soap/httprio.h"

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // The layout as designed at 96 pixels per inch.
  static constexpr int kLeft = 482, kTop = 160, kWidth = 1088, kHeight = 563;
  static constexpr int kDesignPpi = 96, kDesignFontHeight = -11, kDesignTextHeight = 13;
  static constexpr QRect kButtonRect{256, 104, 75, 25};

  // screenPpi: the screen's pixels per inch; unset, the window's screen is asked.
  explicit TForm1(std::optional<int> screenPpi = std::nullopt);

  QPushButton* Button1 = nullptr;
  std::shared_ptr<soap::THTTPRIO> HTTPRIO1;

 public slots:
  // The connect command: the invoice list of the last 30 days, then invoice 446338, whose text is
  // shown; any failure shows its message instead.
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateHTTPRIO1();
  void ScaleForScreen(int ppi);
  void KeepOuterSize();
  // The account's password: FATURA_PASSWORD, or asked once and kept in memory for this run only.
  // Cancelling the prompt aborts the command (soap::EAbort, "Operation aborted").
  std::string AccountPassword(const std::string& user);

  bool outerSizeKept_ = false;
  int outerSizeTries_ = 0;
  std::string promptedPassword_;
};
