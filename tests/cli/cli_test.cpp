// fatura-cli run as a process against the loopback test server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

TEST_F(Cli, OptionsWinOverTheEnvironment) {
  const auto dir = std::filesystem::temp_directory_path() / ("fatura-cli-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "pw") << "from-file\nsecond line\n";
  const auto r = Run({"--host", server.Url(""), "--namespace", "urn:not-http/", "get", "1"});
  EXPECT_EQ(r.exitCode, 2) << "a malformed namespace is a configuration error";
  const auto ok = Run({"--user", "other@x.com", "--password-file", (dir / "pw").string(), "--namespace",
                       "http://ns.example/", "--url", server.Url("/alt.asmx"), "get", "1"},
                      {{"FATURA_SERVICE_HOST", "http://127.0.0.1:1"}});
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
  const auto refused = Run({"--url", "http://127.0.0.1:1/x", "get", "1"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find(" - URL:http://127.0.0.1:1/x - SOAPAction:http://127.0.0.1:"), std::string::npos)
      << refused.err;
}

TEST_F(Cli, UsageAndConfigurationErrorsExitTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"fetch"},
      {"get"},
      {"get", "1", "2"},
      {"connect", "--from", "2024-01-01T00:00:00"},
      {"list", "--from", "2024-13-01T00:00:00"},
      {"list", "--to", "yesterday"},
      {"--bogus", "connect"},
  };
  for (const auto& args : bad) {
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(Run({"get", "1"}, {{"FATURA_SERVICE_HOST", ""}}).exitCode, 2);
  EXPECT_EQ(Run({"get", "1"}, {{"FATURA_USERNAME", ""}}).exitCode, 2);
  const auto noPassword = Run({"get", "1"}, {{"FATURA_PASSWORD", ""}});
  EXPECT_EQ(noPassword.exitCode, 2);
  EXPECT_NE(noPassword.err.find("not a terminal"), std::string::npos);
  EXPECT_EQ(server.Requests().size(), 0u);
  EXPECT_EQ(Run({"--help"}).exitCode, 0);
  EXPECT_EQ(Run({"--version"}).out, "fatura-cli 0.1.0\n");
}

}  // namespace
