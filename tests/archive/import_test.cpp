// Documents imported from files, ZIPs and folders: every kind a receiver gets, one record per ETTN
// whichever way it came, hostile files refused with their reason, and answer deadlines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "archive/import.h"
#include "archive/intake.h"
#include "archive/record.h"
#include "archive/sqlite_connection.h"
#include "archive/store.h"
#include "invoice/ubl.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using archivetest::FileBytes;
using archivetest::NewLocation;
using archivetest::Seeded;

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  if (at == std::string::npos) throw std::runtime_error("not in the document: " + what);
  return text.replace(at, what.size(), with);
}

std::string TestData(const std::string& name) {
  return FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/" + name);
}

// An invoice of the export tests as another profile, under an ETTN of its own.
std::string Invoice(const std::string& profile, const std::string& ettnEnd) {
  return Replaced(Replaced(TestData("export/rates.xml"), "TEMELFATURA", profile), "555555555501</cbc:UUID>",
                  ettnEnd + "</cbc:UUID>");
}

// The four kinds a receiver gets besides its inbox.
std::map<std::string, std::string> Kinds() {
  return {{"earsiv.xml", Invoice("EARSIVFATURA", "000000000a01")},
          {"iade.xml", TestData("export/credit.xml")},
          {"irsaliye.xml", TestData("invoice/despatch.xml")},
          {"yanit.xml", TestData("invoice/response.xml")}};
}

std::string Transcoded(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  std::string out(utf8.size() * 2, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* o = out.data();
  std::size_t inLeft = utf8.size(), outLeft = out.size();
  const std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv");
  out.resize(out.size() - outLeft);
  return out;
}

class Folder {
 public:
  Folder() : path_(NewLocation("sqlite") + ".files") { fs::create_directories(path_); }
  ~Folder() { fs::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A ZIP of the entries, named as given (".." and all), as its bytes.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = NewLocation("sqlite") + ".zip";
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open");
  for (const auto& [name, bytes] : entries) {
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error(zip_strerror(z));
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  std::string bytes = FileBytes(path);
  fs::remove(path);
  return bytes;
}

class Import : public ::testing::TestWithParam<std::string> {
 protected:
  std::string location = NewLocation(GetParam());
  std::unique_ptr<archive::Store> store = archive::OpenStore(location);
  Folder files;

  // count invoices of their own ETTNs in kutu/0 … kutu/(folders - 1).
  void WriteInvoices(int count, int folders) {
    const std::string base = Invoice("TEMELFATURA", "000000000000");
    for (int i = 0; i < count; ++i) {
      char end[16];
      std::snprintf(end, sizeof end, "%012d", i);
      files.Write("kutu/" + std::to_string(i % folders) + "/" + std::to_string(i) + ".xml",
                  Replaced(base, "000000000000</cbc:UUID>", std::string(end) + "</cbc:UUID>"));
    }
  }
  archive::ImportReport Run(const std::vector<std::string>& paths, archive::ImportLimits limits = {}) {
    archive::ImportOptions options;
    options.limits = limits;
    return archive::Import(*store, paths, options);
  }
  std::map<std::string, std::string> KindsArchived() {
    std::map<std::string, std::string> kinds;
    for (const auto& r : store->Search({})) kinds[r.invoiceId] = r.kind;
    return kinds;
  }
};

// One failure policy for every way in: a document the archive refuses (here a trigger refuses one
// by its file's name) is named with the archive's reason, and the rest of its batch is kept, whether
// it comes in a folder's import or from what the window opened and then adds, which reads nothing
// again.
TEST(Intake, ADocumentTheArchiveRefusesIsNamedAndTheRestOfItsBatchKept) {
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "opened, then added" : "imported");
    const std::string location = NewLocation("sqlite");
    auto store = archive::OpenStore(location);
    archive::sqlite::Database(location).Execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON invoices WHEN NEW.source LIKE '%irsaliye.xml' "
        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
    Folder files;
    for (const auto& [name, bytes] : Kinds()) files.Write(name, bytes);
    files.Write("bozuk.xml", "<not-a-document/>");
    archive::ImportReport report;
    if (opened) {
      archive::OpenedFiles read = archive::ReadFiles({files.Path()});
      ASSERT_EQ(read.records.size(), 4u);
      ASSERT_EQ(read.report.refused.size(), 1u);  // bozuk.xml, before anything is kept
      const auto parsed = invoice::DocumentsParsed();
      report = archive::KeepOpened(*store, read.records);
      EXPECT_EQ(invoice::DocumentsParsed(), parsed) << "what was opened is kept without reading it again";
      report.refused.insert(report.refused.begin(), read.report.refused.begin(), read.report.refused.end());
    } else {
      report = archive::Import(*store, {files.Path()});
    }
    EXPECT_EQ(report.added, 3u);
    ASSERT_EQ(report.refused.size(), 2u);
    std::map<std::string, std::string> why;
    for (const auto& n : report.refused) why[fs::path(n.name).filename().string()] = n.reason;
    EXPECT_NE(why["irsaliye.xml"].find("refused for the test"), std::string::npos) << why["irsaliye.xml"];
    EXPECT_NE(why["bozuk.xml"], "");
    EXPECT_EQ(store->Search({}).size(), 3u);
  }
}

// Read on many workers, stored as on one: thirty versions of one invoice in one batch, with unreadable
// files among them, keep the last as the document and the others in its history, and name each
// unreadable one.
TEST(Intake, ABatchReadOnManyWorkersIsStoredInTheOrderItCame) {
  for (const std::size_t workers : {std::size_t{1}, std::size_t{8}}) {
    SCOPED_TRACE(workers);
    auto store = archive::OpenStore(NewLocation("sqlite"));
    std::vector<archive::Arrival> batch;
    for (int v = 1; v <= 30; ++v) {
      batch.push_back(
          {archivetest::TradeInvoice("aaaaaaaa-0000-4000-8000-000000000001", "ABC2026000000007", "2026-02-28",
                                     "1234567890", "9876543217", std::to_string(v) + ".00"),
           "", "", "v" + std::to_string(v) + ".xml", ""});
      if (v % 10 == 0) batch.push_back({"<bozuk/>", "", "", "bozuk" + std::to_string(v) + ".xml", ""});
    }
    archive::Intake intake(*store, "", workers);
    intake.Take(batch);
    intake.Flush();
    EXPECT_EQ(intake.Report().added, 1u);
    EXPECT_EQ(intake.Report().changed, 29u);
    ASSERT_EQ(intake.Report().failures.size(), 3u);
    EXPECT_EQ(intake.Report().failures[0].name, "bozuk10.xml");
    EXPECT_EQ(intake.Report().failures[2].name, "bozuk30.xml");
    const auto rows = store->Search({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].payable, "30.00");
    EXPECT_EQ(store->Describe().earlierVersions, 29);
  }
}

// Each kind, from XML files, from a ZIP and from a folder: the same four records whichever way, and
// the answer known beside the invoice it answers.
TEST_P(Import, EveryKindFromFilesAZipAndAFolderIsOneRecordEach) {
  store->Put(archive::MakeRecord("demo@fatura.test", "446338", Seeded("446338")));
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, bytes] : Kinds()) {
    paths.push_back(files.Write("xml/" + name, bytes));
    files.Write("folder/" + name.substr(0, 3) + "/" + name, bytes);
    entries.emplace_back("ekler/" + name, bytes);
    entries.emplace_back("ekler/" + name + ".pdf", "%PDF-1.4");
  }
  const std::string zip = files.Write("posta.zip", Zip(entries));

  archive::ImportReport r = Run(paths);
  EXPECT_EQ(r.added, 4u);
  EXPECT_TRUE(r.refused.empty()) << r.refused.front().name << ": " << r.refused.front().reason;
  const std::map<std::string, std::string> expected = {{"FTR2026000446338", "Invoice"},
                                                       {"KRT2026000000101", "Invoice"},
                                                       {"KRT2026000000104", "CreditNote"},
                                                       {"IRS2026000000017", "DespatchAdvice"},
                                                       {"YNT2026000000004", "ApplicationResponse"}};
  EXPECT_EQ(KindsArchived(), expected);

  r = Run({zip});
  EXPECT_EQ(r.unchanged, 4u) << "the same documents from a mail's ZIP";
  EXPECT_EQ(r.skipped.size(), 4u) << "the PDFs beside them, with a note";
  EXPECT_EQ(r.skipped.front().name, zip + ":ekler/earsiv.xml.pdf");
  r = Run({files.Path() + "/folder"});
  EXPECT_EQ(r.unchanged, 4u);
  EXPECT_EQ(store->Describe().invoices, 5);

  // The answer refers to 446338 by its number: the invoice shows it.
  archive::Query q;
  q.text = "446338";
  q.kinds = {"Invoice"};
  ASSERT_EQ(store->Search(q).size(), 1u);
  EXPECT_EQ(store->Search(q).front().answer, "KABUL");
  // An imported document is found by its ETTN, and archived names it so.
  EXPECT_TRUE(store->DocumentByEttn("3B0C5D8E-1F2A-4C6B-9D7E-5A4B3C2D1E0F") == Kinds()["irsaliye.xml"]);
  q.text = "IRS2026000000017";
  q.kinds = {};
  ASSERT_EQ(store->Search(q).size(), 1u);
  EXPECT_EQ(store->Search(q).front().source, paths[2]);
  EXPECT_EQ(store->Search(q).front().account, "");
}

// A document synced and imported is one record whichever came first; one imported first takes the
// sync's account and number, so that sync knows it has it.
TEST_P(Import, TheSameInvoiceSyncedAndImportedIsOneRecord) {
  const std::string file = files.Write("446338.xml", Seeded("446338"));
  EXPECT_EQ(Run({file}).added, 1u);
  EXPECT_FALSE(store->Has("demo@fatura.test", "446338"));
  EXPECT_EQ(store->Put(archive::MakeRecord("demo@fatura.test", "446338", Seeded("446338"))),
            archive::PutResult::Unchanged);
  EXPECT_TRUE(store->Has("demo@fatura.test", "446338"));
  archive::Query mine;
  mine.account = "demo@fatura.test";
  ASSERT_EQ(store->Search(mine).size(), 1u);
  EXPECT_EQ(store->Search(mine).front().number, "446338");
  EXPECT_EQ(store->Search(mine).front().source, "demo@fatura.test");
  EXPECT_EQ(Run({file}).unchanged, 1u);
  EXPECT_EQ(store->Describe().invoices, 1);

  // Other bytes under the ETTN, their signature broken: kept in the history, the intact one stays.
  std::string changed =
      Replaced(Seeded("446338"), "14160.00</cbc:PayableAmount>", "14100.00</cbc:PayableAmount>");
  EXPECT_EQ(Run({files.Write("changed.xml", changed)}).kept, 1u);
  EXPECT_EQ(store->Describe().earlierVersions, 1);
  EXPECT_TRUE(store->Document("demo@fatura.test", "446338") == Seeded("446338"));
}

// What a file may bring: each refused with its reason, or read within bounds; what is good beside it
// is archived, nothing of what is refused.
// One budget of unpacked bytes for a whole run, however many ZIPs share it; and a ZIP with two entries
// of one name (as some mail programs write) gives both documents.
TEST_P(Import, ZipsShareOneBudgetAndEntriesOfOneNameAreEachTaken) {
  // A megabyte of text that does not compress away (a ZIP bomb's ratio is refused on its own).
  std::string filler;
  for (int i = 0; filler.size() < (1u << 20); ++i) filler += std::to_string(i * 2654435761u) + " ";
  auto padded = [&](const std::string& ettnEnd) {
    return Replaced(Invoice("TEMELFATURA", ettnEnd), "</cac:AccountingSupplierParty>",
                    "</cac:AccountingSupplierParty><!--" + filler + "-->");
  };
  const std::string one = files.Write("bir.zip", Zip({{"a.xml", padded("0000000000c1")}}));
  const std::string two = files.Write("iki.zip", Zip({{"b.xml", padded("0000000000c2")}}));
  archive::ImportLimits limits;
  limits.unpackedBytes = (3u << 20) / 2;  // room for one of them, not both
  const archive::ImportReport r = Run({one, two}, limits);
  EXPECT_EQ(r.added, 1u);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused.front().name, two + ":b.xml");
  EXPECT_NE(r.refused.front().reason.find("the ZIPs of this import unpack to more than"), std::string::npos);

  // libzip writes no two entries of one name: the second's name is made the first's in the bytes
  // (it stands in its local header and in the central directory; no checksum covers it).
  std::string zip = Zip({{"fatura.xml", Invoice("TEMELFATURA", "0000000000d1")},
                         {"fatura.xmX", Invoice("TEMELFATURA", "0000000000d2")}});
  for (std::size_t at; (at = zip.find("fatura.xmX")) != std::string::npos;) zip.replace(at, 10, "fatura.xml");
  const std::string twice = files.Write("ayni.zip", zip);
  const archive::ImportReport both = Run({twice});
  EXPECT_EQ(both.added, 2u);
  EXPECT_TRUE(both.refused.empty()) << both.refused.front().reason;
}

TEST_P(Import, HostileFilesAreRefusedWithTheirReasonAndNothingElseIsLost) {
  const std::string good = Invoice("TEMELFATURA", "000000000b01");
  const std::string zeros(30u << 20, '\0');
  const std::string turkish =
      Replaced(Invoice("TEMELFATURA", "000000000b02"), "Kırtasiye", "Şahin Çiçekçilik Öğüt");
  const std::string big =
      Replaced(Invoice("TEMELFATURA", "000000000b03"), "</cac:AccountingSupplierParty>",
               "</cac:AccountingSupplierParty><!--" + std::string(60'000'000, 'x') + "-->");
  ::mkfifo((files.Path() + "/fifo.xml").c_str(), 0600);
  const struct {
    std::string name;
    std::string bytes;   // written to a file of that name; empty: the path is used as it is
    std::string reason;  // a part of the refusal; empty: imported
  } cases[] = {
      {"bomb.zip", Zip({{"bomba.xml", zeros}, {"iyi.xml", good}}), "ZIP bomb"},
      {"climbs.zip", Zip({{"../../etc/evil.xml", good}, {"/tmp/evil.xml", good}}), "climbs out"},
      {"nested.zip", Zip({{"ic.zip", Zip({{"icic.zip", Zip({{"a.xml", good}})}})}}),
       "inside a ZIP inside a ZIP"},
      {"windows-1254.xml",
       Replaced(Transcoded(turkish, "WINDOWS-1254"), "encoding=\"UTF-8\"", "encoding=\"windows-1254\""), ""},
      {"iso-8859-9.xml",
       Replaced(Transcoded(Replaced(turkish, "000000000b02", "000000000b04"), "ISO-8859-9"),
                "encoding=\"UTF-8\"", "encoding=\"ISO-8859-9\""),
       ""},
      {"undeclared-1254.xml", Transcoded(Replaced(turkish, "000000000b02", "000000000b05"), "WINDOWS-1254"),
       "not well-formed"},
      {"bom.xml", "\xEF\xBB\xBF" + Replaced(good, "000000000b01", "000000000b06"), ""},
      // A text of over 10 MB in one piece is beyond what the XML parser takes.
      {"60mb.xml", big, "too big"},
      {"65mb.xml", std::string(65u << 20, ' '), "larger than 64 MiB"},
      {"picture.xml", "\x89PNG\r\n\x1a\n", "not well-formed"},
      {"order.xml", "<Order xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Order-2\"/>",
       "root element is 'Order'"},
      {"broken.zip", "PK\x03\x04 not really", "not a ZIP"},
      {"fifo.xml", "", "not a regular file"},
      {"missing.xml", "", "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.bytes.empty() ? files.Path() + "/" + c.name : files.Write(c.name, c.bytes);
    const auto before = store->Describe().invoices;
    const archive::ImportReport r = Run({path});
    if (c.reason.empty()) {
      EXPECT_TRUE(r.refused.empty()) << r.refused.front().reason;
      EXPECT_EQ(r.added, 1u);
    } else {
      ASSERT_FALSE(r.refused.empty());
      EXPECT_NE(r.refused.front().reason.find(c.reason), std::string::npos) << r.refused.front().reason;
      EXPECT_EQ(store->Describe().invoices, before + static_cast<std::int64_t>(r.added));
    }
    if (c.name == "bomb.zip") {
      EXPECT_EQ(r.added, 1u) << "the good entry beside the bomb";
    }
  }
  archive::Query q;
  q.text = "sahin cicekcilik";
  EXPECT_EQ(store->Search(q).size(), 2u) << "both single-byte encodings read as declared";
  EXPECT_EQ(store->Search(q).front().supplierName.rfind("Şahin Çiçekçilik Öğüt, ", 0), 0u);

  // All a ZIP unpacks to is bounded too, whatever each entry's ratio.
  archive::ImportLimits small;
  small.unpackedBytes = 2 * good.size() + 10;
  const std::string three =
      files.Write("three.zip", Zip({{"1.xml", Replaced(good, "000000000b01", "000000000c01")},
                                    {"2.xml", Replaced(good, "000000000b01", "000000000c02")},
                                    {"3.xml", Replaced(good, "000000000b01", "000000000c03")}}));
  const archive::ImportReport r = Run({three}, small);
  EXPECT_EQ(r.added, 2u);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused.front().name, three + ":3.xml");
  EXPECT_NE(r.refused.front().reason.find("in all"), std::string::npos);
}

// A folder of 10,000 files, walked without following its links.
TEST_P(Import, AFolderOfTenThousandFilesIsWalkedWithoutFollowingLinks) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "the walk is the same whatever the engine";
  WriteInvoices(10000, 10);
  fs::create_directory_symlink("/etc", files.Path() + "/kutu/etc");
  fs::create_symlink(files.Path() + "/kutu/0/0.xml", files.Path() + "/kutu/link.xml");
  const archive::ImportReport r = Run({files.Path() + "/kutu"});
  EXPECT_EQ(r.added, 10000u);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(r.skipped.size(), 2u) << "the links, with a note";
  EXPECT_EQ(store->Describe().invoices, 10000);
}

// A stop asked during an import ends it before the next file: what was read is kept whole, the
// report says it stopped, and the file progress counted every file in advance.
TEST_P(Import, AStoppedImportKeepsWhatItReadAndSaysSo) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "the walk is the same whatever the engine";
  WriteInvoices(300, 3);
  std::atomic<bool> stop{false};
  std::size_t counted = 0, lastDone = 0;
  archive::ImportOptions options;
  options.stop = &stop;
  options.fileProgress = [&](std::size_t done, std::size_t all) {
    counted = all;
    lastDone = done;
    if (done == 150) stop = true;
  };
  const archive::ImportReport r = archive::Import(*store, {files.Path() + "/kutu"}, options);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(counted, 300u);
  EXPECT_EQ(lastDone, 150u);
  EXPECT_EQ(r.added, 150u) << "the batch under way is kept whole";
  EXPECT_EQ(store->Describe().invoices, 150);
}

// A TICARIFATURA invoice may be answered within eight days of its arrival: seven days after, one day
// is left; nine days after, the time is over; an archived answer ends the wait.
TEST_P(Import, AnAnswerIsDueForEightDaysAfterArrival) {
  const std::string now = "2026-06-10T12:00:00Z";  // the test's clock
  // Each issued the day it arrived.
  auto issuedOn = [](const std::string& bytes, const std::string& day) {
    return Replaced(bytes, "<cbc:IssueDate>2026-11-03<", "<cbc:IssueDate>" + day + "<");
  };
  store->Put(archive::MakeImportedRecord(
      "yedi.xml", issuedOn(Invoice("TICARIFATURA", "000000000d07"), "2026-06-03"), "2026-06-03T12:00:00Z"));
  store->Put(archive::MakeImportedRecord(
      "dokuz.xml", issuedOn(Invoice("TICARIFATURA", "000000000d09"), "2026-06-01"), "2026-06-01T12:00:00Z"));
  store->Put(archive::MakeImportedRecord(
      "temel.xml", issuedOn(Invoice("TEMELFATURA", "000000000d01"), "2026-06-09"), "2026-06-09T12:00:00Z"));
  std::map<std::string, std::optional<int>> left;
  for (const auto& r : store->Search({})) left[r.source] = archive::AnswerDaysLeft(r, now);
  EXPECT_EQ(left, (std::map<std::string, std::optional<int>>{
                      {"yedi.xml", 1}, {"dokuz.xml", 0}, {"temel.xml", std::nullopt}}));

  archive::Query due;
  due.answerDueAt = now;
  ASSERT_EQ(store->Search(due).size(), 1u);
  EXPECT_EQ(store->Search(due).front().source, "yedi.xml");

  const std::string answer = Replaced(
      Replaced(Replaced(TestData("invoice/response.xml"),
                        "<cbc:ID>FTR2026000446338</cbc:ID></cac:DocumentReference>",
                        "<cbc:ID>11111111-2222-4333-8444-000000000D07</cbc:ID></cac:DocumentReference>"),
               "KABUL", "RED"),
      "</cbc:ResponseCode>", "</cbc:ResponseCode><cbc:Description>Eksik teslimat</cbc:Description>");
  store->Put(archive::MakeImportedRecord("ret.xml", answer));
  EXPECT_TRUE(store->Search(due).empty()) << "answered";
  archive::Query seven;
  seven.text = "000000000d07";
  seven.kinds = {"Invoice"};
  ASSERT_EQ(store->Search(seven).size(), 1u);
  EXPECT_EQ(store->Search(seven).front().answer, "RED");
}

INSTANTIATE_TEST_SUITE_P(Engines, Import, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// fatura-cli import: the summary, each refusal on stderr and exit status 1; then the deadline view
// and an imported document by its ETTN. Arrivals are the files' times, set relative to now.
// An archive filled by import alone, with no service settings at all (a receiver who only imports
// mail has none), is read by every reading command, each document by the number printed on it.
// A file's time is an arrival only between the document's issue and now: a time after now (a year of
// five digits, a clock set wrong) is now, one before the issue is the start of the issue day (UTC+3).
TEST(ImportedRecord, TheArrivalIsBetweenTheIssueAndNow) {
  const std::string invoice = Invoice("TICARIFATURA", "000000000f01");  // issued 2026-11-03, no time
  const struct {
    const char* fileTime;
    std::string arrival;  // empty: now
  } cases[] = {
      {"2026-11-05T08:00:00Z", "2026-11-05T08:00:00Z"},
      {"1990-01-01T00:00:00Z", "2026-11-02T21:00:00Z"},
      {"10001-01-01T00:00:00Z", ""},
      {"2999-01-01T00:00:00Z", ""},
      {"dün", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileTime);
    const archive::Record r = archive::MakeImportedRecord("f.xml", invoice, c.fileTime);
    EXPECT_EQ(r.arrivedAt, c.arrival.empty() ? r.fetchedAt : c.arrival);
  }
}

// Two writers making the same new SQLite archive at the same moment: both succeed, each document once.
TEST(ImportCommand, TwoImportsIntoANewArchiveAtOnceBothSucceed) {
  Folder files;
  const std::string a = files.Write("a.xml", Invoice("TEMELFATURA", "0000000000e1"));
  const std::string b = files.Write("b.xml", Invoice("TEMELFATURA", "0000000000e2"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string archive = NewLocation("sqlite");
    testsupport::ProcessResult first, second;
    std::thread other([&] {
      first = testsupport::RunProcess({FATURA_CLI_PATH, "import", "--archive", archive, a},
                                      {{"XDG_CONFIG_HOME", "/nonexistent"}});
    });
    second = testsupport::RunProcess({FATURA_CLI_PATH, "import", "--archive", archive, b},
                                     {{"XDG_CONFIG_HOME", "/nonexistent"}});
    other.join();
    EXPECT_EQ(first.exitCode, 0) << first.Describe();
    EXPECT_EQ(second.exitCode, 0) << second.Describe();
    EXPECT_EQ(archive::OpenStore(archive, archive::Access::ReadOnly)->Describe().invoices, 2);
  }
}

TEST(ImportCommand, AnArchiveOfImportsAloneIsReadWithoutServiceSettings) {
  Folder files;
  const std::string archive = NewLocation("sqlite");
  for (const auto& [name, bytes] : Kinds()) files.Write("posta/" + name, bytes);
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", files.Path() + "/bos"}};
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), FATURA_CLI_PATH);
    args.insert(args.begin() + 2, {"--archive", archive});
    return testsupport::RunProcess(args, env);
  };
  testsupport::ProcessResult r = cli({"import", files.Path() + "/posta"});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  r = cli({"search"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  EXPECT_NE(r.out.find("IRS2026000000017\t"), std::string::npos) << "by its printed number: " << r.out;
  r = cli({"archived", "IRS2026000000017"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.out, TestData("invoice/despatch.xml"));
  r = cli({"archived", "3B0C5D8E-1F2A-4C6B-9D7E-5A4B3C2D1E0F"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  r = cli({"archived", "NOPE2026000000001"});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  r = cli({"export", "-o", files.Path() + "/liste.csv"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  r = cli({"archive-info"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_NE(r.out.find("Invoices: 4"), std::string::npos) << r.out;
}

TEST(ImportCommand, SummarizesRefusesAndShowsTheDeadlines) {
  Folder files;
  const std::string archive = NewLocation("sqlite");
  // Each issued the day its file came; one of 2022 came today, and is long past its answer.
  auto issuedDaysAgo = [](const std::string& bytes, int days) {
    return Replaced(
        bytes, "<cbc:IssueDate>2026-11-03<",
        "<cbc:IssueDate>" + archive::UtcOf(::time(nullptr) - days * 86400 - 60).substr(0, 10) + "<");
  };
  const std::string seven =
      files.Write("kutu/yedi.xml", issuedDaysAgo(Invoice("TICARIFATURA", "000000000e07"), 7));
  const std::string nine =
      files.Write("kutu/dokuz.xml", issuedDaysAgo(Invoice("TICARIFATURA", "000000000e09"), 9));
  files.Write("kutu/eski.xml", Replaced(Replaced(Invoice("TICARIFATURA", "000000000e22"),
                                                 "<cbc:IssueDate>2026-11-03<", "<cbc:IssueDate>2022-03-01<"),
                                        "KRT2026000000101", "KRT2022000000101"));
  for (const auto& [path, days] : {std::pair{seven, 7}, {nine, 9}}) {
    const timespec when[2] = {{::time(nullptr) - days * 86400 - 60, 0},
                              {::time(nullptr) - days * 86400 - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, 0), 0);
  }
  files.Write("kutu/irsaliye.xml", TestData("invoice/despatch.xml"));
  files.Write("kutu/sayfa.html", "<html/>");
  const std::string bad = files.Write("notlar.txt", "alışveriş listesi");
  const std::map<std::string, std::string> env = {{"FATURA_USERNAME", "demo@fatura.test"},
                                                  {"XDG_CONFIG_HOME", files.Path()}};
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), FATURA_CLI_PATH);
    args.insert(args.begin() + 2, {"--archive", archive});
    return testsupport::RunProcess(args, env);
  };
  testsupport::ProcessResult r = cli({"import", files.Path() + "/kutu", bad});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_EQ(r.out, files.Path() +
                       "/kutu/sayfa.html: skipped, not a document (a page or a PDF beside one)\n"
                       "5 documents: 4 added, 0 already archived, 0 changed, 1 refused\n");
  EXPECT_EQ(
      r.err,
      bad + ": refused: The document is not well-formed XML (line 1): Start tag expected, '<' not found\n");
  r = cli({"import", files.Path() + "/kutu"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
            "4 documents: 0 added, 4 already archived, 0 changed, 0 refused\n");

  r = cli({"search", "--answer-due"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_NE(r.out.find("\tdays left: 1\tunassigned\n"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1)
      << "the one of nine days ago is over, and the one of 2022 imported today: " << r.out;
  r = cli({"archived", "3B0C5D8E-1F2A-4C6B-9D7E-5A4B3C2D1E0F"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.out, TestData("invoice/despatch.xml"));
}

}  // namespace
