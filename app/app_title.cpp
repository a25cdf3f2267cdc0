/*
 * Names the running program by cutting its own executable path down to a title.
 */
#include "app/app_title.h"

#include <QCoreApplication>

namespace app {

QString ApplicationTitleFromPath(const QString& executablePath) {
  // Without a separator both searches give -1, so mid(0) keeps the whole text.
  const qsizetype slash = std::max(executablePath.lastIndexOf('/'), executablePath.lastIndexOf('\\'));
  QString name = executablePath.mid(slash + 1);
  const qsizetype dot = name.indexOf('.');
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString ApplicationTitle() { return ApplicationTitleFromPath(QCoreApplication::applicationFilePath()); }

}  // namespace app
