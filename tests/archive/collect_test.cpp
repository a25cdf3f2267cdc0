// Documents that come by themselves, end to end through fatura-cli: a taxpayer's mailbox on a real
// IMAP server (dovecot, TLS with the test's own certificate) and a folder files are dropped into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/imap_server.h"
#include "tests/support/notification_watcher.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;

constexpr const char* kTaxpayer = "9876543217";
constexpr const char* kSeller = "1111111114";

// The number n decides both the identifier and the invoice number, so different values give
// different documents: 7 yields an identifier ending in 000000000007 and the number
// EAR2026100000007. Calling it again with the same n is how a test repeats a document.
std::string Invoice(int n, const std::string& extra = "") {
  char ettn[40];
  std::snprintf(ettn, sizeof ettn, "ca11ca11-0000-4000-8000-%012d", n);
  std::string text = archivetest::TradeInvoice(ettn, "EAR2026" + std::to_string(100000000 + n), "2026-12-10",
                                               kSeller, kTaxpayer);
  // The extra XML goes directly before the supplier, where UBL expects additional document
  // references.
  if (!extra.empty()) text.insert(text.find("<cac:AccountingSupplierParty>"), extra);
  return text;
}

// Builds an archive in memory and returns its bytes, so a result can itself be an entry of another
// call, which is how the nested package is made.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close releases the source it was given. This extra reference keeps the buffer alive so
  // that the finished archive can be read out of it afterwards.
  zip_source_keep(out);
  zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, bytes] : entries) {
    // The last argument, 0, leaves the bytes owned by the caller. libzip reads them when the
    // archive is closed, so the entries must stay unchanged until zip_close.
    zip_source_t* s = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    zip_file_add(zip, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  zip_close(zip);
  zip_source_open(out);
  // Seeking to the end and asking for the position gives the archive's size; the second seek goes
  // back to the start before reading.
  zip_source_seek(out, 0, SEEK_END);
  const auto size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  // Drops the reference taken by zip_source_keep, which frees the buffer.
  zip_source_free(out);
  return bytes;
}

struct Part {
  std::string name, type, bytes;
};

// A mail as a sender's program writes it: its text, then each part in base64.
std::string Mail(const std::string& subject, const std::vector<Part>& parts) {
  std::string m =
      "From: =?utf-8?Q?G=C3=BCne=C5=9F?= <fatura@gunes.example>\r\nTo: muhasebe@ofis.example\r\n"
      "Subject: " +
      subject +
      "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b-1\"\r\n\r\n"
      "--b-1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nFaturanız ektedir.\r\n";
  for (const Part& p : parts) {
    m += "--b-1\r\nContent-Type: " + p.type + "\r\nContent-Transfer-Encoding: base64\r\n";
    // A part with an empty name gets no Content-Disposition at all, so it looks like further text
    // in the message and not like an attachment.
    if (!p.name.empty()) m += "Content-Disposition: attachment; filename=\"" + p.name + "\"\r\n";
    m += "\r\n";
    const std::string b64 = base::text::Base64(p.bytes);
    // MIME limits a line of base64 to 76 characters, so the encoded bytes are cut into pieces of
    // that length.
    for (std::size_t at = 0; at < b64.size(); at += 76) m += b64.substr(at, 76) + "\r\n";
  }
  return m + "--b-1--\r\n";
}

// Every test has its own mail server, archive and directory, so message counts and flags start
// from nothing each time.
struct Channels : ::testing::Test {
  testsupport::ImapServer imap;
  std::string archive = archivetest::NewLocation("sqlite");
  // Derived from the archive's path, so it has to be declared after it.
  fs::path dir = fs::path(archive).replace_extension(".files");

  Channels() {
    fs::create_directories(dir);
    // The password file ends with a newline, as an editor would leave it, and the login must work
    // all the same.
    Write(dir / "password", imap.Password() + "\n");
    Write(dir / "wrong", "yanlis\n");
    // A constructor cannot use ASSERT, which returns from the function, so a failure here is
    // recorded and the test still runs.
    EXPECT_EQ(Cli({"taxpayer", "add", kTaxpayer, "--title", "Güneş Çiçekçilik"}).exitCode, 0);
  }
  // The stream is closed before the permissions are set, leaving a complete file that its owner
  // alone can read and write.
  static void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The configuration directory points to a path that does not exist, which keeps the settings of
  // the person running the tests out of the result.
  ProcessResult Cli(std::vector<std::string> args) const {
    args.insert(args.begin(), {FATURA_CLI_PATH});
    args.insert(args.end(), {"--archive", archive});
    return testsupport::RunProcess(args, {{"FATURA_PASSWORD", ""}, {"XDG_CONFIG_HOME", "/nonexistent"}},
                                   nullptr, 180000);
  }
  // The server's certificate is the test's own, so its CA file has to be named for the connection
  // to be trusted. Options in more go at the end of the command.
  void AddMailbox(const std::string& name, const std::string& url, const std::string& passwordFile,
                  std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"mailbox",
                                  "add",
                                  name,
                                  "--taxpayer",
                                  kTaxpayer,
                                  "--url",
                                  url,
                                  "--user",
                                  testsupport::ImapServer::kUser,
                                  "--password-file",
                                  passwordFile,
                                  "--cacert",
                                  imap.CaFile()};
    args.insert(args.end(), more.begin(), more.end());
    const ProcessResult r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
  }
  // The search prints one JSON object per line, so the number of newlines is the number of
  // documents. The range covers the whole of 2026 and with it the date that Invoice gives its
  // documents.
  std::size_t Archived() const {
    const ProcessResult r =
        Cli({"search", "--taxpayer", kTaxpayer, "--from", "2026-01-01", "--to", "2026-12-31", "--json"});
    return static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
};

TEST_F(Channels, EachMessageIsTakenOnceAcrossRunsAndAFlagReset) {
  // The invoice is the last of a thousand parts, so a reader that gives up early would miss it.
  std::vector<Part> thousand;
  for (int i = 0; i < 999; ++i) thousand.push_back({"", "text/plain", "satır " + std::to_string(i)});
  thousand.push_back({"fatura-7.xml", "application/xml", Invoice(7)});
  // The filler is 30 × 2^20 letters Q. Q is a valid base64 character and the length divides by
  // four, so the embedded document still decodes; sent by mail, the invoice grows by another
  // third.
  const std::string pdf =
      "<cac:AdditionalDocumentReference><cbc:ID>pdf</cbc:ID><cbc:IssueDate>2026-12-10</cbc:IssueDate>"
      "<cac:Attachment><cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/pdf\" "
      "filename=\"f.pdf\">" +
      std::string(30u << 20, 'Q') +
      "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>";
  imap.Deliver(Mail("XML", {{"fatura-1.xml", "application/xml", Invoice(1)}}));
  imap.Deliver(
      Mail("=?utf-8?B?WklQIGRvc3lhc8Sx?=",
           {{"faturalar.zip", "application/zip", Zip({{"f2.xml", Invoice(2)}, {"f3.xml", Invoice(3)}})}}));
  imap.Deliver(Mail("ZIP in ZIP",
                    {{"ic.zip", "application/zip", Zip({{"ic/ic.zip", Zip({{"f4.xml", Invoice(4)}})}})}}));
  imap.Deliver(Mail("PDF only", {{"fatura.pdf", "application/pdf", "%PDF-1.4 not ours"}}));
  imap.Deliver(Mail("Broken", {{"bozuk.xml", "application/xml", "<Invoice>not closed"}}));
  imap.Deliver(Mail("30 MB", {{"buyuk.xml", "application/xml", Invoice(5, pdf)}}));
  imap.Deliver(Mail("A thousand parts", thousand));
  AddMailbox("gunes-posta", imap.Url(), (dir / "password").string());

  ProcessResult r = Cli({"collect"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // Seven messages bring six documents: one from the plain XML, two from the ZIP, one from the
  // nested ZIP, one large and one from the thousand parts. The broken file is the one refused and
  // the PDF counts as neither, and the exit code is still 0.
  EXPECT_NE(r.out.find("mailbox gunes-posta (9876543217): 7 new messages, 6 added, 0 already archived, 0 "
                       "changed, 1 refused"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("message 'Broken' from Güneş <fatura@gunes.example>: bozuk.xml: refused: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Archived(), 6u);
  // Taken messages flagged as seen with the keyword; the PDF-only one left as it was.
  EXPECT_EQ(imap.CountFlagged('S'), 6);
  EXPECT_EQ(imap.CountFlagged('a'), 6);
  // Collecting must leave the mailbox complete: messages are flagged, not deleted, when no target
  // folder was given.
  EXPECT_EQ(imap.Count(), 7);

  r = Cli({"collect"});
  EXPECT_NE(r.out.find(": 0 new messages, 0 added"), std::string::npos) << r.out;
  // Clears the flags on the server, as another mail program might. The run after it still finds
  // nothing new, so the record of what was taken cannot depend on the flags.
  imap.ResetFlags();
  r = Cli({"collect"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_NE(r.out.find(": 0 new messages, 0 added"), std::string::npos)
      << "a flag reset takes nothing twice: " << r.out;
  EXPECT_EQ(Archived(), 6u);
  r = Cli({"archive-info"});
  EXPECT_NE(r.out.find("mailbox gunes-posta (9876543217): 0 new messages"), std::string::npos) << r.out;
}

TEST_F(Channels, AWrongPasswordIsOneClearErrorAndTheOtherChannelsGoOn) {
  imap.Deliver(Mail("XML", {{"fatura-1.xml", "application/xml", Invoice(1)}}));
  imap.Deliver(Mail("XML", {{"fatura-2.xml", "application/xml", Invoice(2)}}));
  // Both mailboxes point to the same server and inbox, and only the password file tells them
  // apart, so the failure of one can be shown not to stop the other.
  AddMailbox("yanlis", imap.Url(), (dir / "wrong").string());
  AddMailbox("tasiyan", imap.Url(), (dir / "password").string(), {"--move-to", "Taken"});
  ProcessResult r = Cli({"collect"});
  // One failed channel is enough for exit code 1, even though the other mailbox delivered its two
  // documents.
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_NE(r.out.find(
                "mailbox yanlis (9876543217): failed: the server refused the user muhasebe and its password"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("mailbox tasiyan (9876543217): 2 new messages, 2 added"), std::string::npos) << r.out;
  EXPECT_EQ(imap.Count("INBOX"), 0);
  EXPECT_EQ(imap.Count("Taken"), 2) << "moved where it was told";
  // The password must not show up in the output, which may end in a log.
  EXPECT_EQ(r.out.find(imap.Password()), std::string::npos);
}

TEST_F(Channels, AFolderTakesEachFileOnceWhenItIsCompleteAndNeverFollowsALink) {
  const fs::path drop = dir / "gelen";
  fs::create_directories(drop);
  ASSERT_EQ(Cli({"folder", "add", drop.string(), "--taxpayer", kTaxpayer}).exitCode, 0);
  // Sets the file's times far into the past, because a file changed just now is taken to be still
  // in the process of being written. The flag makes the call act on a link itself and not on its
  // target.
  auto age = [](const fs::path& p) {
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW);
  };
  Write(drop / "a.xml", Invoice(1));
  age(drop / "a.xml");
  Write(drop / "yazılıyor.xml", Invoice(2));  // just written: left for the next run
  Write(drop / "bozuk.xml", "<Invoice>not closed");
  age(drop / "bozuk.xml");
  // The link is not aged, yet it is expected among the refused files and not among the waiting
  // ones: being a link decides before its age does.
  fs::create_symlink("/etc/passwd", drop / "link.xml");
  ProcessResult r = Cli({"collect"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // The two refusals are the broken XML and the link, and the file still being written is the one
  // that was not aged.
  EXPECT_NE(r.out.find("1 added, 0 already archived, 0 changed, 2 refused, 1 still being written"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(drop / "alındı" / "a.xml"));
  EXPECT_TRUE(fs::exists(drop / "reddedildi" / "bozuk.xml"));
  EXPECT_NE(
      archivetest::FileBytes((drop / "reddedildi" / "bozuk.xml.neden.txt").string()).find("bozuk.xml: "),
      std::string::npos);
  // symlink_status looks at the entry itself, so this checks that the link was moved as a link and
  // that its target was not copied in its place.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(drop / "reddedildi" / "link.xml")));
  EXPECT_NE(archivetest::FileBytes((drop / "reddedildi" / "link.xml.neden.txt").string()).find("a link"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(drop / "yazılıyor.xml"));

  // Complete now; the same content again after a restart is moved aside, not taken twice.
  age(drop / "yazılıyor.xml");
  // The same invoice under a new name. It is counted as a new file but not as added, and it is
  // still moved aside so that the folder does not fill up.
  Write(drop / "a-kopya.xml", Invoice(1));
  age(drop / "a-kopya.xml");
  r = Cli({"collect"});
  EXPECT_NE(r.out.find("2 new files, 1 added, 0 already archived"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(drop / "alındı" / "a-kopya.xml"));
  EXPECT_EQ(Archived(), 2u);

  // A file replaced over and over while the runs read it: each run takes one whole version or
  // waits, never a torn one.
  std::atomic<bool> done{false};
  // The file is written and aged outside the watched folder and then renamed into it. Both places
  // lie under the same directory, so the rename replaces the old file in one step, and the name
  // never shows a half-written one. The content alternates between invoices 10 and 11.
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      const fs::path next = dir / "next.xml";
      Write(next, Invoice(10 + i % 2));
      age(next);
      fs::rename(next, drop / "degisen.xml");
    }
  });
  // Only EXPECT is used while the writer runs: an ASSERT would return with the thread unjoined,
  // and destroying it would then end the whole test program.
  for (int i = 0; i < 3; ++i) {
    r = Cli({"collect"});
    // The leading space keeps a count such as "10 refused" from passing as zero.
    EXPECT_NE(r.out.find(" 0 refused"), std::string::npos) << r.out;
  }
  done = true;
  writer.join();
  // With the writer stopped, this run must take whatever file is left.
  r = Cli({"collect"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  const std::size_t archived = Archived();
  // Two invoices were archived before the writer started, and it offers two more. Depending on
  // timing the runs catch one or both, so three or four are correct.
  EXPECT_GE(archived, 3u);
  EXPECT_LE(archived, 4u);
  EXPECT_FALSE(fs::exists(drop / "degisen.xml"));
}

// A timer's run on a desktop: one notification for each taxpayer with news, with its counts, its
// failed channels said; nothing at a run with no news.
TEST_F(Channels, ARunNotifiesOncePerTaxpayerWithItsCounts) {
  testsupport::NotificationWatcher desktop;
  constexpr const char* kOther = "2222222224";
  ASSERT_EQ(Cli({"taxpayer", "add", kOther, "--title", "Beta Gıda"}).exitCode, 0);
  const fs::path drop = dir / "gelen";
  fs::create_directories(drop);
  ASSERT_EQ(Cli({"folder", "add", drop.string(), "--taxpayer", kTaxpayer}).exitCode, 0);
  for (int i = 1; i <= 3; ++i) {
    Write(drop / ("f" + std::to_string(i) + ".xml"), Invoice(i));
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, (drop / ("f" + std::to_string(i) + ".xml")).c_str(), old, 0);
  }
  // A server that is not there: the channel fails at once.
  const std::string away = "imaps://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/INBOX";
  ASSERT_EQ(Cli({"mailbox", "add", "beta-posta", "--taxpayer", kOther, "--url", away, "--user",
                 testsupport::ImapServer::kUser, "--password-file", (dir / "wrong").string()})
                .exitCode,
            0);
  const fs::path runtime = dir / "run";
  fs::create_directories(runtime);
  // The lambda below captures this by reference, so assigning a new path later changes the
  // configuration that the following runs see.
  std::string config = "/nonexistent";
  auto collect = [&] {
    std::vector<std::string> args{FATURA_CLI_PATH, "collect", "--notify", "--archive", archive};
    return testsupport::RunProcess(args, {{"FATURA_PASSWORD", ""},
                                          {"XDG_CONFIG_HOME", config},
                                          {"DBUS_SESSION_BUS_ADDRESS", desktop.Address()},
                                          {"XDG_RUNTIME_DIR", runtime.string()}});
  };
  ProcessResult r = collect();
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  const std::vector<testsupport::Notified> calls = desktop.Calls();
  // Two taxpayers have news, one a failed mailbox and the other three documents, and the three
  // documents share a single notification.
  ASSERT_EQ(calls.size(), 2u) << r.Describe();
  // By tax number: Beta first.
  EXPECT_EQ(calls[0].summary, "Beta Gıda (2222222224)");
  EXPECT_NE(calls[0].body.find("Alınamadı: mailbox beta-posta: imaps://127.0.0.1:"), std::string::npos)
      << calls[0].body;
  EXPECT_EQ(calls[0].taxpayer, kOther);
  EXPECT_EQ(calls[1].summary, "Güneş Çiçekçilik (9876543217)");
  EXPECT_EQ(calls[1].body, "3 yeni belge");
  EXPECT_EQ(calls[1].taxpayer, kTaxpayer);
  // Whose each notification is, for the window a click opens.
  EXPECT_EQ(archivetest::FileBytes((runtime / "fatura" / "notifications").string()),
            "1\t2222222224\n2\t9876543217\n");
  // Nothing new for Güneş now; Beta's mailbox fails again, which was said already.
  r = collect();
  // The exit code still reports the failure on every run; it is just the repeated notification
  // that is held back.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(desktop.Calls().size(), 2u);
  // A setting turns a kind off: a new document, said no more.
  config = (dir / "config").string();
  fs::create_directories(dir / "config" / "fatura");
  std::ofstream(dir / "config" / "fatura" / "fatura.conf")
      << "[notify]\nnew-documents = off\nfailures = off\n";
  // A new invoice would normally cause a notification. The line in the output proves that it was
  // collected, so the unchanged count of two calls comes from the setting and not from a lack of
  // news.
  Write(drop / "f9.xml", Invoice(9));
  const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, (drop / "f9.xml").c_str(), old, 0);
  r = collect();
  EXPECT_NE(r.out.find("1 added"), std::string::npos) << r.out;
  EXPECT_EQ(desktop.Calls().size(), 2u);
}

}  // namespace
