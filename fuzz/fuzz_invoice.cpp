// An invoice as the document layer reads it: its fields, its embedded stylesheet's base64, its
// signature (xmlsec), the program's own check and a Schematron package's (the tests' own, which calls
// every XPath 2.0 function the evaluator provides), without rendering (that runs in a child process of
// its own).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "invoice/check.h"
#include "invoice/errors.h"
#include "invoice/render.h"
#include "invoice/schematron.h"
#include "invoice/signature.h"
#include "invoice/summary.h"
#include "invoice/ubl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto doc = invoice::ParseInvoice(bytes);
    (void)invoice::CheckSignature(doc);
    (void)invoice::CheckDocument(doc, {"2026-12-15", {}});
    static const invoice::Schematron rules = invoice::Schematron::Load(FATURA_SCHEMATRON_RULES);
    (void)rules.Check(doc, "2026-12-15");
    (void)invoice::EmbeddedStylesheet(doc);
    const auto inv = invoice::ReadInvoice(doc);
    (void)invoice::SummaryText(inv);
    (void)invoice::SummaryJson(inv);
  } catch (const invoice::DocumentError&) {
  }
  return 0;
}
