// The documents the invoice tests read: the stand-in's seeded invoices and small ones written here.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "invoice/ubl.h"

namespace invoicetest {

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Seeded(const std::string& number) {
  return FileBytes(std::string(FATURA_STANDIN_DATA) + "/invoices/" + number + ".xml");
}

inline std::string Minimal() { return FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/minimal.xml"); }

// The text with its first occurrence of what replaced by with; throws when it is not there.
inline std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  if (at == std::string::npos) throw std::runtime_error("not in the fixture: " + what);
  return text.replace(at, what.size(), with);
}

}  // namespace invoicetest
