// Reading responses that carry a 2 KB, 1 MB and 10 MB invoice text: time per response, and the peak
// memory the reading takes (libxml2's and ours), which should stay a small multiple of the size.
#include <benchmark/benchmark.h>
#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench/invoice_response.h"
#include "service/ruvezaz1.h"
#include "soap/converter.h"
#include "soap/inv_registry.h"

namespace {

// Counts live bytes through a header in front of each block.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
constexpr std::size_t kHeader = 16;

void* CountedMalloc(std::size_t n) {
  auto* p = static_cast<char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  const std::size_t now = live.fetch_add(n) + n;
  std::size_t old = peak.load();
  while (now > old && !peak.compare_exchange_weak(old, now)) {
  }
  return p + kHeader;
}
// Out of line: inlined into operator delete, GCC misreads the header arithmetic as out of bounds.
[[gnu::noinline]] void CountedFree(void* q) {
  if (!q) return;
  char* p = static_cast<char*>(q) - kHeader;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  live.fetch_sub(n);
  std::free(p);
}
void* CountedRealloc(void* q, std::size_t n) {
  if (!q) return CountedMalloc(n);
  char* p = static_cast<char*>(q) - kHeader;
  std::size_t old;
  std::memcpy(&old, p, sizeof old);
  void* fresh = CountedMalloc(n);
  if (!fresh) return nullptr;
  std::memcpy(fresh, q, old < n ? old : n);
  CountedFree(q);
  return fresh;
}
char* CountedStrdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(CountedMalloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

}  // namespace

// Our own allocations count too: the copies of the body and of the result text.
void* operator new(std::size_t n) {
  if (void* p = CountedMalloc(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

struct Setup {
  soap::InterfaceEntry entry;
  Setup() {
    xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
    service::Settings settings;
    settings.host = "http://fatura.bench";
    service::InitializeModule(settings);
    entry = *soap::InvRegistry().GetInterface(service::Service1Soap::IID);
  }
};

const Setup& TheSetup() {
  static const Setup s;
  return s;
}

void BM_ReadInvoiceResponse(benchmark::State& state) {
  const auto& setup = TheSetup();
  const std::string body = bench::ResponseWithInvoice(static_cast<std::size_t>(state.range(0)));
  soap::TOPToSoapDomConvert converter;
  std::size_t peakOverBase = 0;
  for (auto _ : state) {
    const std::size_t base = live.load();
    peak.store(base);
    std::string text = converter.ProcessResponse(body, "", setup.entry);
    benchmark::DoNotOptimize(text);
    peakOverBase = std::max(peakOverBase, peak.load() - base);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["peak_bytes"] = static_cast<double>(peakOverBase);
  state.counters["peak_per_body_byte"] = static_cast<double>(peakOverBase) / static_cast<double>(body.size());
}
BENCHMARK(BM_ReadInvoiceResponse)->Arg(2 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

// A hostile answer: a result text made of many references to an internal entity. The time per
// reference should stay flat as their number grows.
void BM_ReadEntityReferences(benchmark::State& state) {
  const auto& setup = TheSetup();
  std::string body =
      "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY co \"\u00D6rnek A.\u015E.\">]>"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><R><Result>";
  for (int64_t i = 0; i < state.range(0); ++i) body += "&co; ";
  body += "</Result></R></soap:Body></soap:Envelope>";
  soap::TOPToSoapDomConvert converter;
  for (auto _ : state) {
    std::string text = converter.ProcessResponse(body, "", setup.entry);
    benchmark::DoNotOptimize(text);
  }
  state.counters["ns_per_reference"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadEntityReferences)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
