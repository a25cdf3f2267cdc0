// fatura-cli run as a process against the loopback test server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/fixtures.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"

namespace {

using testsupport::LoopbackServer;
using testsupport::ProcessResult;
using testsupport::RecordedRequest;
using testsupport::Reply;

const std::string kInvoice = "<Invoice>\u00C7\u0130\u015E &amp; \u011F\u00FC</Invoice>\n";

std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  const auto a = s.find(open);
  if (a == std::string::npos) return {};
  return s.substr(a + open.size(), s.find(close, a) - a - open.size());
}

class Cli : public ::testing::Test {
 protected:
  LoopbackServer server{[this](const RecordedRequest& r) { return handler(r); }};
  std::function<Reply(const RecordedRequest&)> handler = [](const RecordedRequest& r) {
    if (r.body.find("GetServisInvoiceList") != std::string::npos)
      return Reply::Xml(testsupport::ResultEnvelope(
          "GetServisInvoiceList",
          testsupport::Escape("list " + Between(r.body, "<StartDate>", "</EndDate>"))));
    return Reply::Xml(testsupport::ResultEnvelope("GetServisInvoice", testsupport::Escape(kInvoice)));
  };

  ProcessResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), FATURA_CLI_PATH);
    env.try_emplace("FATURA_SERVICE_HOST", server.Url(""));
    env.try_emplace("FATURA_USERNAME", "muhasebe@ornek.com.tr");
    env.try_emplace("FATURA_PASSWORD", "12345678");
    env.try_emplace("XDG_CONFIG_HOME", "/nonexistent");
    for (const char* v : {"FATURA_SERVICE_NAMESPACE", "FATURA_SERVICE_URL", "FATURA_WSDL_LOCATION"})
      env.try_emplace(v, "");
    return testsupport::RunProcess(args, env);
  }
};

TEST_F(Cli, ConnectPrintsTheInvoiceExactly) {
  const auto r = Run({"connect"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kInvoice) << "byte for byte, nothing added";
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {  // configured as the window configures its proxy
    EXPECT_EQ(request.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(request.Header("User-Agent"), "Fatura SOAP 1.2");
  }
  EXPECT_NE(requests[0].body.find("GetServisInvoiceList"), std::string::npos);
  EXPECT_EQ(Between(requests[1].body, "<FaturaNo>", "</FaturaNo>"), "446338");
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(Cli, ListTakesARangeAndGetTakesANumber) {
  auto r = Run({"list", "--from", "2024-02-14T09:05:07.042", "--to", "2024-03-15T09:05:07"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "list 2024-02-14T09:05:07.042Z</StartDate><EndDate>2024-03-15T09:05:07.000Z");
  r = Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.size(),
            std::string("list ").size() + 24 + std::string("</StartDate><EndDate>").size() + 24);
  r = Run({"get", "12 34"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Between(server.Requests().back().body, "<FaturaNo>", "</FaturaNo>"), "12 34");
}

TEST_F(Cli, APasswordFileMustBeASmallRegularFileWithAPassword) {
  const auto dir = std::filesystem::temp_directory_path() / ("fatura-cli-pw-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "empty");
  std::ofstream(dir / "large") << std::string(5000, 'p');
  std::ofstream(dir / "good") << "s3cret\n";
  std::filesystem::permissions(dir / "good",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(dir / "open") << "s3cret\n";
  std::filesystem::permissions(dir / "open", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const auto path = [&](const char* name) { return (dir / name).string(); };
  const std::pair<std::string, std::string> refused[] = {
      {path("empty"), path("empty") + " holds no password on its first line"},
      {path("large"), path("large") + " is too large to hold a password"},
      {dir.string(), dir.string() + " is not a regular file"},
      {path("fifo"), path("fifo") + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {path("missing"), "cannot read " + path("missing")},
  };
  for (const auto& [file, message] : refused) {
    SCOPED_TRACE(file);
    const auto r = Run({"--password-file", file, "get", "1"}, {{"FATURA_PASSWORD", ""}});
    EXPECT_EQ(r.exitCode, 2) << r.Describe();
    EXPECT_EQ(r.err, "fatura-cli: --password-file: " + message + "\n");
  }
  EXPECT_EQ(server.Requests().size(), 0u) << "no empty password goes to the service";

  const auto quiet = Run({"--password-file", path("good"), "get", "1"}, {{"FATURA_PASSWORD", ""}});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.Describe();
  EXPECT_EQ(quiet.err, "");
  const auto warned = Run({"--password-file", path("open"), "get", "1"}, {{"FATURA_PASSWORD", ""}});
  EXPECT_EQ(warned.exitCode, 0) << warned.Describe();
  EXPECT_EQ(warned.err,
            "fatura-cli: warning: " + path("open") + " can be read by other users; chmod 600 it\n");
  std::filesystem::remove_all(dir);
}

TEST_F(Cli, OptionsWinOverTheEnvironment) {
  const auto dir = std::filesystem::temp_directory_path() / ("fatura-cli-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "pw") << "from-file\nsecond line\n";
  const auto r = Run({"--host", server.Url(""), "--namespace", "urn:not-http/", "get", "1"});
  EXPECT_EQ(r.exitCode, 2) << "a malformed namespace is a configuration error";
  const auto ok =
      Run({"--user", "other@x.com", "--password-file", (dir / "pw").string(), "--namespace",
           "http://ns.example/", "--url", server.Url("/alt.asmx"), "get", "1"},
          {{"FATURA_SERVICE_HOST", "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort())}});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  const auto last = server.Requests().back();
  EXPECT_EQ(last.target, "/alt.asmx");
  EXPECT_EQ(last.Header("SOAPAction"), "\"http://ns.example/GetServisInvoice\"");
  EXPECT_EQ(Between(last.body, "<UserName>", "</UserName>"), "other@x.com");
  EXPECT_EQ(Between(last.body, "<Password>", "</Password>"), "from-file");
  std::filesystem::remove_all(dir);
}

TEST_F(Cli, FailuresReachStderrWithExitStatusOne) {
  struct Case {
    const char* what;
    Reply reply;
    std::string message;
  } cases[] = {
      {"status", Reply::Xml("", 404, "Not Found"),
       "Not Found (404) - '" + server.Url("/ruvezaz/ServiceInvoice.asmx") + "'"},
      {"fault",
       Reply::Xml(testsupport::FaultEnvelope("Fatura bulunamad\u0131: 1"), 500, "Internal Server Error"),
       "Fatura bulunamad\u0131: 1"},
      {"not SOAP", Reply::Xml("<html/>"),
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, :html found"},
  };
  for (auto& c : cases) {
    server.Enqueue(c.reply);
    const auto r = Run({"get", "1"});
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.err, c.message + "\n") << c.what;
    EXPECT_EQ(r.out, "");
  }
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/x";
  const auto refused = Run({"--url", nowhere, "get", "1"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(
      refused.err.find("Couldn't connect to server - URL:" + nowhere + " - SOAPAction:http://127.0.0.1:"),
      std::string::npos)
      << refused.err;
}

// A fault that quotes the request's password: neither stderr nor the trace shows it.
TEST_F(Cli, AFaultThatEchoesThePasswordNeverShowsIt) {
  const std::string trace =
      (std::filesystem::temp_directory_path() / ("fatura-trace-" + std::to_string(getpid()))).string();
  server.Enqueue(Reply::Xml(testsupport::FaultEnvelope("Kullanıcı demo, parola ccc-gizli-42 geçersiz"), 500,
                            "Internal Server Error"));
  const auto r = Run({"--trace", trace, "get", "1"}, {{"FATURA_PASSWORD", "ccc-gizli-42"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Kullanıcı demo, parola *** geçersiz\n");
  std::ifstream in(trace);
  const std::string recorded{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(recorded.find("parola *** ge"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("ccc-gizli-42"), std::string::npos) << recorded;
  std::filesystem::remove(trace);
}

TEST_F(Cli, ControlCharactersFromTheServerAreEscapedOnStderrButTheResultStaysExact) {
  server.Enqueue(Reply::Xml("", 404, "Not \x1b[2J\x1b[HFound\r\x07"));
  const auto r = Run({"get", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Not \\x1b[2J\\x1b[HFound\\x0d\\x07 (404) - '" +
                       server.Url("/ruvezaz/ServiceInvoice.asmx") + "'\n");

  // A result can hold no escape (XML carries none), but its carriage returns reach stdout unchanged.
  server.Enqueue(Reply::Xml(testsupport::ResultEnvelope("GetServisInvoice", "a&#13;b&#13;\n")));
  const auto ok = Run({"get", "1"});
  EXPECT_EQ(ok.out, "a\rb\r\n") << "stdout carries the result byte for byte";
}

TEST_F(Cli, HostileServersEndWithinTheirLimits) {
  Reply endless;
  endless.misbehave = Reply::Misbehave::Endless;
  server.Enqueue(endless);
  const auto big = Run({"get", "1"}, {{"FATURA_MAX_RESPONSE_BYTES", "1000000"}});
  EXPECT_EQ(big.exitCode, 1);
  EXPECT_EQ(big.err.find("Response too large: more than 1000000 bytes - URL:"), 0u) << big.err;

  Reply drip = Reply::Xml(testsupport::ResultEnvelope("GetServisInvoice", std::string(100, 'x')));
  drip.misbehave = Reply::Misbehave::Drip;
  drip.stallMs = 100;
  server.Enqueue(drip);
  const auto slow = Run({"get", "1"}, {{"FATURA_CALL_TIMEOUT", "1"}, {"FATURA_IDLE_TIMEOUT", "5"}});
  EXPECT_EQ(slow.exitCode, 1);
  EXPECT_EQ(slow.err.find("Operation timed out after"), 0u) << slow.err;
}

TEST_F(Cli, UsageAndConfigurationErrorsExitTwo) {
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;  // after "fatura-cli: "; "{conf}" stands for the config file's path
  } cases[] = {
      {{},
       {},
       "No command given: connect, list, get, show, render, verify, check, sync, search, archived, import, "
       "export, audit, archive-info, taxpayer, account, office, mailbox, folder, collect, kdv-list, ba, "
       "reconcile or dossier (see --help)"},
      {{"fetch"},
       {},
       "Unknown command 'fetch': connect, list, get, show, render, verify, check, sync, search, archived, "
       "import, export, audit, archive-info, taxpayer, account, office, mailbox, folder, collect, kdv-list, "
       "ba, reconcile or dossier (see --help)"},
      {{"render", "a.xml"}, {}, "render needs -o OUT"},
      {{"render", "a.xml", "-o", "a.pdf"},
       {},
       "-o a.pdf: the name must end in .xml (the invoice as it is) or .html (rendered)"},
      {{"get", "1", "--json"},
       {},
       "--json goes with show, search, check, taxpayer, account, audit, office, mailbox, folder, ba and "
       "reconcile"},
      {{"show", "a.xml", "-o", "b.html"},
       {},
       "-o goes with get, render, archived, export, kdv-list, reconcile and dossier"},
      {{"render", "a.xml", "-o", "b.html", "--stylesheet", "mine"},
       {},
       "--stylesheet: 'mine' is neither own nor default"},
      {{"verify"}, {}, "verify takes one invoice FILE"},
      {{"archived"}, {}, "archived takes one invoice NUMBER"},
      {{"search", "--min", "1,5"}, {}, "--min: '1,5' is not an amount such as 1500.00"},
      {{"search", "--min", "1000000000000000"},
       {},
       "--min: '1000000000000000' is beyond the amounts the archive holds"},
      {{"search", "--max", "-9999999999999999.5"},
       {},
       "--max: '-9999999999999999.5' is beyond the amounts the archive holds"},
      {{"search", "--to", "31.12.2026"},
       {},
       "--to: '31.12.2026' is not a date YYYY-MM-DD or a local date-time"},
      {{"archive-info", "--min", "1"}, {}, "--min and --max go with search and export"},
      {{"get", "1", "--archive", "x.sqlite"},
       {},
       "--archive goes with sync, search, archived, archive-info, export, import, taxpayer, account, audit, "
       "office, mailbox, folder, collect, kdv-list, ba, reconcile and dossier"},
      {{"get"}, {}, "get takes one invoice NUMBER"},
      {{"get", "1", "2"}, {}, "get takes one invoice NUMBER"},
      {{"connect", "--from", "2024-01-01T00:00:00"},
       {},
       "--from and --to go with list, sync, search, export, audit and dossier"},
      {{"list", "--from", "2024-13-01T00:00:00"},
       {},
       "--from: '2024-13-01T00:00:00' is not a local date-time YYYY-MM-DDTHH:MM:SS[.mmm]"},
      {{"list", "--to", "yesterday"},
       {},
       "--to: 'yesterday' is not a local date-time YYYY-MM-DDTHH:MM:SS[.mmm]"},
      {{"--bogus", "connect"}, {}, "Unknown option 'bogus'."},
      {{"get", "1"},
       {{"FATURA_SERVICE_HOST", ""}},
       "The invoice service's host is not set: set FATURA_SERVICE_HOST (or service/host in {conf}) to its "
       "address, such as http://fatura.example.com"},
      {{"get", "1"},
       {{"FATURA_SERVICE_HOST", "http://user:pa/ss@127.0.0.1"}},
       "The invoice service's host 'http://user:***@127.0.0.1' is malformed: FATURA_SERVICE_HOST (or "
       "service/host in {conf}) must be http:// or https:// followed by the host name and an optional port, "
       "such as http://fatura.example.com"},
      {{"get", "1"},
       {{"FATURA_USERNAME", ""}},
       "The account's user name is not set: set FATURA_USERNAME (or account/user in {conf})."},
      {{"get", "1"},
       {{"FATURA_PASSWORD", ""}},
       "No password: give --password-file or set FATURA_PASSWORD (standard input is not a terminal)"},
      {{"get", "1"},
       {{"FATURA_CALL_TIMEOUT", "soon"}},
       "The setting FATURA_CALL_TIMEOUT (or http/call-timeout in {conf}) is malformed: 'soon' must be a "
       "whole "
       "number of seconds from 1 to 2000000"},
      {{"get", "1"},
       {{"FATURA_MAX_RESPONSE_BYTES", "-1"}},
       "The setting FATURA_MAX_RESPONSE_BYTES (or http/max-response-bytes in {conf}) is malformed: '-1' must "
       "be a whole number of bytes from 1 to 1099511627776"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const auto r = Run(c.args, c.env);
    std::string message = c.message;
    if (const auto at = message.find("{conf}"); at != std::string::npos)
      message.replace(at, 6, "/nonexistent/fatura/fatura.conf");
    EXPECT_EQ(r.exitCode, 2) << r.Describe();
    EXPECT_EQ(r.err, "fatura-cli: " + message + "\n");
  }
  EXPECT_EQ(server.Requests().size(), 0u);
  EXPECT_EQ(Run({"--help"}).exitCode, 0);
  EXPECT_EQ(Run({"--version"}).out, "fatura-cli 0.1.0\n");
  // A command's help is that command's: its usage, its own options, then those of every command.
  const auto exportHelp = Run({"export", "--help"});
  EXPECT_EQ(exportHelp.exitCode, 0);
  EXPECT_EQ(exportHelp.out.rfind("Usage: ", 0), 0u);
  EXPECT_NE(exportHelp.out.find("export [TEXT]"), std::string::npos) << exportHelp.out;
  EXPECT_NE(exportHelp.out.find("--csv-dialect"), std::string::npos) << exportHelp.out;
  EXPECT_EQ(exportHelp.out.find("--stylesheet"), std::string::npos) << "get's, not export's";
  EXPECT_EQ(exportHelp.out.find("verify FILE"), std::string::npos) << "no other command";
  EXPECT_NE(exportHelp.out.find("--archive"), std::string::npos) << "every command's";
}

}  // namespace

namespace {

TEST_F(Cli, TraceRecordsBothSidesOfEachExchangeWithoutTheSecrets) {
  const std::string path =
      std::filesystem::temp_directory_path() / ("fatura-trace-" + std::to_string(getpid()));
  std::filesystem::remove(path);
  const auto r = Run({"--trace", path, "get", "446338"}, {{"FATURA_PASSWORD", "s3cret-Pass"}});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  const std::string trace((std::istreambuf_iterator<char>(in)), {});
  for (const char* shown : {"POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1",
                            "SOAPAction:", "User-Agent: Fatura SOAP 1.2", "<FaturaNo>446338</FaturaNo>",
                            "<Password>***</Password>", "HTTP/1.1 200 OK", "GetServisInvoiceResult"})
    EXPECT_NE(trace.find(shown), std::string::npos) << shown << "\n" << trace;
  EXPECT_EQ(trace.find("s3cret-Pass"), std::string::npos) << trace;
  std::filesystem::remove(path);

  // Never a FIFO (it would wait for a reader) nor a file of another user's (root would write into
  // it for that user to read): the call fails before anything is sent.
  const std::string fifo = path + ".fifo", others = path + ".others";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(others) << "";
  const bool otherOwner = ::chown(others.c_str(), 65534, 65534) == 0;  // as root only
  for (const std::string& refused : {fifo, others}) {
    if (refused == others && !otherOwner) continue;
    SCOPED_TRACE(refused);
    const auto t = Run({"--trace", refused, "get", "446338"});
    EXPECT_FALSE(t.timedOut);
    EXPECT_EQ(t.exitCode, 1) << t.Describe();
    EXPECT_EQ(t.err, "The trace file " + refused + " is not a regular file of this user's\n");
  }
  EXPECT_EQ(std::filesystem::file_size(others), 0u) << "nothing written into it";
  std::filesystem::remove(fifo);
  std::filesystem::remove(others);
}

TEST_F(Cli, TheSystemsProxyVariablesReachTheTransport) {
  // A host nobody can resolve: only the proxy can deliver the call.
  LoopbackServer proxy([](const RecordedRequest&) {
    return Reply::Xml(testsupport::ResultEnvelope("GetServisInvoice", testsupport::Escape(kInvoice)));
  });
  const std::map<std::string, std::string> env{{"FATURA_SERVICE_HOST", "http://fatura.example.invalid"},
                                               {"http_proxy", proxy.Url("")}};
  auto r = Run({"get", "446338"}, env);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "http://fatura.example.invalid/ruvezaz/ServiceInvoice.asmx");

  auto bypassed = env;
  bypassed["no_proxy"] = "fatura.example.invalid";
  r = Run({"get", "446338"}, bypassed);
  EXPECT_EQ(r.exitCode, 1) << "straight to a host that does not resolve";
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

}  // namespace

namespace {

// The completion bash loads, made from the command table: commands, options, and file names with
// spaces kept whole.
TEST(CliCompletion, CompletesCommandsOptionsAndFileNamesWithSpaces) {
  const auto dir = std::filesystem::temp_directory_path() / ("fatura-completion-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "my folder");
  std::ofstream(dir / "a b.xml") << "";
  std::ofstream(dir / "a c.txt") << "";
  std::ofstream(dir / "a d.ZIP") << "";
  auto complete = [&](const std::vector<std::string>& words) {
    std::string script = "source '" FATURA_CLI_COMPLETION "'; COMP_WORDS=(";
    for (const auto& w : words) script += " '" + w + "'";
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _fatura_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const auto r = testsupport::RunProcess({"/bin/bash", "-c", script});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    std::set<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.insert(line);
    return lines;
  };
  const std::string a = (dir / "a").string();
  EXPECT_EQ(complete({"fatura-cli", "ver"}), (std::set<std::string>{"verify"}));
  EXPECT_EQ(complete({"fatura-cli", "--sign"}), (std::set<std::string>{"--signer-ca"}));
  EXPECT_EQ(complete({"fatura-cli", "import", a}), (std::set<std::string>{a + " b.xml", a + " d.ZIP"}))
      << "documents: .xml and .zip";
  EXPECT_EQ(complete({"fatura-cli", "--trace", a}),
            (std::set<std::string>{a + " b.xml", a + " c.txt", a + " d.ZIP"}));
  EXPECT_EQ(complete({"fatura-cli", "show", (dir / "my").string()}),
            (std::set<std::string>{(dir / "my folder").string()}));
  EXPECT_EQ(complete({"fatura-cli", "get", "1", "--stylesheet", "d"}), (std::set<std::string>{"default"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
