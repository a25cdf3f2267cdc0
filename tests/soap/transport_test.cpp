// The transport against real HTTP servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service/ruvezaz1.h"
#include "soap/errors.h"
#include "soap/http_web_node.h"
#include "soap/httprio.h"
#include "tests/support/certificates.h"
#include "tests/support/fixtures.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_namespace.h"

namespace {

using service::Service1Soap;
using service::TXSDateTime;
using testsupport::ErrorOf;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::ResultEnvelope;

constexpr const char* kPath = "/ruvezaz/ServiceInvoice.asmx";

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
  std::string List() { return service->GetServisInvoiceList("a@b.com", "123", start.get(), end.get()); }
  std::string Invoice() { return service->GetServisInvoice("a@b.com", "123", "446338"); }
};

// Answers each operation with a result naming it.
Reply Echo(const testsupport::RecordedRequest& r) {
  const std::string op =
      r.body.find("GetServisInvoiceList") != std::string::npos ? "GetServisInvoiceList" : "GetServisInvoice";
  return Reply::Xml(ResultEnvelope(op, "result of " + op));
}

int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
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

TEST_F(Transport, FailuresCarryTheirMessages) {
  LoopbackServer server(Echo);
  const std::string url = server.Url(kPath);
  const std::string actionTail = " - URL:" + url + " - SOAPAction:http://fatura.test/GetServisInvoice";

  {  // 404: reason (status) - 'url', carrying the status; the connection goes.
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
  {  // 500 is read on: the fault's own message.
    server.Enqueue(
        Reply::Xml(testsupport::FaultEnvelope("Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131"),
                   500, "Internal Server Error"));
    Proxy p(url);
    EXPECT_EQ(ErrorOf([&] { p.Invoice(); }), "Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131");
  }
  {  // Content types: exactly text/plain or text/html fail, with parameters they pass.
    const std::pair<std::string, std::string> types[] = {
        {"text/html",
         "Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\""},
        {"TEXT/PLAIN",
         "Received content of invalid Content-Type setting: TEXT/PLAIN - SOAP expects \"text/xml\""},
        {"text/html; charset=utf-8", "no error"},
        {"application/soap+xml", "no error"},
    };
    for (const auto& [type, expected] : types) {
      Reply r = Reply::Xml(ResultEnvelope("GetServisInvoice", "ok"));
      r.headers = {{"Content-Type", type}};
      server.Enqueue(r);
      Proxy p(url);
      EXPECT_EQ(ErrorOf([&] { p.Invoice(); }), expected) << type;
    }
  }
  {  // The server closes mid-body, or answers nothing: the HTTP client's failure message.
    for (auto misbehave : {Reply::Misbehave::CloseMidBody, Reply::Misbehave::CloseWithoutAnswer}) {
      Reply r = Reply::Xml(ResultEnvelope("GetServisInvoice", std::string(5000, 'x')));
      r.misbehave = misbehave;
      server.Enqueue(r);
      Proxy p(url);
      const std::string message = ErrorOf([&] { p.Invoice(); });
      EXPECT_NE(message.find(actionTail), std::string::npos) << message;
      EXPECT_GT(message.find(" - URL:"), 0u) << "the client's own text comes first: " << message;
      EXPECT_EQ(p.Invoice(), "result of GetServisInvoice") << "a fresh connection after the failure";
    }
  }
  {  // A stalled server: the receive time-out ends the call.
    Reply r;
    r.misbehave = Reply::Misbehave::Stall;
    r.stallMs = 5000;
    server.Enqueue(r);
    Proxy p(url);
    p.rio->HTTPWebNode().ReceiveTimeout = 300;
    const std::string message = ErrorOf([&] { p.Invoice(); });
    EXPECT_EQ(message.find("Operation timed out"), 0u) << message;
    EXPECT_NE(message.find(actionTail), std::string::npos);
  }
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

class Tls : public Transport {
 protected:
  testsupport::TestPki pki;

  std::string Call(const testsupport::CertificateFiles& cert, bool trustCa, bool ignoreInvalid) {
    const LoopbackServer::Tls tls{cert.cert, cert.key};
    LoopbackServer server(Echo, &tls);
    Proxy p(server.Url(kPath));
    if (trustCa) p.rio->HTTPWebNode().CACertFile = pki.CaFile();
    if (ignoreInvalid)
      p.rio->HTTPWebNode().InvokeOptions.Include(soap::HTTPInvokeOption::soIgnoreInvalidCerts);
    return ErrorOf([&] { p.Invoice(); });
  }
};

TEST_F(Tls, CertificatesAreCheckedAndOnlyHostAndDateErrorsCanBeIgnored) {
  const auto good = pki.Issue("good", "127.0.0.1", -1, 30);
  const auto wrongHost = pki.Issue("wronghost", "other.example", -1, 30);
  const auto expired = pki.Issue("expired", "127.0.0.1", -30, -1);
  const auto unknown = pki.Issue("unknown", "127.0.0.1", -1, 30, true);

  EXPECT_NE(Call(good, false, false), "no error") << "our own authority is not trusted by the system";
  EXPECT_EQ(Call(good, true, false), "no error");
  EXPECT_NE(Call(wrongHost, true, false), "no error");
  EXPECT_EQ(Call(wrongHost, true, true), "no error");
  EXPECT_NE(Call(expired, true, false), "no error");
  EXPECT_EQ(Call(expired, true, true), "no error");
  const std::string untrusted = Call(unknown, true, true);
  EXPECT_NE(untrusted, "no error");
  EXPECT_NE(untrusted.find(" - URL:https://127.0.0.1:"), std::string::npos) << untrusted;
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

TEST_F(Transport, ReadingServiceOrPortWithoutALocationFailsToLoad) {
  auto rio = soap::THTTPRIO::Create();
  rio->SetService("ignored before any location");
  EXPECT_EQ(rio->Service(), "");
  rio->SetURL("http://127.0.0.1:1/x");  // records an empty WSDL location
  EXPECT_EQ(ErrorOf([&] { rio->Service(); }).find("Unable to load WSDL File/Location: ."), 0u);
}

}  // namespace
