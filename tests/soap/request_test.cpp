/*
 * Checks the SOAP request bytes that the service proxy and the converter produce, without a
 * server. Several tests go through a Capture: the proxy call builds the envelope, OnBeforeExecute
 * hands over its bytes, the send throws, and the saved text is returned to be compared with golden
 * files, parsed again with libxml2 or searched for a fragment. The other tests use the converter,
 * the registry or the proxy object directly, to compare two ways of writing and to pin error
 * messages. The fixture registers the contract once, before any test asks for the interface.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "service/ruvezaz1.h"
#include "soap/errors.h"
#include "soap/httprio.h"
#include "soap/inv_registry.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_namespace.h"

namespace {

using service::EncodeLocalTimestamp;
using service::Service1Soap;
using service::TXSDateTime;
using testsupport::kTestNamespace;

constexpr const char* kEnv = "http://schemas.xmlsoap.org/soap/envelope/";

// A proxy whose calls stop after the request is built: its bytes are captured, the send fails for
// want of an address.
struct Capture {
  std::shared_ptr<soap::THTTPRIO> rio = soap::THTTPRIO::Create();
  std::shared_ptr<Service1Soap> service;
  std::string request;

  Capture() {
    service = rio->As<Service1Soap>();
    // The callback holds this, so a Capture has to stay where it was built: a copy would keep
    // writing to the old object. That is why the cases below take it by reference.
    rio->OnBeforeExecute = [this](const std::string&, const std::string& r) { request = r; };
  }
  std::string List(const std::string& user, const std::string& password, const TXSDateTime* start,
                   const TXSDateTime* end) {
    // Cleared first so that a call failing before OnBeforeExecute returns an empty string and not
    // the bytes of the previous call.
    request.clear();
    EXPECT_THROW(service->GetServisInvoiceList(user, password, start, end), base::Error);
    return request;
  }
  std::string Invoice(const std::string& user, const std::string& password, const std::string& number) {
    request.clear();
    EXPECT_THROW(service->GetServisInvoice(user, password, number), base::Error);
    return request;
  }
};

// Builds a date from local clock fields. The cases below expect the fields unchanged in the text:
// 9, 5, 7 and 42 ms come out as 09:05:07.042Z.
std::unique_ptr<TXSDateTime> Date(int y, int mo, int d, int h, int mi, int s, int ms) {
  return TXSDateTime::FromLocalTimestamp(EncodeLocalTimestamp({y, mo, d, h, mi, s, ms}), false);
}

struct XmlDoc {
  // A failed parse leaves doc null, so callers check it before use. XML_PARSE_NONET keeps libxml2
  // off the network.
  explicit XmlDoc(const std::string& bytes)
      : doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, XML_PARSE_NONET)) {}
  // Frees the whole tree, so node pointers taken from doc are valid only while this object lives.
  // xmlFreeDoc accepts null.
  ~XmlDoc() { xmlFreeDoc(doc); }
  xmlDoc* doc;
};

// Maps libxml2's null strings to "", so a missing prefix compares as empty text instead of
// crashing the std::string constructor.
std::string Str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Collects direct child elements in document order and passes over text and comments, so counts
// and indexes refer to elements alone.
std::vector<xmlNode*> Elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}

class RequestEnvelope : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::RegisterContractForTests(); }
};

TEST_F(RequestEnvelope, BothRequestsOfAClickMatchTheirGoldenBytes) {
  Capture c;
  const auto end = Date(2024, 3, 15, 9, 5, 7, 42);
  // The start date comes from arithmetic on the encoded timestamp, not from calendar fields, so
  // the golden bytes cover that path too.
  const auto start =
      TXSDateTime::FromLocalTimestamp(EncodeLocalTimestamp({2024, 3, 15, 9, 5, 7, 42}) - 30.0, false);
  EXPECT_EQ(c.List("muhasebe@ornek.com.tr", "12345678", start.get(), end.get()),
            testsupport::ReadTestData("request_list.xml"));
  EXPECT_EQ(c.Invoice("muhasebe@ornek.com.tr", "12345678", "446338"),
            testsupport::ReadTestData("request_invoice.xml"));
}

TEST_F(RequestEnvelope, StructureNamespacesAndTextsHold) {
  const auto early = Date(2024, 2, 14, 9, 5, 7, 42);
  const auto late = Date(2024, 3, 15, 9, 5, 7, 42);
  // Each case is a callable and not a stored request, because the loop runs it twice on one
  // Capture. The lambdas refer to early and late, which must outlive the table.
  struct Case {
    const char* what;
    std::function<std::string(Capture&)> call;
    std::vector<std::pair<std::string, std::string>> params;  // name, text
  } cases[] = {
      {"list",
       [&](Capture& c) { return c.List("a@b.com", "123", early.get(), late.get()); },
       {{"UserName", "a@b.com"},
        {"Password", "123"},
        {"StartDate", "2024-02-14T09:05:07.042Z"},
        {"EndDate", "2024-03-15T09:05:07.042Z"}}},
      {"start after end",
       [&](Capture& c) { return c.List("a@b.com", "123", late.get(), early.get()); },
       {{"UserName", "a@b.com"},
        {"Password", "123"},
        {"StartDate", "2024-03-15T09:05:07.042Z"},
        {"EndDate", "2024-02-14T09:05:07.042Z"}}},
      {"invoice",
       [&](Capture& c) { return c.Invoice("a@b.com", "123", "446338"); },
       {{"UserName", "a@b.com"}, {"Password", "123"}, {"FaturaNo", "446338"}}},
      {"empty user",
       [&](Capture& c) { return c.Invoice("", "123", "446338"); },
       {{"UserName", ""}, {"Password", "123"}, {"FaturaNo", "446338"}}},
      {"escapes and spaces",
       [&](Capture& c) { return c.Invoice(" a&b ", "<1&2>\"'\r\t", " 44 "); },
       {{"UserName", " a&b "}, {"Password", "<1&2>\"'\r\t"}, {"FaturaNo", " 44 "}}},
      {"turkish letters",
       [&](Capture& c) { return c.Invoice("\u015Fule@\u00F6rnek.com", "\U0001F600", "1"); },
       {{"UserName", "\u015Fule@\u00F6rnek.com"}, {"Password", "\U0001F600"}, {"FaturaNo", "1"}}},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Capture c;
    const std::string bytes = tc.call(c);
    ASSERT_FALSE(bytes.empty());
    // rfind with position 0 can match only at the very start, so this is a prefix test; a byte
    // order mark would make it fail.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"?>", 0), 0u) << "no BOM, no encoding pseudo-attribute";
    EXPECT_EQ(bytes.find("encoding="), std::string::npos);
    EXPECT_EQ(bytes.find("SOAP-ENC"), std::string::npos);
    // The second call reuses the same proxy, so anything the first one left behind in the
    // converter would show up here.
    EXPECT_EQ(tc.call(c), bytes) << "two requests in a row are byte-identical";

    XmlDoc parsed(bytes);
    ASSERT_NE(parsed.doc, nullptr);
    xmlNode* env = xmlDocGetRootElement(parsed.doc);
    EXPECT_EQ(Str(env->name), "Envelope");
    EXPECT_EQ(Str(env->ns->href), kEnv);
    std::vector<std::pair<std::string, std::string>> decls;
    for (xmlNs* ns = env->nsDef; ns; ns = ns->next) decls.emplace_back(Str(ns->prefix), Str(ns->href));
    // nsDef lists declarations in document order, so this fixes their order as well as their
    // content.
    EXPECT_EQ(decls, (std::vector<std::pair<std::string, std::string>>{
                         {"SOAP-ENV", kEnv},
                         {"xsd", "http://www.w3.org/2001/XMLSchema"},
                         {"xsi", "http://www.w3.org/2001/XMLSchema-instance"}}));
    ASSERT_EQ(Elements(env).size(), 1u) << "a body and no header";
    xmlNode* body = Elements(env)[0];
    EXPECT_EQ(Str(body->name), "Body");
    EXPECT_EQ(Str(body->ns->href), kEnv);
    EXPECT_EQ(body->properties, nullptr);
    ASSERT_EQ(Elements(body).size(), 1u);
    xmlNode* wrapper = Elements(body)[0];
    EXPECT_EQ(Str(wrapper->ns->href), kTestNamespace);
    // A null prefix means the wrapper declares a default namespace. The parameters inherit it,
    // which is why they can be in kTestNamespace with no nsDef of their own.
    EXPECT_EQ(wrapper->ns->prefix, nullptr);
    EXPECT_EQ(wrapper->properties, nullptr) << "no id, href, type, nil or encodingStyle";
    const auto params = Elements(wrapper);
    ASSERT_EQ(params.size(), tc.params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      EXPECT_EQ(Str(params[i]->name), tc.params[i].first);
      EXPECT_EQ(Str(params[i]->ns->href), kTestNamespace);
      EXPECT_EQ(params[i]->nsDef, nullptr) << "no declaration of its own";
      EXPECT_EQ(params[i]->properties, nullptr);
      // xmlNodeGetContent returns an allocated copy with references resolved, which has to be
      // released with xmlFree. The "\r" in the password survives only if it was written as a
      // character reference, since an XML parser turns a raw carriage return into a newline.
      xmlChar* text = xmlNodeGetContent(params[i]);
      EXPECT_EQ(Str(text), tc.params[i].second);
      xmlFree(text);
    }
  }
}

TEST_F(RequestEnvelope, NonAsciiLettersGoOutAsUtf8Bytes) {
  Capture c;
  const std::string bytes = c.Invoice("\u015F", "1", "1");
  // U+015F is C5 9F in UTF-8. A character reference such as &#x15F; would mean the same to a
  // parser but fail this test.
  EXPECT_NE(bytes.find("<UserName>\xC5\x9F</UserName>"), std::string::npos);
}

// The usual request is written straight into a buffer; the document tree writes every other. Both
// give the same bytes: here the tree is chosen by naming the encoding, which only the declaration shows.
TEST_F(RequestEnvelope, TheDirectWriterAndTheDocumentTreeGiveTheSameBytes) {
  const auto entry = *soap::InvRegistry().GetInterface(Service1Soap::IID);
  const auto date = Date(2024, 2, 29, 23, 59, 59, 999);
  const std::string texts[] = {
      "", "plain", " a&b <c> \"d\" 'e' ", "\r\n\t", "]]>", "\u015F\u0130\u00E7 \U0001F600", "&amp;", "x\ry"};
  // These converters are used without a proxy, so the document style that a proxy hand-out would
  // set has to be included by hand.
  soap::TOPToSoapDomConvert direct, tree;
  direct.Options.Include(soap::SOAPConvertOption::soDocument);
  tree.Options.Include(soap::SOAPConvertOption::soDocument);
  tree.Encoding = "UTF-8";
  const std::string treeDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Method 0 takes two texts and two dates, method 1 three texts, so the arguments follow the
    // registration order of the contract.
    for (int m = 0; m < 2; ++m) {
      const auto& method = entry.info.methods[static_cast<std::size_t>(m)];
      const std::vector<soap::Argument> args =
          m == 0 ? std::vector<soap::Argument>{text, text, static_cast<const soap::TRemotableXS*>(date.get()),
                                               static_cast<const soap::TRemotableXS*>(date.get())}
                 : std::vector<soap::Argument>{text, text, text};
      std::string expected = tree.BuildRequest(entry, method, args, {}, "urn:other/");
      ASSERT_EQ(expected.rfind(treeDeclaration, 0), 0u);
      // Only the declaration may differ, so it is swapped for the short one before the whole
      // strings are compared.
      expected.replace(0, treeDeclaration.size(), "<?xml version=\"1.0\"?>");
      EXPECT_EQ(direct.BuildRequest(entry, method, args, {}, "urn:other/"), expected);
    }
  }
}

TEST_F(RequestEnvelope, ValuesXmlCannotCarryFailBeforeAnythingIsSent) {
  auto rio = soap::THTTPRIO::Create();
  auto service = rio->As<Service1Soap>();
  bool built = false;
  rio->OnBeforeExecute = [&](const std::string&, const std::string&) { built = true; };
  EXPECT_EQ(testsupport::ErrorOf([&] { service->GetServisInvoice("a\x01", "1", "1"); }),
            "The value of parameter UserName holds a character that XML cannot carry (U+0001)");
  // C5 opens a two-byte UTF-8 sequence, and here nothing follows it.
  EXPECT_EQ(testsupport::ErrorOf([&] { service->GetServisInvoice("a", "\xC5", "1"); }),
            "The value of parameter Password is not valid UTF-8 text");
  // The flag is still false because both errors were thrown while the values were being converted,
  // before the hook ran.
  EXPECT_FALSE(built);
}

TEST_F(RequestEnvelope, DateGivenWithNoObjectIsANilElement) {
  Capture c;
  const auto end = Date(2024, 3, 15, 9, 5, 7, 42);
  const std::string bytes = c.List("u", "p", nullptr, end.get());
  EXPECT_NE(bytes.find("<StartDate xsi:nil=\"true\"/>"), std::string::npos) << bytes;
}

// A contract with parameter types the converter cannot write.
soap::InterfaceInfo OddContract() {
  soap::InterfaceInfo info;
  // A GUID of its own keeps this contract apart from the service's entry in the registry.
  info.guid = {"{11111111-2222-3333-4444-555555555555}"};
  info.name = "IOdd";
  // The test calls Invoke by method name, so a bare IInvokable is enough and no typed proxy is
  // needed.
  info.makeProxy = [](std::shared_ptr<soap::THTTPRIO>) -> std::shared_ptr<soap::IInvokable> {
    return std::make_shared<soap::IInvokable>();
  };
  const std::uint8_t in = static_cast<std::uint8_t>(soap::ParamFlag::Const);
  info.methods = {{"TakesRecord", {{"R", in, {"TPoint", soap::TypeKind::Record}}}, {"UnicodeString"}},
                  {"TakesUnknown", {{"U", in, {"TUnknownThing", soap::TypeKind::Class}}}, {"UnicodeString"}},
                  {"TakesInterface", {{"I", in, {"IFoo", soap::TypeKind::Interface}}}, {"UnicodeString"}}};
  return info;
}

TEST_F(RequestEnvelope, UnsupportedParameterTypesFailWithTheirMessages) {
  const auto info = OddContract();
  soap::InvRegistry().RegisterInterface(info, "urn:odd/", "utf-8");
  // Must come before GetInterface below, which carries ioDocument over to the converter as
  // soDocument.
  soap::InvRegistry().RegisterInvokeOptions(info.guid, {soap::InvokeOption::ioDocument});
  auto rio = soap::THTTPRIO::Create();
  rio->GetInterface(info.guid);
  EXPECT_TRUE(rio->Converter().Options.Contains(soap::SOAPConvertOption::soDocument));
  // The string argument is only a filler: the message names the kind declared in the contract, not
  // the kind of the value passed.
  EXPECT_EQ(testsupport::ErrorOf([&] { rio->Invoke(info.guid, "TakesRecord", {std::string("x")}); }),
            "Datatype of TypeKind: Record not supported as argument for remote invocation");
  EXPECT_EQ(testsupport::ErrorOf([&] { rio->Invoke(info.guid, "TakesInterface", {std::string("x")}); }),
            "Datatype of TypeKind: Interface not supported as argument for remote invocation");
  // The object is null, yet the call reports the unregistered type and does not write a nil
  // element as it does for a known date type.
  EXPECT_EQ(testsupport::ErrorOf([&] {
              rio->Invoke(info.guid, "TakesUnknown", {static_cast<const soap::TRemotableXS*>(nullptr)});
            }),
            "Remotable Type TUnknownThing not registered");
}

TEST_F(RequestEnvelope, HandOutSetsDocumentStyleAndTheActionTemplate) {
  auto rio = soap::THTTPRIO::Create();
  // Set beforehand so the test can show that handing out the interface also clears it and does not
  // merely add soDocument.
  rio->Converter().Options.Include(soap::SOAPConvertOption::soLiteralParams);
  ASSERT_NE(rio->As<Service1Soap>(), nullptr);
  EXPECT_TRUE(rio->Converter().Options.Contains(soap::SOAPConvertOption::soDocument));
  EXPECT_FALSE(rio->Converter().Options.Contains(soap::SOAPConvertOption::soLiteralParams));
  EXPECT_EQ(rio->HTTPWebNode().SoapAction, std::string(kTestNamespace) + "%operationName%");
  EXPECT_EQ(testsupport::ErrorOf([&] { rio->GetInterface({"{DEADBEEF-0000-0000-0000-000000000000}"}); }),
            "Interface not supported");
}

}  // namespace
