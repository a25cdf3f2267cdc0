// The main window, Form1: one "Bağlan" button and the service-proxy component HTTPRIO1.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>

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
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateHTTPRIO1();
  void ScaleForScreen(int ppi);
  void KeepOuterSize();

  bool outerSizeKept_ = false;
};
