// The archive window over a million invoices: start to a painted table, a search keystroke to its
// repaint, a sort to its repaint, and resident memory; on the archive named (SQLite file or
// postgresql:// URL), offscreen.
//
//   arsiv_million --fill N LOCATION   makes LOCATION an archive of N invoices, generated in the
//                                     database itself from one real one (no documents but its own)
//   arsiv_million LOCATION USER       measures the window on it
//   arsiv_million --search LOCATION USER   times fatura-cli search's queries in one process
//
// Goals: start ≤ 1 s, keystroke ≤ 100 ms, sort ≤ 300 ms.
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/postgres_connection.h"
#include "archive/record.h"
#include "archive/sqlite_connection.h"
#include "archive/store.h"
#include "arsiv/archive_window.h"
#include "arsiv/invoice_model.h"
#include "bench/paint_watch.h"
#include "bench/search_queries.h"

namespace {

using Clock = std::chrono::steady_clock;
// Initialized before main runs, so the start figures taken from it also cover what main does ahead
// of the window, the QApplication included.
const Clock::time_point kStarted = Clock::now();

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// An SQL expression over i, the number of the generated row, spliced into both INSERTs: i = 11
// gives 11 % 8 = 3, "Güneş Çiçekçilik", to which the statement adds " 11" (i % 997).
constexpr const char* kNames =
    "(CASE i % 8 WHEN 0 THEN 'Işık Elektrik' WHEN 1 THEN 'Çağlar Gıda' WHEN 2 THEN 'Özgür Şirketler Grubu' "
    "WHEN 3 "
    "THEN 'Güneş Çiçekçilik' WHEN 4 THEN 'Doğan Lojistik' WHEN 5 THEN 'Yılmaz Mobilya' WHEN 6 THEN 'İstanbul "
    "Kırtasiye' ELSE 'Ege Zeytinyağı' END)";
// The search form of kNames, without capitals or Turkish letters. Its branches must stay in the
// same order as those of kNames, or a row would be found under another supplier's name.
constexpr const char* kFolded =
    "(CASE i % 8 WHEN 0 THEN 'isik elektrik' WHEN 1 THEN 'caglar gida' WHEN 2 THEN 'ozgur sirketler grubu' "
    "WHEN 3 "
    "THEN 'gunes cicekcilik' WHEN 4 THEN 'dogan lojistik' WHEN 5 THEN 'yilmaz mobilya' WHEN 6 THEN 'istanbul "
    "kirtasiye' ELSE 'ege zeytinyagi' END)";
// Of every 20 rows one is invalid (i % 20 = 0), two carry a warning and 17 are valid.
constexpr const char* kValidity =
    "(CASE i % 20 WHEN 0 THEN 'invalid' WHEN 1 THEN 'warning' WHEN 2 THEN 'warning' ELSE 'valid' END)";

int Fill(long long count, const std::string& location) {
  {
    // The store makes the tables and takes the seed record. The block closes it before the
    // database is opened directly below.
    auto store = archive::OpenStore(location);
    std::ifstream in(std::string(FATURA_STANDIN_DATA) + "/invoices/446401.xml", std::ios::binary);
    const std::string doc(std::istreambuf_iterator<char>(in), {});
    store->Put(archive::MakeRecord("demo@fatura.test", "SEED", doc));
  }
  const auto start = Clock::now();
  // Must end in exactly ") ": the PostgreSQL branch cuts those two characters off to append its
  // three document columns. The order is that of both SELECT lists.
  const std::string columns =
      "INSERT INTO invoices (doc_key, account, number, source, arrived_at, kind, profile, invoice_id, "
      "sha256, uuid, "
      "issue_date, supplier_name, supplier_tax_number, customer_name, customer_tax_number, payable, "
      "payable_scaled, "
      "currency, signature, search_text, fetched_at, validity, findings, figures, vat_scaled) ";
  // Both branches make the same rows, each in its own SQL dialect, so a change to one belongs in
  // the other. For i = 54321 the amount is 100 + 430167999 % 100000 = 68099 with 21 after the
  // point: payable is "68099.21" and payable_scaled 680992100, the amount times 10000. Issue dates
  // run over 3650 days from 2016-01-01.
  if (archive::IsPostgresLocation(location)) {
    archive::postgres::Connection db(location, archive::RedactLocation(location));
    // Its documents too: PostgreSQL keeps them in the row.
    db.Execute(
        columns.substr(0, columns.size() - 2) + ", document, packing, raw_size) " +
            "SELECT 'million-' || i, t.account, 'M' || lpad(i::text, 9, '0'), t.source, t.arrived_at, "
            "t.kind, t.profile, 'MIL' || lpad(i::text, 13, '0'), t.sha256, '', to_char(date '2016-01-01' "
            "+ (i % 3650)::int, 'YYYY-MM-DD'), " +
            kNames +
            " || ' ' || (i % 997), t.supplier_tax_number, t.customer_name, "
            "t.customer_tax_number, (100 + (i * 7919) % 100000) || '.' || lpad((i % 100)::text, "
            "2, '0'), (100 + (i * 7919) % 100000) * 10000 + (i % 100) * 100, t.currency, "
            "t.signature, " +
            kFolded + " || ' ' || (i % 997) || ' m' || lpad(i::text, 9, '0'), t.fetched_at, " + kValidity +
            ", t.findings, t.figures, t.vat_scaled, t.document, t.packing, t.raw_size FROM "
            "generate_series(1, "
            "$1::bigint) i, invoices t "
            "WHERE t.number = 'SEED'",
        {std::to_string(count)});
    db.ExecuteScript("VACUUM ANALYZE");  // as autovacuum keeps a running archive
  } else {
    archive::sqlite::Database db(location);
    // The recursive n counts from 1 up to the bound ?1. Its first row comes before the test, so a
    // count below 1 still makes one invoice here, where generate_series makes none. New rows are
    // numbered M..., so they never match SEED themselves.
    auto insert = db.Prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) " + columns +
        "SELECT 'million-' || i, t.account, printf('M%09d', i), t.source, t.arrived_at, t.kind, t.profile, "
        "printf('MIL%013d', i), t.sha256, '', date('2016-01-01', '+' || (i % 3650) || ' days'), " +
        kNames +
        " || ' ' || (i % 997), t.supplier_tax_number, t.customer_name, t.customer_tax_number, "
        "printf('%d.%02d', "
        "100 + (i * 7919) % 100000, i % 100), (100 + (i * 7919) % 100000) * 10000 + (i % 100) * 100, "
        "t.currency, t.signature, " +
        kFolded + " || ' ' || (i % 997) || ' ' || printf('m%09d', i), t.fetched_at, " + kValidity +
        ", t.findings, t.figures, t.vat_scaled FROM n, invoices t WHERE t.number = 'SEED'");
    insert.Bind(1, static_cast<std::int64_t>(count));
    db.Execute("BEGIN");
    // An INSERT returns no rows, so a single step does all the work and the body stays empty.
    while (insert.Step()) {
    }
    insert.Reset();
    // Committed before the store is opened again, since another connection sees only committed
    // rows and could not write while this transaction is open.
    db.Execute("COMMIT");
    archive::OpenStore(location);  // a writer indexes the rows' words
    // Comes after the indexing, so that the statistics count the indexed words too.
    db.Execute("ANALYZE");
  }
  std::printf("filled %lld invoices in %.0f s\n", count, MsSince(start) / 1000);
  return 0;
}

using bench::PaintWatch;

// Resident memory of this process alone, in kB; 0 when the line is not found. stol skips the
// blanks after the colon and stops at the unit.
long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Takes a copy because it sorts. ms must not be empty. With an even count the median is the upper
// of the middle two: of 12 sorts, the seventh smallest.
void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("  %-34s median %7.1f ms   worst %7.1f ms\n", what, ms[ms.size() / 2], ms.back());
}

// fatura-cli search's queries in this process: the archive's part of the command's time.
int Search(const std::string& location, const std::string& user) {
  const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
  archive::Query scope;
  scope.account = user;
  // The number has the form Fill gives, M and nine digits, so it finds an invoice only in an
  // archive filled with at least 54321.
  return bench::TimeQueries(
             *store,
             bench::SearchCommandQueries(scope, "M000054321", "2019-03-01", "2019-04-30", "2018-01-01"),
             "the search command's queries, in one process")
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 4 && std::string(argv[1]) == "--search") return Search(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--fill") {
    try {
      return Fill(std::stoll(argv[2]), argv[3]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "arsiv_million: %s\n", e.what());
      return 1;
    }
  }
  if (argc != 3) {
    std::fputs("usage: arsiv_million --fill N LOCATION | arsiv_million LOCATION USER\n", stderr);
    return 2;
  }
  // Filling and searching have returned by now, so neither needs a display.
  QApplication app(argc, argv);
  const double appMs = MsSince(kStarted);
  service::Settings settings;
  settings.user = argv[2];
  arsiv::ArchiveWindow window(settings, argv[1]);
  const double windowMs = MsSince(kStarted);
  // Wide enough for all generated dates. Set after windowMs is taken, so any listing it causes
  // counts towards the start figure, not the window's.
  window.From()->setDate(QDate(2000, 1, 1));
  window.To()->setDate(QDate(2100, 1, 1));
  window.show();
  // A table view paints its rows on its viewport, so that is the widget to watch.
  PaintWatch watch(window.Table()->viewport());
  const double start = watch.WaitMs(kStarted);
  const int listed = window.Model()->rowCount();
  const auto counting = Clock::now();
  // The totals end in an ellipsis while they are still being counted. Events are processed
  // meanwhile so that the result can reach the label.
  while (window.Totals()->text().endsWith(QChar(0x2026)))
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  std::printf("%s: %s\n  (the totals %.0f ms after the table)\n", argv[1],
              window.Totals()->text().toUtf8().constData(), MsSince(counting));
  std::printf("  %-34s %7.1f ms   (%d rows loaded; application %.0f ms, window made %.0f ms)\n",
              "start to the painted table", start, listed, appMs, windowMs);

  std::vector<double> keys;
  for (int round = 0; round < 3; ++round) {
    window.SearchField()->clear();
    // Waits out the repaint of the clearing, so that it is not taken for that of the first key.
    watch.WaitMs(Clock::now());
    for (const char c : std::string("gunes 4")) {
      // Read before the key is sent: only a repaint after a newer listing ends the wait, not one
      // that still shows the old rows. Three rounds of seven characters give 21 samples.
      const int listings = window.Model()->Listings();
      const auto t = Clock::now();
      QTest::keyClick(window.SearchField(), c);
      keys.push_back(watch.WaitMs(t, [&] { return window.Model()->Listings() > listings; }));
      if (round == 2) std::printf("    '%c' %.1f ms", c, keys.back());
    }
  }
  std::printf("\n");
  const auto lastCount = Clock::now();
  while (window.Totals()->text().endsWith(QChar(0x2026)))
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  std::printf("  last search listed: %s (the totals %.0f ms after)\n",
              window.Totals()->text().toUtf8().constData(), MsSince(lastCount));
  Report("a search keystroke to its repaint", keys);
  // Back to the whole archive, so that the sorts do not run over the search's few rows.
  window.SearchField()->clear();
  watch.WaitMs(Clock::now());

  std::vector<double> sorts;
  QHeaderView* header = window.Table()->horizontalHeader();
  for (const int column :
       {arsiv::InvoiceModel::Supplier, arsiv::InvoiceModel::Amount, arsiv::InvoiceModel::Number,
        arsiv::InvoiceModel::Validity, arsiv::InvoiceModel::Customer, arsiv::InvoiceModel::Date})
    for (const auto order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      const auto t = Clock::now();
      // Sorts by way of the header, as a click on it does. Each pair of column and order differs
      // from the one before, so the indicator changes every time.
      header->setSortIndicator(column, order);
      sorts.push_back(watch.WaitMs(t));
    }
  Report("a sort to its repaint", sorts);

  std::vector<double> scrolls;
  for (int i = 0; i < 20; ++i) {
    const auto t = Clock::now();
    window.Table()->scrollToBottom();  // the next page fetched as the end comes into view
    scrolls.push_back(watch.WaitMs(t));
  }
  Report("scrolling to the end, a page more", scrolls);
  // Memory is read last, with the pages fetched by the 20 scrolls still loaded.
  std::printf("  rows loaded now %d; resident memory %.1f MB\n", window.Model()->rowCount(),
              static_cast<double>(RssKb()) / 1024);
  return 0;
}
