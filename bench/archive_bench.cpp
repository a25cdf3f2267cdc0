// The archive's cost over the bare calls, and its search speed.
//
//   archive_bench [--invoices N] [--latency-ms MS] [--connections N,N...] [--rounds N]
//                 [--postgres URL] [--search-rows N] [--search-postgres URL] [--queries N]
//
// Sync: the stand-in generates N invoices (default 1000) over the last year; a plain loop of
// GetServisInvoice calls on one connection fetches them all, then a sync stores them into a fresh
// SQLite file (and a fresh PostgreSQL database when a URL names an empty one), in the same run. The
// goal: the archive adds at most 25 % to the bare calls. --latency-ms makes the stand-in answer each
// invoice that much later, as a service across a network does. --connections syncs at each of those
// counts of parallel fetches (default 1), each against the same one-connection bare loop; the goal
// at 40 ms: 4 connections at least 3.5 times the bare loop's rate.
// Search: an archive of --search-rows invoices (default 100000), then typical queries, p50 and p99.
// The goal: 50 ms at 100,000 invoices.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/list_text.h"
#include "archive/postgres_connection.h"
#include "archive/record.h"
#include "archive/sqlite_connection.h"
#include "archive/store.h"
#include "archive/sync.h"
#include "bench/bench_standin.h"
#include "service/connect_command.h"
#include "service/ruvezaz1.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::shared_ptr<service::Service1Soap> Proxy(const std::string& url) {
  service::Settings settings;
  settings.host = url;
  service::InitializeModule(settings);
  return service::AcquireService1Soap(false, "", service::CreateProxyComponent());
}

constexpr const char* kUser = "demo@fatura.test";
constexpr const char* kPassword = "12345678";

void BenchSync(const std::string& url, const std::string& postgres, const std::vector<int>& connections,
               int rounds, std::size_t generated) {
  auto proxy = Proxy(url);
  const double to = service::ReadLocalClock(), from = to - 366;
  std::vector<std::string> numbers;
  for (const auto& [start, end] : archive::SplitIntoMonths(from, to))
    for (const auto& listed :
         archive::ParseListText(service::ListInvoices(*proxy, kUser, kPassword, start, end)))
      numbers.push_back(listed.number);
  // The stand-in's own few beside the generated ones: a list short of those measures less than it says.
  if (numbers.size() < generated) {
    std::fprintf(stderr, "archive_bench: the service listed %zu of %zu invoices\n", numbers.size(),
                 generated);
    std::exit(1);
  }

  // Rounds of a bare loop and a sync of each engine into an empty archive, medians taken: the
  // machine's noise falls on both alike.
  const int kRounds = rounds;
  std::vector<double> bare;
  std::map<std::string, std::vector<double>> synced;
  std::size_t bytes = 0;
  const auto dir =
      std::filesystem::temp_directory_path() / ("fatura-archive-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    bytes = 0;
    for (const auto& n : numbers) bytes += proxy->GetServisInvoice(kUser, kPassword, n).size();
    bare.push_back(Seconds(start));
    auto run = [&](const std::string& engine, const std::string& location, int n) {
      auto store = archive::OpenStore(location);
      archive::SyncRequest request{.account = kUser,
                                   .user = kUser,
                                   .password = kPassword,
                                   .from = from,
                                   .to = to,
                                   .signerCaFile = "",
                                   .connections = n};
      const auto begin = Clock::now();
      const auto report = archive::Sync(*store, *proxy, request, {}, nullptr, [] {
        return service::AcquireService1Soap(false, "", service::CreateProxyComponent());
      });
      synced[engine + " " + std::to_string(n) + (n == 1 ? " connection " : " connections")].push_back(
          Seconds(begin));
      if (report.added != numbers.size() || !report.Complete()) {
        std::fprintf(stderr, "archive_bench: the %s sync stored %zu of %zu\n", engine.c_str(), report.added,
                     numbers.size());
        std::exit(1);
      }
    };
    for (const int n : connections) {
      const std::string tag = std::to_string(round) + "-" + std::to_string(n);
      run("SQLite", (dir / ("sync" + tag + ".sqlite")).string(), n);
      if (!postgres.empty()) {
        // A fresh archive each time: the tables of the previous one are dropped first.
        archive::postgres::Connection db(postgres, archive::RedactLocation(postgres));
        db.ExecuteScript(
            "DROP TABLE IF EXISTS invoices, invoice_versions, invoice_sources, invoice_parts, fatura_schema");
        run("PostgreSQL", postgres, n);
      }
    }
  }
  std::filesystem::remove_all(dir);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double bareTime = median(bare);
  std::printf("sync of %zu invoices (%.1f KB each), medians of %d rounds\n", numbers.size(),
              static_cast<double>(bytes) / static_cast<double>(numbers.size()) / 1024, kRounds);
  std::printf("  bare GetServisInvoice loop  %8.1f invoices/s\n",
              static_cast<double>(numbers.size()) / bareTime);
  for (const auto& [engine, times] : synced)
    std::printf("  sync into %-26s %8.1f invoices/s   %5.2fx the bare loop\n", engine.c_str(),
                static_cast<double>(numbers.size()) / median(times), bareTime / median(times));
}

void BenchSearch(int rows, int queries, const std::string& location, const char* engine) {
  auto store = archive::OpenStore(location);
  std::ifstream in(std::string(FATURA_STANDIN_DATA) + "/invoices/446401.xml", std::ios::binary);
  const std::string templateText(std::istreambuf_iterator<char>(in), {});
  static const char* const kNames[] = {"Işık Elektrik",      "Çağlar Gıda",    "Özgür Şirketler Grubu",
                                       "Güneş Çiçekçilik",   "Doğan Lojistik", "Yılmaz Mobilya",
                                       "İstanbul Kırtasiye", "Ege Zeytinyağı"};
  const auto fill = Clock::now();
  std::vector<archive::Record> batch;
  for (int i = 0; i < rows; ++i) {
    std::string doc = templateText;
    auto replace = [&](const std::string& what, const std::string& with) {
      for (auto at = doc.find(what); at != std::string::npos; at = doc.find(what, at + with.size()))
        doc.replace(at, what.size(), with);
    };
    char number[32], date[16], amount[32];
    std::snprintf(number, sizeof number, "S%09d", i);
    std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 16 + i % 10, 1 + i % 12, 1 + i % 28);
    std::snprintf(amount, sizeof amount, "%d.%02d", 100 + (i * 7919) % 100000, i % 100);
    replace("FTR2026000446401", number);
    // An ETTN of its own: the archive keeps one record per ETTN.
    char ettn[40];
    std::snprintf(ettn, sizeof ettn, "6f1c2a8e-4b7d-4e39-9a51-%012d", i);
    replace("6f1c2a8e-4b7d-4e39-9a51-0d3c8b446401", ettn);
    replace("2026-12-05", date);
    replace("6751.80", amount);
    replace("Ege Zeytinyağı Üretim Kooperatifi", std::string(kNames[i % 8]) + " " + std::to_string(i % 997));
    batch.push_back(archive::MakeRecord(kUser, number, std::move(doc)));
    if (batch.size() == 500 || i + 1 == rows) {
      store->PutAll(batch);
      batch.clear();
    }
  }
  // As a running archive has them: the planner's statistics, which autovacuum (PostgreSQL) or an
  // occasional ANALYZE (SQLite) keeps.
  if (archive::IsPostgresLocation(location))
    archive::postgres::Connection(location, archive::RedactLocation(location)).ExecuteScript("ANALYZE");
  else
    archive::sqlite::Database(location).Execute("ANALYZE");
  std::printf("search over %d archived invoices in %s (filled in %.0f s)\n", rows, engine, Seconds(fill));
  struct Case {
    const char* name;
    archive::Query query;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto&& set) {
    archive::Query q;
    q.account = kUser;
    q.limit = 200;  // what a screen or a terminal shows
    set(q);
    cases.push_back({name, q});
  };
  add("a name word", [](auto& q) { q.text = "isik"; });
  add("two words", [](auto& q) { q.text = "ozgur sirket 42"; });
  add("a number", [](auto& q) { q.text = "S000054321"; });
  add("a date range", [](auto& q) {
    q.fromDate = "2019-03-01";
    q.toDate = "2019-04-30";
  });
  add("an amount range", [](auto& q) {
    q.minAmount = base::Decimal::Parse("5000");
    q.maxAmount = base::Decimal::Parse("5100");
  });
  add("all at once", [](auto& q) {
    q.text = "cicek";
    q.fromDate = "2018-01-01";
    q.minAmount = base::Decimal::Parse("1000");
  });
  add("everything, newest first", [](auto&) {});
  for (const auto& c : cases) {
    std::vector<double> ms;
    std::size_t found = store->Search(c.query).size();  // once untimed: the first reads the pages from disk
    for (int i = 0; i < queries; ++i) {
      const auto start = Clock::now();
      found = store->Search(c.query).size();
      ms.push_back(Seconds(start) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-26s p50 %6.2f ms   p99 %6.2f ms   (%zu found)\n", c.name, ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], found);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int invoices = 1000, searchRows = 100000, queries = 50, latencyMs = 0, rounds = 3;
  std::vector<int> connections{1};
  std::string postgres, searchPostgres;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--invoices")
      invoices = std::atoi(argv[i + 1]);
    else if (a == "--postgres")
      postgres = argv[i + 1];
    else if (a == "--search-postgres")
      searchPostgres = argv[i + 1];
    else if (a == "--search-rows")
      searchRows = std::atoi(argv[i + 1]);
    else if (a == "--queries")
      queries = std::atoi(argv[i + 1]);
    else if (a == "--latency-ms")
      latencyMs = std::atoi(argv[i + 1]);
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--connections") {
      connections.clear();
      for (const char* p = argv[i + 1]; *p;) {
        char* end = nullptr;
        connections.push_back(std::max(1, static_cast<int>(std::strtol(p, &end, 10))));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
      }
    } else {
      std::fprintf(
          stderr,
          "usage: archive_bench [--invoices N] [--latency-ms MS] [--connections N,N...] [--rounds N] "
          "[--postgres URL] "
          "[--search-rows N] [--search-postgres URL] [--queries N]\n");
      return 2;
    }
  }
  try {
    if (invoices > 0) {
      const auto [pid, url] = bench::StartStandin(
          FATURA_STANDIN_PATH, FATURA_STANDIN_DATA,
          {"--generate", std::to_string(invoices), "--delay-ms", std::to_string(latencyMs)});
      BenchSync(url, postgres, connections, rounds, static_cast<std::size_t>(invoices));
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (searchRows > 0) {
      const auto dir =
          std::filesystem::temp_directory_path() / ("fatura-search-bench-" + std::to_string(getpid()));
      std::filesystem::create_directories(dir);
      BenchSearch(searchRows, queries, (dir / "search.sqlite").string(), "SQLite");
      std::filesystem::remove_all(dir);
      if (!searchPostgres.empty()) BenchSearch(searchRows, queries, searchPostgres, "PostgreSQL");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "archive_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
