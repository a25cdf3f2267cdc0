/*
 * Drives AcquireService1Soap against a loopback HTTP server and checks where the resulting calls
 * land. SetUp points the module settings at that server, so default addresses resolve to it, and
 * the reply to a call echoes the request target, which lets the returned string prove the path
 * taken. A GET is answered with a WSDL whose port address is /via-wsdl, so WSDL mode and endpoint
 * mode give different results. The last test runs the connect command as a whole and inspects the
 * two requests the server recorded.
 */
#include <gtest/gtest.h>

#include <thread>

#include "service/connect_command.h"
#include "service/ruvezaz1.h"
#include "soap/errors.h"
#include "tests/support/fixtures.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_namespace.h"

namespace {

using service::AcquireService1Soap;
using testsupport::ErrorOf;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

Reply Answer(const RecordedRequest& r) {
  if (r.method == "GET")
    return Reply::Xml(R"(<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
        xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:tns="http://fatura.test/">
      <wsdl:binding name="B" type="tns:T"><soap:binding transport="http://schemas.xmlsoap.org/soap/http"/></wsdl:binding>
      <wsdl:service name="Service1"><wsdl:port name="Service1Soap" binding="tns:B">
        <soap:address location="http://127.0.0.1:)" +
                      r.Header("Host").substr(10) +
                      R"(/via-wsdl"/></wsdl:port></wsdl:service></wsdl:definitions>)");
  return Reply::Xml(testsupport::ResultEnvelope("GetServisInvoice", "target " + r.target));
}

class Factory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::RegisterContractForTests(); }
  // The settings are shared by the module, so they are set afresh before each test; a test that
  // replaces them, as the missing-host one does, cannot affect the next.
  void SetUp() override {
    service::Settings s;
    s.host = server.Url("");
    service::SetModuleSettings(s);
  }
  // Built before SetUp runs, which needs its URL; each test gets its own server and so an empty
  // request log.
  LoopbackServer server{Answer};
};

TEST_F(Factory, EndpointModeWithNoAddressUsesTheDefaultAndClearsWsdlSettings) {
  auto rio = soap::THTTPRIO::Create();
  // WSDL settings are filled in first so that the checks below show them being removed, not merely
  // never set.
  rio->SetWSDLLocation("http://localhost:51772/ServiceInvoice.asmx?wsdl");
  rio->SetService("Service1");
  rio->SetPort("Service1Soap12");
  auto service = AcquireService1Soap(false, "", rio);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(rio->URL(), server.Url("/ruvezaz/ServiceInvoice.asmx"));
  EXPECT_EQ(rio->WSDLLocation(), "");
  // Service and Port are cleared: reading an empty one asks the (now empty) WSDL location.
  EXPECT_EQ(ErrorOf([&] { rio->Service(); }).find("Unable to load WSDL File/Location: .  Error"), 0u);
  EXPECT_EQ(ErrorOf([&] { rio->Port(); }).find("Unable to load WSDL File/Location: .  Error"), 0u);
  EXPECT_EQ(service->GetServisInvoice("u", "p", "1"), "target /ruvezaz/ServiceInvoice.asmx");
}

TEST_F(Factory, AGivenAddressIsUsedUnchangedInEitherMode) {
  auto service = AcquireService1Soap(false, server.Url("/other.asmx?x=1"));
  EXPECT_EQ(service->GetServisInvoice("u", "p", "1"), "target /other.asmx?x=1");
  auto rio = soap::THTTPRIO::Create();
  auto viaWsdl = AcquireService1Soap(true, server.Url("/custom?wsdl"), rio);
  EXPECT_EQ(rio->WSDLLocation(), server.Url("/custom?wsdl"));
  EXPECT_EQ(viaWsdl->GetServisInvoice("u", "p", "1"), "target /via-wsdl");
  // Request 0 is the direct call to /other.asmx, request 1 the WSDL fetch, and the call to
  // /via-wsdl comes after it.
  EXPECT_EQ(server.Requests()[1].target, "/custom?wsdl");
}

TEST_F(Factory, TwiceWithOneComponentWorksAndStartsANewConnectionEachTime) {
  auto rio = soap::THTTPRIO::Create();
  auto first = AcquireService1Soap(false, "", rio);
  first->GetServisInvoice("u", "p", "1");
  auto second = AcquireService1Soap(false, "", rio);
  second->GetServisInvoice("u", "p", "1");
  // Both interfaces share one component, so a call through the older one travels on the connection
  // opened after the second acquire: r[1] and r[2] match while r[0] differs.
  first->GetServisInvoice("u", "p", "1");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_NE(r[0].connection, r[1].connection);
  EXPECT_EQ(r[1].connection, r[2].connection);
}

TEST_F(Factory, WsdlModeClearsTheUrlAndResolvesThroughTheDocument) {
  auto rio = soap::THTTPRIO::Create();
  // Leaves a URL on the component, so the empty URL checked below is the work of the switch to
  // WSDL mode.
  AcquireService1Soap(false, server.Url("/direct"), rio);
  auto service = AcquireService1Soap(true, "", rio);
  EXPECT_EQ(rio->URL(), "");
  EXPECT_EQ(rio->WSDLLocation(), server.Url("?wsdl"));
  EXPECT_EQ(rio->Service(), "Service1");
  EXPECT_EQ(rio->Port(), "Service1Soap");
  EXPECT_EQ(server.Requests().size(), 0u) << "nothing fetched until the first call";
  EXPECT_EQ(service->GetServisInvoice("u", "p", "1"), "target /via-wsdl");
  EXPECT_EQ(server.Requests()[0].method, "GET");
  EXPECT_EQ(server.Requests()[0].target, "/?wsdl") << "no path: sent as a single /";
}

TEST_F(Factory, AnInvalidUrlFailsAndTheComponentKeepsItsEndpoint) {
  auto rio = soap::THTTPRIO::Create();
  AcquireService1Soap(false, server.Url("/direct"), rio);
  EXPECT_EQ(ErrorOf([&] { AcquireService1Soap(false, "ftp://x/y", rio); }),
            "Invalid url 'ftp://x/y' - only supports 'http' and 'https' schemes");
  // The failed acquire must leave the earlier address in place rather than an empty or
  // half-changed one.
  EXPECT_EQ(rio->URL(), server.Url("/direct"));
  EXPECT_EQ(ErrorOf([&] { AcquireService1Soap(false, "ftp://x/y"); }),
            "Invalid url 'ftp://x/y' - only supports 'http' and 'https' schemes");
}

TEST_F(Factory, ACreatedComponentLivesAsLongAsItsInterface) {
  auto service = AcquireService1Soap(false, "");
  service->GetServisInvoice("u", "p", "1");
  EXPECT_EQ(server.ClosedConnections(), 0);
  service.reset();  // the last reference: the component goes, and its connection with it
  // The server may notice the close a little after reset() returns, so the count is polled for at
  // most 100 waits of 10 ms, about one second.
  for (int i = 0; i < 100 && server.ClosedConnections() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.ClosedConnections(), 1);
}

TEST_F(Factory, MissingHostIsReportedByName) {
  // Overrides what SetUp stored with settings that have no host, leaving nothing to build the
  // default address from.
  service::SetModuleSettings({});
  EXPECT_NE(ErrorOf([] { AcquireService1Soap(false, ""); }).find("FATURA_SERVICE_HOST"), std::string::npos);
}

}  // namespace

namespace {

// Returns the text between the first open marker and the next close: for "<a>x</a>" the open is at
// 0, the close at 4, and 4 - 0 - 3 gives the one character x. A missing open gives an empty
// string, a missing close the rest of s.
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  const auto a = s.find(open);
  if (a == std::string::npos) return {};
  return s.substr(a + open.size(), s.find(close, a) - a - open.size());
}

TEST_F(Factory, TheConnectCommandListsThirtyDaysThenFetchesInvoice446338OnOneConnection) {
  auto service = AcquireService1Soap(false, "", service::CreateProxyComponent());
  EXPECT_EQ(service::RunConnectCommand(*service, "u@x.com", "pw"), "target /ruvezaz/ServiceInvoice.asmx");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The trailing space matters: it shows that the element name ends there and an attribute
  // follows.
  EXPECT_NE(requests[0].body.find("<GetServisInvoiceList "), std::string::npos);
  // The Z belongs to the close marker so that the parser receives a plain local date and time
  // without a zone.
  const auto start = service::ParseLocalDateTime(Between(requests[0].body, "<StartDate>", "Z</StartDate>"));
  const auto end = service::ParseLocalDateTime(Between(requests[0].body, "<EndDate>", "Z</EndDate>"));
  ASSERT_TRUE(start && end) << requests[0].body;
  const double days = service::EncodeLocalTimestamp(*end) - service::EncodeLocalTimestamp(*start);
  // Because the start is read later, the span falls slightly short of 30 days; 1e-6 day is about
  // 86 ms of slack, and 1.0 / 86400 below is one second.
  EXPECT_LE(days, 30.0 + 1e-6) << "the start is a second clock reading, taken after the end's";
  EXPECT_GT(days, 30.0 - 1.0 / 86400) << "read within a second of each other";
  EXPECT_EQ(Between(requests[1].body, "<FaturaNo>", "</FaturaNo>"), service::kConnectInvoiceNumber);
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml; charset=\"utf-8\"");
}

}  // namespace
