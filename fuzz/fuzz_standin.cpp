// The stand-in's request handler: a request body in (its first line, when it starts with "#", is the
// SOAPAction), a SOAP response or fault out. The demo accounts are read with a cost of one
// iteration, so the fuzzer spends its time on the request, not on password hashing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "standin/standin_service.h"

namespace {

const standin::StandinService& Service() {
  static const standin::StandinService service = [] {
    const auto dir = std::filesystem::temp_directory_path() / "fatura-fuzz-standin";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "accounts") << "demo@fatura.test\t" << standin::Accounts::Hash("12345678", 1) << "\n";
    return standin::StandinService(standin::Accounts::Load((dir / "accounts").string(), 1),
                                   standin::InvoiceStore::Load(FATURA_STANDIN_DATA "/invoices"),
                                   "http://fuzz.example/");
  }();
  return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string action = "http://fuzz.example/GetServisInvoice";
  if (!body.empty() && body[0] == '#') {
    const std::size_t end = body.find('\n');
    action = body.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    body = end == std::string::npos ? std::string() : body.substr(end + 1);
  }
  (void)Service().Handle(action, "text/xml; charset=utf-8", body);
  return 0;
}
