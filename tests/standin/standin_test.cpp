// fatura-cli against fatura-standin processes, and raw requests against the stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/process.h"

namespace {

using testsupport::BackgroundProcess;
using testsupport::RawHttpExchange;
using testsupport::RunProcess;

const std::string kData = FATURA_STANDIN_DATA;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in on a free loopback port.
struct Standin {
  BackgroundProcess process;
  std::string url;
  int port = 0;

  explicit Standin(std::vector<std::string> extra = {})
      : process([&] {
          std::vector<std::string> argv{FATURA_STANDIN_PATH, "--listen", "127.0.0.1:0", "--data", kData};
          argv.insert(argv.end(), extra.begin(), extra.end());
          return argv;
        }()) {
    const std::string line = process.ReadLine();
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+))")))
      throw std::runtime_error("no address: " + line);
    url = m[0];
    port = std::stoi(m[1]);
  }

  testsupport::ProcessResult Cli(std::vector<std::string> args, const std::string& password = "12345678") {
    args.insert(args.begin(), FATURA_CLI_PATH);
    return RunProcess(args, {{"FATURA_SERVICE_HOST", url},
                             {"FATURA_USERNAME", "demo@fatura.test"},
                             {"FATURA_PASSWORD", password},
                             {"FATURA_SERVICE_NAMESPACE", ""},
                             {"FATURA_SERVICE_URL", ""},
                             {"FATURA_WSDL_LOCATION", ""},
                             {"XDG_CONFIG_HOME", "/nonexistent"}});
  }

  std::string Post(const std::string& soapAction, const std::string& body,
                   const std::string& type = "text/xml; charset=utf-8") {
    return RawHttpExchange(
        port, "POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                  "\r\nSOAPAction: \"" + soapAction + "\"\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
  }
};

TEST(Standin, ConnectPrintsInvoice446338ExactlyAsStored) {
  Standin s;
  const auto r = s.Cli({"connect"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == FileBytes(kData + "/invoices/446338.xml")) << r.out.substr(0, 200);
  EXPECT_EQ(s.process.Terminate(), 0) << "a clean stop on SIGTERM";
}

TEST(Standin, ListsTheInvoicesOfARange) {
  Standin s;
  const auto r = s.Cli({"list", "--from", "2026-11-01T00:00:00", "--to", "2026-11-30T23:59:59"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Fatura No | Tarih | Tutar\n445987 | 2026-11-12 | 5.100,00 TRY\n446101 | 2026-11-20 | 6.751,80 TRY\n");
  const auto none = s.Cli({"list", "--from", "2020-01-01T00:00:00", "--to", "2020-01-02T00:00:00"});
  EXPECT_EQ(none.out, "Bu tarih aral\u0131\u011F\u0131nda fatura yok.");
}

TEST(Standin, FaultsReachTheUserAsTheirMessages) {
  Standin s;
  auto r = s.Cli({"get", "446338"}, "wrong");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131\n");
  r = s.Cli({"get", "999"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Fatura bulunamad\u0131: 999\n");
}

TEST(Standin, WsdlModeWorksThroughTheServedDocument) {
  Standin s;
  const auto r = s.Cli({"--wsdl-mode", "get", "446101"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == FileBytes(kData + "/invoices/446101.xml"));
  const std::string wsdl = RawHttpExchange(
      s.port, "GET /ruvezaz/ServiceInvoice.asmx?wsdl HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(wsdl.find("<soap:address location=\"" + s.url + "/ruvezaz/ServiceInvoice.asmx\"/>"),
            std::string::npos);
}

TEST(Standin, AnotherNamespaceIsUsedOnBothSides) {
  Standin s({"--namespace", "http://fatura.example.com/"});
  EXPECT_EQ(s.Cli({"get", "446338"}).exitCode, 1) << "the default namespace no longer matches";
  const auto r = s.Cli({"--namespace", "http://fatura.example.com/", "get", "446338"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(Standin, MalformedRequestsGetFaultsNeverACrash) {
  Standin s;
  const std::string ns = s.url + "/";
  auto envelope = [&](const std::string& inner, const std::string& wrapperNs) {
    return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
           "<GetServisInvoice xmlns=\"" +
           wrapperNs + "\">" + inner + "</GetServisInvoice></e:Body></e:Envelope>";
  };
  const std::string params =
      "<UserName>demo@fatura.test</UserName><Password>12345678</Password><FaturaNo>446338</FaturaNo>";
  struct Case {
    std::string action, body, type, fault;
  } cases[] = {
      {ns + "GetServisInvoice", "not xml at all", "text/xml", "The request is not well-formed XML"},
      {ns + "GetServisInvoice", "", "text/xml", "The request is not well-formed XML"},
      {ns + "GetServisInvoice", "<Envelope/>", "text/xml", "The request is not a SOAP 1.1 envelope"},
      {ns + "GetServisInvoice", envelope(params, "urn:wrong/"), "text/xml",
       "Unknown operation {urn:wrong/}GetServisInvoice"},
      {ns + "GetServisInvoiceList", envelope(params, ns), "text/xml", "SOAPAction"},
      {ns + "GetServisInvoice", envelope("<UserName>x</UserName>", ns), "text/xml",
       "Missing parameter: Password"},
      {ns + "GetServisInvoice", envelope(params, ns), "application/json", "content type text/xml"},
      {ns + "GetServisInvoiceList",
       "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
       "<GetServisInvoiceList xmlns=\"" +
           ns +
           "\"><UserName>u</UserName><Password>p</Password>"
           "<StartDate>yesterday</StartDate><EndDate>2026-01-01T00:00:00Z</EndDate></GetServisInvoiceList></"
           "e:Body></e:Envelope>",
       "text/xml", "StartDate is not a date-time: 'yesterday'"},
  };
  for (const auto& c : cases) {
    const std::string response = s.Post(c.action, c.body, c.type);
    EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response.substr(0, 100);
    EXPECT_NE(response.find("<faultcode>soap:Client</faultcode>"), std::string::npos);
    EXPECT_NE(response.find(c.fault), std::string::npos) << response;
  }
  const std::string ok = s.Post(ns + "GetServisInvoice", envelope(params, ns));
  EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << "still serving";
  EXPECT_EQ(s.process.Terminate(), 0);
}

TEST(Standin, OversizedBodiesAreRefusedWith413) {
  Standin s({"--max-body", "2000"});
  const std::string response = s.Post(s.url + "/GetServisInvoice", std::string(5000, 'x'));
  EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << response.substr(0, 200);
  EXPECT_NE(response.find("Request body too large"), std::string::npos);
}

}  // namespace
