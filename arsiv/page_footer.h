// A footer on every page of an invoice's PDF: the invoice's number at the left, "Sayfa N / M" at the
// right, in the bottom margin, so that a printed page that comes loose still says where it belongs.
// Qt WebEngine prints no header or footer of its own; the PDF it made is amended with qpdf.
#pragma once

#include <QByteArray>
#include <string>
#include <vector>

namespace arsiv {

// The PDF with the footer on each page. The number is shown in printable ASCII (anything else as
// '?') and cut to 60 characters. Throws std::runtime_error when the bytes are no PDF qpdf can read.
QByteArray AddPageFooters(const QByteArray& pdf, const std::string& invoiceNumber);

// The PDFs one after another in one PDF, for a print of several invoices. Throws std::runtime_error
// when one is no PDF qpdf can read.
QByteArray JoinPdfs(const std::vector<QByteArray>& pdfs);

}  // namespace arsiv
