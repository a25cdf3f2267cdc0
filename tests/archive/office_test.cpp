// An office's staff on one PostgreSQL archive, as the server enforces it: an administrator, two staff
// members of one taxpayer each and a read-only member, each a login of its own on a real server. What
// the program shows each, and what the server refuses each in hand-written SQL through psql.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "archive/errors.h"
#include "archive/record.h"
#include "archive/store.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/process.h"
#include "tests/support/standin_process.h"

namespace {

using testsupport::ProcessResult;

constexpr const char* kAlfa = "1111111114";
constexpr const char* kBeta = "2222222224";
constexpr const char* kOther = "3333333334";  // no taxpayer of the office

// An invoice with an embedded PDF large enough to be kept as a part of its own.
std::string WithAttachment(std::string invoice, char fill) {
  const std::string at = "<cac:AccountingSupplierParty>";
  invoice.insert(
      invoice.find(at),
      "<cac:AdditionalDocumentReference><cbc:ID>ek</cbc:ID><cbc:IssueDate>2026-11-02</cbc:IssueDate>"
      "<cac:Attachment><cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/pdf\" "
      "encodingCode=\"Base64\" filename=\"ek.pdf\">" +
          std::string(6000, fill) +
          "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>");
  return invoice;
}

archive::Record Imported(const std::string& name, const std::string& document) {
  return archive::MakeImportedRecord(name, document, "2026-11-03T09:00:00Z");
}

struct OfficeRoles : ::testing::Test {
  std::string owner = archivetest::NewLocation("postgres");  // postgresql://fatura@127.0.0.1:PORT/NAME
  std::string database = owner.substr(owner.rfind('/') + 1);
  std::string password = "masa-" + std::to_string(getpid());
  // Login roles are the server's, not the database's: named after the database, so that no two
  // tests share one.
  std::string admin = database + "_mudur", alfa = database + "_ayse", beta = database + "_mehmet",
              reader = database + "_okur";

  OfficeRoles() {
    const auto store = archive::OpenStore(owner);
    store->AddTaxpayer({kAlfa, "Alfa Yapı A.Ş.", "Alfa", "", 0});
    store->AddTaxpayer({kBeta, "Beta Gıda Ltd.", "Beta", "", 0});
    store->PutAll({
        Imported("a1.xml",
                 WithAttachment(archivetest::TradeInvoice("a1a1a1a1-0000-4000-8000-000000000001",
                                                          "GEL2026000000001", "2026-11-02", kOther, kAlfa),
                                'A')),
        Imported("a2.xml", archivetest::TradeInvoice("a1a1a1a1-0000-4000-8000-000000000002",
                                                     "GEL2026000000002", "2026-11-05", kOther, kAlfa)),
        Imported("b1.xml",
                 WithAttachment(archivetest::TradeInvoice("b1b1b1b1-0000-4000-8000-000000000001",
                                                          "GEL2026000000003", "2026-11-02", kOther, kBeta),
                                'B')),
        // Alfa sells to Beta: one record in each one's archive.
        Imported("ab.xml", archivetest::TradeInvoice("abababab-0000-4000-8000-000000000001",
                                                     "ALF2026000000001", "2026-11-07", kAlfa, kBeta)),
        // Naming no taxpayer of the office: unassigned, the administrators' alone.
        Imported("x.xml", archivetest::TradeInvoice("cccccccc-0000-4000-8000-000000000001",
                                                    "XYZ2026000000001", "2026-11-08", kOther, "4444444444")),
    });
    for (const std::string& role : {admin, alfa, beta, reader})
      RunSql(owner, "CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
    store->InitOffice();
    store->PlaceStaff(admin, archive::StaffKind::Admin);
    // The administrator places the rest and grants their taxpayers.
    const auto office = archive::OpenStore(As(admin));
    office->PlaceStaff(alfa, archive::StaffKind::Staff);
    office->PlaceStaff(beta, archive::StaffKind::Staff);
    office->PlaceStaff(reader, archive::StaffKind::ReadOnly);
    EXPECT_EQ(office->Grant(alfa, {kAlfa}, true), 1);
    EXPECT_EQ(office->Grant(beta, {kBeta}, true), 1);
    EXPECT_EQ(office->Grant(reader, {kAlfa, kAlfa}, true), 1);
  }

  std::string As(const std::string& role) const {
    const std::string rest = owner.substr(owner.find('@'));
    return "postgresql://" + role + ":" + password + rest;
  }
  // psql as the role (the owner with the server's own password), one statement, unaligned output.
  ProcessResult Psql(const std::string& role, const std::string& sql) const {
    const bool isOwner = role.empty();
    return testsupport::RunProcess({archivetest::Postgres().BinDir() + "/psql", "-X", "-At", "-v",
                                    "ON_ERROR_STOP=1", "-d", isOwner ? owner : As(role), "-c", sql},
                                   {{"PGCONNECT_TIMEOUT", "10"}});
  }
  void RunSql(const std::string&, const std::string& sql) const {
    const ProcessResult r = Psql("", sql);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
  }
  std::string Scalar(const std::string& role, const std::string& sql) const {
    const ProcessResult r = Psql(role, sql);
    EXPECT_EQ(r.exitCode, 0) << sql << "\n" << r.Describe();
    return std::string(r.out.substr(0, r.out.find('\n')));
  }
  ProcessResult Cli(const std::string& role, std::vector<std::string> args) const {
    args.insert(args.begin(), {FATURA_CLI_PATH, "--archive", As(role)});
    return testsupport::RunProcess(args, {{"FATURA_PASSWORD", ""}});
  }
};

std::vector<std::string> TaxNumbers(archive::Store& store) {
  std::vector<std::string> numbers;
  for (const archive::Taxpayer& t : store.Taxpayers()) numbers.push_back(t.taxNumber);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST_F(OfficeRoles, EachRoleSeesExactlyItsTaxpayersInEveryCommand) {
  const struct {
    std::string role;
    std::vector<std::string> taxpayers;
    std::size_t records;  // Alfa: a1, a2, ab (out); Beta: b1, ab (in); the unassigned x
  } cases[] = {
      {admin, {kAlfa, kBeta}, 6},
      {alfa, {kAlfa}, 3},
      {beta, {kBeta}, 2},
      {reader, {kAlfa}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    const auto store = archive::OpenStore(As(c.role));
    EXPECT_EQ(TaxNumbers(*store), c.taxpayers);
    EXPECT_EQ(store->Search(archive::Query{}).size(), c.records);
    EXPECT_EQ(store->Describe().invoices, static_cast<std::int64_t>(c.records));
    std::vector<std::string> board;
    for (const archive::BoardRow& row : store->Board("2026-11-01", "2026-11-30", "2026-12-01T00:00:00Z"))
      board.push_back(row.taxpayer);
    std::vector<std::string> expected = c.taxpayers;
    if (c.role == admin) expected.push_back("");  // the unassigned
    EXPECT_EQ(board, expected);
    // Each document the role sees reads back whole, its embedded PDF from the parts it may read.
    for (const archive::Row& r : store->Search(archive::Query{}))
      EXPECT_TRUE(store->DocumentByEttn(r.uuid).has_value()) << r.number;

    ProcessResult r = Cli(c.role, {"search", "--from", "2026-11-01", "--to", "2026-11-30", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.records) << r.out;
    r = Cli(c.role, {"archive-info"});
    EXPECT_NE(r.out.find("Invoices: " + std::to_string(c.records) + "\n"), std::string::npos) << r.Describe();
    r = Cli(c.role, {"taxpayer", "list"});
    EXPECT_EQ(r.out.find(kBeta) != std::string::npos,
              std::find(c.taxpayers.begin(), c.taxpayers.end(), kBeta) != c.taxpayers.end())
        << r.out;
  }
  // Who may see Alfa: its administrator, its staff and its reader; not Beta's staff.
  const ProcessResult who = Cli(admin, {"office", "who", kAlfa});
  EXPECT_EQ(who.exitCode, 0) << who.Describe();
  EXPECT_EQ(who.out, alfa + "\tstaff\t" + kAlfa + "\n" + admin + "\tadministrator\tevery taxpayer\n" +
                         reader + "\tread-only staff\t" + kAlfa + "\n");
}

TEST_F(OfficeRoles, TheServerRefusesAnotherTaxpayersRowsToHandWrittenSql) {
  const std::string beta = std::string("'") + kBeta + "'";
  // What Alfa's staff get from the server itself, whatever they write.
  const struct {
    std::string sql, answer;
  } reads[] = {
      {"SELECT count(*) FROM invoices WHERE taxpayer = " + beta, "0"},
      {"SELECT count(*) FROM invoices WHERE taxpayer = ''", "0"},
      {"SELECT count(*) FROM invoices", "3"},
      {"SELECT count(*) FROM invoice_sources WHERE taxpayer <> '" + std::string(kAlfa) + "'", "0"},
      {"SELECT count(*) FROM invoice_refs WHERE doc_key NOT LIKE '" + std::string(kAlfa) + "/%'", "0"},
      {"SELECT count(*) FROM invoice_versions WHERE doc_key NOT LIKE '" + std::string(kAlfa) + "/%'", "0"},
      {"SELECT count(*) FROM invoice_parts", "1"},  // Alfa's PDF; not Beta's
      {"SELECT count(*) FROM taxpayers", "1"},
      {"SELECT count(*) FROM office_grants", "1"},
      {"UPDATE invoices SET supplier_name = 'x' WHERE taxpayer = " + beta, "UPDATE 0"},
      {"DELETE FROM invoices WHERE taxpayer = " + beta, "DELETE 0"},
      {"DELETE FROM invoice_parts WHERE sha256 NOT IN (SELECT sha256 FROM invoice_part_uses)", "DELETE 0"},
  };
  for (const auto& c : reads) EXPECT_EQ(Scalar(alfa, c.sql), c.answer) << c.sql;
  // COPY reads through the same policies.
  const ProcessResult copied = Psql(alfa, "COPY (SELECT taxpayer FROM invoices) TO STDOUT");
  EXPECT_EQ(copied.out, std::string(kAlfa) + "\n" + kAlfa + "\n" + kAlfa + "\n") << copied.Describe();
  const ProcessResult table = Psql(alfa, "COPY invoices (doc_key) TO STDOUT");
  EXPECT_EQ(table.out, std::string(kAlfa) + "/in/a1a1a1a1-0000-4000-8000-000000000001\n" + kAlfa +
                           "/in/a1a1a1a1-0000-4000-8000-000000000002\n" + kAlfa +
                           "/out/abababab-0000-4000-8000-000000000001\n")
      << table.Describe();
  // Writing another taxpayer's rows, or one's own as another's, or the office's own tables.
  for (const std::string& sql : std::vector<std::string>{
           "UPDATE invoices SET taxpayer = " + beta + " WHERE taxpayer = '" + std::string(kAlfa) + "'",
           std::string("INSERT INTO taxpayers (tax_number, title, added_at) VALUES ('5555555554', 'x', 'y')"),
           "INSERT INTO office_grants (role, taxpayer, granted_at) VALUES (current_user, " + beta + ", 'y')",
           "INSERT INTO invoice_part_uses (sha256, taxpayer) SELECT sha256, " + beta + " FROM invoice_parts",
           "INSERT INTO accounts (name, taxpayer, settings) VALUES ('x', " + beta + ", '{}')",
       }) {
    const ProcessResult r = Psql(alfa, sql);
    EXPECT_NE(r.exitCode, 0) << sql << "\n" << r.Describe();
    EXPECT_TRUE(r.err.find("row-level security") != std::string::npos ||
                r.err.find("permission denied") != std::string::npos)
        << r.err;
  }
  EXPECT_EQ(Scalar("", "SELECT count(*) FROM invoices WHERE taxpayer = " + beta), "2");
  EXPECT_EQ(Scalar("", "SELECT count(*) FROM invoices WHERE supplier_name = 'x'"), "0");
  // Every table of the archive that holds a taxpayer's rows has policies in force.
  EXPECT_EQ(Scalar("",
                   "SELECT string_agg(relname, ' ' ORDER BY relname) FROM pg_class WHERE relkind = 'r' AND "
                   "relnamespace = current_schema()::regnamespace AND NOT relrowsecurity"),
            "fatura_schema part_uses_pass");
}

TEST_F(OfficeRoles, TheReadOnlyRoleWritesNothing) {
  const std::string before = Scalar("", "SELECT count(*) || ' ' || sum(length(supplier_name)) FROM invoices");
  const auto store = archive::OpenStore(As(reader));
  EXPECT_FALSE(store->MayWrite());
  try {
    store->Put(
        Imported("new.xml", archivetest::TradeInvoice("a1a1a1a1-0000-4000-8000-000000000009",
                                                      "GEL2026000000009", "2026-11-09", kOther, kAlfa)));
    ADD_FAILURE() << "stored";
  } catch (const archive::ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find(reader + " may not do this"), std::string::npos) << e.what();
  }
  EXPECT_THROW(store->AddTaxpayer({"5555555554", "Yeni", "", "", 0}), archive::ArchiveError);
  const std::string file = std::filesystem::temp_directory_path() / (database + "-new.xml");
  std::ofstream(file) << archivetest::TradeInvoice("a1a1a1a1-0000-4000-8000-000000000008", "GEL2026000000008",
                                                   "2026-11-09", kOther, kAlfa);
  ProcessResult r = Cli(reader, {"import", file});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_NE((r.out + r.err).find("may not do this"), std::string::npos) << r.Describe();
  std::filesystem::remove(file);
  for (const char* sql : {"UPDATE invoices SET supplier_name = 'x'", "DELETE FROM invoices",
                          "DELETE FROM invoice_parts", "UPDATE account_syncs SET ok = 0",
                          "INSERT INTO invoice_refs (doc_key, ref) VALUES ('a', 'b')", "TRUNCATE invoices"}) {
    const ProcessResult denied = Psql(reader, sql);
    EXPECT_NE(denied.exitCode, 0) << sql;
    EXPECT_NE(denied.err.find("permission denied"), std::string::npos) << sql << denied.err;
  }
  EXPECT_EQ(Scalar("", "SELECT count(*) || ' ' || sum(length(supplier_name)) FROM invoices"), before);
  // Reading is allowed, and an export is on the trail under the reader's own name.
  r = Cli(reader, {"export", "--from", "2026-11-01", "--to", "2026-11-30", "-o",
                   std::filesystem::temp_directory_path() / (database + ".csv")});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(Scalar(reader,
                   "SELECT string_agg(DISTINCT who, ' ') || ' ' || string_agg(action, ' ' ORDER BY id) "
                   "FROM audit_log"),
            reader + " import export");
}

TEST_F(OfficeRoles, NoRoleChangesOrRemovesTheAuditTrailAndOnlyTheAdministratorReadsItAll) {
  const std::string rows = Scalar("", "SELECT count(*) FROM audit_log");
  for (const std::string& role : {std::string(), admin, alfa, reader})
    for (const char* sql :
         {"UPDATE audit_log SET detail = 'x'", "DELETE FROM audit_log", "TRUNCATE audit_log"}) {
      const ProcessResult r = Psql(role, sql);
      EXPECT_NE(r.exitCode, 0) << (role.empty() ? "the owner" : role) << ": " << sql;
    }
  // Nobody writes a row in another's name.
  const ProcessResult forged = Psql(alfa,
                                    "INSERT INTO audit_log (at, who, action) VALUES ('2026-11-10T00:00:00Z', "
                                    "'someone', 'export')");
  EXPECT_NE(forged.exitCode, 0) << forged.Describe();
  EXPECT_EQ(Scalar("", "SELECT count(*) FROM audit_log"), rows);
  // The administrator reads every row, the grants among them; Beta's staff none but its own.
  const auto office = archive::OpenStore(As(admin));
  std::map<std::string, int> actions;
  for (const archive::AuditEntry& e : office->AuditTrail(archive::Query{})) ++actions[e.action];
  EXPECT_EQ(actions["grant"], 3);
  EXPECT_EQ(actions["staff-place"], 4);
  EXPECT_EQ(actions["office-init"], 1);
  EXPECT_EQ(actions["taxpayer-add"], 2);
  EXPECT_EQ(archive::OpenStore(As(beta))->AuditTrail(archive::Query{}).size(), 0u);
  // Taking Alfa from its staff member hides its documents from it at once.
  EXPECT_EQ(office->Grant(alfa, {kAlfa}, false), 1);
  EXPECT_EQ(Scalar(alfa, "SELECT count(*) FROM invoices"), "0");
  EXPECT_EQ(office->AuditTrail(archive::Query{}).back().action, "revoke");
}

TEST_F(OfficeRoles, StaffStoreTheirOwnTaxpayersDocumentsAndAreToldOfTheRest) {
  const auto store = archive::OpenStore(As(alfa));
  // Alfa's new invoice with the same PDF as one of Beta's: kept once, each reads its own copy.
  const std::string shared =
      WithAttachment(archivetest::TradeInvoice("a1a1a1a1-0000-4000-8000-000000000010", "GEL2026000000010",
                                               "2026-11-10", kOther, kAlfa),
                     'B');
  EXPECT_EQ(store->Put(Imported("a10.xml", shared)), archive::PutResult::Added);
  EXPECT_TRUE(store->DocumentByEttn("a1a1a1a1-0000-4000-8000-000000000010").has_value());
  EXPECT_EQ(Scalar("", "SELECT count(*) FROM invoice_parts"), "2");
  EXPECT_TRUE(
      archive::OpenStore(As(beta))->DocumentByEttn("b1b1b1b1-0000-4000-8000-000000000001").has_value());
  try {
    store->Put(
        Imported("b9.xml", archivetest::TradeInvoice("b1b1b1b1-0000-4000-8000-000000000009",
                                                     "GEL2026000000019", "2026-11-10", kOther, kBeta)));
    ADD_FAILURE() << "stored";
  } catch (const archive::ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("b9.xml names none of the taxpayers granted to " + alfa),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Scalar("", "SELECT count(*) FROM invoices WHERE uuid LIKE 'b1b1b1b1%'"), "1");
  const ProcessResult r = Cli(alfa, {"import", std::string(FATURA_TEST_DATA_DIR) + "/invoice/minimal.xml"});
  EXPECT_EQ(r.exitCode, 1) << "a document of no one granted: " << r.Describe();
  EXPECT_NE(r.err.find("names none of the taxpayers granted to " + alfa), std::string::npos) << r.Describe();
}

// A staff member's sync of their taxpayer's account: its documents theirs, its last run and the
// trail's row readable by them; another taxpayer's account is not theirs to run.
TEST_F(OfficeRoles, StaffSyncTheirTaxpayersAccounts) {
  testsupport::StandinProcess standin{FATURA_STANDIN_PATH, FATURA_CLI_PATH, FATURA_STANDIN_DATA};
  constexpr const char* kInbox = "9876543217";  // the stand-in's invoices' customer
  const auto office = archive::OpenStore(As(admin));
  office->AddTaxpayer({kInbox, "Güneş Çiçekçilik", "", "", 0});
  archive::Account a;
  a.name = "gunes-1";
  a.taxpayer = kInbox;
  a.host = standin.url;
  a.user = "demo@fatura.test";
  office->AddAccount(a);
  ASSERT_EQ(office->Grant(alfa, {kInbox}, true), 1);
  const std::vector<std::string> sync{"sync",       "--account", "gunes-1",   "--from",
                                      "2025-12-31", "--to",      "2026-12-31"};
  auto run = [&](const std::string& role) {
    std::vector<std::string> args{FATURA_CLI_PATH, "--archive", As(role)};
    args.insert(args.end(), sync.begin(), sync.end());
    return testsupport::RunProcess(args, standin.CliEnvironment());
  };
  ProcessResult r = run(alfa);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_NE(r.out.find("5 listed: 5 added"), std::string::npos) << r.out;
  EXPECT_EQ(Scalar(alfa, "SELECT count(*) FROM invoices WHERE taxpayer = '" + std::string(kInbox) + "'"),
            "5");
  EXPECT_EQ(Scalar(alfa, "SELECT ok FROM account_syncs WHERE account = 'gunes-1'"), "1");
  EXPECT_EQ(Scalar(alfa, "SELECT action || ' ' || documents FROM audit_log"), "sync 5");
  // Beta's staff do not know the account.
  r = run(beta);
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  EXPECT_NE(r.err.find("gunes-1"), std::string::npos) << r.err;
}

}  // namespace
