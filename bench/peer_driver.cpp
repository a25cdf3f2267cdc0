// The project's row in the side-by-side peer benchmark: one warm-up GetServisInvoice call, then N
// more over one kept-alive connection, through the factory and a proxy configured as the window
// configures HTTPRIO1. Prints "len=<UTF-8 bytes of the result>"; exits 0 only if every call
// returned that length.
//
//   peer_driver URL NS N
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "service/connect_command.h"
#include "service/ruvezaz1.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: peer_driver URL NS N\n", stderr);
    return 2;
  }
  const std::string url = argv[1];
  const long n = std::strtol(argv[3], nullptr, 10);
  service::Settings settings;
  settings.ns = argv[2];
  settings.host = url.substr(0, url.find('/', url.find("://") + 3));
  service::InitializeModule(settings);
  try {
    auto proxy = service::AcquireService1Soap(false, url, service::CreateProxyComponent());
    const std::size_t length = proxy->GetServisInvoice("u", "p", service::kConnectInvoiceNumber).size();
    for (long i = 0; i < n; ++i)
      if (proxy->GetServisInvoice("u", "p", service::kConnectInvoiceNumber).size() != length) {
        std::fprintf(stderr, "call %ld: a result of another length\n", i + 1);
        return 1;
      }
    std::printf("len=%zu\n", length);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
