/*
 * Loads a WSDL document and what it imports through the caller's fetcher into one flat list, then
 * answers addressing questions by walking the parsed trees. Lookups build on each other: a service
 * leads to its port, the port to its binding, the binding to an operation. A step that finds
 * nothing returns an empty node, and the next step's loop then relies on that node having no
 * children. The list is filled before Load returns and the queries only read it.
 */
#include "soap/wsdl.h"

#include <set>

#include "base/text.h"
#include "base/url.h"
#include "base/xml.h"
#include "soap/errors.h"
#include "soap/http_client.h"
#include "soap/messages.h"
#include "soap/wire.h"

namespace soap {
namespace {

using base::xml::Node;

// The first document has depth 0, so imports nested eight levels down are still loaded and a ninth
// level is skipped without an error.
constexpr int kMaxImportDepth = 8;

// Turns "tns:OrderBinding" into "OrderBinding". The prefix is dropped, not resolved, so references
// match by local name alone.
std::string LocalPart(const std::string& qname) {
  const auto colon = qname.find(':');
  return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// Compares the namespace URI and not the prefix, since each document may bind prefixes of its own
// choosing.
bool Is(Node n, const char* ns, const char* local) {
  return n.IsElement() && n.LocalName() == local && n.NamespaceURI() == ns;
}

}  // namespace

bool IsHttpLocation(const std::string& location) {
  return base::text::StartsWithIgnoringAsciiCase(location, "http://") ||
         base::text::StartsWithIgnoringAsciiCase(location, "https://");
}

struct WSDLDocument::Impl {
  std::vector<base::xml::Document> documents;  // the first is the one loaded; then its imports
  bool remote = false;                         // the first came over http(s): so must every import

  // Adds a document ahead of its own imports, depth first, so searches meet the importing document
  // before the imported ones.
  void LoadOne(const std::string& location, const Fetcher& fetch, std::set<std::string>& seen, int depth) {
    // Remembering locations ends import cycles, such as A importing B importing A, and loads a
    // shared import once. The depth test comes first, so a location refused for depth is not
    // marked as seen and can still be loaded by a shorter route.
    if (depth > kMaxImportDepth || !seen.insert(location).second) return;
    // A served document names no local file: what it imports comes from the network too.
    if (depth > 0 && remote && !IsHttpLocation(location))
      throw Exception(Format(messages::kImportNotAllowed, {base::MaskUrlPassword(location)}));
    const std::string bytes = fetch(location);
    if (bytes.empty()) throw Exception(messages::kEmptyDocument);
    documents.push_back(base::xml::Document::Parse(bytes));
    // The node is held by value across the recursion below, which grows the vector and may move
    // its documents: a reference into the vector would dangle.
    const Node root = documents.back().Root();
    for (Node c = root.FirstChild(); c; c = c.NextSibling())
      if (Is(c, wire::kWsdlNs, "import"))
        if (auto where = c.Attribute("location"); where && !where->empty())
          LoadOne(base::xml::ResolveReference(location, *where), fetch, seen, depth + 1);
  }

  // Top-level WSDL elements of a kind, over all documents.
  template <typename F>
  void ForEachTop(const char* local, F&& f) const {
    for (const auto& d : documents)
      for (Node c = d.Root().FirstChild(); c; c = c.NextSibling())
        if (Is(c, wire::kWsdlNs, local)) f(c);
  }

  Node Service(const std::string& name) const {
    Node found;
    // The callback cannot stop the walk, so the test on found makes the first match win. A service
    // without a name attribute matches no name, not even an empty one.
    ForEachTop("service", [&](Node s) {
      if (!found && s.Attribute("name") == name) found = s;
    });
    return found;
  }

  Node Port(const std::string& service, const std::string& port) const {
    for (Node p = Service(service).FirstChild(); p; p = p.NextSibling())
      if (Is(p, wire::kWsdlNs, "port") && p.Attribute("name") == port) return p;
    return Node();
  }

  Node Binding(const std::string& service, const std::string& port) const {
    const Node p = Port(service, port);
    if (!p) return Node();
    // The binding may sit in another document than the port, so the reference is looked up across
    // all of them.
    const std::string name = LocalPart(p.Attribute("binding").value_or(""));
    Node found;
    ForEachTop("binding", [&](Node b) {
      if (!found && b.Attribute("name") == name) found = b;
    });
    return found;
  }

  // Operations are matched by name alone: of overloaded ones, the first in the binding is
  // returned.
  Node BindingOperation(const std::string& service, const std::string& port, const std::string& op) const {
    for (Node o = Binding(service, port).FirstChild(); o; o = o.NextSibling())
      if (Is(o, wire::kWsdlNs, "operation") && o.Attribute("name") == op) return o;
    return Node();
  }
};

WSDLDocument::WSDLDocument() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
WSDLDocument::~WSDLDocument() = default;

std::unique_ptr<WSDLDocument> WSDLDocument::Load(const std::string& location, const Fetcher& fetch) {
  // The constructor is private, which rules out make_unique here.
  std::unique_ptr<WSDLDocument> doc(new WSDLDocument());
  try {
    if (location.empty()) throw Exception(messages::kNoWsdlLocation);
    std::set<std::string> seen;
    // Must be set before LoadOne runs, which reads it to decide whether an import may be a local
    // file.
    doc->impl_->remote = IsHttpLocation(location);
    doc->impl_->LoadOne(location, fetch, seen, 0);
  } catch (const Exception& e) {
    throw Exception(Format(messages::kWsdlLoadFailed, {base::MaskUrlPassword(location), e.Message()}));
  }
  return doc;
}

// Names come in load order. An unnamed service is kept as an empty string and repeated names stay,
// so the size is the number of service elements.
std::vector<std::string> WSDLDocument::ServiceNames() const {
  std::vector<std::string> names;
  impl_->ForEachTop("service", [&](Node s) { names.push_back(s.Attribute("name").value_or("")); });
  return names;
}

// A port is left out when its binding has a binding child in the WSDL HTTP namespace. One whose
// binding cannot be found has no such child and stays in the list.
std::vector<std::string> WSDLDocument::PortNames(const std::string& service) const {
  std::vector<std::string> names;
  for (Node p = impl_->Service(service).FirstChild(); p; p = p.NextSibling()) {
    if (!Is(p, wire::kWsdlNs, "port")) continue;
    const std::string name = p.Attribute("name").value_or("");
    bool plainHttp = false;
    for (Node b = impl_->Binding(service, name).FirstChild(); b; b = b.NextSibling())
      if (Is(b, wire::kWsdlHttpNs, "binding")) plainHttp = true;
    if (!plainHttp) names.push_back(name);
  }
  return names;
}

// An attribute that is present but empty comes back as an empty string, distinct from nullopt for
// an absent one. Only the first matching extension element is consulted.
std::optional<std::string> WSDLDocument::SoapAction(const std::string& service, const std::string& port,
                                                    const std::string& operation) const {
  for (Node c = impl_->BindingOperation(service, port, operation).FirstChild(); c; c = c.NextSibling())
    if (Is(c, wire::kWsdlSoapNs, "operation")) return c.Attribute("soapAction");
  return std::nullopt;
}

// Only a body directly under the input counts, and an empty namespace is passed over as if it were
// absent.
std::optional<std::string> WSDLDocument::InputNamespace(const std::string& service, const std::string& port,
                                                        const std::string& operation) const {
  for (Node c = impl_->BindingOperation(service, port, operation).FirstChild(); c; c = c.NextSibling()) {
    if (!Is(c, wire::kWsdlNs, "input")) continue;
    for (Node b = c.FirstChild(); b; b = b.NextSibling())
      if (Is(b, wire::kWsdlSoapNs, "body"))
        if (auto ns = b.Attribute("namespace"); ns && !ns->empty()) return ns;
  }
  return std::nullopt;
}

std::string WSDLDocument::Endpoint(const std::string& service, const std::string& port) const {
  // Service and port may sit in any of the documents: the port lookup already spans them all.
  for (Node c = impl_->Port(service, port).FirstChild(); c; c = c.NextSibling())
    if (Is(c, wire::kWsdlSoapNs, "address")) return c.Attribute("location").value_or("");
  return {};
}

}  // namespace soap
