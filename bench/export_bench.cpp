// The month's export at scale: an archive of N invoices (100,000 by default; made once, from the
// export tests' invoices in several VAT rates, with a withholding, in dollars and a credit note),
// exported to XLSX and to CSV, each in a child process of its own so that its peak memory is its own.
// Goals: under 10 s and under 300 MB resident for 100,000 invoices.
//
//   export_bench ARCHIVE.sqlite [N] [--fill-only]     (--fill-only: make the archive, export nothing)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/export.h"
#include "archive/record.h"
#include "archive/store.h"

namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// N records from the four kinds of invoice, each its own number and date over a year.
void Fill(const std::string& location, std::size_t n) {
  std::vector<archive::Record> kinds;
  for (const char* name : {"rates", "tevkifat", "usd", "credit"})
    kinds.push_back(archive::MakeRecord("bench@fatura.test", name,
                                        FileBytes(std::string(FATURA_EXPORT_DATA) + "/" + name + ".xml")));
  const auto store = archive::OpenStore(location);
  std::vector<archive::Record> batch;
  for (std::size_t i = 0; i < n; ++i) {
    archive::Record r = kinds[i % kinds.size()];
    char number[32], date[16];
    std::snprintf(number, sizeof number, "B%09zu", i);
    std::snprintf(date, sizeof date, "2026-%02zu-%02zu", i % 12 + 1, i % 28 + 1);
    r.number = number;
    r.invoiceId = std::string("BEN2026") + (number + 1);
    // Each its own document: the archive keeps one record per ETTN.
    char ettn[64];
    std::snprintf(ettn, sizeof ettn, "be000000-0000-4000-8000-%012zx", i);
    r.uuid = ettn;
    r.docKey = ettn;
    r.issueDate = date;
    batch.push_back(std::move(r));
    if (batch.size() == 5000) {
      store->PutAll(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) store->PutAll(batch);
}

// Fails (false) when the export did not write every invoice the archive holds: a figure is of the
// count it says.
bool Run(const std::string& location, const std::string& out, archive::ExportFormat format,
         std::size_t expected) {
  std::fflush(stdout);  // or the child prints what is buffered again
  const pid_t child = fork();
  if (child == 0) {
    const auto start = std::chrono::steady_clock::now();
    const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
    archive::Query q;
    q.order = archive::Query::Order::IssueDate;
    q.descending = false;
    const auto result = archive::Export(*store, q, out, {format, false});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%-5s %zu invoices  %6.2f s (goal 10 s)  peak %5.0f MB resident (goal 300 MB)  %5.1f MB file\n",
        format == archive::ExportFormat::Xlsx ? "XLSX" : "CSV", result.invoices, seconds,
        usage.ru_maxrss / 1024.0, std::filesystem::file_size(out) / 1e6);
    if (result.invoices != expected)
      std::printf("FAILED: %zu invoices exported, %zu archived\n", result.invoices, expected);
    std::fflush(stdout);
    _exit(result.invoices == expected ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: export_bench ARCHIVE.sqlite [N]\n", stderr);
    return 2;
  }
  const std::string location = argv[1];
  const std::size_t n = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  if (!std::filesystem::exists(location)) {
    const auto start = std::chrono::steady_clock::now();
    Fill(location, n);
    std::printf("archive of %zu invoices made in %.1f s\n", n,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (argc > 3 && std::string(argv[3]) == "--fill-only") return 0;
  const std::string dir = std::filesystem::path(location).parent_path().string();
  const auto held =
      static_cast<std::size_t>(archive::OpenStore(location, archive::Access::ReadOnly)->Describe().invoices);
  const bool xlsx = Run(location, dir + "/export.xlsx", archive::ExportFormat::Xlsx, held);
  const bool csv = Run(location, dir + "/export.csv", archive::ExportFormat::Csv, held);
  if (held != n) std::printf("FAILED: %zu invoices archived, %zu made\n", held, n);
  return xlsx && csv && held == n ? 0 : 1;
}
