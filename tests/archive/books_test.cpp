// The accountant's month: the deductible-VAT list read back with openpyxl and Python's csv, the Ba
// check, the reconciliation against e-Defter journals the tests write (and hostile ones), and a
// supplier's dossier checked by unzip -t and its own manifest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "archive/books.h"
#include "archive/dossier.h"
#include "archive/ledger.h"
#include "archive/reconcile.h"
#include "archive/record.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using archivetest::FileBytes;
using base::Decimal;
using nlohmann::json;

const std::string kTaxpayer = "9876543217";  // Deneme Alıcı A.Ş., the buyer of the fixtures
const std::string kSeller = "1234567890";
const std::string kOtherSeller = "1111111114";
// The fixture directory is fixed at build time through a macro, so the tests read the same files
// whatever directory they are started from.
const std::string kData = std::string(FATURA_TEST_DATA_DIR);

// The parse result is dereferenced unchecked, so pass only literals that are well-formed decimals.
Decimal D(const char* text) { return *Decimal::Parse(text); }

// Applies the changes in order, each to the text the earlier ones left, and each to the first
// occurrence only. Listing a pair twice therefore changes two occurrences, and a swap of two
// values needs a placeholder in between.
std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [what, with] : changes) {
    const auto at = text.find(what);
    // Without this throw, a fixture edited later would leave a variant silently equal to its
    // source, and the tests would compare the wrong document.
    if (at == std::string::npos) throw std::runtime_error("not in the fixture: " + what);
    text.replace(at, what.size(), with);
  }
  return text;
}

// One journal entry of a test's ledger: its lines as (account, amount, D or C), all booking one
// document (documentType invoice) unless type says otherwise.
struct Entry {
  // Both strings go into the XML as they stand, with no escaping; the hostile-journal test relies
  // on this to place an entity reference in a document number.
  std::string number, date;
  std::vector<std::tuple<std::string, std::string, char>> lines;
  std::string type = "invoice";
};

// The prolog lands between the XML declaration and the root element, the place where a DOCTYPE is
// allowed. With no entries the result is still well-formed XML, just without any entryHeader.
std::string LedgerXml(const std::vector<Entry>& entries, const std::string& prolog = "") {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog +
                  "<edefter:defter xmlns:edefter=\"http://www.edefter.gov.tr\" "
                  "xmlns:xbrli=\"http://www.xbrl.org/2003/instance\" "
                  "xmlns:gl-cor=\"http://www.xbrl.org/int/gl/cor/2006-10-25\" "
                  "xmlns:gl-bus=\"http://www.xbrl.org/int/gl/bus/2006-10-25\"><xbrli:xbrl>"
                  "<gl-cor:accountingEntries><gl-cor:entityInformation><gl-bus:organizationIdentifier>" +
                  kTaxpayer + "</gl-bus:organizationIdentifier></gl-cor:entityInformation>";
  // Entries are numbered from 1 across the whole ledger, while the line counter below starts again
  // in each entry.
  int n = 0;
  for (const Entry& e : entries) {
    x += "<gl-cor:entryHeader><gl-cor:entryNumberCounter>" + std::to_string(++n) +
         "</gl-cor:entryNumberCounter><gl-cor:entryComment>madde</gl-cor:entryComment>";
    int line = 0;
    // Each line repeats the document number, date and type of its entry, so a reader can tie any
    // single line to its invoice. The posting date is fixed at 30 November and the account's
    // description is made from its number.
    for (const auto& [account, amount, side] : e.lines)
      x += "<gl-cor:entryDetail><gl-cor:lineNumber>" + std::to_string(++line) +
           "</gl-cor:lineNumber><gl-cor:account><gl-cor:accountMainID>" + account +
           "</gl-cor:accountMainID><gl-cor:accountMainDescription>HESAP " + account +
           "</gl-cor:accountMainDescription></gl-cor:account><gl-cor:amount contextRef=\"c\" unitRef=\"try\" "
           "decimals=\"INF\">" +
           amount + "</gl-cor:amount><gl-cor:debitCreditCode>" + std::string(1, side) +
           "</gl-cor:debitCreditCode><gl-cor:postingDate>2026-11-30</"
           "gl-cor:postingDate><gl-cor:documentType>" +
           e.type + "</gl-cor:documentType><gl-cor:documentNumber>" + e.number +
           "</gl-cor:documentNumber><gl-cor:documentDate>" + e.date +
           "</gl-cor:documentDate></gl-cor:entryDetail>";
    x += "</gl-cor:entryHeader>";
  }
  return x + "</gl-cor:accountingEntries></xbrli:xbrl></edefter:defter>\n";
}

// A purchase booked as it should be: the goods, the VAT, the seller's account.
Entry Purchase(const std::string& number, const std::string& date, const std::string& base,
               const std::string& vat, const std::string& payable) {
  // The entry balances when base plus VAT equals payable, as in 1350.00 + 226.00 = 1576.00.
  // Nothing here checks that, so a test can also book an invoice whose stated total is wrong.
  return {number, date, {{"153", base, 'D'}, {"191", vat, 'D'}, {"320", payable, 'C'}}};
}

// Each test gets a temporary directory and a store of its own, filled with the same November 2026
// documents. Some tests call the archive functions on the open store, others run the command line
// on the same location, so what is put in through the store must be visible to another process.
class Books : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/fatura-books-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    store->AddTaxpayer({kTaxpayer, "Deneme Alıcı A.Ş.", "", "", 0});
    // Read once because four documents come from it: the plain invoice, the return from another
    // seller, the rejected invoice and the taxpayer's own sale.
    const std::string rates = FileBytes(kData + "/export/rates.xml");
    // Stores the bytes as an imported record and also keeps them under the short name, so that a
    // test can later compare an original byte for byte or derive a corrected copy.
    auto put = [&](const std::string& name, const std::string& bytes) {
      documents[name] = bytes;
      store->Put(archive::MakeImportedRecord(name + ".xml", bytes));
    };
    put("rates", rates);                                                  // KRT…101, 3 rates
    put("tevkifat", FileBytes(kData + "/export/tevkifat.xml"));           // TMZ…202, withheld 100
    put("credit", FileBytes(kData + "/export/credit.xml"));               // KRT…104, a return
    put("usd", FileBytes(kData + "/export/usd.xml"));                     // December: another month
    put("payable-wrong", FileBytes(kData + "/inbox/payable-wrong.xml"));  // ABC…102, hatalı
    // The date moves this copy into the tested month, and the new number and identifier keep it
    // apart from the December invoice it is made from.
    put("usd-november",
        Replaced(FileBytes(kData + "/export/usd.xml"), {{"GLB2026000000303", "GLB2026000000305"},
                                                        {"555555555503", "555555555505"},
                                                        {"2026-12-02", "2026-11-12"}}));
    // The billing reference is added by replacing the supplier's opening tag with the reference
    // followed by the same tag, which puts it just before the supplier, where the order of UBL
    // elements wants it. The seller's number changes too, giving the month its second seller.
    put("iade",
        Replaced(
            rates,
            {{"KRT2026000000101", "KRT2026000000110"},
             {"555555555501", "555555555510"},
             {"2026-11-03", "2026-11-25"},
             {">SATIS<", ">IADE<"},
             {"<cac:AccountingSupplierParty>",
              "<cac:BillingReference><cac:InvoiceDocumentReference><cbc:ID>IAD2026000000001</cbc:ID>"
              "<cbc:IssueDate>2026-11-01</cbc:IssueDate><cbc:DocumentTypeCode>IADE</cbc:DocumentTypeCode>"
              "</cac:InvoiceDocumentReference></cac:BillingReference><cac:AccountingSupplierParty>"},
             {">1234567890<", ">" + kOtherSeller + "<"}}));
    // An ordinary purchase by its own content; what makes it rejected is the answer stored next,
    // which names this invoice's number.
    put("rejected", Replaced(rates, {{"KRT2026000000101", "KRT2026000000120"},
                                     {"555555555501", "555555555520"},
                                     {"2026-11-03", "2026-11-26"}}));
    // The invoice number appears twice in the changes because each change replaces one occurrence
    // and the answer refers to the invoice in more than one place. Turning KABUL into RED makes
    // the acceptance a rejection.
    put("rejected-answer",
        Replaced(FileBytes(kData + "/invoice/response.xml"),
                 {{"YNT2026000000004", "YNT2026000000020"},
                  {"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c20"},
                  {"FTR2026000446338", "KRT2026000000120"},
                  {"FTR2026000446338", "KRT2026000000120"},
                  {"KABUL", "RED"}}));
    // A sale of the taxpayer's own: the parties the other way round.
    put("sale", Replaced(rates, {{"KRT2026000000101", "DNM2026000000001"},
                                 {"555555555501", "555555555530"},
                                 {"2026-11-03", "2026-11-15"},
                                 {">1234567890<", ">SWAP<"},
                                 {">9876543217<", ">1234567890<"},
                                 {">SWAP<", ">9876543217<"}}));
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the real program on the fixture's archive. The configuration directory lies inside the
  // test's own directory, so the settings of whoever runs the tests have no effect, and a test can
  // write a fatura.conf there.
  testsupport::ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {FATURA_CLI_PATH, "--archive", location});
    return testsupport::RunProcess(args, {{"XDG_CONFIG_HOME", (dir / "config").string()}});
  }

  // A Python script reads the file and prints it as JSON, so the output is judged by a reader
  // independent of the code that wrote it. Sheets are found by name, and a CSV file appears as one
  // sheet called csv.
  json Read(const std::string& path, const std::string& delimiter = ",") {
    const auto r = testsupport::RunProcess({"/usr/bin/python3", FATURA_READ_EXPORT, path, delimiter});
    // Reported before the parse, because a reader that failed may leave nothing parseable, and the
    // exception that follows would hide the cause.
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    return json::parse(r.out);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is handed to another process.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs the reconciliation inside the test process, from ledger bytes in memory, and always for
  // November 2026. The command-line path over files and packages is tested separately.
  archive::Reconciliation Reconcile(const std::vector<Entry>& entries) {
    archive::Ledger ledger;
    archive::ReadLedgerBytes(ledger, "yevmiye.xml", LedgerXml(entries));
    return archive::Reconcile(*store, kTaxpayer, *archive::MonthNamed("2026-11"), ledger);
  }

  // Declared before the store because members are initialised in declaration order and opening the
  // store needs this value.
  std::string location = archivetest::NewLocation("sqlite");
  std::unique_ptr<archive::Store> store = archive::OpenStore(location);
  std::map<std::string, std::string> documents;
  fs::path dir;
};

// The month's purchases with VAT, a row each in the tax office's columns: a TEVKIFAT invoice with its
// whole VAT and its withheld part apart, a foreign one in lira at its own rate, a return negative, an
// incoming IADE invoice like any other; the rejected one and the sale are not on it.
TEST_F(Books, TheDeductibleVatListHoldsTheMonthsPurchasesAndItsTotalIsTheKdvOzeti) {
  struct Expected {
    const char* number;
    const char* seller;
    double base, vat, withheld;
  };
  // The order counts, since row i + 1 of the sheet is compared with entry i. For the dollar
  // invoice, 100 × 34.5678 gives 3456.78 and 20 × 34.5678 = 691.356 rounds to 691.36.
  const std::vector<Expected> expected = {
      {"KRT2026000000101", "1234567890", 1350.00, 226.00, 0},
      {"TMZ2026000000202", "1234567890", 1000.00, 200.00, 100.00},
      {"GLB2026000000305", "1234567890", 3456.78, 691.36, 0},  // 100 and 20 USD at 34,5678
      {"ABC2026000000102", "1234567890", 1000.00, 200.00, 0},  // hatalı: listed, and said so
      {"KRT2026000000104", "1234567890", -500.00, -100.00, 0},
      {"KRT2026000000110", "1111111114", 1350.00, 226.00, 0},
  };
  const std::string xlsx = (dir / "kdv.xlsx").string(), csv = (dir / "kdv.csv").string();
  // The same command writes both formats, and nothing but the ending of the output name differs
  // between the runs. Both must also tell the user which invoice was left off the list.
  for (const std::string& out : {xlsx, csv}) {
    const auto r = Cli({"kdv-list", "--taxpayer", kTaxpayer, "--month", "2026-11", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_NE(r.out.find("Not listed: KRT2026000000120"), std::string::npos) << r.out;
  }
  const json book = Read(xlsx);
  const json& rows = book["sheets"]["İndirilecek KDV Listesi"];
  // The CSV file is separated by semicolons because its amounts carry a decimal comma.
  const json csvRows = Read(csv, ";")["sheets"]["csv"];
  ASSERT_EQ(rows[0][1], "Alış Faturasının Tarihi");
  ASSERT_EQ(rows[0][9], "KDV'si");
  ASSERT_EQ(rows[0][13], "Tevkif Edilen KDV");
  ASSERT_EQ(csvRows[0], rows[0]);
  // The header, six invoices and the total make eight rows. This stops the test before the loop
  // and the total row index into a sheet that is too short.
  ASSERT_GE(rows.size(), expected.size() + 2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Row 0 holds the headings, so the first invoice is at index 1 and its running number in
    // column 0 is 1 as well.
    const json& row = rows[i + 1];
    SCOPED_TRACE(expected[i].number);
    EXPECT_EQ(row[0], i + 1);
    EXPECT_EQ(row[2], nullptr);  // an e-document has no series: its number is whole
    EXPECT_EQ(row[3], expected[i].number);
    EXPECT_EQ(row[5], expected[i].seller);
    EXPECT_DOUBLE_EQ(row[8].get<double>(), expected[i].base);
    EXPECT_DOUBLE_EQ(row[9].get<double>(), expected[i].vat);
    EXPECT_DOUBLE_EQ(row[10].get<double>(), expected[i].vat);  // the whole VAT is deducted
    // An invoice without withholding leaves the cell empty, which is read back as null; that
    // counts as zero here, but a wrong amount in the cell would still fail.
    EXPECT_DOUBLE_EQ(row[13].is_null() ? 0.0 : row[13].get<double>(), expected[i].withheld);
    EXPECT_EQ(row[12], "202611");
    // The CSV file says the same in Turkish Excel's words.
    const json& line = csvRows[i + 1];
    EXPECT_EQ(line[3], expected[i].number);
    // Turns the decimal comma into the point that stod expects, so "691,36" is compared as 691.36
    // and not cut off at 691.
    std::string vat = line[9];
    std::replace(vat.begin(), vat.end(), ',', '.');
    EXPECT_DOUBLE_EQ(std::stod(vat), expected[i].vat);
  }
  EXPECT_EQ(rows[2][6], "Temizlik hizmeti");
  // The total follows the last invoice. The bases add up as 1350.00 + 1000.00 + 3456.78 + 1000.00
  // − 500.00 + 1350.00 = 7656.78, and the VAT as 226.00 + 200.00 + 691.36 + 200.00 − 100.00 +
  // 226.00 = 1443.36, so the return must be subtracted.
  const json& total = rows[expected.size() + 1];
  EXPECT_EQ(total[0], "Toplam");
  EXPECT_DOUBLE_EQ(total[8].get<double>(), 7656.78);
  EXPECT_DOUBLE_EQ(total[9].get<double>(), 1443.36);
  EXPECT_DOUBLE_EQ(total[13].get<double>(), 100.00);
  // The rejected invoice stands below the total with its reason in column 15, where it can be seen
  // without being part of the sum.
  EXPECT_EQ(rows[expected.size() + 2][3], "KRT2026000000120");  // left out, and why
  EXPECT_EQ(rows[expected.size() + 2][15], "reddedildi (RED)");

  // Its own KDV Özeti, and the export's of the same month: equal, but for the rejected invoice.
  const json& summary = book["sheets"]["KDV Özeti"];
  EXPECT_DOUBLE_EQ(summary.back()[3].get<double>(), 1443.36);
  const std::string exported = (dir / "export.xlsx").string();
  ASSERT_EQ(
      Cli({"export", "--taxpayer", kTaxpayer, "--direction", "in", "--month", "2026-11", "-o", exported})
          .exitCode,
      0);
  // The export counts the rejected invoice as well, so its VAT is 1443.36 + 226.00 = 1669.36. A
  // change that makes the two summaries equal would have changed what one of them covers.
  EXPECT_DOUBLE_EQ(Read(exported)["sheets"]["KDV Özeti"].back()[3].get<double>(), 1443.36 + 226.00);
}

TEST_F(Books, TheBaCheckMarksTheSellersAtTheLimitAndTheLimitIsASetting) {
  // Uses the built-in limit. For the checks below it has to lie above 1350.00 and no higher than
  // 6306.78.
  const auto check =
      archive::CheckBa(*store, kTaxpayer, *archive::MonthNamed("2026-11"), D(archive::kBaLimit));
  ASSERT_EQ(check.sellers.size(), 2u);
  EXPECT_EQ(check.sellers[0].taxNumber, kSeller);
  EXPECT_EQ(check.sellers[0].documents, 5);  // the return among them, the rejected one not
  // The sum is 1350.00 + 1000.00 + 3456.78 + 1000.00 − 500.00, so the return lowers the seller's
  // amount while still counting as one of the five documents.
  EXPECT_EQ(check.sellers[0].taxExclusive, D("6306.78"));
  EXPECT_TRUE(check.sellers[0].reaches);
  EXPECT_EQ(check.sellers[1].taxExclusive, D("1350.00"));
  EXPECT_FALSE(check.sellers[1].reaches);
  ASSERT_EQ(check.leftOut.size(), 1u);

  // This is the path the program looks in when Cli points the configuration home at the test's
  // directory. The limit is set to exactly the second seller's total, to test the boundary itself.
  fs::create_directories(dir / "config" / "fatura");
  std::ofstream(dir / "config" / "fatura" / "fatura.conf") << "[ba]\nlimit = 1350\n";
  const auto r = Cli({"ba", "--taxpayer", kTaxpayer, "--month", "2026-11", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const json j = json::parse(r.out);
  EXPECT_EQ(j["limit"], "1350");
  EXPECT_TRUE(j["sellers"][1]["reachesLimit"]);  // at the limit is over it
}

// A month with every status, against what the journal books: a payment entry is no booking, a
// booking of a rejected invoice is flagged, and the VAT accounts differ by what the books hold too much.
TEST_F(Books, AJournalIsMatchedBothWaysWithEveryStatus) {
  using S = archive::MatchStatus;
  // The invoice's payable is 1000.00 + 200.00 − 100.00 withheld = 1100.00, but 1080.00 is booked
  // to account 320. The VAT line is right, so the payable alone should be reported as different.
  const Entry tevkifat{
      "TMZ2026000000202",
      "2026-11-10",
      {{"770", "1000.00", 'D'}, {"191", "200.00", 'D'}, {"320", "1080.00", 'C'}, {"360", "100.00", 'C'}}};
  const archive::Reconciliation r = Reconcile({
      Purchase("KRT2026000000101", "2026-11-03", "1350.00", "226.00", "1576.00"),
      tevkifat,                                                                    // payable 20 short
      Purchase("GLB2026000000305", "2026-11-12", "3456.78", "691.36", "4148.14"),  // twice
      Purchase("GLB2026000000305", "2026-11-12", "3456.78", "691.36", "4148.14"),
      Purchase("krt2026000000110", "2026-11-25", "1350.00", "226.00", "1576.00"),  // its case aside
      Purchase("KRT2026000000120", "2026-11-26", "1350.00", "226.00", "1576.00"),  // rejected
      Purchase("ABC2026000000102", "2026-11-20", "1000.00", "200.00", "1200.00"),  // hatalı
      {"KRT2026000000101", "2026-11-03", {{"320", "1576.00", 'D'}, {"102", "1576.00", 'C'}}},  // a payment
      Purchase("XYZ2026000000999", "2026-11-18", "100.00", "20.00", "120.00"),                 // no original
      Purchase("XYZ2026000000999", "2026-11-18", "100.00", "20.00", "120.00"),  // again: the same row
      {"DNM2026000000001",
       "2026-11-15",
       {{"120", "1576.00", 'D'}, {"600", "1350.00", 'C'}, {"391", "226.00", 'C'}}},
  });
  std::map<std::string, const archive::Match*> by;
  // The pointers refer into r.matches, which is const and outlives the map. Two matches with the
  // same number would overwrite each other here; the size check below catches that.
  for (const auto& m : r.matches) by[m.number] = &m;
  const std::vector<std::pair<std::string, S>> statuses = {
      {"KRT2026000000101", S::Matched},       {"TMZ2026000000202", S::AmountDiffers},
      {"GLB2026000000305", S::BookedTwice},   {"KRT2026000000110", S::Matched},
      {"KRT2026000000120", S::VoidButBooked}, {"ABC2026000000102", S::VoidButBooked},
      {"XYZ2026000000999", S::NoOriginal},    {"KRT2026000000104", S::NotBooked},
      {"DNM2026000000001", S::Matched}};
  for (const auto& [number, status] : statuses) {
    ASSERT_TRUE(by.count(number)) << number;
    // The names are compared instead of the enum values so that a failure prints readable
    // statuses.
    EXPECT_EQ(archive::NameOf(by[number]->status), std::string(archive::NameOf(status))) << number;
  }
  // Nine rows and no more: the payment entry and the second booking of an invoice must not create
  // rows of their own.
  EXPECT_EQ(r.matches.size(), statuses.size());
  // The difference is journal minus archive, 1080.00 − 1100.00, so a negative value means that too
  // little was booked.
  EXPECT_EQ(*by["TMZ2026000000202"]->payableDifference, D("-20.00"));
  EXPECT_FALSE(by["TMZ2026000000202"]->vatDifference);
  EXPECT_EQ(by["KRT2026000000120"]->why, "reddedildi (RED)");
  EXPECT_EQ(by["ABC2026000000102"]->why, "hatalı");
  EXPECT_EQ(by["GLB2026000000305"]->bookings.size(), 2u);
  EXPECT_EQ(by["XYZ2026000000999"]->bookings.size(), 2u);
  EXPECT_FALSE(r.AllMatched());
  // 191 books 226 + 200 + 2 × 691,36 + 226 + 226 + 200 + 2 × 20; the archive deducts 1.443,36.
  ASSERT_EQ(r.vat.size(), 2u);
  // Account 191 comes first and 391 second. The difference of 1057.36 is made up of the second
  // dollar booking 691.36, the rejected invoice 226.00, the two bookings without an original
  // 40.00, and 100.00 for the return that lowers the archive's VAT but was not booked.
  EXPECT_EQ(r.vat[0].journal, D("2500.72"));
  EXPECT_EQ(r.vat[0].archive, D("1443.36"));
  EXPECT_EQ(r.vat[0].Difference(), D("1057.36"));
  EXPECT_EQ(r.vat[1].Difference(), D("0"));
}

TEST_F(Books, ABalancedMonthIsAllMatchedToTheKurusAndTheCommandSaysSo) {
  // The order matters, because the invoice judged hatalı is addressed further down by its index,
  // 3. Its payable is booked at 1300.00 as the document states, although base and VAT make
  // 1200.00.
  const std::vector<Entry> month = {
      Purchase("KRT2026000000101", "2026-11-03", "1350.00", "226.00", "1576.00"),
      {"TMZ2026000000202",
       "2026-11-10",
       {{"770", "1000.00", 'D'}, {"191", "200.00", 'D'}, {"320", "1100.00", 'C'}, {"360", "100.00", 'C'}}},
      Purchase("GLB2026000000305", "2026-11-12", "3456.78", "691.36", "4148.14"),
      Purchase("ABC2026000000102", "2026-11-20", "1000.00", "200.00", "1300.00"),
      {"KRT2026000000104",
       "2026-11-20",
       {{"320", "600.00", 'D'}, {"153", "500.00", 'C'}, {"191", "100.00", 'C'}}},
      Purchase("KRT2026000000110", "2026-11-25", "1350.00", "226.00", "1576.00"),
      {"DNM2026000000001",
       "2026-11-15",
       {{"120", "1576.00", 'D'}, {"600", "1350.00", 'C'}, {"391", "226.00", 'C'}}},
  };
  // The hatalı invoice is booked: that alone is not matched. Without it the month balances but for
  // its VAT, which the archive deducts and the books then do not.
  auto withoutHatali = month;
  withoutHatali.erase(withoutHatali.begin() + 3);
  const auto r = Reconcile(withoutHatali);
  // The one unbooked document is the hatalı invoice. The rejected invoice is not booked either,
  // but that is how it should be, so it does not count here.
  EXPECT_EQ(r.counts[static_cast<std::size_t>(archive::MatchStatus::NotBooked)], 1u);
  // Without that entry the books hold 1243.36 against the archive's 1443.36, so the difference is
  // its VAT of 200.00 with a minus sign.
  EXPECT_EQ(r.vat[0].Difference(), D("-200.00"));

  const auto all = Reconcile(month);
  EXPECT_EQ(all.counts[static_cast<std::size_t>(archive::MatchStatus::VoidButBooked)], 1u);
  EXPECT_EQ(all.vat[0].Difference(), D("0"));  // 191 to the kuruş
  EXPECT_EQ(all.vat[1].Difference(), D("0"));

  // The same as an e-Defter package, through the command: exit 1 for the hatalı one, a workbook
  // with a sheet per status; then the archive's own verdict taken away, exit 0.
  const std::string xml = Write("yevmiye.xml", LedgerXml(month));
  const std::string zip = (dir / "yevmiye.zip").string();
  // Python packs the journal under a name carrying the taxpayer and the month, and adds a text
  // file that is not a journal, so the reader has to cope with other members in the package.
  ASSERT_EQ(
      testsupport::RunProcess({"/usr/bin/python3", "-c",
                               "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
                               "z.write(sys.argv[2],'" +
                                   kTaxpayer +
                                   "-202611-Y-000000.xml'); "
                                   "z.writestr('beni-oku.txt','berat ayrı'); z.close()",
                               zip, xml})
          .exitCode,
      0);
  const std::string book = (dir / "mutabakat.xlsx").string();
  auto r1 = Cli({"reconcile", "--taxpayer", kTaxpayer, "--month", "2026-11", zip, "-o", book, "--json"});
  EXPECT_EQ(r1.exitCode, 1) << r1.Describe();
  const json j = json::parse(r1.out);
  EXPECT_EQ(j["counts"]["void-but-booked"], 1);
  // Six booked documents, the sale among them, plus the rejected invoice. The sheet sizes below
  // are one larger than these counts because each sheet begins with a heading row.
  EXPECT_EQ(j["counts"]["matched"], 7);  // the rejected one, rightly unbooked, among them
  const json sheets = Read(book)["sheets"];
  EXPECT_EQ(sheets["Geçersiz ama kayıtlı"].size(), 2u);
  EXPECT_EQ(sheets["Geçersiz ama kayıtlı"][1][1], "ABC2026000000102");
  EXPECT_EQ(sheets["Eşleşti"].size(), 8u);

  // Imports a copy of the same invoice whose payable agrees with its lines, 1000.00 + 200.00 =
  // 1200.00, so that it no longer counts as hatalı.
  store->Put(archive::MakeImportedRecord("fixed.xml",
                                         Replaced(documents["payable-wrong"], {{">1300.00<", ">1200.00<"}})));
  auto fixedMonth = month;
  // The journal has to change along with the invoice, since a booking of 1300.00 would now differ
  // from the corrected payable. This run also passes the bare XML file instead of a package.
  fixedMonth[3] = Purchase("ABC2026000000102", "2026-11-20", "1000.00", "200.00", "1200.00");
  const std::string fixed = Write("fixed.xml", LedgerXml(fixedMonth));
  const auto r2 = Cli({"reconcile", "--taxpayer", kTaxpayer, "--month", "2026-11", fixed});
  EXPECT_EQ(r2.exitCode, 0) << r2.Describe();
  EXPECT_NE(r2.out.find("account 191: journal 1443.36, archive 1443.36, equal"), std::string::npos) << r2.out;
}

// What a journal file brings is refused with its reason, before anything in it reaches out or grows.
TEST_F(Books, AHostileJournalIsRefusedWithItsReason) {
  // Each level repeats the one before ten times, so lol3 would grow to 1000 copies of "lol".
  // Nothing in the ledger refers to these entities: the declaration alone has to be enough for the
  // refusal.
  const std::string laughs =
      "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 "
      "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>\n";
  const std::string xxe = "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n";
  // Here the entity is used, as the document number, so a parser that resolved it would try to
  // read a local file into the journal.
  std::string withEntity = LedgerXml({Purchase("&x;", "2026-11-03", "1.00", "0.20", "1.20")}, xxe);
  const std::string bomb = (dir / "bomb.zip").string();
  // 500 MB of a journal's start and blanks, packed into a few hundred kilobytes.
  ASSERT_EQ(testsupport::RunProcess({"/usr/bin/python3", "-c",
                                     "import sys,zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                                     "  with z.open('yevmiye.xml','w',force_zip64=True) as f:\n"
                                     "    f.write(b'<?xml version=\"1.0\"?><defter>')\n"
                                     "    block=b' '*(1<<20)\n"
                                     "    for i in range(500): f.write(block)\n",
                                     bomb})
                .exitCode,
            0);
  // Each file is paired with a part of the message its own check gives, so a file refused for some
  // other reason fails the test. The unknown side is written as X but reported as 'x', in lower
  // case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Write("laughs.xml", LedgerXml({}, laughs)), "declares a document type (DTD)"},
      {Write("xxe.xml", withEntity), "declares a document type (DTD)"},
      {bomb, "larger than 256 MiB unpacked"},
      {Write("broken.xml", "<gl-cor:entryHeader"), "not well-formed XML"},
      {Write("empty.xml", LedgerXml({})), "no journal entry in it"},
      {Write("side.xml",
             Replaced(LedgerXml({Purchase("A1", "2026-11-03", "1.00", "0.20", "1.20")}), {{">C<", ">X<"}})),
       "debitCreditCode 'x' is neither D nor C"},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    // Reading must end in a LedgerError. A normal return is recorded as a failure, and an
    // exception of another type escapes the handler and fails the test as well.
    try {
      (void)archive::ReadLedger({file});
      ADD_FAILURE() << "read";
    } catch (const archive::LedgerError& e) {
      EXPECT_NE(e.Message().find(reason), std::string::npos) << e.Message();
    }
  }
  const auto r = Cli({"reconcile", "--taxpayer", kTaxpayer, "--month", "2026-11", bomb});
  // A refused journal ends with exit code 2, which a script can tell from the 1 of a month that
  // was read but does not match.
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  EXPECT_NE(r.err.find("refused: "), std::string::npos) << r.err;
}

TEST_F(Books, ASuppliersDossierHoldsEveryOriginalItsCheckItsAnswersAndItsJournalLines) {
  const std::string ledger = Write(
      "yevmiye.xml",
      LedgerXml({
          Purchase("KRT2026000000101", "2026-11-03", "1350.00", "226.00", "1576.00"),
          Purchase("KRT2026000000110", "2026-11-25", "1350.00", "226.00", "1576.00"),  // another seller's
      }));
  const std::string zip = (dir / "dosya.zip").string();
  const auto r = Cli({"dossier", "--taxpayer", kTaxpayer, "--seller", kSeller, "--from", "2026-11-01", "--to",
                      "2026-11-30", "--ledger", ledger, "-o", zip});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  // The six invoices include the rejected one and the hatalı one, since a dossier keeps what a
  // reconciliation sets aside. The linked document is the rejection, and the three journal lines
  // are the goods, VAT and seller lines of one purchase.
  EXPECT_NE(r.out.find("6 invoices, 1 linked documents, 3 journal lines"), std::string::npos) << r.out;
  const auto test = testsupport::RunProcess({"/usr/bin/unzip", "-t", zip});
  EXPECT_EQ(test.exitCode, 0) << test.Describe();
  // Every file's size and hash as the manifest says; the originals byte for byte.
  const auto check = testsupport::RunProcess(
      {"/usr/bin/python3", "-c",
       "import sys,zipfile,hashlib,csv,io,json\n"
       "z=zipfile.ZipFile(sys.argv[1])\n"
       "rows=list(csv.reader(io.StringIO(z.read('manifest.csv').decode())))[1:]\n"
       "bad=[r[0] for r in rows if hashlib.sha256(z.read(r[0])).hexdigest()!=r[2] or "
       "len(z.read(r[0]))!=int(r[1])]\n"
       "names=sorted(n for n in z.namelist() if n!='manifest.csv')\n"
       "print(json.dumps({'bad':bad,'listed':sorted(r[0] for r in rows),'names':names,"
       "'original':z.read([n for n in names if n.startswith('belgeler/KRT2026000000101')][0]).hex(),"
       "'check':json.loads(z.read([n for n in names if n.startswith('denetim/ABC')][0])),"
       "'journal':z.read('yevmiye.csv').decode()}))\n",
       zip});
  ASSERT_EQ(check.exitCode, 0) << check.Describe();
  const json j = json::parse(check.out);
  EXPECT_TRUE(j["bad"].empty()) << j["bad"];
  // Equal lists mean that no file is missing from the manifest and none is listed without being
  // there. The manifest itself is left out of the names because it has no row of its own.
  EXPECT_EQ(j["listed"], j["names"]);
  std::string original;
  // Two hexadecimal digits make one byte, which rebuilds the original for comparison with the
  // bytes that SetUp imported.
  for (std::size_t i = 0; i < j["original"].get<std::string>().size(); i += 2)
    original += static_cast<char>(std::stoi(j["original"].get<std::string>().substr(i, 2), nullptr, 16));
  EXPECT_EQ(original, documents["rates"]);
  EXPECT_EQ(j["check"]["denetim"], "invalid");
  EXPECT_FALSE(j["check"]["bulgular"].empty());
  bool answer = false;
  for (const auto& n : j["names"])
    answer = answer || n.get<std::string>().find("bagli/KRT2026000000120") == 0;
  EXPECT_TRUE(answer) << j["names"];
  EXPECT_NE(j["journal"].get<std::string>().find("KRT2026000000101"), std::string::npos);
  // The other seller's booking was in the same ledger file, so its absence shows that the journal
  // lines are filtered by seller.
  EXPECT_EQ(j["journal"].get<std::string>().find("KRT2026000000110"), std::string::npos);
}

}  // namespace
