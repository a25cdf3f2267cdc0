// The application title, derived from the executable's file name; it names the taskbar button and is
// the caption of every message box.
#pragma once

#include <QString>

namespace app {

// The text after the last path separator, cut before the first ".", with every character after the
// first in lower case: "C:\\bin\\PROJ.EXE" gives "Proj".
QString ApplicationTitleFromPath(const QString& executablePath);

// The title of the running program.
QString ApplicationTitle();

}  // namespace app
