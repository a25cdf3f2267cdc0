/*
 * Stamps a footer on each page of a finished PDF and joins PDFs into one, working on bytes in
 * memory through qpdf. AddPageFooters parses the bytes, adds one font object that the pages share,
 * and puts a content stream before and another after what each page already draws. JoinPdfs copies
 * the pages of its sources, in order, into an empty document. Both serialize through Written, and
 * both turn a standard exception into a std::runtime_error that says which of the two failed.
 */
#include "arsiv/page_footer.h"

// qpdf's own smart pointers are gone from its interface: std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <stdexcept>

namespace arsiv {
namespace {

constexpr double kFontSize = 8;
constexpr double kMargin = 34;    // points: the page's own side margin (12 mm)
constexpr double kBaseline = 16;  // points above the page's bottom edge

// Helvetica's advance widths (per 1000 units of the font size) of what the right-hand text holds.
double HelveticaWidth(const std::string& text) {
  // "Sayfa 1 / 2" sums to 4781 units, which at size 8 is 4781 * 8 / 1000 = 38.25 points.
  double units = 0;
  for (const char c : text) {
    switch (c) {
      case 'S':
        units += 667;
        break;
      case 'a':
        units += 556;
        break;
      case 'y':
        units += 500;
        break;
      case 'f':
      case ' ':
      case '/':
        units += 278;
        break;
      // Anything without a case of its own is measured as a digit, so new wording at the right
      // needs its widths added here or it misses the margin.
      default:  // the digits
        units += 556;
    }
  }
  return units * kFontSize / 1000;
}

// A PDF literal string of printable ASCII.
std::string Literal(const std::string& text) {
  std::string out = "(";
  for (const char c : text) {
    // A bare parenthesis or backslash has a meaning inside a PDF string: A(1 is written as (A\(1).
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// Counts bytes, so a two-byte UTF-8 letter becomes two question marks. It runs before Literal, so
// the cut at 60 cannot split an escape.
std::string Printable(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (out.size() == 60) break;
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// The PDF as qpdf writes it, in memory.
QByteArray Written(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
  return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), static_cast<qsizetype>(out->getSize()));
}

}  // namespace

QByteArray AddPageFooters(const QByteArray& bytes, const std::string& invoiceNumber) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this memory without copying it, so bytes must stay alive as long as pdf
    // does.
    pdf.processMemoryFile("invoice.pdf", bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    const std::string number = Literal(Printable(invoiceNumber));
    for (std::size_t i = 0; i < pages.size(); ++i) {
      QPDFPageObjectHelper& page = pages[i];
      // With true, qpdf gives the page its own copy of a resource dictionary it inherits or
      // shares, before the font is added to it.
      QPDFObjectHandle resources = page.getAttribute("/Resources", true);
      if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
      }
      if (!resources.getKey("/Font").isDictionary())
        resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
      resources.getKey("/Font").replaceKey("/FaturaFooter", font);
      const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
      const std::string right = "Sayfa " + std::to_string(i + 1) + " / " + std::to_string(pages.size());
      // The page's own drawing is closed in q/Q first, so that no state it leaves moves the footer.
      page.addPageContents(pdf.newStream("q\n"), true);
      // The second BT resets the text position, so its Td counts from the page's origin and not
      // from the number at the left. On a page 595 points wide "Sayfa 1 / 2" starts at 595 - 34 -
      // 38.25 = 522.75.
      page.addPageContents(
          pdf.newStream("Q\nq BT /FaturaFooter " + Number(kFontSize) + " Tf 0.35 g " +
                        Number(box.llx + kMargin) + " " + Number(box.lly + kBaseline) + " Td " + number +
                        " Tj ET BT /FaturaFooter " + Number(kFontSize) + " Tf 0.35 g " +
                        Number(box.urx - kMargin - HelveticaWidth(right)) + " " +
                        Number(box.lly + kBaseline) + " Td " + Literal(right) + " Tj ET Q\n"),
          false);
    }
    return Written(pdf);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the PDF could not be given its page footers: ") + e.what());
  }
}

QByteArray JoinPdfs(const std::vector<QByteArray>& pdfs) {
  try {
    QPDF joined;
    joined.emptyPDF();
    QPDFPageDocumentHelper into(joined);
    std::vector<std::unique_ptr<QPDF>> sources;  // alive until the joined one is written
    for (const QByteArray& bytes : pdfs) {
      // Held by pointer, so that a source keeps its address while the vector grows.
      sources.push_back(std::make_unique<QPDF>());
      sources.back()->setSuppressWarnings(true);
      sources.back()->processMemoryFile("invoice.pdf", bytes.constData(),
                                        static_cast<std::size_t>(bytes.size()));
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*sources.back()).getAllPages())
        into.addPage(page, false);
    }
    return Written(joined);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the PDFs could not be joined: ") + e.what());
  }
}

}  // namespace arsiv
