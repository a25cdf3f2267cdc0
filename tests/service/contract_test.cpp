/*
 * Checks what registering the service contract leaves in the interface and type registries. The
 * fixture registers it once under a test namespace, and the tests read the entries back by
 * interface id or type name. The registries are shared by the whole process, so the last test can
 * register again under another namespace and see that the first entries stay.
 */
#include <gtest/gtest.h>

#include "service/ruvezaz1.h"
#include "soap/inv_registry.h"
#include "soap/type_registry.h"
#include "soap/wire.h"
#include "tests/support/test_namespace.h"

namespace {

using service::Service1Soap;
using testsupport::kTestNamespace;

class Contract : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each one, so the tests read the same
  // registration.
  static void SetUpTestSuite() { testsupport::RegisterContractForTests(); }
};

TEST_F(Contract, RegistersTheInterfaceWithItsFacts) {
  const auto entry = soap::InvRegistry().GetInterface(Service1Soap::IID);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(Service1Soap::IID.text, "{C777D163-8328-EC85-F8B4-506CC5B5642E}");
  EXPECT_EQ(entry->ns, kTestNamespace);
  EXPECT_EQ(entry->wsdlEncoding, "utf-8");
  EXPECT_EQ(entry->documentation, "");
  EXPECT_EQ(entry->externalName, "");
  // Stored as a template: the marker stays in the entry and is filled in by CompleteSOAPAction for
  // each operation.
  EXPECT_EQ(entry->soapAction, std::string(kTestNamespace) + "%operationName%");
  EXPECT_TRUE(entry->invokeOptions.Contains(soap::InvokeOption::ioDocument));
  EXPECT_FALSE(entry->invokeOptions.Contains(soap::InvokeOption::ioLiteral));
  EXPECT_EQ(soap::InvRegistry().GetReturnParamNames(Service1Soap::IID),
            (std::vector<std::string>{"Result", "Return"}));
}

TEST_F(Contract, SoapActionIsTheNamespaceDirectlyFollowedByTheOperation) {
  const auto action = soap::InvRegistry().GetDefaultSOAPAction(Service1Soap::IID);
  // Nothing is put between the two parts; the slash in the result is the one that ends the
  // namespace.
  EXPECT_EQ(soap::CompleteSOAPAction(action, "GetServisInvoiceList"),
            "http://fatura.test/GetServisInvoiceList");
  EXPECT_EQ(soap::CompleteSOAPAction(action, "GetServisInvoice"), "http://fatura.test/GetServisInvoice");
  // Only the first marker, matched with exact case; a template without it is used unchanged.
  EXPECT_EQ(soap::CompleteSOAPAction("a%operationName%b%operationName%", "X"), "aXb%operationName%");
  EXPECT_EQ(soap::CompleteSOAPAction("a%OperationName%", "X"), "a%OperationName%");
}

TEST_F(Contract, RegistersTheResultAndDateTimeTypes) {
  auto& types = soap::RemTypeRegistry();
  EXPECT_EQ(types.TypeInfoToXSD("GetServisInvoiceListResult"),
            (soap::XmlTypeName{kTestNamespace, "GetServisInvoiceListResult"}));
  EXPECT_EQ(types.TypeInfoToXSD("GetServisInvoiceResult"),
            (soap::XmlTypeName{kTestNamespace, "GetServisInvoiceResult"}));
  EXPECT_EQ(types.TypeInfoToXSD("TXSDateTime"), (soap::XmlTypeName{soap::wire::kXmlSchemaNs, "dateTime"}));
  // The reverse lookup accepts timeInstant for the same type, although the forward lookup above
  // gives dateTime.
  EXPECT_EQ(types.XSDToTypeName(soap::wire::kXmlSchemaNs, "timeInstant"), "TXSDateTime");
  EXPECT_EQ(types.TypeInfoToXSD("UnicodeString"), (soap::XmlTypeName{soap::wire::kXmlSchemaNs, "string"}));
}

TEST_F(Contract, SecondRegistrationChangesNothing) {
  // The namespace differs from the first one, so an overwritten entry would show up in the checks
  // below.
  service::RegisterService1Soap("http://other.example/");
  const auto entry = soap::InvRegistry().GetInterface(Service1Soap::IID);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->ns, kTestNamespace);
  EXPECT_EQ(entry->soapAction, std::string(kTestNamespace) + "%operationName%");
  EXPECT_EQ(soap::RemTypeRegistry().TypeInfoToXSD("GetServisInvoiceResult")->ns, kTestNamespace);
}

}  // namespace
