// An office's archive: 100 taxpayers of 10,000 documents each (a year of 2026, in and out; EACH
// with an argument: 100,000 make the ten million of a large office), on the archive named (SQLite
// file or postgresql:// URL). The month board, read by the archive and painted by the window; one
// taxpayer's list chosen to its painted table; search keystrokes in that list to their repaint; the
// search command's queries in one process, for one taxpayer; and the export of its year.
//
//   arsiv_office --fill LOCATION [EACH]   makes LOCATION that archive, generated in the database
//                                         itself; the taxpayers' documents interleaved, as they
//                                         arrive. On a server only the first taxpayer's rows carry
//                                         the document itself (the others an empty one): nothing
//                                         measured here reads them, and ten million would fill
//                                         the disk
//   arsiv_office LOCATION [EACH]          measures it, offscreen
//
// Goals: the board ≤ 500 ms, a taxpayer's list ≤ 500 ms to a painted table (at ten million: 1 s
// each), a keystroke ≤ 100 ms at the worst, the export of a taxpayer's year ≤ 10 s.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/export.h"
#include "archive/postgres_connection.h"
#include "archive/record.h"
#include "archive/sqlite_connection.h"
#include "archive/store.h"
#include "arsiv/archive_window.h"
#include "arsiv/board_view.h"
#include "arsiv/invoice_model.h"
#include "bench/paint_watch.h"
#include "bench/search_queries.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTaxpayers = 100;
long long kEach = 10000;

// Suppliers' names as people write them, and folded as the search text keeps them.
// Of a taxpayer's document J (the number of its own documents before it: i / kTaxpayers).
constexpr const char* kNames =
    "(CASE J % 8 WHEN 0 THEN 'Işık Elektrik' WHEN 1 THEN 'Çağlar Gıda' WHEN 2 THEN 'Özgür Şirketler Grubu' "
    "WHEN 3 THEN 'Güneş Çiçekçilik' WHEN 4 THEN 'Doğan Lojistik' WHEN 5 THEN 'Yılmaz Mobilya' WHEN 6 THEN "
    "'İstanbul Kırtasiye' ELSE 'Ege Zeytinyağı' END)";
constexpr const char* kFolded =
    "(CASE J % 8 WHEN 0 THEN 'isik elektrik' WHEN 1 THEN 'caglar gida' WHEN 2 THEN 'ozgur sirketler grubu' "
    "WHEN 3 THEN 'gunes cicekcilik' WHEN 4 THEN 'dogan lojistik' WHEN 5 THEN 'yilmaz mobilya' WHEN 6 THEN "
    "'istanbul kirtasiye' ELSE 'ege zeytinyagi' END)";

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string Vkn(int n) {
  const std::string stem = std::to_string(300000000 + n * 7919);
  for (char d = '0'; d <= '9'; ++d)
    if (archive::IsValidVkn(stem + d)) return stem + d;
  return {};
}

int Fill(const std::string& location) {
  {
    auto store = archive::OpenStore(location);
    std::ifstream in(std::string(FATURA_STANDIN_DATA) + "/invoices/446401.xml", std::ios::binary);
    const std::string doc(std::istreambuf_iterator<char>(in), {});
    store->Put(archive::MakeRecord("seed", "SEED", doc));
    for (int n = 0; n < kTaxpayers; ++n)
      store->AddTaxpayer({Vkn(n), "Mükellef " + std::to_string(n + 1) + " Tic. Ltd. Şti.", "", "", 0});
  }
  const auto start = Clock::now();
  // The n-th taxpayer: rows n+1, n+1+kTaxpayers, …; one in five its own sale (out).
  std::string taxpayerOf = "(CASE i % " + std::to_string(kTaxpayers);
  for (int n = 0; n < kTaxpayers; ++n)
    taxpayerOf += " WHEN " + std::to_string((n + 1) % kTaxpayers) + " THEN '" + Vkn(n) + "'";
  taxpayerOf += " END)";
  // i / kTaxpayers runs through a taxpayer's documents: its days, its sales and its suppliers.
  const std::string j = "(i / " + std::to_string(kTaxpayers) + ")";
  const std::string direction = "(CASE WHEN " + j + " % 5 = 0 THEN 'out' ELSE 'in' END)";
  auto ofJ = [&](std::string text) {
    for (std::size_t at = text.find('J'); at != std::string::npos; at = text.find('J', at + j.size()))
      text.replace(at, 1, j);
    return text;
  };
  const std::string names = ofJ(kNames), folded = ofJ(kFolded);
  const std::string columns =
      "INSERT INTO invoices (taxpayer, direction, doc_key, account, number, source, arrived_at, kind, "
      "profile, "
      "invoice_id, sha256, uuid, issue_date, supplier_name, supplier_tax_number, customer_name, "
      "customer_tax_number, payable, payable_scaled, currency, signature, search_text, fetched_at, validity, "
      "findings, figures, vat_scaled";
  const std::string validity = "(CASE i % 20 WHEN 0 THEN 'invalid' WHEN 1 THEN 'warning' ELSE 'valid' END)";
  if (archive::IsPostgresLocation(location)) {
    archive::postgres::Connection db(location, archive::RedactLocation(location));
    const std::string day = "(" + j + " % 365)::int";
    db.Execute(
        columns + ", document, packing, raw_size) SELECT " + taxpayerOf + ", " + direction + ", " +
            taxpayerOf + " || '/' || " + direction +
            " || '/office-' || i, t.account, 'O' || lpad(i::text, 9, '0'), "
            "t.source, to_char(date '2026-01-01' + " +
            day +
            ", 'YYYY-MM-DD') || 'T09:00:00Z', t.kind, "
            "CASE WHEN i % 50 = 0 THEN 'TICARIFATURA' ELSE 'TEMELFATURA' END, 'OFC' || lpad(i::text, 13, "
            "'0'), t.sha256, '', to_char(date '2026-01-01' + " +
            day + ", 'YYYY-MM-DD'), " + names + " || ' ' || (" + j +
            " % 997), t.supplier_tax_number, t.customer_name, t.customer_tax_number, (100 + i % "
            "90000) || '.00', (100 + i % 90000) * 10000, t.currency, t.signature, " +
            folded + " || ' ' || (" + j + " % 997) || ' o' || lpad(i::text, 9, '0'), t.fetched_at, " +
            validity + ", t.findings, t.figures, t.vat_scaled, CASE WHEN i % " + std::to_string(kTaxpayers) +
            " = 1 THEN t.document ELSE ''::bytea END, t.packing, t.raw_size FROM "
            "generate_series(1, $1::bigint) i, invoices t WHERE t.number = 'SEED'",
        {std::to_string(kTaxpayers * kEach)});
    db.ExecuteScript("VACUUM ANALYZE");
  } else {
    archive::sqlite::Database db(location);
    auto insert = db.Prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) " + columns +
        ") SELECT " + taxpayerOf + ", " + direction + ", " + taxpayerOf + " || '/' || " + direction +
        " || '/office-' || i, t.account, printf('O%09d', i), t.source, date('2026-01-01', '+' || (" + j +
        " % 365) || ' days') || 'T09:00:00Z', t.kind, CASE WHEN i % 50 = 0 THEN 'TICARIFATURA' ELSE "
        "'TEMELFATURA' END, printf('OFC%013d', i), t.sha256, '', date('2026-01-01', '+' || (" +
        j + " % 365) || ' days'), " + names + " || ' ' || (" + j +
        " % 997), t.supplier_tax_number, t.customer_name, t.customer_tax_number, (100 + i % "
        "90000) || '.00', (100 + i % 90000) * 10000, t.currency, t.signature, " +
        folded + " || ' ' || (" + j + " % 997) || ' ' || printf('o%09d', i), t.fetched_at, " + validity +
        ", t.findings, t.figures, t.vat_scaled FROM n, invoices t WHERE t.number = 'SEED'");
    insert.Bind(1, static_cast<std::int64_t>(kTaxpayers * kEach));
    db.Execute("BEGIN");
    while (insert.Step()) {
    }
    insert.Reset();
    db.Execute("COMMIT");
    db.Execute("ANALYZE");
  }
  // The template goes, with the taxpayer its customer made.
  archive::OpenStore(location)->RemoveTaxpayer("9876543217", true);
  std::printf("filled %d taxpayers × %lld documents in %.0f s\n", kTaxpayers, kEach, MsSince(start) / 1000);
  return 0;
}

using bench::PaintWatch;

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("  %-44s median %7.1f ms   worst %7.1f ms\n", what, ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc >= 3 && std::string(argv[1]) == "--fill") {
    if (argc == 4) kEach = std::stoll(argv[3]);
    try {
      return Fill(argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "arsiv_office: %s\n", e.what());
      return 1;
    }
  }
  if (argc != 2 && argc != 3) {
    std::fputs("usage: arsiv_office --fill LOCATION [EACH] | arsiv_office LOCATION [EACH]\n", stderr);
    return 2;
  }
  if (argc == 3) kEach = std::stoll(argv[2]);
  const std::string location = argv[1];
  int failed = 0;
  {
    // The board as the archive reads it, December and June.
    const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
    std::vector<double> ms;
    std::size_t rows = 0;
    long long documents = 0;
    for (int round = 0; round < 5; ++round)
      for (const char* month : {"2026-12", "2026-06"}) {
        const auto t = Clock::now();
        const auto board =
            store->Board(std::string(month) + "-01", std::string(month) + "-30", "2026-12-31T12:00:00Z");
        ms.push_back(MsSince(t));
        rows = board.size();
        documents = 0;
        for (const auto& b : board) documents += b.incoming + b.outgoing;
      }
    std::printf("%s: the board of %zu taxpayers, %lld documents in June\n",
                archive::RedactLocation(location).c_str(), rows, documents);
    Report("the month board, read", ms);
    if (rows != kTaxpayers) {
      std::fprintf(stderr, "arsiv_office: the board has %zu rows, not %d\n", rows, kTaxpayers);
      failed = 1;
    }
  }
  QApplication app(argc, argv);
  arsiv::ArchiveWindow window(service::Settings{}, location);
  window.resize(1280, 800);
  window.From()->setDate(QDate(2026, 1, 1));
  window.To()->setDate(QDate(2026, 12, 31));
  window.show();
  PaintWatch table(window.Table()->viewport());
  table.WaitMs(Clock::now());
  // A taxpayer chosen: its list of the year, painted.
  std::vector<double> lists;
  int listed = 0;
  for (int n = 0; n < 10; ++n) {
    const auto t = Clock::now();
    window.ChooseTaxpayer(QString::fromStdString(Vkn(n * 11 % kTaxpayers)));
    lists.push_back(table.WaitMs(t));
    listed = window.Model()->rowCount();
  }
  Report("a taxpayer chosen to its painted list", lists);
  std::printf("  (%d rows loaded of its list)\n", listed);

  // Search keystrokes in the first taxpayer's list, each to its repaint.
  const std::string first = Vkn(0);
  window.ChooseTaxpayer(QString::fromStdString(first));
  table.WaitMs(Clock::now());
  std::vector<double> keys;
  for (const std::string typed : {"gunes 4", "ozgur sirket 42", "o0000543"}) {
    window.SearchField()->clear();
    table.WaitMs(Clock::now());
    for (const char c : typed) {
      const int listings = window.Model()->Listings();
      const auto t = Clock::now();
      QTest::keyClick(window.SearchField(), c);
      keys.push_back(table.WaitMs(t, [&] { return window.Model()->Listings() > listings; }));
      std::printf("    '%s' %.1f ms\n", window.SearchField()->text().toUtf8().constData(), keys.back());
    }
  }
  Report("a search keystroke to its repaint", keys);
  window.SearchField()->clear();
  table.WaitMs(Clock::now());

  {
    // The search command's queries for one taxpayer, in this process.
    const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
    archive::Query scope;
    scope.taxpayer = first;
    if (!bench::TimeQueries(
            *store,
            bench::SearchCommandQueries(scope, "O000054301", "2026-03-01", "2026-04-30", "2026-06-01"),
            "the search command's queries for one taxpayer"))
      failed = 1;

    // The taxpayer's year exported, as the accountant takes it.
    archive::Query year;
    year.taxpayer = first;
    year.fromDate = "2026-01-01";
    year.toDate = "2026-12-31";
    QTemporaryDir out;
    const auto t = Clock::now();
    const auto exported = archive::Export(*store, year, out.filePath("yil.xlsx").toStdString(), {});
    std::printf("  a taxpayer's year exported to XLSX: %zu invoices in %.1f s\n", exported.invoices,
                MsSince(t) / 1000);
    // Its invoices: the documents of the year but the answers and delivery notes, of which it has none.
    if (exported.invoices != static_cast<std::size_t>(kEach)) {
      std::fprintf(stderr, "arsiv_office: %zu invoices exported, not %lld\n", exported.invoices, kEach);
      failed = 1;
    }
  }
  // The board tab, and each month chosen: read and painted.
  window.Views()->setCurrentIndex(arsiv::ArchiveWindow::kBoardTab);
  PaintWatch board(window.Board()->Table()->viewport());
  board.WaitMs(Clock::now());
  std::vector<double> boards;
  for (int month = 1; month <= 12; ++month) {
    const auto t = Clock::now();
    window.Board()->Month()->setDate(QDate(2026, month, 1));
    boards.push_back(board.WaitMs(t));
  }
  Report("a month chosen to its painted board", boards);
  std::printf("  (%d rows on the board)\n", window.Board()->Table()->rowCount());
  if (window.Board()->Table()->rowCount() != kTaxpayers) failed = 1;
  return failed;
}
