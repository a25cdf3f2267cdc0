// What the archive keeps of its documents, and how fast it gives one back.
//
//   storage_bench [--invoices N] [--postgres URL] [--reads N]
//
// The stand-in's generator makes N invoices (default 10000) of each shape: the real-world one, whose
// senders each embed a stylesheet of about 180 KB in every invoice, and the demo one (the template's
// small stylesheet). They are stored into a fresh SQLite file (and the PostgreSQL database a URL
// names, its tables dropped first), then: the bytes stored against the bytes received, and the time
// to read back an invoice (unpacked and checked against its SHA-256), p50 and p99 over --reads
// invoices picked across the archive. Goals: stored/received at most 5 % (real-world) and 35 %
// (demo); a read at most 2 ms.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/postgres_connection.h"
#include "archive/record.h"
#include "archive/store.h"
#include "service/local_timestamp.h"
#include "standin/invoice_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Fails (false) when the archive does not hold every invoice stored, or a read is not byte for byte.
bool Run(const char* shape, bool realWorld, std::size_t count, std::size_t reads, const std::string& location,
         const char* engine) {
  std::ifstream in(std::string(FATURA_STANDIN_DATA) + "/invoices/446401.xml", std::ios::binary);
  const std::string templateText(std::istreambuf_iterator<char>(in), {});
  standin::InvoiceStore invoices;
  invoices.Generate(count, templateText, service::ReadLocalClock() - 365, service::ReadLocalClock(),
                    realWorld);
  auto store = archive::OpenStore(location);
  const auto start = Clock::now();
  std::vector<archive::Record> batch;
  std::vector<std::string> numbers;
  for (std::size_t i = 1; i <= count; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "GEN%09zu", i);
    numbers.push_back(number);
    batch.push_back(archive::MakeRecord("demo@fatura.test", number, invoices.Find(number)->text));
    if (batch.size() == 100 || i == count) {
      store->PutAll(batch);
      batch.clear();
    }
  }
  const double stored = Seconds(start);
  const auto info = store->Describe();
  std::vector<double> ms;
  std::size_t checked = 0;
  for (std::size_t r = 0; r < reads; ++r) {
    const std::string& number = numbers[(r * 7919) % numbers.size()];
    const auto begin = Clock::now();
    const auto document = store->Document("demo@fatura.test", number);
    ms.push_back(Seconds(begin) * 1000);
    if (document && *document == invoices.Find(number)->text) ++checked;
  }
  std::sort(ms.begin(), ms.end());
  // What the archive takes on disk, its files whole (indexes, free pages and the log included), not only
  // the documents' blobs; SQLite's files once the store is closed.
  // PostgreSQL's: every table of the archive with its indexes and TOAST, as the server's files hold
  // them (after a VACUUM, as autovacuum would leave them).
  store.reset();
  std::string files;
  {
    std::uintmax_t bytes = 0;
    if (archive::IsPostgresLocation(location)) {
      archive::postgres::Connection db(location, archive::RedactLocation(location));
      db.ExecuteScript("VACUUM");
      const auto size = db.Execute(
          "SELECT sum(pg_total_relation_size(c.oid)) FROM pg_class c JOIN pg_namespace n ON n.oid = "
          "c.relnamespace WHERE c.relkind = 'r' AND n.nspname = current_schema() AND c.relname IN "
          "('invoices', 'invoice_versions', 'invoice_sources', 'invoice_parts', 'invoice_refs', "
          "'fatura_schema')");
      bytes = std::strtoull(size.Text(0, 0).c_str(), nullptr, 10);
    } else {
      for (const char* suffix : {"", "-wal", "-shm"})
        if (std::filesystem::exists(location + suffix))
          bytes += std::filesystem::file_size(location + suffix);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB = %.2f %%", static_cast<double>(bytes) / (1 << 20),
                  100.0 * static_cast<double>(bytes) / static_cast<double>(info.receivedBytes));
    files = text;
  }
  std::printf(
      "%-10s %-10s %6zu invoices of %6.1f KB: received %8.1f MB, stored %7.1f MB = %5.2f %%, files %s   "
      "read p50 %.3f ms p99 %.3f ms (%zu/%zu byte for byte)   stored in %.1f s\n",
      engine, shape, count, static_cast<double>(info.receivedBytes) / static_cast<double>(count) / 1024,
      static_cast<double>(info.receivedBytes) / (1 << 20), static_cast<double>(info.storedBytes) / (1 << 20),
      100.0 * static_cast<double>(info.storedBytes) / static_cast<double>(info.receivedBytes), files.c_str(),
      ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], checked, reads, stored);
  const bool counted = info.invoices == static_cast<std::int64_t>(count) && checked == reads;
  if (!counted)
    std::printf("FAILED: %lld invoices archived of %zu, %zu of %zu reads byte for byte\n",
                static_cast<long long>(info.invoices), count, checked, reads);
  std::fflush(stdout);
  return counted;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 10000, reads = 1000;
  std::string postgres;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--invoices")
      count = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--reads")
      reads = std::max<std::size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    else if (a == "--postgres")
      postgres = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: storage_bench [--invoices N] [--postgres URL] [--reads N]\n");
      return 2;
    }
  }
  bool counted = true;
  try {
    const auto dir =
        std::filesystem::temp_directory_path() / ("fatura-storage-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const bool real : {true, false}) {
      const char* shape = real ? "real-world" : "demo";
      counted = Run(shape, real, count, reads, (dir / (std::string(shape) + ".sqlite")).string(), "SQLite") &&
                counted;
      if (!postgres.empty()) {
        archive::postgres::Connection(postgres, archive::RedactLocation(postgres))
            .ExecuteScript(
                "DROP TABLE IF EXISTS invoices, invoice_versions, invoice_sources, invoice_parts, "
                "invoice_refs, fatura_schema");
        counted = Run(shape, real, count, reads, postgres, "PostgreSQL") && counted;
      }
    }
    std::filesystem::remove_all(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "storage_bench: %s\n", e.what());
    return 1;
  }
  return counted ? 0 : 1;
}
