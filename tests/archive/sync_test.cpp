// fatura-cli's archive commands end to end: against fatura-standin (and a loopback server for a list
// text nobody can read), into SQLite files and a PostgreSQL server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "archive/sqlite_connection.h"
#include "archive/store.h"
#include "service/local_timestamp.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/forged_invoices.h"
#include "tests/support/loopback_server.h"
#include "tests/support/standin_process.h"

namespace {

using testsupport::ProcessResult;

// Runs the command-line program as a child process against a local service, then compares up to
// three witnesses: the exit status and text it printed, the requests in the service's log, and the
// archive itself, opened in-process through archive::OpenStore. Archives and logs get their paths
// from archivetest::NewLocation, so a test starts from an empty archive and fills it by syncing.
// The totals follow from the data: five seeded invoices plus the number given to --generate, so 40
// generated means 45 listed. Tests that interrupt a sync poll the archive until a few invoices are
// stored and only then act, because the outcome depends on stopping part-way.
const std::string kData = FATURA_STANDIN_DATA;

// The stand-in's invoices: the five seeded ones (2026) and those it generates over the year to the end
// of 2026, whatever the day the tests run on; every sync here asks for that range.
const std::vector<std::string> kYear = {"--from", "2025-12-31", "--to", "2026-12-31"};

// Takes the first list by value and appends the second, so a caller can extend a shared constant
// such as kYear without altering it. The order is kept: the subcommand must be in the first list,
// the options common to several tests in the second.
std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Fixes the end of the generated range to the last day of kYear, so the counts expected below
// don't depend on today's date. A test's own options come before it on the command line. Tests
// that serve other data use testsupport::StandinProcess directly, since this type is tied to
// kData.
struct Standin : testsupport::StandinProcess {
  explicit Standin(std::vector<std::string> extra = {}, const std::string& stderrFile = {})
      : StandinProcess(FATURA_STANDIN_PATH, FATURA_CLI_PATH, kData,
                       Args(extra, {"--generate-end", "2026-12-31"}), stderrFile) {}
};

// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Log(const std::string& path) { return archivetest::FileBytes(path); }

// Expects 40 generated and 5 seeded invoices, 45 in all. The same log runs through both syncs, so
// its counts are cumulative and an unchanged count proves that nothing more was requested.
TEST(ArchiveSync, FillsTheArchiveOnceAndASecondSyncFetchesNothing) {
  const std::string log = archivetest::NewLocation("sqlite") + ".log";
  Standin s({"--generate", "40"}, log);
  const std::string archive = archivetest::NewLocation("sqlite");
  ProcessResult r = s.Cli(Args({"sync", "--archive", archive}, kYear));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.out, "45 listed: 45 added, 0 changed, 0 already archived, 0 failed\n")
      << "quiet: not a terminal";
  EXPECT_GE(Count(Log(log), "GetServisInvoiceList"), 12) << "a year is listed month by month";
  // The trailing " user" keeps the list calls out of this count: "GetServisInvoiceList" also
  // begins with "GetServisInvoice" but has no space there.
  EXPECT_EQ(Count(Log(log), "GetServisInvoice user"), 45);

  r = s.Cli(Args({"sync", "--archive", archive}, kYear));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.out, "45 listed: 0 added, 0 changed, 45 already archived, 0 failed\n");
  EXPECT_EQ(Count(Log(log), "GetServisInvoice user"), 45) << "nothing fetched the second time";

  r = s.Cli({"archive-info", "--archive", archive});
  EXPECT_NE(r.out.find("Engine: SQLite"), std::string::npos) << r.out;
  // Matched as one run of text, so the order of these lines is checked together with their values.
  EXPECT_NE(r.out.find("Schema version: " + std::to_string(archive::kSchemaVersion) +
                       "\nInvoices: 45\nEarlier versions: 0\nAccounts: 1\nValid: "),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\nDocuments: [0-9.]+ KB as received, [0-9.]+ KB stored \\([0-9.]+ %\\)\n")))
      << r.out;
  // The demo invoice whose payable amount was changed after signing.
  EXPECT_NE(r.out.find("\nInvalid: 1\n"), std::string::npos) << r.out;

  // Each key, without the network: the stand-in's log grows no more.
  const std::size_t logged = Log(log).size();
  // Each row is one way to find an invoice: number, UUID, words, tax number with dates, amount
  // range. The words are typed in plain ASCII, without Turkish letters. The one-day range and the
  // range from 14160 to 14160.00 both have to include their end points, or 446338 would drop out.
  const struct {
    std::vector<std::string> args;
    std::string firstLine;  // a prefix
  } searches[] = {
      {{"446338"},
       "446338\t2026-12-01\t\u00D6rnek Yaz\u0131l\u0131m ve Dan\u0131\u015Fmanl\u0131k Ticaret "
       "A.\u015E.\t14160.00\tTRY"},
      {{"6f1c2a8e-4b7d-4e39-9a51-0d3c8b2e7f14"}, "446338\t"},
      {{"gunes", "cicekcilik"}, "446338\t"},
      {{"9876543217", "--from", "2026-12-01", "--to", "2026-12-01"}, "446338\t"},
      {{"--min", "14160", "--max", "14160.00"}, "446338\t"},
      {{"isik", "elektrik"}, "GEN"},
  };
  for (const auto& c : searches) {
    std::vector<std::string> args{"search", "--archive", archive};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = s.Cli(args);
    // Index 3 is the first search term, after "search", "--archive" and the path; it names the
    // failing row.
    SCOPED_TRACE(args[3]);
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    // Compares only as many characters as the row gives, so a short prefix such as "446338\t"
    // checks the number and leaves the rest of the line open.
    EXPECT_EQ(r.out.substr(0, c.firstLine.size()), c.firstLine) << r.out;
  }
  const std::string all = s.Cli({"search", "--archive", archive}).out;
  r = s.Cli({"search", "--archive", archive, "--limit", "2"});
  EXPECT_EQ(Count(r.out, "\n"), 2) << r.out;
  // Being a prefix of the unlimited output shows that the limit cuts the same ordering short and
  // doesn't choose other rows.
  EXPECT_EQ(r.out, all.substr(0, r.out.size())) << "the first two of the list";
  // A limit of zero is a usage error with status 2, distinct from the status 1 given below for an
  // invoice that isn't found.
  r = s.Cli({"search", "--archive", archive, "--limit", "0"});
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  r = s.Cli({"search", "--archive", archive, "istanbul", "--json"});
  // JSON output has one invoice per line, so equal counts mean that each line names the expected
  // customer. Two zeros would be equal as well, which is why the next check asks for at least one
  // line.
  EXPECT_EQ(Count(r.out, "\n"), Count(r.out, "\"customer\":\"\u0130stanbul K\u0131rtasiye"));
  EXPECT_GT(Count(r.out, "\n"), 0);

  r = s.Cli({"archived", "--archive", archive, "446338"});
  EXPECT_EQ(r.exitCode, 0);
  // The document must come back byte for byte as it was seeded. With EXPECT_TRUE a mismatch
  // doesn't print both documents in full.
  EXPECT_TRUE(r.out == archivetest::Seeded("446338"));
  r = s.Cli({"archived", "--archive", archive, "999"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "invoice 999: not in the archive " + archive + "\n");
  EXPECT_EQ(Log(log).size(), logged);
}

// One failure gives exit status 1 even though four invoices were stored, so a script can't mistake
// a partial sync for a complete one. The service's own message has to reach the user after the
// invoice number, and the failed invoice must leave no record in the archive.
TEST(ArchiveSync, OneFailingInvoiceIsReportedWhileTheOthersArrive) {
  Standin s({"--fail-invoice", "446101"});
  const std::string archive = archivetest::NewLocation("sqlite");
  const ProcessResult r = s.Cli({"sync", "--archive", archive, "--from", "2026-11-01", "--to", "2026-12-31"});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_EQ(r.out, "5 listed: 4 added, 0 changed, 0 already archived, 1 failed\n");
  EXPECT_EQ(r.err, "invoice 446101: Ge\u00E7ici bir hata olu\u015Ftu, l\u00FCtfen tekrar deneyin\n");
  EXPECT_EQ(archive::OpenStore(archive)->Describe().invoices, 4);
}

// Ctrl-C during a sync stops it after the invoice in flight: what arrived is kept and said, and the
// exit status tells a stop from a failure.
TEST(ArchiveSync, CtrlCStopsTheSyncAndItSaysWhatItDid) {
  // At 300 ms a call and one connection, 45 invoices need more than 13 seconds, which leaves ample
  // time to interrupt after the second one.
  Standin s({"--generate", "40", "--delay-ms", "300"});
  const std::string archive = archivetest::NewLocation("sqlite");
  // Creates the archive before the child starts, so the polling below finds a database that
  // already has its tables.
  archive::OpenStore(archive);
  std::map<std::string, std::string> env = s.CliEnvironment();
  // With one connection at most one invoice is in flight when the signal arrives.
  env["FATURA_SYNC_CONNECTIONS"] = "1";
  testsupport::BackgroundProcess cli(Args({FATURA_CLI_PATH, "sync", "--archive", archive}, kYear), env);
  // Gives up after 60 seconds of sleeping, 1200 rounds of 50 ms; the time spent opening the store
  // isn't counted. If too little arrived by then, the check for at least two invoices fails.
  for (int waited = 0; waited < 60000 && archive::OpenStore(archive)->Describe().invoices < 2; waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // 130 is the shell convention for a program ended by SIGINT: 128 plus signal number 2.
  EXPECT_EQ(cli.Terminate(SIGINT), 130);
  const std::string summary = cli.ReadLine();
  const auto stored = archive::OpenStore(archive)->Describe().invoices;
  EXPECT_GE(stored, 2);
  EXPECT_LT(stored, 45);
  // The number in the summary must equal what the archive holds, so an invoice in flight at the
  // signal is either stored and counted or neither.
  EXPECT_NE(summary.find("listed: " + std::to_string(stored) + " added"), std::string::npos) << summary;
  EXPECT_NE(summary.find("stopped by the user"), std::string::npos) << summary;
}

// On a terminal the sync draws one progress line, redrawn in place: it never wraps, however narrow
// the terminal (a terminal of 50 columns, made by script(1)).
TEST(ArchiveSync, TheProgressLineFitsANarrowTerminal) {
  Standin s({"--generate", "30", "--delay-ms", "5"});
  const std::string archive = archivetest::NewLocation("sqlite");
  // The width is set inside the new terminal before exec replaces the shell with the program. Each
  // word is put in single quotes, so none of them may contain a single quote itself.
  std::string command = "stty cols 50; exec";
  for (const auto& word : Args({FATURA_CLI_PATH, "sync", "--archive", archive}, kYear))
    command += " '" + word + "'";
  // script supplies the terminal: -q drops its own messages, -c gives the command, and -e passes
  // on the command's exit status, without which the check below would see script's own. The
  // typescript goes to /dev/null, as the output is read from stdout.
  const ProcessResult r =
      testsupport::RunProcess({"/usr/bin/script", "-qec", command, "/dev/null"}, s.CliEnvironment());
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::size_t drawn = 0;
  std::string line;
  std::istringstream in(r.out);
  // Splits at carriage returns, so each redraw of the progress line becomes one piece.
  while (std::getline(in, line, '\r')) {
    // "\x1b[K" erases to the end of the line and marks a piece as a redraw; pieces without it are
    // other output. Its position is the number of bytes drawn before it. UTF-8 never uses fewer
    // bytes than characters, so 49 bytes fit in 50 columns with the last one free.
    const auto escape = line.find("\x1b[K");
    if (escape == std::string::npos) continue;
    ++drawn;
    EXPECT_LE(escape, 49u) << line;
  }
  // Without a single redraw the loop above would pass having checked nothing.
  EXPECT_GT(drawn, 0u) << r.out;
}

// A document the archive refuses (a trigger refuses one by its number) is named with the archive's
// reason, and the rest of its batch is stored, as an import's are.
TEST(ArchiveSync, ADocumentTheArchiveRefusesIsNamedAndTheRestOfItsBatchKept) {
  Standin s;
  const std::string archive = archivetest::NewLocation("sqlite");
  // The trigger needs the invoices table, so the archive is created first.
  archive::OpenStore(archive);
  // RAISE(ABORT) undoes only the refused statement and leaves the surrounding transaction open, so
  // the other documents of the batch can still be committed. The connection is a temporary and is
  // closed before the sync starts.
  archive::sqlite::Database(archive).Execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON invoices WHEN NEW.number = '446101' "
      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
  const ProcessResult r = s.Cli({"sync", "--archive", archive, "--from", "2026-11-01", "--to", "2026-12-31"});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_EQ(r.out, "5 listed: 4 added, 0 changed, 0 already archived, 1 failed\n");
  // rfind with position 0 can match only at the start, so this tests that the error begins with
  // the invoice number.
  EXPECT_EQ(r.err.rfind("invoice 446101: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("refused for the test"), std::string::npos) << r.err;
  EXPECT_EQ(archive::OpenStore(archive)->Describe().invoices, 4);
}

// Sync fetches over FATURA_SYNC_CONNECTIONS connections at once (4 unless set, as every other test
// here runs). One connection is the sequential sync; a service that refuses the parallel calls with
// 503 makes the sync step back, and it still ends with every invoice stored once.
TEST(ArchiveSync, ParallelFetchesStoreEachInvoiceOnceAndStepBackWhenTheServiceIsBusy) {
  // The same 45 invoices three times: one at a time, eight at a time, and eight at a time against
  // a service that turns calls away above its limit. The results must be identical; only the log
  // may differ.
  const struct {
    const char* connections;
    std::vector<std::string> standin;
    bool busy;
  } cases[] = {
      {"1", {"--generate", "40"}, false},
      {"8", {"--generate", "40", "--delay-ms", "5"}, false},
      {"8", {"--generate", "40", "--delay-ms", "5", "--busy-above", "2"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.connections) + (c.busy ? " against a busy service" : ""));
    const std::string log = archivetest::NewLocation("sqlite") + ".log";
    Standin s(c.standin, log);
    const std::string archive = archivetest::NewLocation("sqlite");
    const ProcessResult r = s.Cli(Args({"sync", "--archive", archive}, kYear), "12345678",
                                  {{"FATURA_SYNC_CONNECTIONS", c.connections}});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(r.out, "45 listed: 45 added, 0 changed, 0 already archived, 0 failed\n");
    // Empty in the busy case too: a refused call that later succeeds isn't reported to the user.
    EXPECT_EQ(r.err, "");
    const std::string served = Log(log);
    // The status is part of the pattern, so calls refused with 503 and tried again don't count; 45
    // means one successful fetch per invoice.
    EXPECT_EQ(Count(served, "\" 200 GetServisInvoice user"), 45) << "each invoice fetched once";
    if (c.busy) {
      // Proves that the busy case really met refusals; otherwise it would only repeat the case
      // before it.
      EXPECT_GT(Count(served, "\" 503"), 0) << "the service did refuse some";
    }
    const auto store = archive::OpenStore(archive);
    EXPECT_EQ(store->Describe().invoices, 45);
    EXPECT_EQ(store->Describe().earlierVersions, 0);
  }
  Standin s;
  // Zero connections is rejected before any summary is printed, and the message names the variable
  // to correct.
  const ProcessResult r = s.Cli(Args({"sync", "--archive", archivetest::NewLocation("sqlite")}, kYear),
                                "12345678", {{"FATURA_SYNC_CONNECTIONS", "0"}});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("FATURA_SYNC_CONNECTIONS"), std::string::npos) << r.err;
}

// SIGKILL can't be caught, so the program gets no chance to finish a batch or close the database;
// whatever is stored must be whole by itself. The upper bound of 65, from 60 generated and 5
// seeded, shows that the kill came before the end.
TEST(ArchiveSync, AKilledSyncLeavesAConsistentArchiveAndTheNextOneResumes) {
  Standin s({"--generate", "60", "--delay-ms", "40"});
  const std::string archive = archivetest::NewLocation("sqlite");
  {
    std::map<std::string, std::string> env = s.CliEnvironment();
    testsupport::BackgroundProcess sync(Args({FATURA_CLI_PATH, "sync", "--archive", archive}, kYear), env);
    // Killed once some invoices are stored, however slow the machine (or a sanitizer) is.
    for (int waited = 0; waited < 60000 && archive::OpenStore(archive)->Describe().invoices < 5; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(sync.Pid(), SIGKILL);
  }
  const std::int64_t before = archive::OpenStore(archive)->Describe().invoices;
  EXPECT_GT(before, 0);
  EXPECT_LT(before, 65);
  const ProcessResult r = s.Cli(Args({"sync", "--archive", archive}, kYear));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  // What the killed run stored must be recognised, not fetched anew. With 7 stored before, the
  // line reads 58 added and 7 already archived.
  EXPECT_EQ(r.out, "65 listed: " + std::to_string(65 - before) + " added, 0 changed, " +
                       std::to_string(before) + " already archived, 0 failed\n");
  EXPECT_EQ(archive::OpenStore(archive)->Describe().invoices, 65);
}

// The text arrives in a well-formed reply, so only reading the list can fail. Taking it for an
// empty list would report success with nothing listed, and the user would believe the range held
// no invoices.
TEST(ArchiveSync, AListTextThatCannotBeReadIsAnErrorNeverAnEmptyRange) {
  testsupport::LoopbackServer server([](const testsupport::RecordedRequest&) {
    return testsupport::Reply::Xml(
        testsupport::ResultEnvelope("GetServisInvoiceList", "Sistem bak\u0131mda"));
  });
  const std::string archive = archivetest::NewLocation("sqlite");
  // The environment is spelled out, and the configuration directory doesn't exist, so the settings
  // of whoever runs the tests can't change the outcome.
  const ProcessResult r = testsupport::RunProcess({FATURA_CLI_PATH, "sync", "--archive", archive},
                                                  {{"FATURA_SERVICE_HOST", server.Url("")},
                                                   {"FATURA_USERNAME", "a@b.tr"},
                                                   {"FATURA_PASSWORD", "x"},
                                                   {"FATURA_SERVICE_NAMESPACE", ""},
                                                   {"FATURA_SERVICE_URL", ""},
                                                   {"XDG_CONFIG_HOME", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_EQ(r.err, "The invoice list cannot be read: line 1 is 'Sistem bak\u0131mda'\n");
  EXPECT_EQ(r.out, "");
}

// Two syncs on SQLite and four on PostgreSQL compete for the same 85 invoices, while this test
// keeps one connection open and reads through it. A reader must neither fail during the writes nor
// stay on an old snapshot after them.
TEST(ArchiveSync, ConcurrentSyncsStoreEachInvoiceOnceWhileAReaderFollows) {
  Standin s({"--generate", "80"});
  for (const std::string engine : {"sqlite", "postgres"}) {
    SCOPED_TRACE(engine);
    const std::string archive = archivetest::NewLocation(engine);
    const auto reader = archive::OpenStore(archive);  // the window's, reading while the syncs write
    std::vector<std::thread> runs;
    std::vector<ProcessResult> results(engine == "sqlite" ? 2 : 4);
    // Accounts of one taxpayer on one inbox (one sync of each account runs at a time): every run
    // meets the others' documents.
    reader->AddTaxpayer({"9876543217", "Güneş Çiçekçilik", "", "", 0});
    // The accounts differ only in name; host, user and taxpayer are the same, so each sync lists
    // the same invoices.
    for (std::size_t i = 0; i < results.size(); ++i) {
      archive::Account a;
      a.name = "demo-" + std::to_string(i);
      a.taxpayer = "9876543217";
      a.host = s.url;
      a.user = "demo@fatura.test";
      reader->AddAccount(a);
    }
    // The index is captured by value because the loop moves on while the thread runs. Each thread
    // writes only its own element of results, which is sized beforehand and not resized, so no
    // lock is needed.
    for (std::size_t i = 0; i < results.size(); ++i)
      runs.emplace_back([&, i] {
        results[i] =
            s.Cli(Args({"sync", "--archive", archive, "--account", "demo-" + std::to_string(i)}, kYear),
                  "12345678", {{"PGPASSWORD", archivetest::Postgres().Password()}});
      });
    std::size_t seen = 0;
    // Stops early once all 85 are visible, or after 2000 polls, at least 10 seconds. Running out
    // isn't a failure here, as the count is checked again after the threads are joined.
    for (int polls = 0; polls < 2000 && seen < 85; ++polls) {
      ASSERT_NO_THROW(seen = reader->Search({}).size());
      (void)reader->Has("demo@fatura.test", "446338");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : runs) t.join();
    EXPECT_EQ(reader->Search({}).size(), 85u)
        << "what the others stored is visible to a connection that read";
    int added = 0;
    for (const auto& r : results) {
      ASSERT_EQ(r.exitCode, 0) << r.Describe();
      // SQLite reports a busy database as "locked"; competing writers have to wait for each other
      // without showing this to the user.
      EXPECT_EQ(r.err.find("locked"), std::string::npos) << r.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.out, m, std::regex("85 listed: (\\d+) added"))) << r.out;
      // The split between the runs depends on timing, so only the sum is fixed: 50 and 35 pass,
      // while an invoice counted as added by two runs would give 86.
      added += std::stoi(m[1]);
    }
    EXPECT_EQ(added, 85) << "each invoice added by exactly one of them";
    const auto info = reader->Describe();
    EXPECT_EQ(info.invoices, 85);
    EXPECT_EQ(info.earlierVersions, 0);
  }
}

// Ten desks at once on one server, twenty times over: five syncs of one inbox through five accounts
// and five imports of one folder of documents between two taxpayers (each a record of both). Nothing
// lost, nothing twice, no deadlock shown to anyone.
TEST(ArchiveSync, TenSyncsAndImportsAtOnceOnPostgresLoseNothingAndDoubleNothing) {
  Standin s({"--generate", "25"});  // 30 listed
  constexpr const char* kInbox = "9876543217";
  constexpr const char* kAlfa = "1111111114";
  constexpr const char* kBeta = "2222222224";
  const std::filesystem::path folder = archivetest::NewLocation("sqlite") + ".trade";
  // The folder is written once and imported in each round; only the archive is new.
  std::filesystem::create_directories(folder);
  constexpr int kTrade = 20;
  for (int i = 0; i < kTrade; ++i) {
    // The UUID has 36 characters, 24 fixed and 12 from the zero-padded index, so 40 bytes hold it
    // with its terminator.
    char ettn[40];
    std::snprintf(ettn, sizeof ettn, "eeeeeeee-0000-4000-8000-%012d", i);
    // Index 7 gives number TIC2026100000007 and a UUID ending in 000000000007, so no two files
    // share either. The stream is a temporary, closed at the end of the statement, so the file is
    // complete before an import reads it. The two tax numbers change places with each index, ten
    // documents each way.
    std::ofstream(folder / ("t" + std::to_string(i) + ".xml"))
        << archivetest::TradeInvoice(ettn, "TIC2026" + std::to_string(100000000 + i), "2026-11-10",
                                     i % 2 ? kAlfa : kBeta, i % 2 ? kBeta : kAlfa);
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string archive = archivetest::NewLocation("postgres");
    {
      // Taxpayers and accounts are set up on a connection that closes with this block, before the
      // ten programs start.
      const auto store = archive::OpenStore(archive);
      store->AddTaxpayer({kInbox, "Güneş Çiçekçilik", "", "", 0});
      store->AddTaxpayer({kAlfa, "Alfa", "", "", 0});
      store->AddTaxpayer({kBeta, "Beta", "", "", 0});
      for (int i = 0; i < 5; ++i) {
        archive::Account a;
        a.name = "demo-" + std::to_string(i);
        a.taxpayer = kInbox;
        a.host = s.url;
        a.user = "demo@fatura.test";
        store->AddAccount(a);
      }
    }
    std::vector<ProcessResult> results(10);
    std::vector<std::thread> runs;
    for (int i = 0; i < 10; ++i)
      runs.emplace_back([&, i] {
        // Runs 0 to 4 sync, each through its own account; runs 5 to 9 import the same folder. The
        // loop that reads the results relies on the same split at 5.
        const std::vector<std::string> args =
            i < 5 ? Args({"sync", "--archive", archive, "--account", "demo-" + std::to_string(i)}, kYear)
                  : std::vector<std::string>{"import", "--archive", archive, folder.string()};
        results[static_cast<std::size_t>(i)] = s.Cli(args, "12345678");
      });
    for (auto& t : runs) t.join();
    int synced = 0, imported = 0;
    for (int i = 0; i < 10; ++i) {
      const ProcessResult& r = results[static_cast<std::size_t>(i)];
      ASSERT_EQ(r.exitCode, 0) << r.Describe();
      EXPECT_EQ(r.err.find("deadlock"), std::string::npos) << r.err;
      std::smatch m;
      if (i < 5) {
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("30 listed: (\\d+) added"))) << r.out;
        synced += std::stoi(m[1]);
      } else {
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("20 documents: (\\d+) added"))) << r.out;
        imported += std::stoi(m[1]);
      }
    }
    // Sums over five runs each. An invoice lost makes the sum too small, one added twice makes it
    // too large.
    EXPECT_EQ(synced, 30) << "each fetched invoice added by one sync";
    EXPECT_EQ(imported, kTrade) << "each file added by one import";
    const auto store = archive::OpenStore(archive, archive::Access::ReadOnly);
    for (const auto& [taxpayer, records] :
         std::vector<std::pair<std::string, std::size_t>>{{kInbox, 30}, {kAlfa, kTrade}, {kBeta, kTrade}}) {
      archive::Query q;
      q.taxpayer = taxpayer;
      EXPECT_EQ(store->Search(q).size(), records) << taxpayer;
    }
    // A trade document is one file but two records, one for each of its taxpayers: 30 fetched and
    // 2 times 20 imported make 70, although the imports counted only 20 added.
    EXPECT_EQ(store->Describe().invoices, 30 + 2 * kTrade);
    EXPECT_EQ(store->Describe().earlierVersions, 0);
  }
}

}  // namespace

namespace {

// The forged invoices served by a stand-in of their own: verify's exit status and what sync archives
// give each its verdict, checked against the test's roots as the settings name them.
TEST(ArchiveSync, ForgedInvoicesAreVerifiedAndArchivedWithTheirVerdict) {
  const testsupport::ForgedInvoices forged(kData + "/sources/446338.xml");
  const auto dir = std::filesystem::path(archivetest::NewLocation("sqlite") + ".data");
  std::filesystem::create_directories(dir / "invoices");
  std::filesystem::copy_file(kData + "/accounts", dir / "accounts");
  std::map<std::string, std::string> verdicts;  // by number
  int n = 900000;
  for (const auto& c : forged.Cases()) {
    // Numbers start at 900001 and serve as file name, invoice number and key of the expected
    // verdicts, which ties a case to its archived record later.
    const std::string number = std::to_string(++n);
    std::ofstream(dir / "invoices" / (number + ".xml"), std::ios::binary) << c.document;
    verdicts[number] = c.verdict;

    SCOPED_TRACE(c.name);
    const ProcessResult r =
        testsupport::RunProcess({FATURA_CLI_PATH, "verify", (dir / "invoices" / (number + ".xml")).string(),
                                 "--signer-ca", forged.Roots()},
                                {{"XDG_CONFIG_HOME", "/nonexistent"}}, nullptr, 30000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.verdict == "intact" ? 0 : 1) << r.Describe();
    // An untrusted signature is mathematically intact but doesn't lead to a known root, so verify
    // prints "intact" on the first line, adds the warning verdict and exits with 1. For the other
    // cases the first line repeats the verdict and no such warning may appear.
    const std::string state = c.verdict == "untrusted" ? "intact" : c.verdict;
    EXPECT_EQ(r.out.rfind("Signature: " + state + "\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Verdict: not to be relied on") != std::string::npos, c.verdict == "untrusted")
        << r.out;
  }

  testsupport::StandinProcess s(FATURA_STANDIN_PATH, FATURA_CLI_PATH, dir.string());
  const std::string archive = archivetest::NewLocation("sqlite");
  // The variable names the same roots as --signer-ca did for verify, so both commands judge the
  // signatures alike.
  ProcessResult r = s.Cli({"sync", "--archive", archive, "--from", "2026-11-01", "--to", "2026-12-31"},
                          "12345678", {{"FATURA_SIGNER_CA_FILE", forged.Roots()}});
  // A bad signature isn't a failed sync: the invoice is stored with its verdict and the exit
  // status stays 0.
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::string count = std::to_string(verdicts.size());
  EXPECT_EQ(r.out, count + " listed: " + count + " added, 0 changed, 0 already archived, 0 failed\n");

  r = s.Cli({"search", "--archive", archive, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::map<std::string, std::string> archived;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Relies on number coming before signature on the same line. The raw string needs its own
    // delimiter, because the pattern contains a parenthesis followed by a quote, which would end a
    // plain one.
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"re("number":"(\d+)".*"signature":"(\w+)")re")))
        << line;
    archived[m[1]] = m[2];
  }
  // Comparing whole maps also catches a missing or an extra invoice. Here an untrusted one is
  // expected as "untrusted", not as the "intact" that verify prints on its first line.
  EXPECT_EQ(archived, verdicts);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The service changes an invoice: its list line shows another amount, so the next sync fetches it,
// keeps it as the current version and the earlier one in the history.
TEST(ArchiveSync, AnInvoiceTheServiceChangedIsFetchedAgainAndItsHistoryKept) {
  const auto dir = std::filesystem::path(archivetest::NewLocation("sqlite") + ".data");
  std::filesystem::create_directories(dir / "invoices");
  std::filesystem::copy_file(kData + "/accounts", dir / "accounts");
  for (const char* number : {"446401", "446101"})
    std::filesystem::copy_file(kData + "/invoices/" + number + ".xml",
                               dir / "invoices" / (std::string(number) + ".xml"));
  const std::string archive = archivetest::NewLocation("sqlite");
  const std::vector<std::string> sync = {"sync",       "--archive", archive,     "--from",
                                         "2026-11-01", "--to",      "2026-12-31"};
  {
    testsupport::StandinProcess s(FATURA_STANDIN_PATH, FATURA_CLI_PATH, dir.string());
    const ProcessResult r = s.Cli(sync);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(r.out, "2 listed: 2 added, 0 changed, 0 already archived, 0 failed\n");
  }
  // An unsigned invoice the service changed (a signed one changed is no longer intact, and never
  // displaces the intact one archived).
  const auto changedFile = dir / "invoices" / "446401.xml";
  std::string changed = archivetest::FileBytes(changedFile.string());
  // Replaces the 8 characters of ">6751.80" with a longer amount. Should the seeded invoice ever
  // lose this text, find returns npos and replace throws, so the test can't go on with an
  // unchanged file.
  changed.replace(changed.find(">6751.80</cbc:PayableAmount>"), 8, ">14100.00");
  std::ofstream(changedFile, std::ios::binary | std::ios::trunc) << changed;

  testsupport::StandinProcess s(FATURA_STANDIN_PATH, FATURA_CLI_PATH, dir.string());
  ProcessResult r = s.Cli(sync);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.out, "2 listed: 0 added, 1 changed, 1 already archived, 0 failed\n");
  r = s.Cli({"search", "--archive", archive, "446401"});
  EXPECT_NE(r.out.find("\t14100.00\tTRY"), std::string::npos) << r.Describe();
  r = s.Cli({"archive-info", "--archive", archive});
  EXPECT_NE(r.out.find("Invoices: 2\nEarlier versions: 1\n"), std::string::npos) << r.Describe();
  // The changed amount must have been recorded with the new version. If the old one were still
  // compared with the list, this sync and each later one would count the invoice as changed again.
  r = s.Cli(sync);
  EXPECT_EQ(r.out, "2 listed: 0 added, 0 changed, 2 already archived, 0 failed\n");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Counts line ends, so a last line without one isn't included.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The service gone or the disk full: the sync stops with one reason instead of an error per invoice
// left, and what it stored stays for the next one.
TEST(ArchiveSync, AGoneServiceOrAFullDiskStopsTheSyncWithOneReason) {
  {
    // Held by pointer so that the service can be shut down in the middle of the sync while the
    // rest of the test goes on.
    auto s = std::make_unique<Standin>(std::vector<std::string>{"--generate", "60", "--delay-ms", "40"});
    const std::string archive = archivetest::NewLocation("sqlite");
    std::string err = archive + ".err";
    testsupport::BackgroundProcess sync(Args({FATURA_CLI_PATH, "sync", "--archive", archive}, kYear),
                                        s->CliEnvironment(), err);
    // Here the sync creates the archive itself, so the first polls may find no file or an
    // unfinished one. Opening it read-only keeps the poll from creating it, and a failed open
    // counts as nothing stored.
    auto stored = [&]() -> std::int64_t {
      try {
        return ::archive::OpenStore(archive, ::archive::Access::ReadOnly)->Describe().invoices;
      } catch (const std::exception&) {
        return 0;  // not made yet
      }
    };
    for (int waited = 0; waited < 60000 && stored() < 5; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.reset();  // the service is gone
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs. If the wait runs out, status
    // keeps its 0 and the check for exit status 1 fails, so a sync that hangs is noticed.
    for (int waited = 0; waited < 60000 && ::waitpid(sync.Pid(), &status, WNOHANG) == 0; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string log = Log(err);
    EXPECT_NE(log.find("The sync stopped: "), std::string::npos) << log;
    // Up to 60 invoices may be left when the service goes, so a handful of lines shows that they
    // weren't reported one by one.
    EXPECT_LE(Lines(log), 4) << log;
  }
  {
    Standin s({"--generate", "300"});
    const std::string archive = archivetest::NewLocation("sqlite");
    // Files this sync writes may grow to 1 MiB (a new archive's tables take half of that): the
    // archive's disk is full before its end (SQLite says "disk I/O error" for the refused write).
    std::vector<std::string> argv = {"/bin/bash", "-c",
                                     "trap '' XFSZ; exec prlimit --fsize=1048576 -- \"$@\"", "sync"};
    // bash takes the word after the script, "sync", as $0, and the words appended here become
    // "$@", the command that prlimit runs.
    for (const auto& a : Args({FATURA_CLI_PATH, "sync", "--archive", archive}, kYear)) argv.push_back(a);
    std::map<std::string, std::string> env = s.CliEnvironment();
    // Ignoring XFSZ survives exec, so a write past the limit returns an error the program can
    // report; by default the signal would kill it.
    ProcessResult r = testsupport::RunProcess(argv, env);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find("The sync stopped: SQLite: "), std::string::npos) << r.err;
    EXPECT_LE(Lines(r.err), 2) << r.err;
    // Run again without the limit, on the same archive: it must still be usable, and the missing
    // invoices are added until all 305 are there.
    r = s.Cli(Args({"sync", "--archive", archive}, kYear));
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(archive::OpenStore(archive)->Describe().invoices, 305);
  }
}

}  // namespace
