// fatura: the desktop client. Start-up registers the service contract, then opens the main window.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "app/test.h"
#include "service/ruvezaz1.h"

int main(int argc, char* argv[]) {
  // The window takes no arguments; asking what the program is, or its version, is answered and done.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("fatura " FATURA_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::puts(
          "Usage: fatura\nThe electronic-invoice desktop client: its window asks the service for the last 30 "
          "days' invoices.\nSettings: fatura-cli --help. Options: --help, --version.");
      return 0;
    }
  }
  app::ProtectProcessMemory();
  service::InitializeModule(service::Settings::Load());
  app::ConfigureHighDpi();
  QApplication application(argc, argv);
  QApplication::setWindowIcon(QIcon::fromTheme("fatura", QIcon(":/fatura/fatura-256.png")));
  TForm1 form1;
  form1.show();
  application.exec();
  return 0;
}
