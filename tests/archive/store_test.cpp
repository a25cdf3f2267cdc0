// The archive's store on both engines: keeping, history, search, schema versions, hostile input.
#include <gtest/gtest.h>

#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "archive/change_watch.h"
#include "archive/errors.h"
#include "archive/postgres_connection.h"
#include "archive/record.h"
#include "archive/sqlite_connection.h"
#include "archive/store.h"
#include "invoice/ubl.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/process.h"

namespace {

using archive::PutResult;
using archivetest::NewLocation;
using archivetest::Seeded;
using archivetest::SmallInvoice;

archive::Query OfTaxpayer(const std::string& taxpayer) {
  archive::Query q;
  q.taxpayer = taxpayer;
  return q;
}

class ArchiveStore : public ::testing::TestWithParam<std::string> {
 protected:
  std::string location = NewLocation(GetParam());
  std::unique_ptr<archive::Store> store = archive::OpenStore(location);

  PutResult Put(const std::string& number, const std::string& document,
                const std::string& account = "a@b.tr") {
    return store->Put(archive::MakeRecord(account, number, document));
  }

  std::vector<std::string> Found(archive::Query q) {
    std::vector<std::string> numbers;
    for (const auto& row : store->Search(q)) numbers.push_back(row.number);
    return numbers;
  }
  std::vector<std::string> Found(const std::string& text) {
    archive::Query q;
    q.text = text;
    return Found(q);
  }
  // SQLite's word indexes hold exactly the rows' words, as FTS5 checks them against the rows.
  void ExpectSoundIndexes() {
    if (GetParam() != "sqlite") return;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    for (const char* check : {"INSERT INTO invoices_fts (invoices_fts, rank) VALUES ('integrity-check', 1)",
                              "INSERT INTO invoices_codes (invoices_codes) VALUES ('integrity-check')"})
      EXPECT_EQ(sqlite3_exec(db, check, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
};

TEST_P(ArchiveStore, KeepsEachInvoiceOnceAndEveryEarlierVersion) {
  const std::string original = Seeded("446401");  // unsigned: a changed copy may replace it
  EXPECT_EQ(Put("446338", original), PutResult::Added);
  EXPECT_EQ(Put("446338", original), PutResult::Unchanged);
  EXPECT_EQ(store->Describe().invoices, 1);
  EXPECT_EQ(store->Describe().earlierVersions, 0);
  EXPECT_TRUE(*store->Document("a@b.tr", "446338") == original) << "exactly as received";

  std::string changed = original;
  changed.replace(changed.find("6751.80</cbc:PayableAmount>"), 7, "14100.00");
  EXPECT_EQ(Put("446338", changed), PutResult::Changed);
  EXPECT_EQ(Put("446338", changed), PutResult::Unchanged);
  EXPECT_TRUE(*store->Document("a@b.tr", "446338") == changed);
  const auto info = store->Describe();
  EXPECT_EQ(info.invoices, 1);
  EXPECT_EQ(info.earlierVersions, 1) << "the first version is kept, never silently overwritten";
  const auto rows = store->Search({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].payable, "14100.00");
  // The words follow the current version: those it no longer has are not found, its new ones are.
  std::string reworded = changed;
  reworded.replace(reworded.find("Ödeme vadesi"), std::string("Ödeme vadesi").size(), "Taksitli ödeme");
  EXPECT_EQ(Found("vadesi"), (std::vector<std::string>{"446338"}));
  EXPECT_EQ(Put("446338", reworded), PutResult::Changed);
  EXPECT_TRUE(Found("vadesi").empty());
  EXPECT_EQ(Found("taksitli"), (std::vector<std::string>{"446338"}));
  EXPECT_EQ(Put("446338", changed), PutResult::Changed);  // and back
  EXPECT_EQ(rows[0].signature, invoice::Verdict::Unsigned);

  // The same document fetched by another account is the same record, found by either's number and
  // by its ETTN in any case.
  EXPECT_EQ(Put("900001", changed, "other@b.tr"), PutResult::Unchanged) << "one record per ETTN";
  EXPECT_TRUE(store->Has("other@b.tr", "900001"));
  EXPECT_TRUE(*store->Document("other@b.tr", "900001") == changed);
  EXPECT_FALSE(store->Document("nobody@b.tr", "446338"));
  EXPECT_FALSE(store->Has("other@b.tr", "446338"));
  EXPECT_TRUE(*store->DocumentByEttn("6F1C2A8E-4B7D-4E39-9A51-0D3C8B446401") == changed);
  EXPECT_FALSE(store->DocumentByEttn("6f1c2a8e-0000-4e39-9a51-0d3c8b2e7f14"));
  EXPECT_EQ(store->Describe().invoices, 1);
  // A new document's two versions in one batch: the words are the later one's, as stored.
  store->PutAll({archive::MakeRecord("a@b.tr", "500001",
                                     SmallInvoice("YENI1", "2026-01-20", "Yeni", "10.00", "ilkyazim")),
                 archive::MakeRecord("a@b.tr", "500001",
                                     SmallInvoice("YENI1", "2026-01-20", "Yeni", "10.00", "sonyazim"))});
  EXPECT_TRUE(Found("ilkyazim").empty());
  EXPECT_EQ(Found("sonyazim"), (std::vector<std::string>{"500001"}));
  ExpectSoundIndexes();
}

TEST_P(ArchiveStore, FindsByEveryKeyTheWayTurkishUsersType) {
  Put("1001", SmallInvoice("ABC1", "2026-01-15", "Özgür Şirketler Grubu A.Ş.", "1500.00",
                           "Kasım dönemi hizmet bedeli"));
  Put("1002", SmallInvoice("ABC2", "2026-02-10", "Işık Elektrik Ltd. Şti.", "250.50"));
  Put("1003", SmallInvoice("ABC3", "2026-03-05", "İstanbul Kırtasiye", "99999.99"));
  Put("446338", Seeded("446338"));

  EXPECT_EQ(Found("sirket"), (std::vector<std::string>{"1001"}));
  EXPECT_EQ(Found("isik"), (std::vector<std::string>{"1002"}));
  EXPECT_EQ(Found("ISIK"), (std::vector<std::string>{"1002"}));
  EXPECT_EQ(Found("istanbul"), (std::vector<std::string>{"1003"}));
  EXPECT_EQ(Found("kasim hizmet"), (std::vector<std::string>{"1001"})) << "the notes";
  EXPECT_EQ(Found("446338"), (std::vector<std::string>{"446338"})) << "the service's number";
  EXPECT_EQ(Found("FTR2026000446338"), (std::vector<std::string>{"446338"})) << "the invoice's own number";
  EXPECT_EQ(Found("6f1c2a8e-4b7d"), (std::vector<std::string>{"446338"})) << "the ETTN";
  EXPECT_EQ(Found("9876543217"), (std::vector<std::string>{"446338"})) << "a tax number";
  // A piece of a number, an ETTN or a tax number matches wherever it stands in it.
  EXPECT_EQ(Found("000446338"), (std::vector<std::string>{"446338"})) << "the end of the invoice's number";
  EXPECT_EQ(Found("4b7d"), (std::vector<std::string>{"446338"})) << "the middle of the ETTN";
  EXPECT_EQ(Found("C2A8"), (std::vector<std::string>{"446338"})) << "inside an ETTN's group, in capitals";
  EXPECT_EQ(Found("654321"), (std::vector<std::string>{"446338"})) << "inside a tax number";
  EXPECT_EQ(Found("bc2"), (std::vector<std::string>{"1002"})) << "inside ABC2";
  EXPECT_EQ(Found("bc2 elektrik"), (std::vector<std::string>{"1002"})) << "with a word";
  EXPECT_TRUE(Found("bc2 istanbul").empty());
  EXPECT_EQ(Found("gunes cicekcilik"), (std::vector<std::string>{"446338"})) << "the customer";
  // A short number's start beside a word, and alone (PostgreSQL checks it on the rows, not its index).
  EXPECT_EQ(Found("gunes 4"), (std::vector<std::string>{"446338"}));
  EXPECT_EQ(Found("gunes 44"), (std::vector<std::string>{"446338"}));
  EXPECT_EQ(Found("446"), (std::vector<std::string>{"446338"}));
  EXPECT_EQ(Found("12345678901").size(), 3u) << "the TCKN of the minimal invoices' customer";
  EXPECT_TRUE(Found("zzzz").empty());
  // A word made of symbols alone is no word: dropped from the query on both engines.
  for (const char* symbols : {"\u2013", "\u20AC", "\u2116", "\U0001F600"}) {
    SCOPED_TRACE(symbols);
    EXPECT_EQ(Found(symbols).size(), 4u);
    EXPECT_EQ(Found(std::string("isik ") + symbols), (std::vector<std::string>{"1002"}));
  }
  EXPECT_EQ(Found(""), (std::vector<std::string>{"446338", "1003", "1002", "1001"})) << "newest first";

  archive::Query dates;
  dates.fromDate = "2026-02-01";
  dates.toDate = "2026-03-05";
  EXPECT_EQ(Found(dates), (std::vector<std::string>{"1003", "1002"}));
  archive::Query amounts;
  amounts.minAmount = base::Decimal::Parse("250.50");
  amounts.maxAmount = base::Decimal::Parse("14160");
  EXPECT_EQ(Found(amounts), (std::vector<std::string>{"446338", "1002", "1001"}));
  amounts.text = "elektrik";
  EXPECT_EQ(Found(amounts), (std::vector<std::string>{"1002"}));
  archive::Query limited;
  limited.limit = 2;
  EXPECT_EQ(Found(limited).size(), 2u);
  archive::Query otherAccount;
  otherAccount.account = "nobody@b.tr";
  EXPECT_TRUE(Found(otherAccount).empty());

  // Counted and summed by the engine, exactly.
  const archive::Summary all = store->Summarize({});
  EXPECT_EQ(all.count, 4);
  ASSERT_EQ(all.payableByCurrency.size(), 2u);
  EXPECT_EQ(all.payableByCurrency[0].first, "EUR");
  EXPECT_EQ(all.payableByCurrency[0].second.ToString(), "101750.49");
  EXPECT_EQ(all.payableByCurrency[1].first, "TRY");
  EXPECT_EQ(all.payableByCurrency[1].second.ToString(), "14160.00");
  EXPECT_EQ(store->Summarize(amounts).count, 1);
}

TEST_P(ArchiveStore, HostileTextIsOnlyEverAValue) {
  Put("1001", SmallInvoice("ABC1", "2026-01-15", "Robert'); DROP TABLE invoices; --", "10.00"));
  for (const char* text : {"'); DROP TABLE invoices; --", "\" OR 1=1 --", "NEAR(a b)", "*", "a:* | b",
                           "!x & (y", "\\", "%_", "robert'); drop"})
    EXPECT_NO_THROW(Found(text)) << text;
  EXPECT_EQ(Found("robert drop table"), (std::vector<std::string>{"1001"}));
  EXPECT_EQ(store->Describe().invoices, 1);
}

TEST_P(ArchiveStore, ConcurrentWritersStoreEachInvoiceOnce) {
  const std::string documents[] = {Seeded("445987"), Seeded("446101"), Seeded("446338"), Seeded("446401")};
  std::vector<std::thread> writers;
  std::atomic<int> added{0};
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&] {
      auto own = archive::OpenStore(location);  // a connection of its own, as another program has
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 4; ++i)
          if (own->Put(archive::MakeRecord("a@b.tr", std::to_string(i), documents[i])) == PutResult::Added)
            ++added;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(added.load(), 4);
  EXPECT_EQ(store->Describe().invoices, 4);
  EXPECT_EQ(store->Describe().earlierVersions, 0);
}

// A connection that has read stays current: it sees what another stores afterwards, and can write.
TEST_P(ArchiveStore, AConnectionThatHasReadSeesAnothersWritesAndCanWrite) {
  Put("446338", Seeded("446338"));
  EXPECT_TRUE(store->Has("a@b.tr", "446338"));
  EXPECT_TRUE(store->Document("a@b.tr", "446338"));
  auto other = archive::OpenStore(location);
  other->Put(archive::MakeRecord("a@b.tr", "446101", Seeded("446101")));
  EXPECT_TRUE(store->Has("a@b.tr", "446101"));
  EXPECT_EQ(Found(archive::Query{}).size(), 2u);
  EXPECT_NO_THROW(Put("445987", Seeded("445987")));
  EXPECT_TRUE(other->Has("a@b.tr", "445987"));
}

TEST_P(ArchiveStore, AnArchiveOfANewerSchemaIsRefusedAndLeftAsItIs) {
  Put("446338", Seeded("446338"));
  store.reset();
  if (GetParam() == "sqlite") {
    archive::sqlite::Database db(location);
    db.Execute("UPDATE fatura_schema SET version = 99");
  } else {
    archive::postgres::Connection db(location, location);
    db.Execute("UPDATE fatura_schema SET version = 99");
  }
  const std::string before = GetParam() == "sqlite" ? archivetest::FileBytes(location) : "";
  for (const auto access : {archive::Access::ReadWrite, archive::Access::ReadOnly}) {
    try {
      archive::OpenStore(location, access);
      ADD_FAILURE() << "opened";
    } catch (const archive::ArchiveError& e) {
      EXPECT_NE(e.Message().find("has schema version 99, newer than this program's " +
                                 std::to_string(archive::kSchemaVersion)),
                std::string::npos)
          << e.Message();
    }
  }
  if (GetParam() == "sqlite") {
    EXPECT_TRUE(archivetest::FileBytes(location) == before) << "not a byte changed";
  }
}

// Each invoice's check is kept with it, searched and counted; an archive from before checks were
// kept gets them on its first opening for writing, and one whose checking was cut short finishes it.
TEST_P(ArchiveStore, KeepsEachInvoicesCheckAndChecksThoseKeptBefore) {
  // A record is made in one pass: its fields, signature and check come from one parsed tree.
  const auto parsedBefore = invoice::DocumentsParsed();
  const archive::Record made = archive::MakeRecord("a@b.tr", "446402", Seeded("446402"));
  EXPECT_EQ(invoice::DocumentsParsed() - parsedBefore, 1u);
  EXPECT_EQ(made.validity, invoice::Validity::Invalid);
  EXPECT_EQ(made.signature, invoice::Verdict::Altered);

  Put("446338", Seeded("446338"));
  Put("446402", Seeded("446402"));  // its payable amount changed after signing
  Put("446101", Seeded("446101"));
  archive::Query invalid;
  invalid.validity = {invoice::Validity::Invalid};
  EXPECT_EQ(Found(invalid), std::vector<std::string>{"446402"});
  archive::Query sound;
  sound.validity = {invoice::Validity::Valid, invoice::Validity::Warning};
  EXPECT_EQ(Found(sound), (std::vector<std::string>{"446338", "446101"}));
  archive::Query worstFirst;
  worstFirst.order = archive::Query::Order::Validity;
  EXPECT_EQ(Found(worstFirst).front(), "446402");
  const auto findings = store->Findings("a@b.tr", "446402");
  ASSERT_TRUE(findings);
  EXPECT_NE(findings->find("\"rule\":\"FTR-PAYABLE\",\"severity\":\"error\""), std::string::npos)
      << *findings;
  EXPECT_EQ(store->Findings("a@b.tr", "446338"), "[]");

  auto raw = [&](const char* sql) {
    if (GetParam() == "sqlite")
      archive::sqlite::Database(location).Execute(sql);
    else
      archive::postgres::Connection(location, location).Execute(sql);
  };
  auto counts = [&] {
    const archive::Info info = archive::OpenStore(location)->Describe();
    return std::vector<std::int64_t>{info.valid + info.withWarnings, info.invalid, info.unchecked};
  };
  // Checking cut short (an archive migrated from before checks were kept): the next writer checks
  // what is left.
  store.reset();
  raw("UPDATE invoices SET validity = NULL, findings = NULL, figures = NULL WHERE number <> '446338'");
  {
    const archive::Info info = archive::OpenStore(location, archive::Access::ReadOnly)->Describe();
    EXPECT_EQ(info.unchecked, 2);
  }
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{2, 1, 0}));
  EXPECT_NE(archive::OpenStore(location)->Findings("a@b.tr", "446402")->find("FTR-PAYABLE"),
            std::string::npos);
}

// An archive the release of schema version 1 made (tests/data/archive): the five demo invoices,
// 446101 changed by the service and fetched again, 446338's document served once more as 900001.
// Opened by this program it is migrated in place, every document and its history intact, the
// document served twice one record under both numbers.
TEST_P(ArchiveStore, AVersionOneArchiveIsMigratedWithEveryDocumentAndItsHistory) {
  const std::string data = std::string(FATURA_TEST_DATA_DIR) + "/archive/";
  const std::string old = NewLocation(GetParam());
  if (GetParam() == "sqlite")
    std::filesystem::copy_file(data + "version1.sqlite", old);
  else
    archive::postgres::Connection(old, old).ExecuteScript(
        archivetest::FileBytes(data + "version1.pgsql").c_str());
  EXPECT_THROW(archive::OpenStore(old, archive::Access::ReadOnly), archive::ArchiveError)
      << "a reader migrates nothing";

  const auto migrated = archive::OpenStore(old);
  const archive::Info info = migrated->Describe();
  EXPECT_EQ(info.schemaVersion, archive::kSchemaVersion);
  EXPECT_EQ(info.invoices, 5);
  EXPECT_EQ(info.earlierVersions, 1) << "446101 as first fetched";
  EXPECT_EQ(info.unchecked, 0);
  EXPECT_EQ(info.byKind, (std::vector<std::pair<std::string, std::int64_t>>{{"Invoice", 5}}));
  EXPECT_EQ(info.taxpayers, 1) << "the account's customer";
  EXPECT_EQ(info.unassigned, 0);
  EXPECT_EQ(migrated->Search(OfTaxpayer("9876543217")).size(), 5u);
  const std::string account = "demo@fatura.test";
  for (const char* number : {"445987", "446101", "446338", "446401", "446402", "900001"}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(migrated->Has(account, number));
    const auto document = migrated->Document(account, number);  // checked against its SHA-256
    ASSERT_TRUE(document);
    EXPECT_TRUE(migrated->DocumentByEttn(invoice::ReadInvoice(invoice::ParseInvoice(*document)).uuid) ==
                document);
  }
  EXPECT_TRUE(migrated->Document(account, "900001") == migrated->Document(account, "446338"));
  EXPECT_NE(migrated->Document(account, "446101")->find(">6752.80</cbc:PayableAmount>"), std::string::npos)
      << "the version fetched last is the current one";
  archive::Query words;
  words.text = "gunes cicekcilik";
  ASSERT_EQ(migrated->Search(words).size(), 1u) << "the search index made again";
  const archive::Row row = migrated->Search(words).front();
  EXPECT_EQ(row.kind, "Invoice");
  EXPECT_EQ(row.source, account);
  EXPECT_EQ(row.arrivedAt.size(), 20u) << row.arrivedAt;

  // The first version served again is the current one again; the one it replaces joins the history.
  EXPECT_EQ(migrated->Put(archive::MakeRecord(account, "446101", Seeded("446101"))), PutResult::Changed);
  EXPECT_EQ(migrated->Describe().earlierVersions, 2) << "the changed one joins the first in the history";
}

// A schema-4 archive (packed documents, files imported beside an account's sync) becomes its account's
// customer's, each document in its direction, every one given back byte for byte.
TEST_P(ArchiveStore, ASchemaFourArchiveIsMigratedToItsTaxpayerByteForByte) {
  const std::string data = std::string(FATURA_TEST_DATA_DIR) + "/archive/";
  const std::string old = NewLocation(GetParam());
  if (GetParam() == "sqlite")
    std::filesystem::copy_file(data + "version4.sqlite", old);
  else
    archive::postgres::Connection(old, old).ExecuteScript(
        archivetest::FileBytes(data + "version4.pgsql").c_str());
  const auto migrated = archive::OpenStore(old);
  const archive::Info info = migrated->Describe();
  EXPECT_EQ(info.schemaVersion, archive::kSchemaVersion);
  EXPECT_EQ(info.invoices, 7);
  EXPECT_EQ(info.taxpayers, 1);
  EXPECT_EQ(info.unassigned, 0);
  EXPECT_EQ(info.imported, 2);
  for (const char* number : {"445987", "446101", "446338", "446401", "446402"}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(migrated->Document("demo@fatura.test", number) == Seeded(number));
  }
  for (const char* file : {"despatch.xml", "response.xml"}) {
    SCOPED_TRACE(file);
    const std::string bytes = archivetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/" + file);
    EXPECT_TRUE(migrated->DocumentByEttn(invoice::ReadInvoice(invoice::ParseInvoice(bytes)).uuid) == bytes);
  }
  archive::Query in = OfTaxpayer("9876543217"), out = in;
  in.direction = archive::kIncoming;
  out.direction = archive::kOutgoing;
  EXPECT_EQ(migrated->Search(in).size(), 6u) << "the invoices and the delivery note it received";
  ASSERT_EQ(migrated->Search(out).size(), 1u);
  EXPECT_EQ(migrated->Search(out)[0].kind, "ApplicationResponse") << "the answer it sent";
  if (GetParam() == "postgres") {
    // Every part the migrated documents use is known to be used by their taxpayer: an office's staff
    // read parts through those uses.
    const auto parts = archive::postgres::Connection(old, old).Execute(
        "SELECT count(*), count(*) FILTER (WHERE sha256 NOT IN (SELECT sha256 FROM invoice_part_uses WHERE "
        "taxpayer = '9876543217')), (SELECT count(*) FROM part_uses_pass WHERE done_to < last) FROM "
        "invoice_parts");
    EXPECT_NE(parts.Text(0, 0), "0");
    EXPECT_EQ(parts.Text(0, 1), "0");
    EXPECT_EQ(parts.Text(0, 2), "0");
  }
  // Stored again, the same document is the same record.
  EXPECT_EQ(migrated->Put(archive::MakeRecord("demo@fatura.test", "446338", Seeded("446338"))),
            PutResult::Unchanged);
  EXPECT_EQ(migrated->Describe().invoices, 7);
}

TEST_P(ArchiveStore, AnotherProgramsDatabaseIsRefusedAndLeftAsItIs) {
  store.reset();
  const std::string other = NewLocation(GetParam());
  if (GetParam() == "sqlite") {
    std::filesystem::remove(other);
    {
      sqlite3* db = nullptr;
      sqlite3_open(other.c_str(), &db);
      sqlite3_exec(db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')", nullptr, nullptr,
                   nullptr);
      sqlite3_close(db);
    }
  } else {
    archive::postgres::Connection(other, other).Execute("CREATE TABLE notes (text TEXT)");
  }
  const std::string before = GetParam() == "sqlite" ? archivetest::FileBytes(other) : "";
  for (const auto access : {archive::Access::ReadWrite, archive::Access::ReadOnly}) {
    try {
      archive::OpenStore(other, access);
      ADD_FAILURE() << "opened";
    } catch (const archive::ArchiveError& e) {
      EXPECT_NE(e.Message().find("holds another program's tables, not a Fatura archive"), std::string::npos)
          << e.Message();
    }
  }
  if (GetParam() == "sqlite") {
    EXPECT_TRUE(archivetest::FileBytes(other) == before) << "not a byte changed";
  } else {
    const auto tables = archive::postgres::Connection(other, other)
                            .Execute("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()");
    EXPECT_EQ(tables.Text(0, 0), "1") << "no table added";
  }
}

// A reading command touches nothing: it neither migrates nor waits for a writer's lock, and what it
// reads is checked against its SHA-256.
// A window hears of another writer's new document within seconds, and of nothing when nothing changed.
TEST_P(ArchiveStore, AWatchHearsOfAnotherWritersDocuments) {
  Put("446338", Seeded("446338"));
  const auto watch = archive::WatchChanges(location);
  // Whether a change is heard within ms (waiting on the socket where there is one, else polling).
  auto heard = [&](int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (watch->Socket() >= 0) {
        pollfd fd{watch->Socket(), POLLIN, 0};
        ::poll(&fd, 1, 50);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (watch->Changed()) return true;
    }
    return false;
  };
  EXPECT_FALSE(heard(300)) << "nothing changed yet";
  (void)archive::OpenStore(location, archive::Access::ReadOnly)->Search({});
  EXPECT_FALSE(heard(300)) << "a reader changes nothing";
  archive::OpenStore(location)->Put(archive::MakeRecord("a@b.tr", "446101", Seeded("446101")));
  EXPECT_TRUE(heard(5000));
  EXPECT_FALSE(heard(300)) << "heard once";
}

TEST_P(ArchiveStore, ReadingChangesNothingAndReturnsNoChangedBytes) {
  Put("446338", Seeded("446338"));
  Put("446101", Seeded("446101"));
  const auto reader = archive::OpenStore(location, archive::Access::ReadOnly);
  EXPECT_EQ(reader->Search({}).size(), 2u);
  EXPECT_THROW(reader->Put(archive::MakeRecord("a@b.tr", "445987", Seeded("445987"))), archive::ArchiveError);

  if (GetParam() == "sqlite") {
    archive::sqlite::Database writer(location);
    writer.Execute("BEGIN IMMEDIATE");  // another program holds the write lock meanwhile
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(archive::OpenStore(location, archive::Access::ReadOnly)->Describe().invoices, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "never waits for the lock";
    writer.Execute(
        "UPDATE invoice_documents SET document = CAST('<Invoice/>' AS BLOB) WHERE invoice_id = "
        "(SELECT id FROM invoices WHERE number = '446101')");
    writer.Execute("COMMIT");
  } else {
    archive::postgres::Connection(location, location)
        .Execute("UPDATE invoices SET document = '<Invoice/>'::bytea WHERE number = '446101'");
  }
  EXPECT_TRUE(reader->Document("a@b.tr", "446338"));
  try {
    reader->Document("a@b.tr", "446101");
    ADD_FAILURE() << "changed bytes returned";
  } catch (const archive::ArchiveError& e) {
    EXPECT_NE(e.Message().find("The archived invoice 446101 (a@b.tr)"), std::string::npos) << e.Message();
  }
  if (GetParam() == "sqlite") {
    const std::string missing = location + ".none";
    EXPECT_THROW(archive::OpenStore(missing, archive::Access::ReadOnly), archive::ArchiveError);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a reading command makes no archive";
  }
}

// An invoice with embedded objects, as senders send their stylesheet, a PDF copy or images: base64
// text, in lines of 76 as most encoders write it, each its own Attachment, with its own ETTN.
std::string WithAttachments(const std::string& number, const std::vector<std::string>& objects) {
  std::string doc = Seeded("446338");
  std::string references;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    std::string base64;
    for (std::size_t at = 0; at < objects[i].size(); at += 76) base64 += objects[i].substr(at, 76) + "\n";
    references += "<cac:AdditionalDocumentReference><cbc:ID>" + std::to_string(i) +
                  "</cbc:ID><cbc:IssueDate>2026-12-01</cbc:IssueDate><cac:Attachment>"
                  "<cbc:EmbeddedDocumentBinaryObject characterSetCode=\"UTF-8\" encodingCode=\"Base64\" "
                  "filename=\"" +
                  std::to_string(i) + ".xslt\" mimeCode=\"application/xml\">" + base64 +
                  "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>";
  }
  const std::size_t at = doc.find("<cac:AccountingSupplierParty>");
  doc.insert(at, references);
  const std::string ettn = "6f1c2a8e-4b7d-4e39-9a51-0d3c8b2e7f14";
  doc.replace(doc.find(ettn), ettn.size(),
              "6f1c2a8e-4b7d-4e39-9a51-" + std::string(12 - number.size(), '0') + number);
  return doc;
}

// Base64 text of n characters, the same for the same seed.
std::string Base64Text(std::size_t n, unsigned seed) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(n, 'A');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    text[i] = kDigits[(seed >> 16) % 64];
  }
  return text;
}

// A list fetched page by page after its last row is the whole list, in every order either way, ties
// (same date, name, amount) included.
TEST_P(ArchiveStore, PagesAfterTheLastRowMakeTheWholeListInEveryOrder) {
  const char* dates[] = {"2026-01-05", "2026-02-10", "2026-02-10"};
  const char* names[] = {"Ak Ltd", "Bal A.S.", "Ak Ltd"};
  const char* amounts[] = {"10.00", "10.00", "250.50", "7.25"};
  for (int i = 0; i < 23; ++i) {
    const std::string number = "P" + std::to_string(100 + (i * 7) % 23);
    Put(number, SmallInvoice(number, dates[i % 3], names[i % 3], amounts[i % 4]), i % 5 ? "a@b.tr" : "");
  }
  using Order = archive::Query::Order;
  for (const Order order : {Order::IssueDate, Order::Number, Order::Supplier, Order::Customer, Order::Amount,
                            Order::Signature, Order::Validity, Order::Kind, Order::Arrival})
    for (const bool descending : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(order)) + (descending ? " descending" : " ascending"));
      archive::Query q;
      q.order = order;
      q.descending = descending;
      const std::vector<std::string> whole = Found(q);
      ASSERT_EQ(whole.size(), 23u);
      std::vector<std::string> paged;
      q.limit = 4;
      for (int pages = 0; pages < 10; ++pages) {
        const auto rows = store->Search(q);
        for (const auto& r : rows) paged.push_back(r.number);
        if (rows.size() < q.limit) break;
        q.after = archive::Query::After{rows.back().orderKey, rows.back().number, rows.back().id};
      }
      EXPECT_EQ(paged, whole);
    }
}

// What the archive keeps is packed (embedded objects once per archive, the rest compressed) and
// given back byte for byte: every demo invoice and the awkward shapes.
TEST_P(ArchiveStore, EveryDocumentIsGivenBackByteForByteAndEmbeddedObjectsAreKeptOnce) {
  const std::string stylesheet = Base64Text(240 * 1024, 1);
  const struct {
    std::string name, number, document;
  } cases[] = {
      {"no attachment", "700001", WithAttachments("700001", {})},
      {"two attachments", "700002", WithAttachments("700002", {stylesheet, Base64Text(9000, 2)})},
      {"one shared by two senders", "700003", WithAttachments("700003", {stylesheet})},
      {"an object just too small to keep apart", "700004", WithAttachments("700004", {Base64Text(3000, 3)})},
      // 60 MB: eight objects of 7.5 MB (libxml2 reads a text node up to 10 MB).
      {"60 MB", "700005", WithAttachments("700005", std::vector<std::string>(8, Base64Text(7500 * 1024, 5)))},
  };
  std::vector<std::pair<std::string, std::string>> all;
  for (const char* n : {"445987", "446101", "446338", "446401", "446402"}) all.emplace_back(n, Seeded(n));
  for (const auto& c : cases) all.emplace_back(c.number, c.document);
  std::int64_t received = 0;
  for (const auto& [number, document] : all) {
    SCOPED_TRACE(number);
    ASSERT_EQ(Put(number, document, number == "446101" ? "b@b.tr" : "a@b.tr"), PutResult::Added);
    received += static_cast<std::int64_t>(document.size());
  }
  for (const auto& [number, document] : all) {
    SCOPED_TRACE(number);
    const auto back = store->Document(number == "446101" ? "b@b.tr" : "a@b.tr", number);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == document) << "byte for byte";
  }
  const auto info = store->Describe();
  EXPECT_EQ(info.receivedBytes, received);
  // The stylesheet once for two invoices, the 7.5 MB object once for eight: random base64 keeps
  // three quarters of its size compressed, so what is kept is about one such object of each.
  EXPECT_LT(info.storedBytes, (240 * 1024 + 7500 * 1024 + 9000) * 8 / 10 + 100 * 1024) << info.storedBytes;

  // An earlier version keeps the packed form too, and the current one reads back.
  std::string changed = all.back().second;
  changed.replace(changed.find("14160.00</cbc:PayableAmount>"), 8, "14100.00");
  EXPECT_EQ(Put("700005", changed), PutResult::Changed);
  EXPECT_TRUE(*store->Document("a@b.tr", "700005") == changed);
  EXPECT_LT(store->Describe().storedBytes, info.storedBytes + 100 * 1024) << "the version shares the objects";
}

// A stored form damaged in any way is an error naming the invoice, never other bytes.
TEST_P(ArchiveStore, ADamagedStoredDocumentIsReportedNeverReturned) {
  const bool sqlite = GetParam() == "sqlite";
  const std::string documents = sqlite ? "invoice_documents" : "invoices";
  const std::string key =
      sqlite ? "invoice_id = (SELECT id FROM invoices WHERE number = '700010')" : "number = '700010'";
  const struct {
    const char* name;
    std::string sql;
  } cases[] = {
      {"the compressed text changed",
       sqlite ? "UPDATE invoice_documents SET document = substr(document, 1, length(document) - 12) || "
                "X'00000000' || substr(document, length(document) - 7) WHERE " +
                    key
              : "UPDATE invoices SET document = overlay(document placing '\\x00000000'::bytea from "
                "octet_length(document) - 11 for 4) WHERE " +
                    key},
      {"other bytes in its place", "UPDATE " + documents + " SET document = " +
                                       (sqlite ? "CAST('<Invoice/>' AS BLOB)" : "'<Invoice/>'::bytea") +
                                       ", packing = 0 WHERE " + key},
      {"an embedded object changed",
       "UPDATE invoice_parts SET bytes = " + std::string(sqlite ? "CAST('x' AS BLOB)" : "'x'::bytea")},
      {"an embedded object gone", "DELETE FROM invoice_parts"},
      {"a form of no kind", "UPDATE " + documents + " SET packing = 7 WHERE " + key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = NewLocation(GetParam());
    auto s = archive::OpenStore(at);
    s->Put(archive::MakeRecord("a@b.tr", "446338", Seeded("446338")));
    s->Put(archive::MakeRecord("a@b.tr", "700010", WithAttachments("700010", {Base64Text(20000, 9)})));
    if (sqlite)
      archive::sqlite::Database(at).Execute(c.sql.c_str());
    else
      archive::postgres::Connection(at, at).Execute(c.sql);
    try {
      const auto returned = s->Document("a@b.tr", "700010");
      ADD_FAILURE() << "returned " << (returned ? returned->size() : 0) << " bytes";
    } catch (const archive::ArchiveError& e) {
      EXPECT_NE(e.Message().find("The archived invoice 700010 (a@b.tr)"), std::string::npos) << e.Message();
    }
    if (c.sql.find("invoice_parts") == std::string::npos) {
      EXPECT_TRUE(*s->Document("a@b.tr", "446338") == Seeded("446338")) << "the others read as before";
    }
  }
}

// An archive of the version before packing: its documents are packed in batches on opening, read
// back the same, and a pass cut short is taken up by the next opening.
TEST_P(ArchiveStore, DocumentsKeptWholeBeforeArePackedOnOpening) {
  const std::string doc = WithAttachments("700020", {Base64Text(50000, 4)});
  Put("700020", doc);
  Put("446338", Seeded("446338"));
  const std::string documents = GetParam() == "sqlite" ? "invoice_documents" : "invoices";
  const std::string whole = "UPDATE " + documents + " SET packing = 0, document = " +
                            (GetParam() == "sqlite" ? "CAST(? AS BLOB)" : "$1::bytea");
  auto run = [&](const std::string& sql, const std::string& value) {
    if (GetParam() == "sqlite") {
      archive::sqlite::Database db(location);
      auto st = db.Prepare(sql);
      st.BindBlob(1, value);
      while (st.Step()) {
      }
    } else {
      archive::postgres::Connection(location, location).Execute(sql, {archive::postgres::Param(value, true)});
    }
  };
  // Made whole again, as an archive of the version before keeps them.
  run(whole + " WHERE " +
          (GetParam() == "sqlite" ? "invoice_id = (SELECT id FROM invoices WHERE number = '700020')"
                                  : "number = '700020'"),
      doc);
  run(whole + " WHERE " +
          (GetParam() == "sqlite" ? "invoice_id = (SELECT id FROM invoices WHERE number = '446338')"
                                  : "number = '446338'"),
      Seeded("446338"));
  const auto before = archive::OpenStore(location, archive::Access::ReadOnly)->Describe();
  EXPECT_GT(before.storedBytes, before.receivedBytes - 100) << "kept whole";
  EXPECT_TRUE(*archive::OpenStore(location, archive::Access::ReadOnly)->Document("a@b.tr", "700020") == doc)
      << "a whole one reads as it is";
  const auto after = archive::OpenStore(location)->Describe();
  EXPECT_LT(after.storedBytes * 2, before.storedBytes) << "packed by a writer's opening";
  EXPECT_TRUE(*store->Document("a@b.tr", "700020") == doc);
  EXPECT_TRUE(*store->Document("a@b.tr", "446338") == Seeded("446338"));
}

// An invoice and the delivery note it follows, the note's answer, and a return of the invoice: each
// linked to the others both ways, whichever came first; the references and the foreign buyer are
// searchable.
TEST_P(ArchiveStore, DocumentsAreLinkedToWhatTheyNameAndWhatNamesThem) {
  const std::string inbox = std::string(FATURA_TEST_DATA_DIR) + "/inbox/";
  auto file = [&](const std::string& name) { return archivetest::FileBytes(inbox + name); };
  auto keep = [&](const std::string& name, const std::string& bytes) {
    return store->Put(archive::MakeImportedRecord(name, bytes));
  };
  // The invoice first, the delivery note it names later.
  keep("fields.xml", file("fields.xml"));
  keep("despatch.xml", archivetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/despatch.xml"));
  keep("receipt-advice.xml", file("receipt-advice.xml"));
  // A return of the invoice (by its printed number).
  std::string iade = file("iade-without-reference.xml");
  iade.replace(iade.find("<cbc:DocumentCurrencyCode>"), 0,
               "<cac:BillingReference><cac:InvoiceDocumentReference><cbc:ID>abc2026000000117</cbc:ID>"
               "<cbc:IssueDate>2026-11-20</cbc:IssueDate><cbc:DocumentTypeCode>IADE</cbc:DocumentTypeCode>"
               "</cac:InvoiceDocumentReference></cac:BillingReference>");
  keep("iade.xml", iade);

  auto linked = [&](const std::string& printed) {
    archive::Query q;
    q.text = printed;
    std::string key;
    for (const auto& row : store->Search(q))
      if (row.invoiceId == printed) key = row.number;
    std::vector<std::string> kinds;
    for (const auto& row : store->Linked("", key)) kinds.push_back(row.kind + " " + row.invoiceId);
    return kinds;
  };
  const std::string invoice = "ABC2026000000117";  // fields.xml
  ASSERT_NE(archivetest::FileBytes(inbox + "fields.xml").find(invoice), std::string::npos);
  EXPECT_EQ(linked("IRS2026000000017"),
            (std::vector<std::string>{"Invoice " + invoice, "ReceiptAdvice IYA2026000000004"}));
  EXPECT_EQ(linked(invoice),
            (std::vector<std::string>{"Invoice ABC2026000000114", "DespatchAdvice IRS2026000000017"}));
  EXPECT_EQ(linked("IYA2026000000004"), std::vector<std::string>{"DespatchAdvice IRS2026000000017"});
  EXPECT_EQ(linked("ABC2026000000114"), std::vector<std::string>{"Invoice " + invoice});

  EXPECT_EQ(Found("nordwind").size(), 1u) << "the foreign buyer";
  EXPECT_EQ(Found("SIP-2026-0042").size(), 1u) << "the order";
}

// Two suppliers' invoices of one number, and an answer to the first by number: only the first is
// answered (an answer by number holds between the same parties); the second's eight days go on.
TEST_P(ArchiveStore, AnAnswerByNumberIsTheAnswerOfTheInvoiceBetweenItsParties) {
  const std::string rates = archivetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/export/rates.xml");
  auto invoice = [&](const std::string& supplierVkn, const std::string& ettnEnd) {
    std::string d = rates;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"TEMELFATURA", "TICARIFATURA"},
                                   {"555555555501</cbc:UUID>", ettnEnd + "</cbc:UUID>"},
                                   {"schemeID=\"VKN\">1234567890", "schemeID=\"VKN\">" + supplierVkn}})
      d.replace(d.find(from), from.size(), to);
    return d;
  };
  store->Put(
      archive::MakeImportedRecord("a.xml", invoice("1234567890", "0000000000a1"), "2026-11-03T10:00:00Z"));
  store->Put(
      archive::MakeImportedRecord("b.xml", invoice("1111111114", "0000000000b1"), "2026-11-03T10:00:00Z"));
  std::string answer = archivetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/response.xml");
  for (std::size_t at; (at = answer.find("FTR2026000446338")) != std::string::npos;)
    answer.replace(at, 16, "KRT2026000000101");
  store->Put(archive::MakeImportedRecord("yanit.xml", answer, "2026-11-04T10:00:00Z"));

  archive::Query q;
  q.text = "KRT2026000000101";
  q.kinds = {"Invoice"};
  std::map<std::string, std::string> answers;
  for (const auto& row : store->Search(q)) answers[row.uuid.substr(row.uuid.size() - 2)] = row.answer;
  EXPECT_EQ(answers, (std::map<std::string, std::string>{{"a1", "KABUL"}, {"b1", ""}}));
  q.answerDueAt = "2026-11-05T10:00:00Z";
  const auto due = store->Search(q);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due.front().uuid.substr(due.front().uuid.size() - 2), "b1");
}

// A copy whose signature cannot be relied on never displaces an intact document of its ETTN: it goes to
// the history. An intact one does displace an altered one archived first.
TEST_P(ArchiveStore, AnAlteredCopyNeverDisplacesAnIntactDocument) {
  const std::string intact = Seeded("446338");
  std::string altered = intact;
  altered.replace(altered.find("<cbc:Note>"), 0, "<cbc:Note>Ek not</cbc:Note>");
  ASSERT_EQ(invoice::NameOf(archive::MakeImportedRecord("x.xml", altered).signature), std::string("altered"));
  EXPECT_EQ(Put("446338", intact), PutResult::Added);
  EXPECT_EQ(store->Put(archive::MakeImportedRecord("kopya.xml", altered)), PutResult::Kept);
  EXPECT_TRUE(*store->Document("a@b.tr", "446338") == intact);
  EXPECT_EQ(store->Describe().earlierVersions, 1);
  EXPECT_EQ(Put("446338", intact), PutResult::Unchanged) << "the next sync finds what it has";

  const auto other = archive::OpenStore(NewLocation(GetParam()));
  EXPECT_EQ(other->Put(archive::MakeImportedRecord("kopya.xml", altered)), PutResult::Added);
  EXPECT_EQ(other->Put(archive::MakeRecord("a@b.tr", "446338", intact)), PutResult::Changed);
  EXPECT_TRUE(*other->Document("a@b.tr", "446338") == intact);
}

// A shared part whose stored bytes were damaged: the documents that carry it are refused by name,
// and the next document that brings it, by import or sync, brings its good bytes back for all of them.
TEST_P(ArchiveStore, ADamagedSharedPartIsMadeGoodByTheNextDocumentThatCarriesIt) {
  const bool sqlite = GetParam() == "sqlite";
  const std::string object = Base64Text(20000, 9);
  const std::string first = WithAttachments("700020", {object}), second = WithAttachments("700021", {object});
  Put("700020", first);
  const std::string damage =
      "UPDATE invoice_parts SET bytes = " + std::string(sqlite ? "CAST('x' AS BLOB)" : "'x'::bytea");
  if (sqlite)
    archive::sqlite::Database(location).Execute(damage.c_str());
  else
    archive::postgres::Connection(location, location).Execute(damage);
  // A store opened afresh, as the next program run: nothing of the part is held in memory.
  store = archive::OpenStore(location);
  EXPECT_THROW(store->Document("a@b.tr", "700020"), archive::ArchiveError);
  EXPECT_EQ(Put("700021", second), PutResult::Added);
  EXPECT_TRUE(*store->Document("a@b.tr", "700021") == second) << "the new one reads back";
  EXPECT_TRUE(*store->Document("a@b.tr", "700020") == first) << "and so does the one before";
}

// Taxpayers of an office's archive (valid VKNs), and parties that are not its clients.
constexpr const char* kAlfa = "1111111114";
constexpr const char* kBeta = "2222222224";
constexpr const char* kOther = "3333333339";
constexpr const char* kStranger = "4444444444";
constexpr const char* kLater = "5555555553";

TEST_P(ArchiveStore, EveryDocumentIsATaxpayersRecordInItsDirection) {
  using archivetest::TradeInvoice;
  store->AddTaxpayer({kAlfa, "Alfa Yapı A.Ş.", "Alfa", "", 0});
  store->AddTaxpayer({kBeta, "Beta Gıda Ltd.", "Beta", "", 0});
  EXPECT_THROW(store->AddTaxpayer({kBeta, "again", "", "", 0}), archive::ArchiveError);
  auto imported = [&](const std::string& name, const std::string& bytes) {
    return store->Put(archive::MakeImportedRecord(name, bytes));
  };
  const std::string between =
      TradeInvoice("aaaaaaaa-0000-4000-8000-000000000003", "ABC2026000000003", "2026-12-03", kAlfa, kBeta);
  EXPECT_EQ(imported("sale", TradeInvoice("aaaaaaaa-0000-4000-8000-000000000001", "ABC2026000000001",
                                          "2026-12-01", kAlfa, kOther)),
            PutResult::Added);
  imported("purchase", TradeInvoice("aaaaaaaa-0000-4000-8000-000000000002", "XYZ2026000000002", "2026-12-02",
                                    kOther, kBeta));
  EXPECT_EQ(imported("between", between), PutResult::Added);
  EXPECT_EQ(imported("between again", between), PutResult::Unchanged);
  imported("nobody's", TradeInvoice("aaaaaaaa-0000-4000-8000-000000000004", "QQQ2026000000004", "2026-12-04",
                                    kStranger, kLater));
  // Small sellers' e-Arşiv numbers repeat: without an ETTN, two sellers' same number is two records.
  imported("arsiv 1", TradeInvoice("", "ARS2026000000001", "2026-12-05", kStranger, kBeta));
  imported("arsiv 2", TradeInvoice("", "ARS2026000000001", "2026-12-05", kOther, kBeta));

  auto found = [&](std::optional<std::string> taxpayer, std::optional<std::string> direction = {}) {
    archive::Query q;
    q.taxpayer = std::move(taxpayer);
    q.direction = std::move(direction);
    q.order = archive::Query::Order::IssueDate;
    q.descending = false;
    std::vector<std::string> printed;
    for (const auto& r : store->Search(q)) printed.push_back(r.invoiceId + " " + r.direction);
    return printed;
  };
  using Printed = std::vector<std::string>;
  EXPECT_EQ(found(kAlfa), (Printed{"ABC2026000000001 out", "ABC2026000000003 out"}));
  EXPECT_EQ(found(kBeta), (Printed{"XYZ2026000000002 in", "ABC2026000000003 in", "ARS2026000000001 in",
                                   "ARS2026000000001 in"}));
  EXPECT_EQ(found(kBeta, "out"), Printed{});
  EXPECT_EQ(found(""), Printed{"QQQ2026000000004 "}) << "waits unassigned, shown";
  archive::Info info = store->Describe();
  EXPECT_EQ(info.invoices, 7) << "the invoice between two clients is a record of each";
  EXPECT_EQ(info.taxpayers, 2);
  EXPECT_EQ(info.unassigned, 1);
  EXPECT_EQ(info.duplicates, 0) << "two sellers' same number is no duplicate";
  EXPECT_EQ(store->Describe(OfTaxpayer(kBeta)).invoices, 4);
  // A taxpayer's words and pieces of numbers find what the whole archive's do among its records,
  // however its rows are read.
  for (const char* text : {"abc", "abc2026", "000000003", "ars2026000000001", "2026 ars", "nothing"}) {
    archive::Query all;
    all.text = text;
    std::vector<std::string> among;
    for (const auto& r : store->Search(all))
      if (r.taxpayer == kBeta) among.push_back(r.invoiceId);
    archive::Query mine = OfTaxpayer(kBeta);
    mine.text = text;
    for (const std::size_t limit : {std::size_t{0}, std::size_t{2}}) {
      mine.limit = limit;
      std::vector<std::string> found;
      for (const auto& r : store->Search(mine)) found.push_back(r.invoiceId);
      const std::size_t expected = limit ? std::min(limit, among.size()) : among.size();
      EXPECT_EQ(found, std::vector<std::string>(among.begin(), among.begin() + static_cast<long>(expected)))
          << text << " limit " << limit;
    }
  }

  // A taxpayer added later takes what names it: the unassigned become its own, and of the documents
  // other taxpayers have, it gets a record of its own; the bytes are the same.
  store->AddTaxpayer({kLater, "Sonra Gelen", "", "", 0});
  store->AddTaxpayer({kOther, "Öteki Tic.", "", "", 0});
  EXPECT_EQ(found(""), Printed{});
  EXPECT_EQ(found(kLater), Printed{"QQQ2026000000004 in"});
  EXPECT_EQ(found(kOther), (Printed{"ABC2026000000001 in", "XYZ2026000000002 out", "ARS2026000000001 out"}));
  EXPECT_EQ(store->Describe().invoices, 10);
  for (const auto& r : store->Search(OfTaxpayer(kOther)))
    EXPECT_TRUE(store->Document(r.account, r.number)) << r.invoiceId;

  // Another ETTN under a supplier's number already kept, and other bytes under a kept ETTN: both kept,
  // both shown as duplicates, nothing overwritten.
  imported("again, another ETTN", TradeInvoice("aaaaaaaa-0000-4000-8000-000000000009", "XYZ2026000000002",
                                               "2026-12-02", kOther, kBeta, "236.00", "36.00"));
  imported("between, changed", TradeInvoice("aaaaaaaa-0000-4000-8000-000000000003", "ABC2026000000003",
                                            "2026-12-03", kAlfa, kBeta, "119.00"));
  archive::Query duplicates = OfTaxpayer(kBeta);
  duplicates.duplicates = true;
  std::vector<std::string> twice;
  for (const auto& r : store->Search(duplicates)) twice.push_back(r.invoiceId + " " + r.payable);
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(twice,
            (Printed{"ABC2026000000003 119.00", "XYZ2026000000002 118.00", "XYZ2026000000002 236.00"}));

  // Removing a taxpayer is refused while it has documents, unless they go with it.
  EXPECT_THROW(store->RemoveTaxpayer(kAlfa, false), archive::ArchiveError);
  EXPECT_EQ(store->RemoveTaxpayer(kAlfa, true), 2);
  EXPECT_EQ(found(kAlfa), Printed{});
  EXPECT_TRUE(store->DocumentByEttn("aaaaaaaa-0000-4000-8000-000000000003")) << "Beta's record stays";
  EXPECT_EQ(Found("abc2026000000003").size(), 1u) << "the words of Alfa's went with it";
  EXPECT_EQ(Found("000000003").size(), 1u);
  ExpectSoundIndexes();
  EXPECT_EQ(store->Taxpayers().size(), 3u);
}

// A taxpayer with more rows than the search reads first to choose its way (2,500): a word in all its
// rows is found by walking them, a rare word or number through the indexes; both find what the
// whole archive's search finds, a page or all of it.
TEST_P(ArchiveStore, AManyRowedTaxpayersSearchFindsWhatTheArchivesDoesWhicheverWayItReads) {
  if (GetParam() != "postgres") GTEST_SKIP() << "SQLite reads its words' index alone";
  store->AddTaxpayer({kAlfa, "Alfa Yapı A.Ş.", "", "", 0});
  store->Put(archive::MakeImportedRecord(
      "seed.xml", archivetest::TradeInvoice("aaaaaaaa-0000-4000-8000-00000000000a", "SED2026000000001",
                                            "2026-01-01", kOther, kAlfa)));
  archive::postgres::Connection db(location, archive::RedactLocation(location));
  db.Execute(
      "INSERT INTO invoices (taxpayer, direction, doc_key, account, number, source, arrived_at, kind, "
      "profile, "
      "invoice_id, sha256, uuid, issue_date, supplier_name, supplier_tax_number, customer_name, "
      "customer_tax_number, payable, payable_scaled, currency, signature, search_text, fetched_at, validity, "
      "findings, figures, vat_scaled, document, packing, raw_size) SELECT t.taxpayer, t.direction, t.doc_key "
      "|| '-' || i, t.account, 'N' || lpad(i::text, 6, '0'), t.source || i, t.arrived_at, t.kind, t.profile, "
      "'TST' || lpad(i::text, 13, '0'), t.sha256, '', to_char(date '2026-01-01' + i % 365, 'YYYY-MM-DD'), "
      "t.supplier_name, t.supplier_tax_number, t.customer_name, t.customer_tax_number, t.payable, "
      "t.payable_scaled, t.currency, t.signature, 'ortak ' || CASE WHEN i % 500 = 0 THEN 'nadir ' ELSE '' "
      "END "
      "|| 'tst' || lpad(i::text, 13, '0'), t.fetched_at, t.validity, t.findings, t.figures, t.vat_scaled, "
      "t.document, t.packing, t.raw_size FROM generate_series(1, 2500) i, invoices t WHERE t.taxpayer = $1",
      {kAlfa});
  db.ExecuteScript("ANALYZE invoices");
  auto numbers = [&](archive::Query q) {
    std::vector<std::string> found;
    for (const auto& r : store->Search(q)) found.push_back(r.number);
    return found;
  };
  for (const char* text : {"ortak", "nadir", "ortak nadir", "00000024", "0000000002499", "yok"}) {
    archive::Query all;
    all.text = text;
    const std::vector<std::string> everywhere = numbers(all);
    archive::Query mine = OfTaxpayer(kAlfa);
    mine.text = text;
    EXPECT_EQ(numbers(mine), everywhere) << text;
    mine.limit = 200;
    EXPECT_EQ(numbers(mine),
              std::vector<std::string>(
                  everywhere.begin(),
                  everywhere.begin() + static_cast<long>(std::min<std::size_t>(200, everywhere.size()))))
        << text << ", a page";
  }
  archive::Query rare = OfTaxpayer(kAlfa);
  rare.text = "nadir";
  EXPECT_EQ(numbers(rare).size(), 5u);
}

TEST_P(ArchiveStore, AnAccountsDocumentsAreItsTaxpayersAndTheBoardCountsTheMonth) {
  using archivetest::TradeInvoice;
  store->AddTaxpayer({kAlfa, "Alfa Yapı A.Ş.", "", "", 0});
  archive::Account account;
  account.name = "beta-1";
  account.taxpayer = kBeta;
  EXPECT_THROW(store->AddAccount(account), archive::ArchiveError) << "no such taxpayer";
  account.name = "alfa-1";
  account.taxpayer = kAlfa;
  account.host = "http://127.0.0.1:9";
  account.user = "alfa@fatura.test";
  account.passwordFile = "/run/secrets/alfa";
  store->AddAccount(account);
  EXPECT_THROW(store->AddAccount(account), archive::ArchiveError) << "the name is taken";
  ASSERT_EQ(store->Accounts().size(), 1u);
  EXPECT_EQ(store->Accounts()[0].passwordFile, "/run/secrets/alfa");

  // Fetched by a known account: its taxpayer's, whatever the document says of its customer.
  Put("1", TradeInvoice("bbbbbbbb-0000-4000-8000-000000000001", "S1", "2026-12-10", kOther, kStranger),
      "alfa-1");
  // Fetched by an account the archive does not know (today's single account): the customer it was
  // delivered to becomes a taxpayer.
  Put("2", TradeInvoice("bbbbbbbb-0000-4000-8000-000000000002", "S2", "2026-12-11", kOther, kBeta), "x@y.tr");
  Put("3",
      TradeInvoice("bbbbbbbb-0000-4000-8000-000000000003", "S3", "2026-11-30", kOther, kBeta, "1180.00",
                   "180.00"),
      "x@y.tr");
  store->Put(archive::MakeImportedRecord(
      "sale", TradeInvoice("bbbbbbbb-0000-4000-8000-000000000004", "A4", "2026-12-12", kAlfa, kOther)));
  store->Put(archive::MakeImportedRecord(
      "nobody", TradeInvoice("bbbbbbbb-0000-4000-8000-000000000005", "N5", "2026-12-13", kOther, kStranger)));
  ASSERT_TRUE(store->TaxpayerOf(kBeta));
  EXPECT_EQ(store->TaxpayerOf(kBeta)->title, "Alıcı " + std::string(kBeta));
  store->NoteSync({"alfa-1", "2026-12-31T10:00:00Z", false, "the service refused the password"});

  const auto board = store->Board("2026-12-01", "2026-12-31", "2027-01-02T09:00:00Z");
  ASSERT_EQ(board.size(), 3u);
  EXPECT_EQ(board[0].taxpayer, kAlfa);
  EXPECT_EQ(board[0].incoming, 1);
  EXPECT_EQ(board[0].outgoing, 1);
  EXPECT_EQ(board[0].deductibleVat.ToString(), "18.00");
  ASSERT_EQ(board[0].syncs.size(), 1u);
  EXPECT_FALSE(board[0].syncs[0].ok);
  EXPECT_EQ(board[1].taxpayer, kBeta);
  EXPECT_EQ(board[1].incoming, 1) << "November's is not December's";
  EXPECT_EQ(board[2].taxpayer, "") << "the unassigned last";
  EXPECT_EQ(board[2].incoming + board[2].outgoing, 1);

  EXPECT_TRUE(store->RemoveAccount("alfa-1"));
  EXPECT_FALSE(store->RemoveAccount("alfa-1"));
}

// The audit trail takes rows and gives them back, and refuses every change and removal, even to
// SQL written by hand on the archive's own connection.
TEST_P(ArchiveStore, TheAuditTrailIsOnlyEverAddedTo) {
  store->AddTaxpayer({kAlfa, "Alfa", "", "", 0});
  archive::AuditEntry e;
  e.action = "export";
  e.taxpayer = kAlfa;
  e.documents = 12;
  e.sha256 = std::string(64, 'a');
  e.detail = "/tmp/liste.xlsx";
  store->Audit(e);
  const auto trail = store->AuditTrail(OfTaxpayer(kAlfa));
  ASSERT_EQ(trail.size(), 2u);
  EXPECT_EQ(trail[0].action, "taxpayer-add");
  EXPECT_EQ(trail[1].action, "export");
  EXPECT_EQ(trail[1].documents, 12);
  EXPECT_FALSE(trail[1].who.empty());
  EXPECT_EQ(trail[1].at.size(), 20u);
  for (const char* sql : {"UPDATE audit_log SET documents = 0", "DELETE FROM audit_log"}) {
    SCOPED_TRACE(sql);
    if (GetParam() == "sqlite") {
      EXPECT_THROW(archive::sqlite::Database(location).Execute(sql), std::exception);
    } else {
      EXPECT_THROW(archive::postgres::Connection(location, location).ExecuteScript(sql), std::exception);
    }
  }
  if (GetParam() == "postgres") {
    EXPECT_THROW(archive::postgres::Connection(location, location).ExecuteScript("TRUNCATE audit_log"),
                 std::exception);
  }
  EXPECT_EQ(store->AuditTrail({}).size(), 2u) << "nothing changed, nothing gone";
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveStore, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// Rows another tool adds to an SQLite archive (a bulk load) are searchable once a writer opens it.
TEST(ArchiveLocation, RowsAddedWithoutTheProgramAreIndexedWhenAWriterOpens) {
  const std::string location = NewLocation("sqlite");
  archive::OpenStore(location)->Put(archive::MakeRecord("a@b.tr", "446338", Seeded("446338")));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(
                db,
                "CREATE TEMP TABLE copy AS SELECT * FROM invoices; UPDATE copy SET id = id + 1, doc_key = "
                "'loaded', number = 'YUKLENEN', search_text = 'topluyukleme'; INSERT INTO invoices SELECT * "
                "FROM copy",
                nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  archive::Query q;
  q.text = "topluyukleme";
  EXPECT_EQ(archive::OpenStore(location)->Search(q).size(), 1u);
}

TEST(ArchiveLocation, AnSQLiteArchiveIsItsOwnersAlone) {
  const auto dir = std::filesystem::path(NewLocation("sqlite") + ".d");
  const std::string location = (dir / "sub" / "archive.sqlite").string();
  const auto store = archive::OpenStore(location);
  store->Put(archive::MakeRecord("a@b.tr", "446338", Seeded("446338")));
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(dir / "sub").permissions() & perms::all, perms::owner_all);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(std::filesystem::exists(location + suffix));
    EXPECT_EQ(std::filesystem::status(location + suffix).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
  }
  std::filesystem::remove_all(dir);
}

// A reading command leaves an archive's folder as it found it (no -wal or -shm made), so that a copy
// on read-only media or in a folder it may not write is read; with a writer at work it reads beside it.
TEST(ArchiveLocation, ReadingAnArchiveNoWriterHasOpenMakesNothingBesideIt) {
  const std::string location = NewLocation("sqlite");
  archive::OpenStore(location)->Put(archive::MakeRecord("a@b.tr", "446338", Seeded("446338")));
  for (const char* suffix : {"-wal", "-shm"})
    ASSERT_FALSE(std::filesystem::exists(location + suffix)) << suffix;
  for (const char* command : {"search", "archive-info"}) {
    const auto r = testsupport::RunProcess({FATURA_CLI_PATH, command, "--archive", location},
                                           {{"XDG_CONFIG_HOME", "/nonexistent"}});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    for (const char* suffix : {"-wal", "-shm"})
      EXPECT_FALSE(std::filesystem::exists(location + suffix)) << command << " left " << suffix;
  }
  const auto writer = archive::OpenStore(location);  // open: its -wal is there while it writes
  writer->Put(archive::MakeRecord("a@b.tr", "446401", Seeded("446401")));
  const auto reader = archive::OpenStore(location, archive::Access::ReadOnly);
  EXPECT_EQ(reader->Search({}).size(), 2u);
  writer->Put(archive::MakeRecord("a@b.tr", "446101", Seeded("446101")));
  EXPECT_EQ(reader->Search({}).size(), 3u) << "a reader beside a writer sees what it writes";
}

// A server archive's password taken out of its URL, to be kept in the keyring, and given back to
// libpq as a parameter: the same connection either way.
TEST(ArchiveLocation, APasswordIsTakenOutOfTheUrlAndGivenBack) {
  const struct {
    std::string given, location, password;
  } cases[] = {
      {"postgresql://ayse:gizli@db.ofis:5432/arsiv", "postgresql://ayse@db.ofis:5432/arsiv", "gizli"},
      {"postgresql://ayse:g%40z%2Fli@db/arsiv?sslmode=require", "postgresql://ayse@db/arsiv?sslmode=require",
       "g@z/li"},
      {"postgres://ayse@db/arsiv?sslmode=require&PASSWORD=gizli", "postgres://ayse@db/arsiv?sslmode=require",
       "gizli"},
      {"postgresql://ayse@db/arsiv", "postgresql://ayse@db/arsiv", ""},
      {"/home/ayse/arsiv.sqlite", "/home/ayse/arsiv.sqlite", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const archive::LocationPassword split = archive::SplitLocationPassword(c.given);
    EXPECT_EQ(split.location, c.location);
    EXPECT_EQ(split.password, c.password);
    EXPECT_EQ(archive::LocationKeyringKey(c.given), "archive " + c.location);
  }
  // Given back, the server takes it.
  const std::string url = archivetest::NewLocation("postgres");
  const std::string again = archive::WithLocationPassword(url, archivetest::Postgres().Password());
  EXPECT_EQ(archive::SplitLocationPassword(again).password, archivetest::Postgres().Password());
  const char* saved = std::getenv("PGPASSWORD");
  const std::string kept = saved ? saved : "";
  unsetenv("PGPASSWORD");
  EXPECT_NO_THROW(archive::OpenStore(again)->Describe());
  EXPECT_THROW(archive::OpenStore(url), archive::ArchiveError) << "no password at all";
  setenv("PGPASSWORD", kept.c_str(), 1);
}

TEST(ArchiveLocation, APasswordNeverShows) {
  EXPECT_EQ(archive::RedactLocation("postgresql://acc:s3cret@db.example:5432/fatura"),
            "postgresql://acc:***@db.example:5432/fatura");
  EXPECT_EQ(archive::RedactLocation("postgres://acc@db/fatura?password=s3cret&sslmode=require"),
            "postgres://acc@db/fatura?password=***&sslmode=require");
  EXPECT_EQ(archive::RedactLocation("/home/a:b@c/archive.sqlite"), "/home/a:b@c/archive.sqlite");
  // A password that holds an unescaped "@" or "/" is hidden whole.
  EXPECT_EQ(archive::RedactLocation("postgresql://acc:p@ss@db.example/fatura"),
            "postgresql://acc:***@db.example/fatura");
  EXPECT_EQ(archive::RedactLocation("postgresql://acc:p/ss@db.example/fatura"),
            "postgresql://acc:***@db.example/fatura");

  auto& server = archivetest::Postgres();
  const std::string url =
      "postgresql://fatura:wrong-s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/postgres";
  try {
    archive::OpenStore(url);
    ADD_FAILURE() << "connected";
  } catch (const archive::ArchiveError& e) {
    EXPECT_EQ(e.Message().find("wrong-s3cret"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("postgresql://fatura:***@127.0.0.1"), std::string::npos) << e.Message();
  }
  // As libpq reads a URL: a key in any case, and a password whose "@" libpq takes as the host's start
  // (its message quotes that "host"), in every command that opens an archive.
  EXPECT_EQ(archive::RedactLocation("postgres://acc@db/fatura?PASSWORD=s3cret"),
            "postgres://acc@db/fatura?PASSWORD=***");
  const std::string port = std::to_string(server.Port());
  for (const std::string& location :
       {"postgresql://fatura:gizli@parola@127.0.0.1:" + port + "/postgres",
        "postgresql://fatura@127.0.0.1:" + port + "/postgres?PASSWORD=gizliparola",
        "postgresql://fatura@127.0.0.1:" + port + "/postgres?Password=gizliparola"})
    for (const char* command : {"search", "archived", "archive-info", "export", "sync", "import"}) {
      SCOPED_TRACE(location + " " + command);
      std::vector<std::string> args{FATURA_CLI_PATH, command, "--archive", location};
      if (std::string(command) == "archived") args.push_back("X");
      if (std::string(command) == "export") args.insert(args.end(), {"-o", "/nonexistent/x.csv"});
      if (std::string(command) == "import") args.push_back("/nonexistent");
      const auto r = testsupport::RunProcess(args, {{"FATURA_USERNAME", "a@b.tr"},
                                                    {"FATURA_SERVICE_HOST", "http://127.0.0.1:1"},
                                                    {"FATURA_PASSWORD", "x"},
                                                    {"PGPASSWORD", ""},
                                                    {"XDG_CONFIG_HOME", "/nonexistent"}});
      EXPECT_NE(r.exitCode, 0) << r.Describe();
      for (const char* piece : {"gizli", "parola"})
        EXPECT_EQ(r.out.find(piece) + r.err.find(piece), 2 * std::string::npos) << r.Describe();
    }
}

}  // namespace
