// Building each of the two requests of a click.
#include <benchmark/benchmark.h>

#include "service/ruvezaz1.h"
#include "soap/converter.h"
#include "soap/inv_registry.h"

namespace {

// Times how long the SOAP converter takes to build a request: methods[0] with two strings and two
// dates, and methods[1] with three strings. Both benchmarks read the interface entry from one
// shared Contract, which initializes the service module before it copies the entry out of the
// registry. Converter and arguments are set up ahead of the timed loop, so the loop measures
// BuildRequest alone.
struct Contract {
  soap::InterfaceEntry entry;
  Contract() {
    service::Settings settings;
    settings.host = "http://fatura.bench";
    service::InitializeModule(settings);
    entry = *soap::InvRegistry().GetInterface(service::Service1Soap::IID);
  }
};

// Built on first use, so the module is initialized once however many benchmarks run.
const Contract& TheContract() {
  static const Contract c;
  return c;
}

void BM_BuildListRequest(benchmark::State& state) {
  const auto& entry = TheContract().entry;
  soap::TOPToSoapDomConvert converter;
  converter.Options.Include(soap::SOAPConvertOption::soDocument);
  const double now = service::ReadLocalClock();
  const auto end = service::TXSDateTime::FromLocalTimestamp(now, false);
  const auto start = service::TXSDateTime::FromLocalTimestamp(now - 30.0, false);
  // The two dates are passed as raw pointers that start and end still own, so both must outlive
  // the loop.
  const std::vector<soap::Argument> args{std::string("muhasebe@ornek.com.tr"), std::string("12345678"),
                                         static_cast<const soap::TRemotableXS*>(start.get()),
                                         static_cast<const soap::TRemotableXS*>(end.get())};
  for (auto _ : state)
    benchmark::DoNotOptimize(converter.BuildRequest(entry, entry.info.methods[0], args, {}));
}
BENCHMARK(BM_BuildListRequest);

void BM_BuildInvoiceRequest(benchmark::State& state) {
  const auto& entry = TheContract().entry;
  soap::TOPToSoapDomConvert converter;
  converter.Options.Include(soap::SOAPConvertOption::soDocument);
  const std::vector<soap::Argument> args{std::string("muhasebe@ornek.com.tr"), std::string("12345678"),
                                         std::string("446338")};
  for (auto _ : state)
    benchmark::DoNotOptimize(converter.BuildRequest(entry, entry.info.methods[1], args, {}));
}
BENCHMARK(BM_BuildInvoiceRequest);

}  // namespace

BENCHMARK_MAIN();
