// fatura: the desktop client. Start-up registers the service contract, then opens the main window.
#include <QApplication>

#include "app/test.h"
#include "service/ruvezaz1.h"

int main(int argc, char* argv[]) {
  service::InitializeModule();
  // Whole-number scaling only: the window keeps its designed pixel size and fractional screen
  // densities scale its font (and the button with it) instead.
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
  QApplication application(argc, argv);
  TForm1 form1;
  form1.show();
  application.exec();
  return 0;
}
