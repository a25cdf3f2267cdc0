// An office's archive from fatura-cli, end to end: taxpayers and their accounts, sync --all against
// the stand-in, and every reading command narrowed to a taxpayer, a direction and a month.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "archive/export.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/process.h"
#include "tests/support/standin_process.h"

namespace {

using testsupport::ProcessResult;

// An explicit range for the sync commands, so the document counts expected below don't depend on
// the day the tests run.
const std::vector<std::string> kYear = {"--from", "2025-12-31", "--to", "2026-12-31"};

// Both numbers must carry a valid check digit, since taxpayer add refuses others: 1111111115, this
// one with its last digit changed, is the refused number in the last test.
constexpr const char* kAlfa = "1111111114";
constexpr const char* kBeta = "2222222224";

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". An empty text to look for would count one more than the length.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> WithYear(std::vector<std::string> args) {
  args.insert(args.end(), kYear.begin(), kYear.end());
  return args;
}

struct Office : ::testing::TestWithParam<std::string> {
  std::string archive = archivetest::NewLocation(GetParam());
  // Taken from an sqlite location whatever the engine under test, because the password file and
  // the logs need a real path on disk; without its extension the path serves as a directory.
  std::string folder = std::filesystem::path(archivetest::NewLocation("sqlite")).replace_extension().string();
  testsupport::StandinProcess standin{FATURA_STANDIN_PATH, FATURA_CLI_PATH, FATURA_STANDIN_DATA};

  Office() {
    // The folder has to exist first: an ofstream that cannot open its file reports nothing by
    // itself, and the password would just be absent.
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/password") << "12345678\n";
    // Only after the write, whose temporary stream is closed by now: this replaces the file's
    // whole mode with read-only for its owner.
    std::filesystem::permissions(folder + "/password", std::filesystem::perms::owner_read);
  }
  // fatura-cli on the archive, with no password in its environment: each account finds its own.
  ProcessResult Cli(std::vector<std::string> args) const {
    // args is the caller's copy, so a command list can be reused; the archive goes last, after the
    // command and its own options.
    args.insert(args.end(), {"--archive", archive});
    return standin.Cli(args, "", {{"FATURA_USERNAME", ""}});
  }
  // ASSERT_EQ needs a void function and returns from this one alone: after a failure here the
  // calling test carries on, and its later checks fail too.
  void AddAccount(const std::string& name, const std::string& taxpayer, const std::string& host) const {
    const ProcessResult r = Cli({"account", "add", name, "--taxpayer", taxpayer, "--host", host, "--user",
                                 "demo@fatura.test", "--password-file", folder + "/password"});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
  }
};

TEST_P(Office, SyncAllFetchesEveryAccountAndOneFailingStopsNoOther) {
  ASSERT_EQ(Cli({"taxpayer", "add", kAlfa, "--title", "Alfa Yapı A.Ş."}).exitCode, 0);
  ASSERT_EQ(Cli({"taxpayer", "add", kBeta, "--title", "Beta Gıda Ltd."}).exitCode, 0);
  AddAccount("alfa-1", kAlfa, standin.url);
  AddAccount("alfa-2", kAlfa, standin.url);
  AddAccount("beta-1", kBeta, standin.url);
  AddAccount("beta-2", kBeta, "http://127.0.0.1:1");  // nothing listens there

  ProcessResult r = Cli(WithYear({"sync", "--all"}));
  // One failed account makes the whole run exit with 1, although the other three were synced and
  // kept.
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  for (const char* account : {"alfa-1 (1111111114): ", "alfa-2 (1111111114): ", "beta-1 (2222222224): "})
    EXPECT_NE(r.out.find(std::string(account) + "5 listed: "), std::string::npos) << account << r.out;
  EXPECT_NE(r.out.find("beta-2 (2222222224): failed: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 accounts: 3 synced, 1 failed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("beta-2: "), std::string::npos) << r.err;

  // Each taxpayer's documents in its own archive, incoming; two accounts of one taxpayer fetched each
  // document once.
  for (const char* taxpayer : {kAlfa, kBeta}) {
    r = Cli({"search", "--taxpayer", taxpayer, "--direction", "in", "--json"});
    // One line of JSON per document. alfa-1 and alfa-2 each listed 5, yet 5 lines come back and
    // not 10, because both log in as the same user and fill one taxpayer's archive.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << taxpayer << r.out;
    EXPECT_NE(r.out.find("\"taxpayer\":\"" + std::string(taxpayer) + "\",\"direction\":\"in\""),
              std::string::npos);
  }
  r = Cli({"archive-info"});
  // Five of Alfa's and five of Beta's. The accounts share one user at the service, but what two
  // taxpayers each hold is not counted as a duplicate.
  EXPECT_NE(r.out.find("Invoices: 10\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Taxpayers: 2\nUnassigned: 0\nDuplicates: 0\n"), std::string::npos) << r.out;
  r = Cli({"account", "list"});
  EXPECT_NE(r.out.find("beta-2\t2222222224\tdemo@fatura.test\thttp://127.0.0.1:1\t"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" failed\n"), std::string::npos) << "the board knows the last sync failed";

  // Without the failing account, the next sync --all succeeds and adds nothing.
  ASSERT_EQ(Cli({"account", "remove", "beta-2"}).exitCode, 0);
  r = Cli(WithYear({"sync", "--all"}));
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // Three accounts, one line each, and the line of totals.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  // " added," starts one character into "0 added,", so the two positions agree only when the digit
  // before the first " added," is 0. If neither text is there, npos + 1 wraps to 0 and the check
  // fails.
  EXPECT_EQ(r.out.find(" added,"), r.out.find("0 added,") + 1) << r.out;
}

// Two desks' timers at once on one account: one run fetches, the other sees it under way and fetches
// nothing, so that nothing is asked of the service twice.
TEST_P(Office, TwoRunsOfOneAccountAtOnceFetchItOnce) {
  const std::string log = folder + "/standin.log";
  testsupport::StandinProcess slow{
      FATURA_STANDIN_PATH, FATURA_CLI_PATH, FATURA_STANDIN_DATA, {"--delay-ms", "500"}, log};
  ASSERT_EQ(Cli({"taxpayer", "add", kAlfa, "--title", "Alfa Yapı A.Ş."}).exitCode, 0);
  AddAccount("alfa-1", kAlfa, slow.url);
  const std::vector<std::string> run{"sync",       "--account", "alfa-1",    "--from",
                                     "2026-12-01", "--to",      "2026-12-31"};
  // Each thread writes a result of its own, and both are read only after the joins, so no lock is
  // needed.
  ProcessResult first, second;
  std::thread a([&] { first = Cli(run); });
  std::thread b([&] { second = Cli(run); });
  a.join();
  b.join();
  EXPECT_EQ(first.exitCode, 0) << first.Describe();
  EXPECT_EQ(second.exitCode, 0) << second.Describe();
  // Either thread may win, so the outputs are searched together: exactly one skipped and exactly
  // one fetched. The skipped run also exits with 0.
  const std::string both = first.out + second.out;
  EXPECT_EQ(CountOf(both, "skipped: another sync of alfa-1 is under way"), 1) << both;
  EXPECT_EQ(CountOf(both, "3 listed: 3 added"), 1) << both;
  // Stopped before its log is read, so that no later line can change the count: 3 requests for 3
  // invoices, where two full runs would leave 6.
  slow.process.Terminate();
  EXPECT_EQ(CountOf(archivetest::FileBytes(log), " GetServisInvoice user="), 3)
      << "each invoice fetched once";
}

// The parameter is also the test's name suffix, so an engine's name may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, Office, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// The taxpayer commands, the unassigned and duplicates lists, and an export per taxpayer.
TEST(OfficeCommands, TaxpayersAreKeptCheckedAndExportedEachToItsFile) {
  const std::string archive = archivetest::NewLocation("sqlite");
  const std::string dir = std::filesystem::path(archive).replace_extension().string();
  std::filesystem::create_directories(dir + "/in");
  std::filesystem::create_directories(dir + "/out");
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), FATURA_CLI_PATH);
    args.insert(args.end(), {"--archive", archive});
    return testsupport::RunProcess(args, {{"XDG_CONFIG_HOME", "/nonexistent"}, {"FATURA_USERNAME", ""}});
  };
  auto file = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/in/" + name) << bytes;
  };
  using archivetest::TradeInvoice;
  // The first tax number is the sender's and the second the receiver's: with Alfa first the
  // invoice is outgoing, with Alfa second incoming.
  file("sale.xml", TradeInvoice("cccccccc-0000-4000-8000-000000000001", "ALF2026000000001", "2026-12-01",
                                kAlfa, "3333333339"));
  file("purchase.xml", TradeInvoice("cccccccc-0000-4000-8000-000000000002", "OTK2026000000009", "2026-12-02",
                                    "3333333339", kAlfa));
  // The same number, date and parties as purchase.xml under another ETTN and other amounts: this
  // makes the pair duplicates while both stay in the archive.
  file("purchase-again.xml", TradeInvoice("cccccccc-0000-4000-8000-000000000003", "OTK2026000000009",
                                          "2026-12-02", "3333333339", kAlfa, "236.00", "36.00"));
  file("november.xml", TradeInvoice("cccccccc-0000-4000-8000-000000000004", "OTK2026000000001", "2026-11-30",
                                    "3333333339", kAlfa));
  file("nobody.xml", TradeInvoice("cccccccc-0000-4000-8000-000000000005", "ZZZ2026000000001", "2026-12-03",
                                  "3333333339", "4444444444"));

  ProcessResult r = cli({"taxpayer", "add", "1111111115", "--title", "Yanlış"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("'1111111115' is not a valid VKN: its check digit does not match"), std::string::npos)
      << r.err;
  // Added before the import, which then gives Alfa four of the five files and leaves nobody.xml,
  // naming two other parties, unassigned.
  ASSERT_EQ(cli({"taxpayer", "add", kAlfa, "--title", "Alfa Yapı A.Ş.", "--short-name", "Alfa"}).exitCode, 0);
  ASSERT_EQ(cli({"import", dir + "/in"}).exitCode, 0);

  r = cli({"search", "--unassigned"});
  EXPECT_NE(r.out.find("ZZZ2026000000001\t2026-12-03\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tunassigned\n"), std::string::npos) << r.out;
  r = cli({"search", "--duplicates"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << "both copies shown: " << r.out;
  r = cli({"search", "--taxpayer", kAlfa, "--month", "2026-12", "--direction", "out"});
  // rfind from position 0 can match only at the very start, so this is a test of the prefix.
  EXPECT_EQ(r.out.rfind("ALF2026000000001\t2026-12-01\t", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  // Exit code 2 is for arguments that cannot be used: a month 13, or a month together with a date
  // of its own.
  EXPECT_EQ(cli({"search", "--month", "2026-13"}).exitCode, 2);
  EXPECT_EQ(cli({"search", "--month", "2026-12", "--from", "2026-12-01"}).exitCode, 2);
  r = cli({"archive-info", "--taxpayer", kAlfa, "--month", "2026-12"});
  // The sale and both purchases; November's falls outside the month and nobody.xml outside the
  // taxpayer. Both copies count as duplicates, hence 2.
  EXPECT_NE(r.out.find("Invoices: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Duplicates: 2\n"), std::string::npos) << r.out;

  // One file per taxpayer and one of the unassigned, named by the period's month.
  r = cli({"export", "--month", "2026-12", "-o", dir + "/out/"});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_TRUE(std::filesystem::exists(dir + "/out/1111111114-2026-12-liste.xlsx")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir + "/out/atanmamis-2026-12-liste.xlsx")) << r.out;
  const ProcessResult sheet = testsupport::RunProcess(
      {"/usr/bin/python3", FATURA_READ_EXPORT, dir + "/out/1111111114-2026-12-liste.xlsx"});
  ASSERT_EQ(sheet.exitCode, 0) << sheet.Describe();
  EXPECT_NE(sheet.out.find("ALF2026000000001"), std::string::npos);
  EXPECT_EQ(sheet.out.find("OTK2026000000001"), std::string::npos) << "November's is not December's";
  r = cli({"export", "--taxpayer", kAlfa, "--csv-dialect", "excel-tr", "-o", dir + "/out"});
  EXPECT_TRUE(std::filesystem::exists(dir + "/out/1111111114-2026-11-liste.csv"))
      << "without a month, the earliest found: " << r.Describe();

  // Every change and every file written is in the audit trail, the file by its SHA-256.
  r = cli({"audit", "--taxpayer", kAlfa, "--json"});
  EXPECT_NE(r.out.find("\"action\":\"taxpayer-add\""), std::string::npos) << r.out;
  // Hashed again from the disk, so the xlsx must stay as exported until here; the CSV export in
  // between writes to another name.
  EXPECT_NE(
      r.out.find("\"sha256\":\"" + archive::Sha256OfFile(dir + "/out/1111111114-2026-12-liste.xlsx") + "\""),
      std::string::npos)
      << r.out;
  // An import belongs to no single taxpayer, so its row has a dash there and is looked for in the
  // unfiltered trail.
  EXPECT_NE(cli({"audit"}).out.find("\timport\t-\t"), std::string::npos);

  r = cli({"taxpayer", "rename", kAlfa, "--title", "Alfa İnşaat A.Ş."});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  r = cli({"taxpayer", "list", "--json"});
  // Compared whole: the title changed, while the short name and the four documents stayed.
  EXPECT_EQ(r.out,
            "{\"taxNumber\":\"1111111114\",\"title\":\"Alfa İnşaat "
            "A.Ş.\",\"shortName\":\"Alfa\",\"documents\":4}\n");
  // Removal is refused in steps: with documents left it fails with 1, with --with-documents but
  // nobody to confirm it ends with 2, and only --yes as well carries it out.
  r = cli({"taxpayer", "remove", kAlfa});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("has 4 documents"), std::string::npos) << r.err;
  EXPECT_EQ(cli({"taxpayer", "remove", kAlfa, "--with-documents"}).exitCode, 2)
      << "no terminal to confirm on";
  r = cli({"taxpayer", "remove", kAlfa, "--with-documents", "--yes"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(cli({"taxpayer", "list"}).out, "");
  // The trail outlives the taxpayer, and its row keeps the number of documents removed.
  r = cli({"audit", "--taxpayer", kAlfa});
  EXPECT_NE(r.out.find("\ttaxpayer-remove\t1111111114\t4\t"), std::string::npos) << r.out;
}

}  // namespace
