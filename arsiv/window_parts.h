// What the archive window's files share inside arsiv/: helpers of the window's own, not for others.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

#include "invoice/check.h"

namespace arsiv {

// Written whole or not at all: QSaveFile writes beside the target and renames on commit. The error,
// or empty.
QString WriteFile(const QString& path, const QByteArray& bytes);
// Findings as a record keeps them (a JSON array), as the check gives them.
std::vector<invoice::Finding> FindingsOf(const std::string& kept);
// fatura-cli beside this program (installed, or in its build tree), else on the PATH; FATURA_CLI wins.
QString CliProgram();

}  // namespace arsiv
