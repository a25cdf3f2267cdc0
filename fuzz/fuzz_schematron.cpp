// A Schematron rules file as the evaluator reads it: whatever it holds (includes, abstract rules
// nested or doubled, lets that grow, any XPath), loading it either succeeds or is a clear error, and
// checking an invoice with it ends within the check's bounds. The file is written into a folder of
// its own, beside the tests' package (codes.xml, common.xml), so that its includes find something.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "invoice/errors.h"
#include "invoice/schematron.h"
#include "invoice/ubl.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fatura-fuzz-sch-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    for (const char* file : {"codes.xml", "common.xml"})
      std::filesystem::copy_file(std::string(FATURA_SCHEMATRON_DIR) + "/" + file, pattern + "/" + file);
    return pattern;
  }();
  return folder;
}

const base::xml::Document& Invoice() {
  static const base::xml::Document doc = [] {
    std::ifstream in(FATURA_SCHEMATRON_INVOICE, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    return invoice::ParseInvoice(bytes);
  }();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = Folder() + "/main.xml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const auto rules = invoice::Schematron::Load(file);
    (void)rules.Check(Invoice(), "2026-12-15");
    (void)rules.Notes();
  } catch (const invoice::SchematronError&) {
  }
  return 0;
}
