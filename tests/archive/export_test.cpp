// Exports read back with real readers (openpyxl, Python's csv): every amount equal to the invoice's
// exact decimal, the VAT summary equal to the sums of its rows, both CSV dialects, a row per line,
// and nothing half written.
#include "archive/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "archive/errors.h"
#include "archive/record.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using archivetest::FileBytes;
using nlohmann::json;

const std::string kExportData = std::string(FATURA_TEST_DATA_DIR) + "/export/";

// Gives each test a fresh archive of five invoices and a temporary folder for its output. Write
// exports into that folder, Read has Python turn the file into JSON, and ByNumber makes its rows
// easy to look up.
class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fatura-export-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The file's base name doubles as the service number, which is how the tests find a row again,
    // as in rows["rates"].
    for (const char* name : {"rates", "tevkifat", "usd", "credit"})
      store->Put(archive::MakeRecord("a@b.tr", name, FileBytes(kExportData + name + ".xml")));
    store->Put(archive::MakeRecord("a@b.tr", "446338", archivetest::Seeded("446338")));
  }
  void TearDown() override { fs::remove_all(dir); }

  // Exports to a file in the test's folder. The order is set here over whatever the caller's query
  // holds, oldest issue date first, so that tests can rely on row positions; the query's filters
  // are kept.
  archive::ExportResult Write(const std::string& name, archive::ExportFormat format, bool lines = false,
                              archive::Query query = {}) {
    query.order = archive::Query::Order::IssueDate;
    query.descending = false;
    return archive::Export(*store, query, (dir / name).string(), {format, lines});
  }

  // The JSON holds the rows under "sheets", by sheet name for a workbook and under "csv" for a CSV
  // file, with the header as row 0. If the reader fails, its output is reported first, and parse
  // then throws on anything that is not JSON.
  json Read(const std::string& name, const std::string& delimiter = ",") {
    const auto r =
        testsupport::RunProcess({"/usr/bin/python3", FATURA_READ_EXPORT, (dir / name).string(), delimiter});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    return json::parse(r.out);
  }

  // A sheet's rows as header -> value, keyed by the service's number.
  static std::map<std::string, std::map<std::string, json>> ByNumber(const json& rows) {
    std::map<std::string, std::map<std::string, json>> out;
    const json& header = rows[0];
    for (std::size_t r = 1; r < rows.size(); ++r) {
      std::map<std::string, json> row;
      for (std::size_t c = 0; c < header.size(); ++c) row[header[c].get<std::string>()] = rows[r][c];
      // A later row with the same number replaces the earlier one, so this suits exports with one
      // row per invoice, not one per line.
      out[row["Servis No"].get<std::string>()] = row;
    }
    return out;
  }

  // Must stay declared before store, which is opened from it: members are initialized in order of
  // declaration. The command line test also passes it to the other process.
  std::string location = archivetest::NewLocation("sqlite");
  std::unique_ptr<archive::Store> store = archive::OpenStore(location);
  fs::path dir;
};

TEST_F(Export, TheSpreadsheetHoldsEveryAmountExactlyAndItsSummaryAddsUp) {
  const auto result = Write("ay.xlsx", archive::ExportFormat::Xlsx);
  EXPECT_EQ(result.invoices, 5u);
  const json book = Read("ay.xlsx");
  ASSERT_EQ(book["sheets"].size(), 2u);
  EXPECT_EQ(book["freeze"], "A2");
  EXPECT_EQ(book["filter"].get<std::string>().substr(0, 3), "A1:");
  const json& list = book["sheets"]["Faturalar"];
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[1][0], "2026-11-03") << "a date, in issue-date order";
  auto rows = ByNumber(list);

  // A number is a number, equal to the exact decimal; text is text; null is an empty cell.
  const struct {
    const char* number;
    const char* column;
    json expected;
  } cells[] = {
      {"rates", "KDV %1 Matrahı", 100.0},
      {"rates", "KDV %1", 1.0},
      {"rates", "KDV %10 Matrahı", 250.0},
      {"rates", "KDV %10", 25.0},
      {"rates", "KDV %20 Matrahı", 1000.0},
      {"rates", "KDV %20", 200.0},
      {"rates", "Ödenecek Tutar", 1576.0},
      {"rates", "Satıcı VKN/TCKN", "1234567890"},
      {"rates", "Satıcı Vergi Dairesi", "Kadıköy"},
      {"rates", "Alıcı VKN/TCKN", "9876543217"},
      {"rates", "Fatura No", "KRT2026000000101"},
      {"rates", "Tevkifat Tutarı", nullptr},
      {"tevkifat", "Tip", "TEVKIFAT"},
      {"tevkifat", "Tevkifat Kodu", "603"},
      {"tevkifat", "Tevkifat Oranı", "%50"},
      {"tevkifat", "Tevkifat Tutarı", 100.0},
      {"tevkifat", "Vergiler Dahil Tutar", 1200.0},
      {"tevkifat", "Ödenecek Tutar", 1100.0},
      {"tevkifat", "Satıcı", "=Temizlik Hizmetleri A.Ş."},  // text in a spreadsheet, never a formula
      {"usd", "Para Birimi", "USD"},
      {"usd", "Kur", 34.5678},
      {"usd", "Ödenecek Tutar", 120.0},
      {"usd", "Vergiler Hariç (TL)", 3456.78},
      {"usd", "KDV (TL)", 691.36},        // 20 × 34.5678 = 691.356
      {"usd", "Ödenecek (TL)", 4148.14},  // 120 × 34.5678 = 4148.136
      {"credit", "KDV %20 Matrahı", -500.0},
      {"credit", "KDV %20", -100.0},
      {"credit", "Ödenecek Tutar", -600.0},
      {"credit", "Ödenecek (TL)", -600.0},
      {"446338", "İmza", "sağlam"},
      {"446338", "Denetim", "geçerli"},
  };
  for (const auto& c : cells) EXPECT_EQ(rows[c.number][c.column], c.expected) << c.number << " " << c.column;

  // Each summary figure is the sum of its rows, in lira (a foreign invoice's amounts at its own rate,
  // as its lira columns are): per month and rate, base, VAT and the count; the withholding belongs to
  // the VAT it was withheld from; a last row totals them. The foreign amounts stand apart as written.
  const json& summary = book["sheets"]["KDV Özeti"];
  ASSERT_GE(summary.size(), 3u);
  // It prints on one A4 page, across.
  EXPECT_EQ(book["pages"]["KDV Özeti"], json::parse(R"(["landscape", 9, 1, 1])")) << book["pages"];
  double totals[4] = {0, 0, 0, 0};
  for (std::size_t r = 1; r + 1 < summary.size(); ++r) {
    const std::string month = summary[r][0], rate = summary[r][1];
    double base = 0, vat = 0, withheld = 0, count = 0;
    for (const auto& [number, row] : rows) {
      if (row.at("Tarih").get<std::string>().substr(0, 7) != month) continue;
      const json& b = row.at("KDV " + rate + " Matrahı");
      if (b.is_null()) continue;
      const double rateOf = row.at("Para Birimi") == "TRY" ? 0 : row.at("Kur").get<double>();
      auto lira = [&](double v) { return rateOf == 0 ? v : std::round(v * rateOf * 100) / 100; };
      base += lira(b.get<double>());
      vat += lira(row.at("KDV " + rate).get<double>());
      count += 1;
      if (!row.at("Tevkifat Tutarı").is_null()) withheld += lira(row.at("Tevkifat Tutarı").get<double>());
      if (rateOf != 0) {
        EXPECT_NE(summary[r][6].get<std::string>().find("USD: matrah 100,00, KDV 20,00"), std::string::npos)
            << summary[r][6];
      }
    }
    SCOPED_TRACE(month + " " + rate);
    EXPECT_NEAR(summary[r][2].get<double>(), base, 1e-6);
    EXPECT_NEAR(summary[r][3].get<double>(), vat, 1e-6);
    EXPECT_NEAR(summary[r][4].get<double>(), withheld, 1e-6);
    EXPECT_EQ(summary[r][5].get<double>(), count);
    for (int i = 0; i < 4; ++i) totals[i] += summary[r][2 + i].get<double>();
  }
  const json& last = summary.back();
  EXPECT_EQ(last[0], "Toplam");
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(last[2 + i].get<double>(), totals[i], 1e-6);
}

TEST_F(Export, CsvInBothDialects) {
  Write("ay.csv", archive::ExportFormat::Csv);
  const json rfc = Read("ay.csv");
  EXPECT_FALSE(rfc["bom"]);
  auto rows = ByNumber(rfc["sheets"]["csv"]);
  // The name holds both the delimiter and quotation marks, so it comes back whole only if the
  // field was quoted and its inner quotes doubled.
  EXPECT_EQ(rows["rates"]["Satıcı"], "Kırtasiye, \"Defter\" ve Kitap Ltd. Şti.");
  EXPECT_EQ(rows["rates"]["Tarih"], "2026-11-03");
  // CSV values are compared as text, which pins the digits too: two decimals for an amount, four
  // for this exchange rate.
  EXPECT_EQ(rows["rates"]["Ödenecek Tutar"], "1576.00");
  EXPECT_EQ(rows["credit"]["Ödenecek Tutar"], "-600.00");
  EXPECT_EQ(rows["usd"]["Kur"], "34.5678");
  // A field a spreadsheet would take for a formula is kept as text.
  EXPECT_EQ(rows["tevkifat"]["Satıcı"], "'=Temizlik Hizmetleri A.Ş.");
  // Looked for in the raw bytes, because the parsed rows no longer show how lines ended.
  EXPECT_NE(FileBytes((dir / "ay.csv").string()).find("\r\n"), std::string::npos);

  // Here the comma is the decimal sign, so fields are parted by semicolons; the byte order mark
  // lets Excel recognize UTF-8.
  Write("tr.csv", archive::ExportFormat::CsvExcelTr);
  const json tr = Read("tr.csv", ";");
  EXPECT_TRUE(tr["bom"]);
  rows = ByNumber(tr["sheets"]["csv"]);
  EXPECT_EQ(rows["rates"]["Tarih"], "03.11.2026");
  EXPECT_EQ(rows["rates"]["Ödenecek Tutar"], "1576,00");
  EXPECT_EQ(rows["usd"]["Ödenecek (TL)"], "4148,14");
  EXPECT_EQ(rows["rates"]["Satıcı"], "Kırtasiye, \"Defter\" ve Kitap Ltd. Şti.");
}

// Every field we write is guarded, dates and fields with blanks before the formula included.
TEST_F(Export, NoFieldBecomesAFormula) {
  std::string doc = FileBytes(kExportData + "rates.xml");
  const auto at = doc.find("<cbc:IssueDate>2026-11-03</cbc:IssueDate>");
  ASSERT_NE(at, std::string::npos);
  doc.replace(at, std::string("<cbc:IssueDate>2026-11-03</cbc:IssueDate>").size(),
              "<cbc:IssueDate> =1+2</cbc:IssueDate>");
  doc.replace(doc.find("501</cbc:UUID>"), 3, "f01");  // a document of its own
  store->Put(archive::MakeRecord("a@b.tr", "formula", doc));
  for (const auto format : {archive::ExportFormat::Csv, archive::ExportFormat::CsvExcelTr}) {
    Write("f.csv", format);
    const json read = Read("f.csv", format == archive::ExportFormat::Csv ? "," : ";");
    auto rows = ByNumber(read["sheets"]["csv"]);
    ASSERT_TRUE(rows.count("formula"));
    EXPECT_EQ(rows["formula"]["Tarih"], "'=1+2");  // read trimmed, as every field
  }
  for (const char* text : {"=1+2", " =1", "\t=1", "+1", "-1", "@SUM(A1)", "\r1", "\n=1"})
    EXPECT_EQ(archive::WithoutFormula(text), std::string("'") + text) << text;
  for (const char* text : {"", "1-2", "a=b", "Ltd. Şti.", "2026-11-03"})
    EXPECT_EQ(archive::WithoutFormula(text), text) << text;
}

TEST_F(Export, LinesFiltersAndNothingHalfWritten) {
  EXPECT_EQ(Write("satir.xlsx", archive::ExportFormat::Xlsx, true).rows, 8u);  // 3 + 1 + 1 + 1 + 2
  const json lines = Read("satir.xlsx")["sheets"]["Faturalar"];
  ASSERT_EQ(lines.size(), 9u);
  // Shows that the credit note's line was really found; without it, the amount check in the loop
  // could be passed over unnoticed.
  bool creditLine = false;
  for (const json& row : lines)
    if (row[7] == "Yazıcı (iade)") {
      creditLine = true;
      EXPECT_EQ(row[12], -500.0);
    }
  EXPECT_TRUE(creditLine);

  archive::Query december;
  december.fromDate = "2026-12-01";
  // With no end date, December onwards gives two invoices; the command below finds the other three
  // of the five in November.
  EXPECT_EQ(Write("aralik.csv", archive::ExportFormat::Csv, false, december).invoices, 2u);

  // Stopped part way, or unable to write: no file, and nothing left beside it.
  const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  // The callback returns false at its first call, which ends the export with cancelled set instead
  // of an exception. A missing target folder, by contrast, throws. The folder's entry count, taken
  // before both, would also reveal a leftover temporary file under any name.
  const auto stopped =
      archive::Export(*store, {}, (dir / "stopped.xlsx").string(), {}, [](std::size_t) { return false; });
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_FALSE(fs::exists(dir / "stopped.xlsx"));
  EXPECT_THROW(archive::Export(*store, {}, (dir / "no" / "such.xlsx").string(), {}), archive::ArchiveError);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);

  // The command line: the file's ending chooses the format; another ending is a usage error.
  auto r = testsupport::RunProcess({FATURA_CLI_PATH, "export", "--archive", location, "--from", "2026-11-01",
                                    "--to", "2026-11-30", "-o", (dir / "kasim.xlsx").string()},
                                   {{"FATURA_USERNAME", "a@b.tr"}, {"XDG_CONFIG_HOME", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // Without a row per line, the two counts are equal.
  EXPECT_EQ(r.out, "3 invoices, 3 rows: " + (dir / "kasim.xlsx").string() + "\n");
  // As in the first run, the account comes from the environment, and a configuration folder that
  // does not exist keeps the settings of whoever runs the tests out of it.
  r = testsupport::RunProcess(
      {FATURA_CLI_PATH, "export", "--archive", location, "-o", (dir / "x.txt").string()},
      {{"FATURA_USERNAME", "a@b.tr"}, {"XDG_CONFIG_HOME", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
}

// An office's inbox: delivery notes and answers are no rows; a producer's receipt (e-MM) counts with
// the purchases, not as a return; when and where to pay come with each invoice.
TEST_F(Export, OnlyDocumentsWithAmountsAreRowsWithTheirDueDateAndIban) {
  const std::string inbox = std::string(FATURA_TEST_DATA_DIR) + "/inbox/";
  for (const char* name : {"fields.xml", "emm.xml", "receipt-advice.xml", "system-response.xml"})
    store->Put(archive::MakeImportedRecord(name, FileBytes(inbox + name)));
  store->Put(archive::MakeImportedRecord(
      "despatch.xml", FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/despatch.xml")));
  archive::Query november;
  november.fromDate = "2026-11-20";
  november.toDate = "2026-12-31";
  EXPECT_EQ(Write("inbox.xlsx", archive::ExportFormat::Xlsx, false, november).invoices,
            5u);  // 3 + 2 imported
  std::map<std::string, std::map<std::string, json>> byNumber;
  const json rows = Read("inbox.xlsx")["sheets"]["Faturalar"];
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::map<std::string, json> row;
    for (std::size_t c = 0; c < rows[0].size(); ++c) row[rows[0][c].get<std::string>()] = rows[r][c];
    byNumber[row["Fatura No"].get<std::string>()] = row;
  }
  EXPECT_FALSE(byNumber.count("IRS2026000000017"));
  EXPECT_FALSE(byNumber.count("IYA2026000000004"));
  EXPECT_FALSE(byNumber.count("SYS2026000000001"));
  ASSERT_TRUE(byNumber.count("ABC2026000000117"));
  EXPECT_EQ(byNumber["ABC2026000000117"]["Son Ödeme Tarihi"], "2026-12-20");
  EXPECT_EQ(byNumber["ABC2026000000117"]["IBAN"], "TR320010009999901234567890");
  ASSERT_TRUE(byNumber.count("EMM2026000000009"));
  EXPECT_EQ(byNumber["EMM2026000000009"]["Ödenecek Tutar"], 980.0);
}

// A cell holds 32,767 characters: a longer name is cut there with a mark, never left empty.
TEST_F(Export, ATextOverACellsLimitIsCutWithAMark) {
  std::string name;
  for (int i = 0; i < 40000; ++i) name += "ğ";
  store->Put(archive::MakeImportedRecord(
      "uzun.xml", archivetest::SmallInvoice("LNG2026000000001", "2026-12-02", name, "5.00")));
  archive::Query q;
  q.text = "LNG2026000000001";
  ASSERT_EQ(Write("uzun.xlsx", archive::ExportFormat::Xlsx, false, q).invoices, 1u);
  const json rows = Read("uzun.xlsx")["sheets"]["Faturalar"];
  ASSERT_EQ(rows.size(), 2u);
  std::size_t column = 0;
  while (rows[0][column] != "Satıcı") ++column;
  const std::string cell = rows[1][column];
  EXPECT_EQ(cell.substr(cell.size() - std::string("[kısaltıldı]").size()), "[kısaltıldı]");
  EXPECT_EQ(cell.substr(0, 4), "ğğ");
  std::size_t characters = 0;
  for (const char c : cell) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters, 32767u);
}

// A workbook of many taxpayers: a sheet each, named by the VKN (the unassigned last), and the KDV
// summary by taxpayer and month, so that no client's sums mix with another's.
TEST_F(Export, AWorkbookOfManyTaxpayersHasASheetEach) {
  using archivetest::TradeInvoice;
  const std::string alfa = "1111111114", beta = "2222222224";
  store->AddTaxpayer({alfa, "Alfa", "", "", 0});
  store->AddTaxpayer({beta, "Beta", "", "", 0});
  store->Put(archive::MakeImportedRecord(
      "a", TradeInvoice("ffffffff-0000-4000-8000-000000000001", "ALF1", "2026-12-01", "3333333339", alfa)));
  store->Put(
      archive::MakeImportedRecord("b", TradeInvoice("ffffffff-0000-4000-8000-000000000002", "BET1",
                                                    "2026-12-02", "3333333339", beta, "236.00", "36.00")));
  store->Put(archive::MakeImportedRecord(
      "c", TradeInvoice("ffffffff-0000-4000-8000-000000000003", "BET2", "2026-12-03", beta, "4444444444")));
  archive::Query december;
  december.fromDate = "2026-12-01";
  december.toDate = "2026-12-31";
  december.order = archive::Query::Order::IssueDate;
  december.descending = false;
  archive::ExportOptions options;
  options.sheetPerTaxpayer = true;
  const auto result = archive::Export(*store, december, (dir / "ofis.xlsx").string(), options);
  const json book = Read("ofis.xlsx");
  std::vector<std::string> names;
  for (const auto& [name, rows] : book["sheets"].items()) names.push_back(name);
  std::sort(names.begin(), names.end());
  // 446338 and the export fixtures are the demo account's customer's, a taxpayer made by their sync.
  EXPECT_EQ(names, (std::vector<std::string>{alfa, beta, "9876543217", "KDV Özeti"})) << book["sheets"];
  EXPECT_EQ(book["sheets"][alfa].size(), 2u) << "a header and its one invoice";
  EXPECT_EQ(book["sheets"][beta].size(), 3u) << "its purchase and its sale";
  std::set<std::string> months;
  for (const auto& row : book["sheets"]["KDV Özeti"])
    months.insert(row[0].is_string() ? row[0].get<std::string>() : "");
  EXPECT_TRUE(months.count(alfa + " 2026-12")) << book["sheets"]["KDV Özeti"];
  EXPECT_TRUE(months.count(beta + " 2026-12"));
  EXPECT_EQ(result.invoices,
            static_cast<std::size_t>(book["sheets"][alfa].size() + book["sheets"][beta].size() +
                                     book["sheets"]["9876543217"].size() - 3));
}

}  // namespace
