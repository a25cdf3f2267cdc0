// fatura: the desktop client. Start-up registers the service contract, then opens the main window.
#include <QApplication>
#include <QIcon>

#include "app/startup.h"
#include "app/test.h"
#include "service/ruvezaz1.h"

int main(int argc, char* argv[]) {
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
