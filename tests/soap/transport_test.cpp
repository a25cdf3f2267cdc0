// The transport against real HTTP servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/xml.h"
#include "service/ruvezaz1.h"
#include "soap/errors.h"
#include "soap/http_trace.h"
#include "soap/http_web_node.h"
#include "soap/httprio.h"
#include "tests/support/certificates.h"
#include "tests/support/env_scope.h"
#include "tests/support/fixtures.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"
#include "tests/support/test_namespace.h"

namespace {

using service::Service1Soap;
using service::TXSDateTime;
using testsupport::ErrorOf;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::ResultEnvelope;
using testsupport::UnusedPort;

constexpr const char* kPath = "/ruvezaz/ServiceInvoice.asmx";

// The calls' password: letters, so that the masking of it in messages never meets a port number.
constexpr const char* kTestPassword = "gizli-parola";

// A proxy set up as the main window's HTTPRIO1, addressed at url.
struct Proxy {
  std::shared_ptr<soap::THTTPRIO> rio = soap::THTTPRIO::Create();
  std::shared_ptr<Service1Soap> service;
  std::unique_ptr<TXSDateTime> start, end;

  explicit Proxy(const std::string& url) {
    rio->HTTPWebNode().UseUTF8InHeader = true;
    rio->HTTPWebNode().InvokeOptions = {};
    service = rio->As<Service1Soap>();
    if (!url.empty()) rio->SetURL(url);
    const double now = service::ReadLocalClock();
    end = TXSDateTime::FromLocalTimestamp(now, false);
    start = TXSDateTime::FromLocalTimestamp(now - 30.0, false);
  }
  std::string List() {
    return service->GetServisInvoiceList("a@b.com", kTestPassword, start.get(), end.get());
  }
  std::string Invoice() { return service->GetServisInvoice("a@b.com", kTestPassword, "446338"); }
};

// Answers each operation with a result naming it.
Reply Echo(const testsupport::RecordedRequest& r) {
  const std::string op =
      r.body.find("GetServisInvoiceList") != std::string::npos ? "GetServisInvoiceList" : "GetServisInvoice";
  return Reply::Xml(ResultEnvelope(op, "result of " + op));
}

class Transport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::RegisterContractForTests(); }
};

TEST_F(Transport, BothCallsOfAClickGoOutExactlyOnOneConnection) {
  LoopbackServer server(Echo);
  Proxy p(server.Url(kPath));
  std::vector<std::string> built;
  p.rio->OnBeforeExecute = [&](const std::string&, const std::string& r) { built.push_back(r); };
  EXPECT_EQ(p.List(), "result of GetServisInvoiceList");
  EXPECT_EQ(p.Invoice(), "result of GetServisInvoice");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const char* actions[] = {"GetServisInvoiceList", "GetServisInvoice"};
  for (int i = 0; i < 2; ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.connection, 1);
    EXPECT_EQ(r.raw.substr(0, r.raw.find("\r\n")), std::string("POST ") + kPath + " HTTP/1.1");
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(r.Header("User-Agent"), "Fatura SOAP 1.2");
    EXPECT_EQ(r.Header("SOAPAction"), std::string("\"http://fatura.test/") + actions[i] + "\"");
    EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(built[i].size()));
    EXPECT_EQ(r.body, built[i]);
    EXPECT_LT(r.raw.find("SOAPAction:"), r.raw.find("Content-Type:")) << "SOAPAction comes first";
    EXPECT_EQ(r.raw.find("Expect:"), std::string::npos);
  }
  // Setting the URL again, even to the same value, starts a new connection.
  p.rio->SetURL(server.Url(kPath));
  p.Invoice();
  EXPECT_EQ(server.Requests().back().connection, 2);
}

TEST_F(Transport, HeaderVariantsFollowTheTransportSettings) {
  LoopbackServer server(Echo);
  struct Case {
    bool utf8;
    soap::HTTPInvokeOptions options;
    std::string action;
    const char* soapActionLine;  // nullptr: no SOAPAction header at all
    const char* contentType;
  } cases[] = {
      {false, {}, "urn:x", "SOAPAction: \"urn:x\"", "text/xml"},
      {true, {}, "", "SOAPAction: \"\"", "text/xml; charset=\"utf-8\""},
      {false, {soap::HTTPInvokeOption::soNoValueForEmptySOAPAction}, "", "SOAPAction:", "text/xml"},
      {false, {soap::HTTPInvokeOption::soNoSOAPActionHeader}, "urn:x", nullptr, "text/xml"},
  };
  for (const auto& c : cases) {
    soap::THTTPReqResp node;
    node.UseUTF8InHeader = c.utf8;
    node.InvokeOptions = c.options;
    node.SoapAction = c.action;
    node.SetURL(server.Url("/x"));
    node.Execute(ResultEnvelope("Op", "r"));
    const auto r = server.Requests().back();
    if (c.soapActionLine) {
      EXPECT_NE(r.raw.find(std::string("\r\n") + c.soapActionLine + "\r\n"), std::string::npos) << r.raw;
    } else {
      EXPECT_EQ(r.raw.find("SOAPAction"), std::string::npos);
    }
    EXPECT_EQ(r.Header("Content-Type"), c.contentType);
  }
}

TEST_F(Transport, UnusableUrlsFailWhenSetAndKeepThePreviousEndpoint) {
  LoopbackServer server(Echo);
  Proxy p(server.Url(kPath));
  for (const std::string& bad : std::vector<std::string>{"ftp://127.0.0.1/x", "/ruvezaz/ServiceInvoice.asmx",
                                                         "127.0.0.1/x", "http://"}) {
    try {
      p.rio->SetURL(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const soap::ESOAPHTTPException& e) {
      EXPECT_EQ(e.Message(), "Invalid url '" + bad + "' - only supports 'http' and 'https' schemes");
      EXPECT_EQ(e.StatusCode(), 0);
    }
  }
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_EQ(p.rio->URL(), server.Url(kPath));
  EXPECT_EQ(p.Invoice(), "result of GetServisInvoice");
}

TEST_F(Transport, LineBreaksAndPasswordsNeverReachTheWire) {
  LoopbackServer server(Echo);
  Proxy p(server.Url(kPath));
  EXPECT_EQ(ErrorOf([&] { p.rio->SetURL(server.Url(kPath) + "\r\nX-Evil: 1"); }).find("Line breaks"), 0u);
  p.rio->HTTPWebNode().Agent = "Fatura\r\nX-Evil: 1";
  EXPECT_EQ(ErrorOf([&] { p.Invoice(); }).find("Line breaks are not allowed in the agent"), 0u);
  EXPECT_EQ(server.Requests().size(), 0u);

  const std::string secretUrl = "http://user:s3cret@127.0.0.1:" + std::to_string(UnusedPort()) + "/x";
  p.rio->HTTPWebNode().Agent = "Fatura SOAP 1.2";
  p.rio->SetURL(secretUrl);
  const std::string message = ErrorOf([&] { p.Invoice(); });
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  EXPECT_NE(message.find("http://user:***@127.0.0.1"), std::string::npos) << message;
  EXPECT_EQ(ErrorOf([&] { p.rio->SetURL("ftp://user:s3cret@h/x"); }).find("s3cret"), std::string::npos);
}

class Failures : public Transport {
 protected:
  LoopbackServer server{Echo};
  const std::string url = server.Url(kPath);
  const std::string actionTail = " - URL:" + url + " - SOAPAction:http://fatura.test/GetServisInvoice";
};

TEST_F(Failures, AnErrorStatusCarriesReasonAndCodeAndDropsTheConnection) {
  server.Enqueue(Reply::Xml("", 404, "Not Found"));
  Proxy p(url);
  try {
    p.Invoice();
    ADD_FAILURE();
  } catch (const soap::ESOAPHTTPException& e) {
    EXPECT_EQ(e.Message(), "Not Found (404) - '" + url + "'");
    EXPECT_EQ(e.StatusCode(), 404);
  }
  p.Invoice();
  EXPECT_EQ(server.Requests().back().connection, server.Connections());
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(Failures, AStatus500IsReadOnAsAFault) {
  server.Enqueue(
      Reply::Xml(testsupport::FaultEnvelope("Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131"), 500,
                 "Internal Server Error"));
  Proxy p(url);
  EXPECT_EQ(ErrorOf([&] { p.Invoice(); }), "Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131");
}

TEST_F(Failures, ExactlyTextPlainOrTextHtmlIsRefused) {
  const std::pair<std::string, std::string> types[] = {
      {"text/html",
       "Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\""},
      {"TEXT/PLAIN",
       "Received content of invalid Content-Type setting: TEXT/PLAIN - SOAP expects \"text/xml\""},
      {"text/html; charset=utf-8", "no error"},
      {"application/soap+xml", "no error"},
  };
  for (const auto& [type, expected] : types) {
    SCOPED_TRACE(type);
    Reply r = Reply::Xml(ResultEnvelope("GetServisInvoice", "ok"));
    r.headers = {{"Content-Type", type}};
    server.Enqueue(r);
    Proxy p(url);
    EXPECT_EQ(ErrorOf([&] { p.Invoice(); }), expected);
  }
}

TEST_F(Failures, AConnectionLostMidAnswerGivesTheClientsMessageAndAFreshConnectionAfter) {
  for (auto misbehave : {Reply::Misbehave::CloseMidBody, Reply::Misbehave::CloseWithoutAnswer}) {
    SCOPED_TRACE(static_cast<int>(misbehave));
    Reply r = Reply::Xml(ResultEnvelope("GetServisInvoice", std::string(5000, 'x')));
    r.misbehave = misbehave;
    server.Enqueue(r);
    Proxy p(url);
    const std::string message = ErrorOf([&] { p.Invoice(); });
    EXPECT_NE(message.find(actionTail), std::string::npos) << message;
    EXPECT_GT(message.find(" - URL:"), 0u) << "the client's own text comes first: " << message;
    EXPECT_EQ(p.Invoice(), "result of GetServisInvoice");
  }
}

TEST_F(Failures, AStalledServerMeetsTheIdleTimeout) {
  Reply r;
  r.misbehave = Reply::Misbehave::Stall;
  r.stallMs = 5000;
  server.Enqueue(r);
  Proxy p(url);
  p.rio->HTTPWebNode().ReceiveTimeout = 300;
  EXPECT_EQ(ErrorOf([&] { p.Invoice(); }), "Operation timed out: no data for 300 milliseconds" + actionTail);
}

// A call in flight ends as soon as its abort flag is set, with its own message, and the next call
// goes out on a fresh connection.
TEST_F(Failures, AnAbortEndsTheCallInFlight) {
  Reply r;
  r.misbehave = Reply::Misbehave::Stall;
  r.stallMs = 5000;
  server.Enqueue(r);
  Proxy p(url);
  std::atomic<bool> abort{false};
  p.rio->HTTPWebNode().Abort = &abort;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abort = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { p.Invoice(); }), "The call was cancelled");
  later.join();
  // Well short of the stall: it was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  abort = false;
  EXPECT_EQ(p.Invoice(), "result of GetServisInvoice");
}

TEST_F(Transport, TheRequestTargetGoesOutAsWritten) {
  LoopbackServer server(Echo);
  Proxy p(server.Url("/a/../b/./c.asmx"));
  p.Invoice();
  EXPECT_EQ(server.Requests().back().target, "/a/../b/./c.asmx");
}

// Servers that misbehave on purpose: each call ends within its bound, with its message.
struct HostileCase {
  const char* name;
  std::function<Reply()> reply;
  std::function<void(soap::THTTPReqResp&)> limits;
  std::string expected;  // the start of the message; "{tail}" stands for " - URL:... - SOAPAction:..."
  int withinMs;
};

class HostileServer : public Transport, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileServer, EndsWithinItsBoundWithItsMessage) {
  const HostileCase& c = GetParam();
  LoopbackServer server(Echo);
  server.Enqueue(c.reply());
  Proxy p(server.Url(kPath));
  c.limits(p.rio->HTTPWebNode());
  const auto start = std::chrono::steady_clock::now();
  std::string message = ErrorOf([&] { p.Invoice(); });
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::string expected = c.expected;
  if (auto at = expected.find("{tail}"); at != std::string::npos)
    expected.replace(at, 6,
                     " - URL:" + server.Url(kPath) + " - SOAPAction:http://fatura.test/GetServisInvoice");
  EXPECT_EQ(message.substr(0, expected.size()), expected) << message.substr(0, 300);
  EXPECT_LT(tookMs, c.withinMs);
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

Reply Endless() {
  Reply r;
  r.misbehave = Reply::Misbehave::Endless;
  return r;
}

Reply Dripping() {
  Reply r = Reply::Xml(ResultEnvelope("GetServisInvoice", std::string(100, 'x')));
  r.misbehave = Reply::Misbehave::Drip;
  r.stallMs = 100;
  return r;
}

Reply Amplified() {
  std::string refs;
  for (int i = 0; i < 20000; ++i) refs += "&e;";
  std::string doc = ResultEnvelope("GetServisInvoice", refs);
  doc.insert(doc.find("?>") + 2, "<!DOCTYPE r [<!ENTITY e \"" + std::string(1024, 'x') + "\">]>");
  return Reply::Xml(doc);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, HostileServer,
    ::testing::Values(HostileCase{"endless_body", Endless,
                                  [](soap::THTTPReqResp& n) { n.MaxResponseSize = 1 << 20; },
                                  "Response too large: more than 1048576 bytes{tail}", 10000},
                      HostileCase{"drip_under_the_idle_limit", Dripping,
                                  [](soap::THTTPReqResp& n) {
                                    n.ReceiveTimeout = 2000;
                                    n.CallTimeout = 1500;
                                  },
                                  "Operation timed out after", 5000},
                      HostileCase{"one_entity_referenced_many_times", Amplified, [](soap::THTTPReqResp&) {},
                                  "Maximum entity amplification factor exceeded\r\nLine: 1", 10000},
                      HostileCase{"long_reason_phrase",
                                  [] { return Reply::Xml("<html/>", 404, std::string(5000, 'R')); },
                                  [](soap::THTTPReqResp&) {},
                                  std::string(256, 'R') + "... (404) - 'http://127.0.0.1:", 10000},
                      HostileCase{"escapes_in_the_reason_phrase",
                                  [] { return Reply::Xml("<html/>", 404, "Not \x1b[2J\x1b[HFound"); },
                                  [](soap::THTTPReqResp&) {}, "Not \x1b[2J\x1b[HFound (404)", 10000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, AnAnnouncedLengthOverTheLimitFailsBeforeTheBodyIsRead) {
  LoopbackServer server([](const testsupport::RecordedRequest&) {
    Reply r = Reply::Xml(std::string(200000, ' '));
    r.misbehave = Reply::Misbehave::CloseMidBody;
    return r;
  });
  Proxy p(server.Url(kPath));
  p.rio->HTTPWebNode().MaxResponseSize = 100000;
  EXPECT_EQ(ErrorOf([&] { p.Invoice(); }).find("Response too large: more than 100000 bytes - URL:"), 0u);
}

TEST_F(Transport, UnreachableHostsFailAtTheSend) {
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(UnusedPort()) + kPath,
                                 std::string("http://fatura-no-such-host.invalid") + kPath}) {
    Proxy p(url);
    const std::string message = ErrorOf([&] { p.List(); });
    const std::string tail = " - URL:" + url + " - SOAPAction:http://fatura.test/GetServisInvoiceList";
    ASSERT_GT(message.size(), tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    EXPECT_FALSE(p.rio->HTTPWebNode().Connected());
  }
}

TEST_F(Transport, NoAddressAtAllFailsTheCall) {
  Proxy p("");
  EXPECT_EQ(
      ErrorOf([&] { p.Invoice(); }),
      "No WSDL or URL property was set in the THTTPRIO component. You must set the WSDL or URL property "
      "before invoking the Web Service");
}

TEST_F(Transport, LargeBodiesAreStreamedInPiecesAndArriveWhole) {
  LoopbackServer server(Echo);
  Proxy p(server.Url(kPath));
  std::string built;
  p.rio->OnBeforeExecute = [&](const std::string&, const std::string& r) { built = r; };
  std::vector<std::size_t> pieces;
  std::size_t last = 0;
  p.rio->HTTPWebNode().OnPostingData = [&](std::size_t sent, std::size_t) {
    pieces.push_back(sent - last);
    last = sent;
  };
  const std::string big(100000, 'q');
  EXPECT_EQ(p.service->GetServisInvoice(big, "1", "2"), "result of GetServisInvoice");
  EXPECT_EQ(server.Requests().back().body, built);
  ASSERT_GT(pieces.size(), 3u);
  for (auto n : pieces) EXPECT_LE(n, soap::kSingleRequestLimit);
}

TEST_F(Transport, MultipartBoundaryComesFromTheContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/related; type=\"text/xml\"; boundary=MIME_b; start=\"<x>\"", "MIME_b"},
      {"Multipart/Related; boundary=\"quoted\"", "\"quoted\""},
      {"multipart/related; boundary=;odd", ";odd"},
      {"multipart/related; BOUNDARY=upper", ""},
      {"text/xml; boundary=x", ""},
  };
  for (const auto& [type, boundary] : cases) EXPECT_EQ(soap::MultipartBoundary(type), boundary) << type;
}

// TLS: certificates are always checked; soIgnoreInvalidCerts forgives a host-name or date fault only.
enum class Cert { Good, WrongHost, Expired, UnknownIssuer };

struct TlsCase {
  const char* name;
  Cert cert;
  bool trustOurCa, ignoreInvalid;
  const char* expect;  // the start of the message; empty: the call succeeds
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class Tls : public Transport, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(Tls, OutcomeMatches) {
  const TlsCase& c = GetParam();
  testsupport::TestPki pki;
  const auto files = c.cert == Cert::Good        ? pki.Issue("good", "127.0.0.1", -1, 30)
                     : c.cert == Cert::WrongHost ? pki.Issue("wronghost", "other.example", -1, 30)
                     : c.cert == Cert::Expired   ? pki.Issue("expired", "127.0.0.1", -30, -1)
                                                 : pki.Issue("unknown", "127.0.0.1", -1, 30, true);
  const LoopbackServer::Tls tls{files.cert, files.key};
  LoopbackServer server(Echo, &tls);
  Proxy p(server.Url(kPath));
  if (c.trustOurCa) p.rio->HTTPWebNode().CACertFile = pki.CaFile();
  if (c.ignoreInvalid)
    p.rio->HTTPWebNode().InvokeOptions.Include(soap::HTTPInvokeOption::soIgnoreInvalidCerts);
  const std::string message = ErrorOf([&] { p.Invoice(); });
  if (*c.expect == 0) {
    EXPECT_EQ(message, "no error");
    return;
  }
  EXPECT_EQ(message.substr(0, std::strlen(c.expect)), c.expect) << message;
  const std::string tail =
      " - URL:" + server.Url(kPath) + " - SOAPAction:http://fatura.test/GetServisInvoice";
  ASSERT_GT(message.size(), tail.size());
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, Tls,
    ::testing::Values(
        TlsCase{"own_ca_not_trusted_by_the_system", Cert::Good, false, false,
                "SSL certificate problem: unable to get local issuer certificate"},
        TlsCase{"own_ca_trusted", Cert::Good, true, false, ""},
        TlsCase{"wrong_host", Cert::WrongHost, true, false,
                "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        TlsCase{"wrong_host_ignored", Cert::WrongHost, true, true, ""},
        TlsCase{"expired", Cert::Expired, true, false, "SSL certificate problem: certificate has expired"},
        TlsCase{"expired_ignored", Cert::Expired, true, true, ""},
        TlsCase{"unknown_issuer_never_ignored", Cert::UnknownIssuer, true, true,
                "SSL certificate problem: self-signed certificate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, TheCaBundleVariablesOfCurlAreHonoured) {
  testsupport::TestPki pki;
  const auto files = pki.Issue("good", "127.0.0.1", -1, 30);
  const LoopbackServer::Tls tls{files.cert, files.key};
  LoopbackServer server(Echo, &tls);
  for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    SCOPED_TRACE(variable);
    // CURL_CA_BUNDLE comes first, as in the curl tool: it is unset for the second row.
    const testsupport::EnvScope first("CURL_CA_BUNDLE", std::nullopt);
    const testsupport::EnvScope bundle(variable, pki.CaFile());
    Proxy p(server.Url(kPath));
    EXPECT_EQ(ErrorOf([&] { p.Invoice(); }), "no error");
  }
}

// WSDL mode ---------------------------------------------------------------------------------------

std::string Wsdl(const std::string& address, const std::string& extraPort = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/" xmlns:http="http://schemas.xmlsoap.org/wsdl/http/"
    xmlns:tns="http://fatura.test/" targetNamespace="http://fatura.test/">
  <wsdl:binding name="Service1Soap" type="tns:Service1Soap">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http"/>
    <wsdl:operation name="GetServisInvoice">
      <soap:operation soapAction="urn:from-wsdl:GetServisInvoice" style="document"/>
      <wsdl:input><soap:body use="literal" namespace="urn:wsdl-ns/"/></wsdl:input>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:binding name="Service1HttpGet" type="tns:Service1HttpGet"><http:binding verb="GET"/></wsdl:binding>
  <wsdl:service name="Service1">
    <wsdl:port name="Service1Soap" binding="tns:Service1Soap"><soap:address location=")" +
         address + R"("/></wsdl:port>
    <wsdl:port name="Service1HttpGet" binding="tns:Service1HttpGet"><http:address location="http://x/"/></wsdl:port>)" +
         extraPort + R"(
  </wsdl:service>
</wsdl:definitions>)";
}

TEST_F(Transport, WsdlModeThroughAServedDocument) {
  LoopbackServer server(Echo);
  const std::string wsdlUrl = server.Url("?wsdl");
  LoopbackServer::Handler handler = [&](const testsupport::RecordedRequest& r) {
    if (r.method == "GET") return Reply::Xml(Wsdl(server.Url(kPath)));
    return Echo(r);
  };
  LoopbackServer served(handler);
  const std::string location = served.Url("?wsdl");
  auto rio = soap::THTTPRIO::Create();
  auto service = rio->As<Service1Soap>();
  rio->SetURL(served.Url("/elsewhere"));
  rio->SetWSDLLocation(location);
  EXPECT_EQ(rio->URL(), "") << "a WSDL location clears the URL";
  EXPECT_EQ(served.Requests().size(), 0u) << "setting the location fetches nothing";
  EXPECT_EQ(rio->Service(), "Service1") << "the only service";
  EXPECT_EQ(rio->Port(), "Service1Soap") << "the only SOAP port; GET ports do not count";
  EXPECT_EQ(service->GetServisInvoice("u", "p", "1"), "result of GetServisInvoice");
  service->GetServisInvoice("u", "p", "2");

  const auto requests = served.Requests();
  ASSERT_EQ(requests.size(), 1u) << "the WSDL is fetched once, the calls go to its address";
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Fatura SOAP 1.2");
  EXPECT_EQ(requests[0].Header("Accept"), "*/*");
  const auto calls = server.Requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, kPath);
  EXPECT_EQ(calls[0].Header("SOAPAction"), "\"urn:from-wsdl:GetServisInvoice\"");
  EXPECT_NE(calls[0].body.find("<GetServisInvoice xmlns=\"urn:wsdl-ns/\">"), std::string::npos)
      << calls[0].body;
  EXPECT_EQ(calls[0].connection, calls[1].connection);
}

TEST_F(Transport, WsdlModeThroughALocalFileWithImport) {
  LoopbackServer server(Echo);
  const auto dir = std::filesystem::temp_directory_path() / ("fatura-wsdl-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string full = Wsdl(server.Url(kPath));
  // The importing document holds nothing but the import; the service lives in the imported one.
  std::ofstream(dir / "service.wsdl") << full;
  std::ofstream(dir / "main.wsdl") << R"(<?xml version="1.0"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/" targetNamespace="http://fatura.test/">
  <wsdl:import namespace="http://fatura.test/" location="service.wsdl"/>
</wsdl:definitions>)";
  auto rio = soap::THTTPRIO::Create();
  auto service = rio->As<Service1Soap>();
  rio->SetWSDLLocation((dir / "main.wsdl").string());
  rio->SetService("Service1");
  rio->SetPort("Service1Soap");
  EXPECT_EQ(service->GetServisInvoiceList("u", "p", nullptr, nullptr), "result of GetServisInvoiceList");
  // No soapAction for this operation in the binding: the contract's template applies.
  EXPECT_EQ(server.Requests().back().Header("SOAPAction"), "\"http://fatura.test/GetServisInvoiceList\"");
  std::filesystem::remove_all(dir);
}

TEST_F(Transport, WsdlErrorsCarryTheirMessages) {
  const auto dir = std::filesystem::temp_directory_path() / ("fatura-wsdl-err-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "broken.wsdl") << "<wsdl:definitions";
  std::ofstream(dir / "empty.wsdl") << "";
  // Only a SOAP 1.2 address: no endpoint for a SOAP 1.1 client.
  std::string soap12Only = Wsdl("http://unused/");
  soap12Only.replace(soap12Only.find("<soap:address"), 13, "<soap12:address");
  std::ofstream(dir / "soap12.wsdl") << soap12Only;

  auto call = [](const std::string& location, const std::string& port = "Service1Soap") {
    auto rio = soap::THTTPRIO::Create();
    auto service = rio->As<Service1Soap>();
    rio->SetWSDLLocation(location);
    rio->SetService("Service1");
    rio->SetPort(port);
    return ErrorOf([&] { service->GetServisInvoice("u", "p", "1"); });
  };
  const std::string missing = (dir / "missing.wsdl").string();
  EXPECT_EQ(call(missing),
            "Unable to load WSDL File/Location: " + missing + ".  Error [Cannot open file " + missing + "]");
  EXPECT_EQ(call((dir / "empty.wsdl").string()).find("Unable to load WSDL File/Location: "), 0u);
  const std::string broken = call((dir / "broken.wsdl").string());
  EXPECT_EQ(
      broken.find("Unable to load WSDL File/Location: " + (dir / "broken.wsdl").string() + ".  Error ["), 0u)
      << broken;
  EXPECT_EQ(call((dir / "soap12.wsdl").string()),
            "Unable to retrieve the URL endpoint for Service/Port 'Service1'/'Service1Soap' from WSDL '" +
                (dir / "soap12.wsdl").string() + "'");
  EXPECT_EQ(call((dir / "soap12.wsdl").string(), "NoSuchPort").find("Unable to retrieve the URL endpoint"),
            0u);

  LoopbackServer server([](const testsupport::RecordedRequest&) { return Reply::Xml("", 404, "Not Found"); });
  EXPECT_EQ(call(server.Url("?wsdl")), "Unable to load WSDL File/Location: " + server.Url("?wsdl") +
                                           ".  Error [Not Found (404) - '" + server.Url("?wsdl") + "']");
  std::filesystem::remove_all(dir);
}

TEST_F(Transport, AServedWsdlImportsOnlyOverTheNetworkFromWhereItPoints) {
  // A local file that a served document names: its contents must never be read or quoted.
  const auto dir = std::filesystem::temp_directory_path() / ("fatura-wsdl-local-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string secret = (dir / "secret.wsdl").string();
  std::ofstream(secret) << "<not-wsdl>LOCAL-SECRET</not-wsdl>";
  auto importing = [](const std::string& location) {
    return "<?xml version=\"1.0\"?><wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\">"
           "<wsdl:import namespace=\"urn:x\" location=\"" +
           location + "\"/></wsdl:definitions>";
  };
  std::string location;
  LoopbackServer server([&](const testsupport::RecordedRequest& r) {
    if (r.target.find("?wsdl") != std::string::npos) return Reply::Xml(importing(location));
    return Reply::Xml("", 404, "Not Found");
  });
  auto call = [&](const std::string& where) {
    location = where;
    auto rio = soap::THTTPRIO::Create();
    auto service = rio->As<Service1Soap>();
    rio->SetWSDLLocation(server.Url("/svc/Service.asmx?wsdl"));
    rio->SetService("Service1");
    rio->SetPort("Service1Soap");
    return ErrorOf([&] { service->GetServisInvoice("u", "p", "1"); });
  };
  const std::string top = server.Url("/svc/Service.asmx?wsdl");
  const struct {
    std::string import, fetched;  // fetched: the target asked for over HTTP; empty: none
    std::string error;            // inside the load message's brackets
  } cases[] = {
      {secret, secret, "Not Found (404) - '" + server.Url(secret) + "'"},
      {"../common/c.wsdl", "/common/c.wsdl", "Not Found (404) - '" + server.Url("/common/c.wsdl") + "'"},
      {"types.wsdl", "/svc/types.wsdl", "Not Found (404) - '" + server.Url("/svc/types.wsdl") + "'"},
      {"file://" + secret, "", "The import file://" + secret + " is not an http or https location"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.import);
    const std::size_t before = server.Requests().size();
    const std::string message = call(c.import);
    EXPECT_EQ(message, "Unable to load WSDL File/Location: " + top + ".  Error [" + c.error + "]");
    EXPECT_EQ(message.find("LOCAL-SECRET"), std::string::npos);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + (c.fetched.empty() ? 1 : 2));
    if (!c.fetched.empty()) {
      EXPECT_EQ(requests.back().target, c.fetched);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST_F(Transport, ImportsResolveAgainstTheImportingDocument) {
  const std::pair<const char*, const char*> cases[] = {
      {"/schemas/types.wsdl", "http://svc.example/schemas/types.wsdl"},
      {"//cdn.example/b.wsdl", "http://cdn.example/b.wsdl"},
      {"../common/c.wsdl", "http://svc.example/common/c.wsdl"},
      {"d.wsdl", "http://svc.example/app/d.wsdl"},
      {"https://other.example/e.wsdl", "https://other.example/e.wsdl"},
  };
  for (const auto& [reference, resolved] : cases)
    EXPECT_EQ(base::xml::ResolveReference("http://svc.example/app/Service.asmx?wsdl", reference), resolved)
        << reference;
  EXPECT_EQ(base::xml::ResolveReference("/srv/wsdl/main.wsdl", "../types.wsdl"), "/srv/types.wsdl");
}

TEST_F(Transport, ReadingServiceOrPortWithoutALocationFailsToLoad) {
  auto rio = soap::THTTPRIO::Create();
  rio->SetService("ignored before any location");
  EXPECT_EQ(rio->Service(), "");
  rio->SetURL("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/x");  // records an empty WSDL location
  EXPECT_EQ(ErrorOf([&] { rio->Service(); }).find("Unable to load WSDL File/Location: ."), 0u);
}

}  // namespace

namespace {

TEST(TraceRedaction, HidesEverySecretAndNothingElse) {
  const struct {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"<Password>12345678</Password>", "<Password>***</Password>"},
      {"<tns:Password xmlns:tns=\"u\">a&amp;b</tns:Password><UserName>x</UserName>",
       "<tns:Password xmlns:tns=\"u\">***</tns:Password><UserName>x</UserName>"},
      {"<Password/><PasswordHint>h</PasswordHint>", "<Password/><PasswordHint>h</PasswordHint>"},
      {"Host: a\r\nAuthorization: Basic dXNlcjpwYXNz\r\nX: y\r\n",
       "Host: a\r\nAuthorization: ***\r\nX: y\r\n"},
      {"proxy-authorization: Basic Zm9v\r\n", "proxy-authorization: ***\r\n"},
      {"GET http://user:pa55@host/x", "GET http://user:***@host/x"},
      {"<FaturaNo>446338</FaturaNo>", "<FaturaNo>446338</FaturaNo>"},
      {"<Password a=\"1\">s</Password><Password>t<b/></Password>",
       "<Password a=\"1\">***</Password><Password>t<b/></Password>"},
      {"x://u:p@h, a+b://v:q@i and 1://w:r@j", "x://u:***@h, a+b://v:***@i and 1://w:r@j"},
  };
  for (const auto& c : cases) EXPECT_EQ(soap::http::RedactSecrets(c.text), c.redacted) << c.text;
}

TEST(TraceRedaction, BodiesOfManyMegabytesAreRedactedWhole) {
  const std::string secret(2 << 20, 's');
  EXPECT_EQ(soap::http::RedactSecrets("<Password>" + secret + "</Password>"), "<Password>***</Password>");
  const std::string body = "<R>" + std::string(20 << 20, 'x') + "</R>";
  EXPECT_EQ(soap::http::RedactSecrets(body), body);
}

}  // namespace
