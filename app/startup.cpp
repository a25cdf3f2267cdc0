#include "app/startup.h"

#include <sys/prctl.h>

#include <QGuiApplication>
#include <QtGlobal>

namespace app {

void ConfigureHighDpi() {
  if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  // Should scaling be turned on after all, whole factors only: fractional densities scale the font.
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
}

void ProtectProcessMemory() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace app
