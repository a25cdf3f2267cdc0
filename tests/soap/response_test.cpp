// Reading responses: one table of documents through the converter, hostile documents, and whole calls
// against the loopback server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "service/ruvezaz1.h"
#include "soap/attachments.h"
#include "soap/converter.h"
#include "soap/errors.h"
#include "soap/httprio.h"
#include "tests/support/env_scope.h"
#include "tests/support/fixtures.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_namespace.h"

namespace {

using service::Service1Soap;
using testsupport::LoopbackServer;
using testsupport::Reply;

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";

// Wraps inner in an envelope whose prefix is always soap. The XML declaration it starts with is 21
// characters long, and tests that need a DOCTYPE cut it off with substr(21) and put their own
// prologue in front; changing the declaration means changing those calls. Another ns gives an
// envelope of a different SOAP version.
std::string Envelope(const std::string& inner, const std::string& ns = kSoap11) {
  return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"" + ns + "\">" + inner + "</soap:Envelope>";
}
std::string Body(const std::string& inner) { return Envelope("<soap:Body>" + inner + "</soap:Body>"); }

// Text stands for a normal return; the other values name the exception type that Read caught, with
// General for a base::Error that none of the earlier handlers took.
enum class Outcome { Text, Remotable, ConvertError, ParseError, XmlDocError, General };

struct Case {
  const char* name;
  std::string body;
  Outcome outcome;
  std::string expected;  // the result text, or the error's message
  // Empty for a plain XML response; the multipart rows give the boundary as it would stand in the
  // Content-Type header, quotes included.
  std::string boundary = "";
};

// The outcome of reading one response for GetServisInvoice.
std::pair<Outcome, std::string> Read(const std::string& body, const std::string& boundary,
                                     soap::ERemotableException* fault = nullptr) {
  const auto entry = *soap::InvRegistry().GetInterface(Service1Soap::IID);
  // A new converter for each read, so no case depends on the one before it.
  soap::TOPToSoapDomConvert converter;
  // Handlers are tried in order, so base::Error has to stay last: placed higher, it would take
  // every exception type derived from it and the specific outcomes would be lost.
  try {
    return {Outcome::Text, converter.ProcessResponse(body, boundary, entry)};
  } catch (const soap::ERemotableException& e) {
    // The exception ends with its handler, so callers wanting the fault's other fields get a copy.
    // With any other outcome, *fault keeps its old value.
    if (fault) *fault = e;
    return {Outcome::Remotable, e.Message()};
  } catch (const soap::ESOAPDomConvertError& e) {
    return {Outcome::ConvertError, e.Message()};
  } catch (const soap::EDOMParseError& e) {
    return {Outcome::ParseError, e.Message()};
  } catch (const soap::EXMLDocError& e) {
    return {Outcome::XmlDocError, e.Message()};
  } catch (const base::Error& e) {
    return {Outcome::General, e.Message()};
  }
}

// Builds a two-part message with the fixed boundary MIME_b: the envelope first, then a small PDF
// attachment. The preamble before the first delimiter has to be skipped by the reader.
std::string Multipart(const std::string& envelopePart, bool withLength, int lengthExtra = 0) {
  std::string out = "preamble\r\n--MIME_b\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-ID: <soap>\r\n";
  // The length counts the bytes of the envelope alone, without the line break that precedes the
  // next delimiter.
  if (withLength) out += "Content-Length: " + std::to_string(envelopePart.size() + lengthExtra) + "\r\n";
  out += "\r\n" + envelopePart +
         "\r\n--MIME_b\r\nContent-Type: application/pdf\r\nContent-ID: <att1>\r\n\r\n%PDF-1.4 "
         "binary\r\n--MIME_b--\r\n";
  return out;
}

class ResponseReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::RegisterContractForTests(); }
};

TEST_F(ResponseReader, DocumentsGiveTheirResultsOrErrors) {
  // Shared by the multipart rows, which vary only the packaging around it.
  const std::string ok = Body("<R xmlns=\"urn:x\"><Result>fine</Result></R>");
  // The rows fix these rules. A single child of the response element is the result whatever its
  // name; among several, one called result or return in any case is taken. One text node comes
  // back unescaped, other content as markup, and whitespace alone as "". A missing or empty body
  // gives "", but two bodies, two headers or an envelope without children are errors. A
  // mustUnderstand header raises a fault wherever it stands, provided the attribute is in the
  // envelope namespace.
  const Case cases[] = {
      {"escaped invoice text, exactly",
       Body("<R><Result>  &lt;Invoice a=\"1\"&gt;x &amp; y&lt;/Invoice&gt; \n</Result></R>"), Outcome::Text,
       "  <Invoice a=\"1\">x & y</Invoice> \n"},
      {"any names for response and its single child",
       Body("<q:Anything xmlns:q=\"urn:q\"><z:Whatever xmlns:z=\"urn:z\">v</z:Whatever></q:Anything>"),
       Outcome::Text, "v"},
      {"Return in capitals among two", Body("<R><First>1</First><RETURN>2</RETURN></R>"), Outcome::Text, "2"},
      {"result among two, case ignored", Body("<R><result>1</result><Other>2</Other></R>"), Outcome::Text,
       "1"},
      {"two children, neither result nor return", Body("<R><a>1</a><b>2</b></R>"), Outcome::ConvertError,
       "SOAP Response Packet: result element expected, received \"<R><a>1</a><b>2</b></R>\""},
      {"empty response element", Body("<R/>"), Outcome::ConvertError,
       "SOAP Response Packet: result element expected, received \"<R/>\""},
      {"response element with only text", Body("<R>text</R>"), Outcome::ConvertError,
       "SOAP Response Packet: result element expected, received \"<R>text</R>\""},
      {"empty result element", Body("<R><Result/></R>"), Outcome::Text, ""},
      {"empty result marked nil",
       Body("<R><Result xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/></R>"),
       Outcome::Text, ""},
      {"child elements give their markup", Body("<R><Result><a>1</a><b x=\"y\">2 &amp; 3</b></Result></R>"),
       Outcome::Text, "<a>1</a><b x=\"y\">2 &amp; 3</b>"},
      {"CDATA keeps its delimiters", Body("<R><Result><![CDATA[<x>&]]></Result></R>"), Outcome::Text,
       "<![CDATA[<x>&]]>"},
      {"single comment gives its markup", Body("<R><Result><!--c--></Result></R>"), Outcome::Text,
       "<!--c-->"},
      {"whitespace only gives empty text", Body("<R><Result>  \r\n\t </Result></R>"), Outcome::Text, ""},
      {"href to an element beside the response",
       Body("<R><Result href=\"#id1\"/></R><multiRef id=\"id1\">referenced</multiRef>"), Outcome::Text,
       "referenced"},
      {"href without # never matches", Body("<R><Result href=\"id1\">own</Result></R><m id=\"id1\">ref</m>"),
       Outcome::Text, "own"},
      {"header only", Envelope("<soap:Header><h>1</h></soap:Header>"), Outcome::Text, ""},
      {"body with only text", Body("just text"), Outcome::Text, ""},
      {"body with only a comment", Body("<!-- nothing -->"), Outcome::Text, ""},
      {"comments and PIs skipped",
       Envelope("<!--a--><?pi x?><soap:Body><!--b--><?pi y?><R><Result>t</Result></R></soap:Body><!--c-->"),
       Outcome::Text, "t"},
      {"unknown envelope children ignored",
       Envelope("<Extra/><soap:Body><R><Result>t</Result></R></soap:Body>"), Outcome::Text, "t"},
      {"internal entities expand",
       "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY co \"\u00D6rnek A.\u015E.\">]>" +
           Body("<R><Result>&co; / &co; &#x130;</Result></R>").substr(21),
       Outcome::Text, "\u00D6rnek A.\u015E. / \u00D6rnek A.\u015E. \u0130"},
      {"encoding from the document",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-9\"?><e:Envelope "
       "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
       "<e:Body><R><Result>\xFE\xF0\xFD</Result></R></e:Body></e:Envelope>",
       Outcome::Text, "\u015F\u011F\u0131"},
      {"fault",
       Body("<soap:Fault><faultcode>soap:Client</faultcode><faultstring>Fatura bulunamad\u0131: "
            "1</faultstring></soap:Fault>"),
       Outcome::Remotable, "Fatura bulunamad\u0131: 1"},
      {"fault without faultstring", Body("<soap:Fault><faultcode>soap:Server</faultcode></soap:Fault>"),
       Outcome::Remotable, ""},
      {"fault with empty faultstring", Body("<soap:Fault><faultstring/></soap:Fault>"), Outcome::Remotable,
       ""},
      {"capitalised fault children",
       Body("<soap:Fault><FAULTCODE>c</FAULTCODE><FaultString>loud</FaultString></soap:Fault>"),
       Outcome::Remotable, "loud"},
      {"two faultstrings give the second",
       Body("<soap:Fault><faultstring>one</faultstring><faultstring>two</faultstring></soap:Fault>"),
       Outcome::Remotable, "two"},
      {"faultstring in CDATA", Body("<soap:Fault><faultstring><![CDATA[a<b]]></faultstring></soap:Fault>"),
       Outcome::Remotable, "a<b"},
      {"faultstring holding an element", Body("<soap:Fault><faultstring>a<b/></faultstring></soap:Fault>"),
       Outcome::XmlDocError, "Element does not contain a single text node"},
      {"faultcode holding an element",
       Body("<soap:Fault><faultcode><q/></faultcode><faultstring>x</faultstring></soap:Fault>"),
       Outcome::XmlDocError, "Element does not contain a single text node"},
      {"mustUnderstand 1", Envelope("<soap:Header><Auth soap:mustUnderstand=\"1\"/></soap:Header>"),
       Outcome::Remotable, "Soap header Auth with attribute 'mustUnderstand' set to true was not handled"},
      {"mustUnderstand TRUE after a body",
       Envelope("<soap:Body><R><Result>t</Result></R></soap:Body><soap:Header><a:Auth xmlns:a=\"urn:a\" "
                "soap:mustUnderstand=\"TRUE\"/></soap:Header>"),
       Outcome::Remotable, "Soap header Auth with attribute 'mustUnderstand' set to true was not handled"},
      {"mustUnderstand 0",
       Envelope("<soap:Header><Auth soap:mustUnderstand=\"0\"/></soap:Header>"
                "<soap:Body><R><Result>t</Result></R></soap:Body>"),
       Outcome::Text, "t"},
      {"mustUnderstand outside the envelope namespace",
       Envelope("<soap:Header><Auth "
                "mustUnderstand=\"1\"/></soap:Header><soap:Body><R><Result>t</Result></R></soap:Body>"),
       Outcome::Text, "t"},
      {"SOAP 1.2 envelope", Envelope("<soap:Body/>", "http://www.w3.org/2003/05/soap-envelope"),
       Outcome::ConvertError,
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, "
       "http://www.w3.org/2003/05/soap-envelope:Envelope found"},
      {"XHTML page",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html "
       "xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Service "
       "Unavailable</p></body></html>",
       Outcome::ConvertError,
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, "
       "http://www.w3.org/1999/xhtml:html found"},
      {"plain XML without namespace", "<Envelope/>", Outcome::ConvertError,
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, :Envelope found"},
      {"two bodies", Envelope("<soap:Body><R><Result>t</Result></R></soap:Body><soap:Body/>"),
       Outcome::ConvertError, "Invalid SOAP response"},
      {"two headers", Envelope("<soap:Header/><soap:Header/><soap:Body/>"), Outcome::ConvertError,
       "Invalid SOAP response"},
      {"envelope without children", Envelope(""), Outcome::ConvertError, "Invalid SOAP response"},
      {"envelope with only whitespace", Envelope("  \n "), Outcome::ConvertError, "Invalid SOAP response"},
      {"empty body text", "", Outcome::ParseError, "Document is empty\r\nLine: 1\r\n"},
      {"undeclared namespace prefix", Body("<R>\n<q:Result>t</q:Result></R>"), Outcome::ParseError,
       "Namespace prefix q on Result is not defined\r\nLine: 2\r\n<q:Result>t</q:Result></R></soap:Body></"},
      {"multipart with Content-Length", Multipart(ok, true), Outcome::Text, "fine", "MIME_b"},
      {"multipart without Content-Length", Multipart(ok, false), Outcome::Text, "fine", "MIME_b"},
      {"multipart with a quoted boundary", Multipart(ok, false), Outcome::Text, "fine", "\"MIME_b\""},
      {"multipart announcing more than there is", "--MIME_b\r\nContent-Length: 99999\r\n\r\n" + ok,
       Outcome::General, "Insufficient data for Content-Length", "MIME_b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [outcome, text] = Read(c.body, c.boundary);
    // Compared as integers so a failure prints readable numbers; the text is added because it
    // usually names the error that came instead. EXPECT lets the remaining rows run.
    EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(c.outcome)) << text;
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(ResponseReader, FaultCarriesCodeActorAndDetail) {
  // Only a holder for Read to assign to; its empty message is replaced by the first fault.
  soap::ERemotableException fault("");
  Read(Body("<soap:Fault><faultcode>soap:Client</faultcode><faultstring>bad</faultstring>"
            "<faultactor>urn:actor</faultactor><detail><e:Why "
            "xmlns:e=\"urn:e\">because</e:Why></detail></soap:Fault>"),
       "", &fault);
  EXPECT_EQ(fault.Message(), "bad");
  EXPECT_EQ(fault.FaultCode(), "soap:Client");
  EXPECT_EQ(fault.FaultActor(), "urn:actor");
  // Unlike the message, the detail is kept as markup, with the detail element itself and its
  // namespace declaration.
  EXPECT_EQ(fault.FaultDetail(), "<detail><e:Why xmlns:e=\"urn:e\">because</e:Why></detail>");
  // The same object is used again on purpose: the empty actor below shows that the second fault
  // replaces every field and leaves no "urn:actor" from the first.
  Read(Envelope("<soap:Header><Auth soap:mustUnderstand=\"true\"/></soap:Header>"), "", &fault);
  EXPECT_EQ(fault.FaultCode(), "MustUnderstand");
  EXPECT_EQ(fault.FaultActor(), "");
}

TEST_F(ResponseReader, UnhandledHeaderEntriesAreReported) {
  const auto entry = *soap::InvRegistry().GetInterface(Service1Soap::IID);
  // Read offers no way to set a handler, so this test works with a converter of its own.
  soap::TOPToSoapDomConvert converter;
  std::vector<std::string> seen;
  converter.OnUnhandledHeader = [&](const std::string& name, const std::string& markup) {
    seen.push_back(name + " " + markup);
  };
  // Neither header entry carries mustUnderstand, so both are only reported and reading goes on to
  // the result.
  const std::string response = Envelope(
      "<soap:Header><a:Session "
      "xmlns:a=\"urn:a\">42</a:Session><Plain/></soap:Header><soap:Body><R><Result>t</Result></R></"
      "soap:Body>");
  EXPECT_EQ(converter.ProcessResponse(response, "", entry), "t");
  // Names are namespace, colon, local name, in document order. An entry without a namespace keeps
  // the colon, hence ":Plain".
  EXPECT_EQ(seen, (std::vector<std::string>{"urn:a:Session <a:Session xmlns:a=\"urn:a\">42</a:Session>",
                                            ":Plain <Plain/>"}));
}

TEST_F(ResponseReader, ParseErrorsQuoteTheOffendingLine) {
  const std::string html =
      "<html>\n<head><title>502 Bad Gateway</title></head>\n<body><center><h1>502 Bad "
      "Gateway</h1><br></center></body>\n</html>\n";
  const auto [outcome, message] = Read(html, "");
  // An assertion, because the message is split into reason, line number and quoted source below, a
  // layout that only parse errors have.
  ASSERT_EQ(static_cast<int>(outcome), static_cast<int>(Outcome::ParseError));
  const auto first = message.find("\r\n");
  // The search starts two characters on, past the first line break, to find the one that ends the
  // "Line: " part.
  const auto second = message.find("\r\n", first + 2);
  ASSERT_NE(second, std::string::npos) << message;
  EXPECT_GT(first, 0u) << "the parser's reason comes first";
  EXPECT_EQ(message.substr(first + 2, 6), "Line: ");
  EXPECT_EQ(message.substr(second + 2), "<body><center><h1>502 Bad Gateway</h1><b")
      << "40 characters of line 3";
}

TEST_F(ResponseReader, MultipartAttachmentsLeaveNoFilesBehind) {
  // A private temporary directory: other test processes make attachments of their own meanwhile.
  const auto dir = std::filesystem::temp_directory_path() / ("fatura-att-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Has to follow the creation of the directory and precede the first read, so that attachment
  // files land in dir and nowhere else.
  const testsupport::EnvScope tmpdir("TMPDIR", dir.string());
  // Declared outside the block so that the count can still be checked after the attachments are
  // gone.
  std::size_t seenDuringReading = 0;
  const std::string ok = Body("<R><Result>fine</Result></R>");
  // One read that succeeds and one that fails in the parser: both paths must remove the attachment
  // file, or the count further down would exceed 1.
  EXPECT_EQ(Read(Multipart(ok, true), "MIME_b").second, "fine");
  EXPECT_EQ(static_cast<int>(Read(Multipart("<broken", false), "MIME_b").first),
            static_cast<int>(Outcome::ParseError));
  {
    // The attachment exists while its response is read.
    const auto parts = soap::SplitMultipart(Multipart(ok, false), "MIME_b");
    ASSERT_EQ(parts.attachments.size(), 1u);
    EXPECT_EQ(parts.attachments[0].Id(), "<att1>");
    // The line break before the closing delimiter belongs to the delimiter and is not part of the
    // content.
    EXPECT_EQ(parts.attachments[0].Content(), "%PDF-1.4 binary");
    // Counts directory entries; {} is the end iterator. One file is expected because the envelope
    // part is kept out of the directory and only the attachment is written there.
    seenDuringReading = static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
  EXPECT_EQ(seenDuringReading, 1u);
  // Checked after the block has ended, since the files live as long as parts does.
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no attachment file is left behind";
  std::filesystem::remove_all(dir);
}

TEST_F(ResponseReader, HostileDocumentsFailCleanly) {
  // Each entity holds ten references to the one before. With 10 characters in a, e1 stands for 100
  // and e10 for 10 to the power of 11, so full expansion would exhaust memory.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
  std::string prev = "a";
  for (int i = 1; i <= 10; ++i) {
    const std::string name = "e" + std::to_string(i);
    laughs += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&" + prev + ";";
    laughs += "\">";
    prev = name;
  }
  // After the loop prev is "e10", so the single reference in the result reaches the largest
  // entity.
  laughs += "]>" + std::string("<soap:Envelope xmlns:soap=\"") + kSoap11 + "\"><soap:Body><R><Result>&" +
            prev + ";</Result></R></soap:Body></soap:Envelope>";
  // A steady clock is not moved by changes to the system time, so the limit below measures only
  // the read.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(static_cast<int>(Read(laughs, "").first), static_cast<int>(Outcome::ParseError));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "no exponential expansion";

  const std::string xxe =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>" +
      Body("<R><Result>[&x;]</Result></R>").substr(21);
  const auto [outcome, text] = Read(xxe, "");
  EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(Outcome::Text)) << text;
  // The reference vanishes without an error: the brackets around it show that the rest of the text
  // is still delivered.
  EXPECT_EQ(text, "[]") << "the external entity is not loaded";

  const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"http://127.0.0.1:1/evil.dtd\">" +
                          Body("<R><Result>t</Result></R>").substr(21);
  EXPECT_EQ(Read(dtd, "").second, "t") << "an external DTD is not fetched";

  std::string deep = Body("");
  std::string nest;
  // A hundred thousand nested elements must end in a ParseError and not in exhausted stack space.
  for (int i = 0; i < 100000; ++i) nest += "<d>";
  deep = Body("<R><Result>" + nest + "</Result></R>");
  EXPECT_EQ(static_cast<int>(Read(deep, "").first), static_cast<int>(Outcome::ParseError));
}

TEST_F(ResponseReader, OneEntityReferencedManyTimesIsRefusedPastTheAmplificationBound) {
  // 1 KB of replacement text referenced 20,000 times: 140 KB of document, 20 MB of text.
  const std::string entity(1024, 'x');
  std::string refs;
  // Each reference takes three bytes, so refs is 60,000 bytes long and would expand to 20,480,000.
  for (int i = 0; i < 20000; ++i) refs += "&e;";
  const std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"" + entity + "\">]>" +
                          Body("<R><Result>" + refs + "</Result></R>").substr(21);
  const auto [outcome, text] = Read(doc, "");
  EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(Outcome::ParseError));
  // Only the part before the first carriage return is compared; the line number and the quoted
  // source after it are left out.
  EXPECT_EQ(text.substr(0, text.find('\r')), "Maximum entity amplification factor exceeded");

  // Within ten times the document the same references expand as before.
  std::string few;
  for (int i = 0; i < 100; ++i) few += "&e;";
  const std::string small = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"" + entity + "\">]>" +
                            Body("<R><Result>" + few + "</Result></R>").substr(21);
  // 100 references of 1,024 bytes make 102,400 bytes, so a modest repetition must still come
  // through in full.
  EXPECT_EQ(Read(small, "").second.size(), 100u * 1024);
}

TEST_F(ResponseReader, LargeResultTextsAreReadWhole) {
  // Base64 as a real invoice carries it, and an escaped XML document split by entity references.
  std::string base64(50u * 1024 * 1024, 'A');
  // Puts a newline after every 76 characters: the first goes to index 76, and each step of 77
  // covers one line with its newline.
  for (std::size_t i = 76; i < base64.size(); i += 77) base64[i] = '\n';
  EXPECT_EQ(Read(Body("<R><Result>" + base64 + "</Result></R>"), "").second.size(), base64.size());

  std::string escaped, expected;
  // Each round adds 1,021 bytes to expected and 1,033 to escaped. Since the angle brackets are
  // escaped, the result is a single text and has to come back unescaped.
  while (expected.size() < 30u * 1024 * 1024) {
    escaped += "&lt;cbc:Note&gt;" + std::string(1000, 'n') + "&lt;/cbc:Note&gt;";
    expected += "<cbc:Note>" + std::string(1000, 'n') + "</cbc:Note>";
  }
  const auto result = Read(Body("<R><Result>" + escaped + "</Result></R>"), "").second;
  EXPECT_EQ(result.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 30 MB; the size
  // check above gives the first hint.
  EXPECT_TRUE(result == expected);

  // Entity copies merging into a text node that keeps growing.
  std::string withEntities = "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY co \"\u00D6rnek\">]>";
  std::string inner, plain;
  for (int i = 0; i < 200000; ++i) {
    // Two of every three pieces are references: i = 0 gives "-x-", 1 and 2 give &co;. The entity
    // is 6 bytes in UTF-8, so plain ends at 66,667 * 3 + 133,333 * 6 = 999,999 bytes.
    inner += i % 3 ? "&co;" : "-x-";
    plain += i % 3 ? "\u00D6rnek" : "-x-";
  }
  const auto merged =
      Read(withEntities + Body("<R><Result>" + inner + "</Result></R>").substr(21), "").second;
  EXPECT_EQ(merged.size(), plain.size());
  EXPECT_TRUE(merged == plain);
}

TEST_F(ResponseReader, WholeCallsAgainstTheServer) {
  // The handler picks its reply from the request body, so each call below selects a scenario by
  // its operation or invoice number.
  LoopbackServer server([](const testsupport::RecordedRequest& r) {
    // Tested by the longer name, as "GetServisInvoice" alone would be found in both kinds of
    // request.
    if (r.body.find("GetServisInvoiceList") != std::string::npos)
      return Reply::Xml(testsupport::ResultEnvelope("GetServisInvoiceList", "446338 2024-03-01 1.180,00 TL"));
    // The fault is sent with status 500, and the call below must still report the fault's own text
    // and not the HTTP status.
    if (r.body.find("<FaturaNo>0</FaturaNo>") != std::string::npos)
      return Reply::Xml(testsupport::FaultEnvelope("Fatura bulunamad\u0131: 0"), 500,
                        "Internal Server Error");
    if (r.body.find("<FaturaNo>mp</FaturaNo>") != std::string::npos) {
      Reply mp =
          Reply::Xml(Multipart(testsupport::ResultEnvelope("GetServisInvoice", "from multipart"), false));
      // Replaces the whole header list, so the reply carries just this Content-Type. Its boundary
      // has to match the MIME_b that Multipart writes.
      mp.headers = {
          {"Content-Type", "multipart/related; type=\"text/xml\"; boundary=MIME_b; start=\"<soap>\""}};
      return mp;
    }
    return Reply::Xml(testsupport::ResultEnvelope(
        "GetServisInvoice", "&lt;Invoice&gt;\u00E7\u00F6z\u00FCld\u00FC&lt;/Invoice&gt;"));
  });
  auto rio = soap::THTTPRIO::Create();
  auto service = rio->As<Service1Soap>();
  // The address is set after the proxy was handed out; the proxy works through the same rio, so
  // its later calls use it.
  rio->SetURL(server.Url("/ruvezaz/ServiceInvoice.asmx"));
  // The server does not look at the dates, so the current time will do. The object must outlive
  // the call, which gets only a raw pointer.
  const auto now = service::TXSDateTime::FromLocalTimestamp(service::ReadLocalClock(), false);
  EXPECT_EQ(service->GetServisInvoiceList("u", "p", now.get(), now.get()), "446338 2024-03-01 1.180,00 TL");
  EXPECT_EQ(service->GetServisInvoice("u", "p", "446338"), "<Invoice>\u00E7\u00F6z\u00FCld\u00FC</Invoice>");
  // All four calls share one proxy, and the multipart call that follows this fault shows that a
  // failed call leaves it usable.
  EXPECT_EQ(testsupport::ErrorOf([&] { service->GetServisInvoice("u", "p", "0"); }),
            "Fatura bulunamad\u0131: 0");
  EXPECT_EQ(service->GetServisInvoice("u", "p", "mp"), "from multipart");
}

}  // namespace
