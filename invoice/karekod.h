// The karekod: the QR code whose text, a small JSON object, names an invoice. Senders' stylesheets
// put that text into a hidden element with id "qrvalue" and leave an empty element with id "qrcode"
// for a script to draw it into; we run no script, so the page is finished here: the code is drawn
// into its place as an image of our own (an SVG data: URI made with libqrencode), and everything in
// the page that would run or fetch something is taken out.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>

#include "invoice/ubl.h"

namespace invoice {

// Text longer than this is no karekod (a QR code holds at most 2,331 bytes at error correction M).
inline constexpr std::size_t kMaxKarekodBytes = 2331;

// The karekod text of the invoice's own fields, in the shape the tax authority's standard uses:
// vkntckn, avkntckn, senaryo, tip, tarih, no, ettn, parabirimi, malhizmettoplam, kdvmatrah(RATE) and
// hesaplanankdv(RATE) for each VAT rate, vergidahil, odenecek; amounts as the invoice writes them.
std::string KarekodText(const InvoiceDocument& invoice);

// The QR code of text (byte mode, error correction M, a quiet zone of four modules) as an SVG image
// in a data: URI; nullopt when text does not fit a QR code.
std::optional<std::string> KarekodImage(std::string_view text);

struct FinishedPage {
  std::string karekod;  // the text drawn, minified when it is JSON; empty when none was drawn
  std::string
      problem;  // why a karekod the page asks for was not drawn; empty when none was asked for or it was
};

// Finishes a transformed page in place: draws the karekod where the page asks for it (or a short
// Turkish note saying it could not be), removes scripts, event attributes, javascript: links and
// meta refreshes, and puts first in its head a Content-Security-Policy that allows no script and no
// remote resource (inline styles and data: images only).
FinishedPage FinishPage(xmlDoc* page);

}  // namespace invoice
