/*
 * Turns one SOAP 1.1 request into a reply by a chain of checks that ends in an invoice lookup, and
 * writes the WSDL describing the same two operations. Handle narrows the body from envelope to
 * Body to operation element, reads the parameters and verifies the account before it touches the
 * store. A check that fails throws a Fault, which Handle catches and turns into a fault envelope,
 * so refusals leave as ordinary replies. The namespace given at construction ties the parts
 * together: element names, SOAPAction values and the WSDL are all built from it. Handle is const,
 * and the counter of calls in progress is the one member it changes.
 */
#include "standin/standin_service.h"

#include "service/messages.h"

#include <thread>

#include <stdexcept>
#include <string_view>

#include "base/text.h"
#include "base/xml.h"
#include "service/local_timestamp.h"
#include "soap/wire.h"

namespace standin {
namespace {

using soap::wire::kSoapEnvelopeNs;
// Leaves Envelope and Body open, so whatever follows it must end with kEnvelopeClose. The soap
// prefix bound here is the one that fault codes such as soap:Client rely on.
constexpr const char* kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
constexpr const char* kEnvelopeClose = "</soap:Body></soap:Envelope>";
constexpr const char* kWrongCredentials = service::messages::kCredentialsRefused;
constexpr const char* kNotFound = "Fatura bulunamad\u0131: ";
constexpr const char* kRangeTooLong = "Tarih aral\u0131\u011F\u0131 en fazla 31 g\u00FCn olabilir";
constexpr const char* kTemporaryFailure = "Ge\u00E7ici bir hata olu\u015Ftu, l\u00FCtfen tekrar deneyin";

// Character data (and attribute values) that parse back to exactly the same text.
std::string Escape(const std::string& text) {
  std::string out;
  base::xml::AppendEscaped(out, text, true);
  return out;
}

// A request the service refuses, answered as a SOAP fault with this code.
class Fault : public std::runtime_error {
 public:
  // The text travels as what() and the code beside it, so the handler can rebuild both halves of
  // the SOAP fault.
  Fault(std::string code, const std::string& text) : std::runtime_error(text), code_(std::move(code)) {}
  const std::string& Code() const { return code_; }

 private:
  std::string code_;
};

// Only builds the fault; the caller must write throw in front of it.
Fault Client(const std::string& text) { return Fault("soap:Client", text); }

// Looks at direct children only and takes the first match, so a repeated parameter is ignored
// after its first occurrence. An element of the right name in another namespace counts as missing.
base::xml::Node Param(base::xml::Node wrapper, const std::string& ns, const char* name) {
  for (auto c = wrapper.FirstChild(); c; c = c.NextSibling())
    if (c.IsElement() && c.LocalName() == name && c.NamespaceURI() == ns) return c;
  throw Client(std::string("Missing parameter: ") + name);
}

// Joins the text and CDATA pieces directly under the element, since a parser may split one value
// into several nodes. Nested elements add nothing: a<b>c</b>d gives "ad". An empty element gives
// an empty string, which is not the same as a missing parameter.
std::string TextOf(base::xml::Node n) {
  std::string out;
  for (auto c = n.FirstChild(); c; c = c.NextSibling())
    if (c.Type() == base::xml::NodeType::Text || c.Type() == base::xml::NodeType::CData) out += c.Text();
  return out;
}

// An XML Schema dateTime read as local wall-clock time: any zone designator is set aside, since the
// client writes its local time followed by "Z".
double ParseDate(const char* name, const std::string& text) {
  // The result counts in days, which lets Handle compare a difference of two dates with
  // kMaxListDays. The name serves only the fault text.
  const auto fields = service::ParseLocalDateTime(text, service::DateTimeText::XmlSchema);
  if (!fields) throw Client(std::string(name) + " is not a date-time: '" + text + "'");
  return service::EncodeLocalTimestamp(*fields);
}

// SOAP 1.1 clients normally send the SOAPAction value in double quotes. One surrounding pair is
// removed; a lone quote or an unquoted value comes back unchanged.
std::string Unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

// The code is inserted as it stands, so it must be plain text with a prefix the envelope binds.
// The text is escaped because it can quote parts of the request.
std::string FaultBody(const std::string& code, const std::string& text) {
  return std::string(kEnvelopeOpen) + "<soap:Fault><faultcode>" + code + "</faultcode><faultstring>" +
         Escape(text) + "</faultstring><detail /></soap:Fault>" + kEnvelopeClose;
}

// Operation names are appended directly to the namespace, so a separator such as a final slash
// must already be part of it.
StandinService::StandinService(Accounts accounts, InvoiceStore invoices, std::string serviceNamespace)
    : accounts_(std::move(accounts)), invoices_(std::move(invoices)), ns_(std::move(serviceNamespace)) {}

SoapReply StandinService::Handle(const std::string& soapAction, const std::string& contentType,
                                 const std::string& body) const {
  SoapReply reply;
  try {
    // Parameters after the semicolon are dropped: "text/xml; charset=utf-8" compares as
    // "text/xml". Without a semicolon find returns npos and the whole header is kept.
    const std::string_view type =
        base::text::TrimSpaces(std::string_view(contentType).substr(0, contentType.find(';')));
    if (!base::text::EqualsIgnoringAsciiCase(type, soap::wire::kTextXml))
      throw Client("A SOAP 1.1 request must have the content type text/xml, not '" + contentType + "'");

    base::xml::Document doc;
    try {
      doc = base::xml::Document::Parse(body, true);
    } catch (const base::xml::ParseError& e) {
      // A refused document type is told apart by its reason text and reported without the words
      // about malformed XML.
      if (e.Reason() == base::xml::messages::kDocumentTypeNotAllowed) throw Client(e.Reason());
      throw Client("The request is not well-formed XML: " + e.Reason() + " (line " +
                   std::to_string(e.Line()) + ")");
    }
    const auto envelope = doc.Root();
    if (envelope.LocalName() != "Envelope" || envelope.NamespaceURI() != kSoapEnvelopeNs)
      throw Client("The request is not a SOAP 1.1 envelope");
    base::xml::Node bodyElement;
    // The loop does not stop at a match, so with several Body elements the last one is used.
    for (auto c = envelope.FirstChild(); c; c = c.NextSibling())
      if (c.IsElement() && c.LocalName() == "Body" && c.NamespaceURI() == kSoapEnvelopeNs) bodyElement = c;
    if (!bodyElement) throw Client("The envelope has no Body");
    const auto wrapper = bodyElement.FirstElementChild();
    if (!wrapper) throw Client("The Body names no operation");
    const std::string op = wrapper.LocalName();
    if ((op != "GetServisInvoiceList" && op != "GetServisInvoice") || wrapper.NamespaceURI() != ns_)
      throw Client("Unknown operation {" + wrapper.NamespaceURI() + "}" + op +
                   "; this service's namespace is " + ns_);
    // Set only once the name is known to be one of the two operations. The reply is declared
    // outside the try block, so later faults still carry it to the log.
    reply.operation = op;
    // With the namespace "urn:demo/" the action for GetServisInvoice must be exactly
    // "urn:demo/GetServisInvoice".
    if (Unquote(soapAction) != ns_ + op)
      throw Client("SOAPAction '" + soapAction + "' does not match the operation " + ns_ + op);

    const std::string user = TextOf(Param(wrapper, ns_, "UserName"));
    const std::string password = TextOf(Param(wrapper, ns_, "Password"));
    // Recorded before the password is verified, so refused logins are logged with their user name
    // too.
    reply.user = user;
    std::string result;
    if (op == "GetServisInvoiceList") {
      const double start = ParseDate("StartDate", TextOf(Param(wrapper, ns_, "StartDate")));
      const double end = ParseDate("EndDate", TextOf(Param(wrapper, ns_, "EndDate")));
      if (!accounts_.Verify(user, password)) throw Client(kWrongCredentials);
      // Exactly 31 days passes: 1 March 00:00 to 1 April 00:00 is accepted, and an hour more is
      // refused.
      if (end - start > kMaxListDays) throw Client(kRangeTooLong);
      result = FormatList(invoices_.IssuedBetween(start, end));
    } else {
      const std::string number = TextOf(Param(wrapper, ns_, "FaturaNo"));
      if (!accounts_.Verify(user, password)) throw Client(kWrongCredentials);
      // Counts this call for as long as the block runs; the destructor takes it off again on
      // return and on throw alike. Each call keeps the value its own increment produced, so
      // parallel calls get distinct positions. With a limit of 2 and two calls in progress, a
      // third gets 3 and is turned away.
      struct Answering {
        std::atomic<int>& n;
        int now;
        explicit Answering(std::atomic<int>& count) : n(count), now(++count) {}
        ~Answering() { --n; }
      } answering(answering_);
      if (busyAbove_ > 0 && answering.now > busyAbove_) {
        reply.status = 503;
        reply.body = "Service Unavailable\n";
        return reply;
      }
      // Sleeps while still counted, so delayed calls pile up towards the busy limit. The injected
      // failure and the not-found fault wait as well; a 503 has already returned.
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      if (!failInvoice_.empty() && number == failInvoice_) throw Fault("soap:Server", kTemporaryFailure);
      // The pointer refers to the store's own invoice, and its text is copied into the result
      // below.
      const Invoice* invoice = invoices_.Find(number);
      if (!invoice) throw Client(kNotFound + number);
      result = invoice->text;
    }
    // The result is escaped into a string, so its markup goes out as text, "<" as "&lt;". A client
    // reads the element's text first and parses that as a separate document.
    reply.body = std::string(kEnvelopeOpen) + "<" + op + "Response xmlns=\"" + Escape(ns_) + "\"><" + op +
                 "Result>" + Escape(result) + "</" + op + "Result></" + op + "Response>" + kEnvelopeClose;
  } catch (const Fault& f) {
    // This handler must stay ahead of the std::exception one: Fault derives from it, and its own
    // code would otherwise be lost to soap:Server.
    reply.status = 500;
    reply.body = FaultBody(f.Code(), f.what());
  } catch (const std::exception& e) {
    reply.status = 500;
    reply.body = FaultBody("soap:Server", std::string("Server error: ") + e.what());
  }
  return reply;
}

std::string StandinService::Wsdl(const std::string& endpoint) const {
  const std::string tns = Escape(ns_);
  std::string ops;
  // Serves both bindings: bindingNs is the prefix, soap or soap12, that qualifies the extension
  // elements. The soapAction is the namespace plus the name, the same join that Handle checks.
  auto op = [&](const char* name, const char* bindingNs) {
    return std::string("<wsdl:operation name=\"") + name + "\"><" + bindingNs + ":operation soapAction=\"" +
           tns + name + "\" style=\"document\"/><wsdl:input><" + bindingNs +
           ":body use=\"literal\"/></wsdl:input><wsdl:output><" + bindingNs +
           ":body use=\"literal\"/></wsdl:output></wsdl:operation>";
  };
  // Fields are declared optional in the schema, yet Handle still answers a fault when one it needs
  // is absent.
  auto element = [&](const char* name, std::initializer_list<std::pair<const char*, const char*>> fields) {
    std::string s = std::string("<s:element name=\"") + name + "\"><s:complexType><s:sequence>";
    for (const auto& [field, type] : fields)
      s += std::string("<s:element minOccurs=\"0\" maxOccurs=\"1\" name=\"") + field + "\" type=\"" + type +
           "\"/>";
    return s + "</s:sequence></s:complexType></s:element>";
  };
  // The sections refer to each other by name, from service to binding to portType to message to
  // element, so a rename must be made in each place. The element names and parameters must also
  // match those Handle looks for.
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
         "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
         "xmlns:soap12=\"http://schemas.xmlsoap.org/wsdl/soap12/\" "
         "xmlns:s=\"http://www.w3.org/2001/XMLSchema\" xmlns:tns=\"" +
         tns + "\" targetNamespace=\"" + tns +
         "\">\n"
         "<wsdl:types><s:schema elementFormDefault=\"qualified\" targetNamespace=\"" +
         tns + "\">" +
         element("GetServisInvoiceList", {{"UserName", "s:string"},
                                          {"Password", "s:string"},
                                          {"StartDate", "s:dateTime"},
                                          {"EndDate", "s:dateTime"}}) +
         element("GetServisInvoiceListResponse", {{"GetServisInvoiceListResult", "s:string"}}) +
         element("GetServisInvoice",
                 {{"UserName", "s:string"}, {"Password", "s:string"}, {"FaturaNo", "s:string"}}) +
         element("GetServisInvoiceResponse", {{"GetServisInvoiceResult", "s:string"}}) +
         "</s:schema></wsdl:types>\n"
         "<wsdl:message name=\"GetServisInvoiceListSoapIn\"><wsdl:part name=\"parameters\" "
         "element=\"tns:GetServisInvoiceList\"/></wsdl:message>"
         "<wsdl:message name=\"GetServisInvoiceListSoapOut\"><wsdl:part name=\"parameters\" "
         "element=\"tns:GetServisInvoiceListResponse\"/></wsdl:message>"
         "<wsdl:message name=\"GetServisInvoiceSoapIn\"><wsdl:part name=\"parameters\" "
         "element=\"tns:GetServisInvoice\"/></wsdl:message>"
         "<wsdl:message name=\"GetServisInvoiceSoapOut\"><wsdl:part name=\"parameters\" "
         "element=\"tns:GetServisInvoiceResponse\"/></wsdl:message>\n"
         "<wsdl:portType name=\"Service1Soap\">"
         "<wsdl:operation name=\"GetServisInvoiceList\"><wsdl:input "
         "message=\"tns:GetServisInvoiceListSoapIn\"/><wsdl:output "
         "message=\"tns:GetServisInvoiceListSoapOut\"/></wsdl:operation>"
         "<wsdl:operation name=\"GetServisInvoice\"><wsdl:input "
         "message=\"tns:GetServisInvoiceSoapIn\"/><wsdl:output "
         "message=\"tns:GetServisInvoiceSoapOut\"/></wsdl:operation>"
         "</wsdl:portType>\n"
         "<wsdl:binding name=\"Service1Soap\" type=\"tns:Service1Soap\"><soap:binding "
         "transport=\"http://schemas.xmlsoap.org/soap/http\"/>" +
         op("GetServisInvoiceList", "soap") + op("GetServisInvoice", "soap") +
         "</wsdl:binding>\n"
         "<wsdl:binding name=\"Service1Soap12\" type=\"tns:Service1Soap\"><soap12:binding "
         "transport=\"http://schemas.xmlsoap.org/soap/http\"/>" +
         op("GetServisInvoiceList", "soap12") + op("GetServisInvoice", "soap12") +
         "</wsdl:binding>\n"
         "<wsdl:service name=\"Service1\">"
         "<wsdl:port name=\"Service1Soap\" binding=\"tns:Service1Soap\"><soap:address location=\"" +
         Escape(endpoint) +
         "\"/></wsdl:port>"
         "<wsdl:port name=\"Service1Soap12\" binding=\"tns:Service1Soap12\"><soap12:address location=\"" +
         Escape(endpoint) +
         "\"/></wsdl:port>"
         "</wsdl:service>\n</wsdl:definitions>\n";
}

}  // namespace standin
