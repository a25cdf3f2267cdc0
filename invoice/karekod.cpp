#include "invoice/karekod.h"

#include <libxml/HTMLtree.h>
#include <qrencode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/c_handle.h"
#include "base/text.h"

namespace invoice {
namespace {

// The data: source for images is what lets the karekod's own img show, and inline styles are
// needed for the style attributes that FinishPage writes itself.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; form-action 'none'; "
    "base-uri 'none'";
constexpr int kQuietZone = 4;
constexpr int kImagePixels = 140;

using FreeQr = base::CFree<QRcode_free>;

// A percentage as a karekod key writes it: 20, 10, 1, 0.5.
std::string Rate(const Decimal& percent) {
  std::string text = percent.ToString();
  // Zeros go only when there is a decimal point: 20.00 becomes 20 and 0.50 becomes 0.5, while 10
  // stays 10.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

bool IsText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const base::text::CodePoint c = base::text::DecodeUtf8(text, at);
    if (c.value < 0 || (c.value < 0x20 && c.value != '\t' && c.value != '\r' && c.value != '\n') ||
        c.value == 0x7f)
      return false;
    at += c.length;
  }
  return true;
}

bool IsElement(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }
std::string NameOf(const xmlNode* n) {
  return base::text::AsciiLower(reinterpret_cast<const char*>(n->name));
}

std::string AttributeText(const xmlAttr* a) {
  // The string is a copy that must be freed here. It can be null for an attribute without a value,
  // which then reads as empty.
  xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

// The next node of the tree in document order after n, not entering n's children when skipChildren;
// no recursion, so a page of any depth is walked in constant stack.
xmlNode* Next(xmlNode* n, bool skipChildren) {
  if (!skipChildren && n->children) return n->children;
  // Climbs until an ancestor has a next sibling. Reaching the document node means the whole tree
  // has been walked.
  while (n) {
    if (n->next) return n->next;
    n = n->parent;
    if (n && (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE)) return nullptr;
  }
  return nullptr;
}

// A URL that would run script when followed: "javascript:" however it is spaced or cased.
bool RunsScript(const std::string& url) {
  std::string compact;
  // Spaces and control characters are dropped before the comparison, since browsers ignore some of
  // them in a scheme: "Java<tab>Script: x" is compared as "javascript:x".
  for (const unsigned char c : url)
    if (c > 0x20) compact += static_cast<char>(std::tolower(c));
  return compact.rfind("javascript:", 0) == 0 || compact.rfind("vbscript:", 0) == 0;
}

// Tells whether an element cannot show an image put inside it. Besides HTML's void elements the
// list has ones such as textarea and title, whose content is not laid out as markup. The name must
// be in lower case, as NameOf returns it.
bool IsVoid(const std::string& name) {
  static const char* const kVoid[] = {"area",   "base",   "br",     "col",   "embed",    "hr",    "img",
                                      "input",  "link",   "meta",   "param", "source",   "track", "wbr",
                                      "iframe", "object", "script", "style", "textarea", "title"};
  return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char* v) { return name == v; });
}

// Holds nothing but white space.
// Nothing but comments, white space and no-break spaces (U+00A0, as &nbsp; leaves it): what a
// sender's script would draw into.
bool IsEmptyContainer(const xmlNode* n) {
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_COMMENT_NODE) continue;
    if (c->type != XML_TEXT_NODE) return false;
    for (const xmlChar* p = c->content; p && *p; ++p) {
      if (*p == 0xC2 && p[1] == 0xA0) {
        ++p;
        continue;
      }
      if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    }
  }
  return true;
}

// The text as the karekod carries it: trimmed, and minified when it is JSON (white space outside
// strings dropped; every value kept as written). Empty when it cannot be one, with the reason.
std::string KarekodTextOf(const std::string& raw, std::string& problem) {
  std::string text(base::text::TrimSpaces(raw, " \t\r\n"));
  if (text.empty()) {
    problem = "the karekod's text (qrvalue) is empty";
    return {};
  }
  if (text.size() > kMaxKarekodBytes) {
    problem = "the karekod's text is " + std::to_string(text.size()) + " bytes, more than a QR code holds (" +
              std::to_string(kMaxKarekodBytes) + ")";
    return {};
  }
  if (!IsText(text)) {
    problem = "the karekod's text is binary, not text";
    return {};
  }
  if (!nlohmann::json::accept(text)) return text;
  std::string minified;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      minified += c;
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
      minified += c;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      minified += c;
    }
  }
  return minified;
}

xmlNode* NewElement(xmlDoc* doc, const char* name) {
  return xmlNewDocNode(doc, nullptr, BAD_CAST name, nullptr);
}

}  // namespace

std::string KarekodText(const InvoiceDocument& invoice) {
  // The ordered type keeps the keys in the order they are set here; the plain json type would sort
  // them.
  nlohmann::ordered_json k;
  k["vkntckn"] = invoice.supplier.taxNumber;
  k["avkntckn"] = invoice.customer.taxNumber;
  k["senaryo"] = invoice.profile;
  k["tip"] = invoice.type;
  k["tarih"] = invoice.issueDate;
  k["no"] = invoice.number;
  k["ettn"] = invoice.uuid;
  k["parabirimi"] = invoice.currency;
  if (invoice.totals.lineExtension) k["malhizmettoplam"] = invoice.totals.lineExtension->value.ToString();
  for (const TaxSubtotal& t : invoice.taxes) {
    // Other taxes, and a subtotal without a percentage, have no key in the karekod. For a
    // percentage of 20.00 the keys become kdvmatrah(20) and hesaplanankdv(20).
    if (t.code != "0015" || !t.percent) continue;  // KDV
    const std::string rate = Rate(*t.percent);
    if (t.taxable) k["kdvmatrah(" + rate + ")"] = t.taxable->value.ToString();
    k["hesaplanankdv(" + rate + ")"] = t.tax.value.ToString();
  }
  if (invoice.totals.taxInclusive) k["vergidahil"] = invoice.totals.taxInclusive->value.ToString();
  k["odenecek"] = invoice.totals.payable.value.ToString();
  // One line, with non-ASCII letters left as UTF-8. Invalid UTF-8 is replaced rather than making
  // dump throw.
  return k.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> KarekodImage(std::string_view text) {
  if (text.empty() || text.size() > kMaxKarekodBytes) return std::nullopt;
  const std::unique_ptr<QRcode, FreeQr> qr(QRcode_encodeData(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  if (!qr) return std::nullopt;
  const int width = qr->width, side = width + 2 * kQuietZone;
  // One path of horizontal runs of dark modules.
  std::string path;
  for (int y = 0; y < width; ++y)
    for (int x = 0; x < width;) {
      if (!(qr->data[y * width + x] & 1)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < width && (qr->data[y * width + x + run] & 1)) ++run;
      path += "M" + std::to_string(x + kQuietZone) + " " + std::to_string(y + kQuietZone) + "h" +
              std::to_string(run) + "v1h-" + std::to_string(run) + "z";
      x += run;
    }
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(side) +
                          " " + std::to_string(side) + "\" shape-rendering=\"crispEdges\"><rect width=\"" +
                          std::to_string(side) + "\" height=\"" + std::to_string(side) +
                          "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
  return "data:image/svg+xml;base64," + base::text::Base64(svg);
}

namespace {

// The karekod drawn into its place (the page's qrcode element) from its text (qrvalue), or a note
// there saying it could not be.
void DrawKarekod(xmlDoc* page, const std::vector<xmlNode*>& values, const std::vector<xmlNode*>& targets,
                 FinishedPage& result) {
  // As a browser finds them (getElementById): the first text and the first place count.
  std::string text;
  if (!values.empty()) {
    xmlChar* content = xmlNodeGetContent(values.front());
    const std::string raw = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    text = KarekodTextOf(raw, result.problem);
  }
  if (values.empty() || targets.empty())
    result.problem = "the page has " + std::to_string(values.size()) + " qrvalue and " +
                     std::to_string(targets.size()) + " qrcode elements, not one of each";
  else if (!text.empty() && (IsVoid(NameOf(targets.front())) || !IsEmptyContainer(targets.front())))
    result.problem = "the karekod's place (qrcode) is not an empty container";
  // The text is what the page says, drawn or not: the check holds it against the document.
  result.karekod = text;
  const auto image = text.empty() || !result.problem.empty() ? std::nullopt : KarekodImage(text);
  if (!text.empty() && result.problem.empty() && !image)
    result.problem = "the karekod's text does not fit a QR code";
  xmlNode* target = targets.empty() || IsVoid(NameOf(targets.front())) ? nullptr : targets.front();
  if (image && target) {
    xmlNode* img = NewElement(page, "img");
    xmlNewProp(img, BAD_CAST "src", BAD_CAST image->c_str());
    xmlNewProp(img, BAD_CAST "alt", BAD_CAST "Karekod");
    xmlNewProp(img, BAD_CAST "width", BAD_CAST std::to_string(kImagePixels).c_str());
    xmlNewProp(img, BAD_CAST "height", BAD_CAST std::to_string(kImagePixels).c_str());
    xmlNewProp(img, BAD_CAST "style", BAD_CAST "display:block");
    xmlAddChild(target, img);
    xmlSetNs(img, target->ns);
  } else if (target) {
    // A short note in its place; what is there already stays.
    xmlNode* note = NewElement(page, "span");
    xmlNewProp(note, BAD_CAST "style", BAD_CAST "font-size:9px;color:#8a1f11");
    xmlNodeAddContent(note, BAD_CAST "Karekod çizilemedi");
    xmlAddChild(target, note);
    xmlSetNs(note, target->ns);
  }
}

// What a page may not keep at all: what runs (scripts), what loads another document or a plug-in
// (frames, srcdoc included; objects, embeds, applets), what connects ahead of a policy (every link:
// preconnect, prefetch, preload; a stylesheet one could only load what the policy refuses) and a base.
bool IsRemoved(const std::string& name) {
  static const char* const kRemoved[] = {"script", "iframe", "frame",  "frameset", "object",
                                         "embed",  "applet", "portal", "link",     "base"};
  return std::any_of(std::begin(kRemoved), std::end(kRemoved), [&](const char* r) { return name == r; });
}

// The one real head, first in the root html element (made when the page has none, or when what it
// has stands elsewhere: inside the body, after text), with the policy first in it. A browser reads a
// policy only in that head; a page that is no html document is put into one.
void PutPolicyFirst(xmlDoc* page) {
  xmlNode* html = xmlDocGetRootElement(page);
  if (!html || NameOf(html) != "html") {
    xmlNode* root = NewElement(page, "html");
    xmlNode* body = NewElement(page, "body");
    for (xmlNode* n = page->children; n;) {
      xmlNode* next = n->next;
      if (n->type != XML_DTD_NODE) {
        xmlUnlinkNode(n);
        xmlAddChild(body, n);
      }
      n = next;
    }
    xmlAddChild(root, body);
    xmlAddChild(reinterpret_cast<xmlNode*>(page), root);
    html = root;
  }
  // Blanks and comments before it are nothing to a browser; anything else puts the body first.
  xmlNode* head = html->children;
  while (head && (head->type == XML_COMMENT_NODE || (head->type == XML_TEXT_NODE && xmlIsBlankNode(head))))
    head = head->next;
  if (!IsElement(head) || NameOf(head) != "head") {
    head = NewElement(page, "head");
    if (html->children)
      xmlAddPrevSibling(html->children, head);
    else
      xmlAddChild(html, head);
    xmlSetNs(head, html->ns);
  }
  xmlNode* meta = NewElement(page, "meta");
  xmlNewProp(meta, BAD_CAST "http-equiv", BAD_CAST "Content-Security-Policy");
  xmlNewProp(meta, BAD_CAST "content", BAD_CAST kContentSecurityPolicy);
  if (head->children)
    xmlAddPrevSibling(head->children, meta);
  else
    xmlAddChild(head, meta);
  xmlSetNs(meta, head->ns);
}

}  // namespace

FinishedPage FinishPage(xmlDoc* page) {
  FinishedPage result;
  std::vector<xmlNode*> values, targets, removed, unwrapped;
  for (xmlNode* n = xmlDocGetRootElement(page) ? page->children : nullptr; n;) {
    if (!IsElement(n)) {
      n = Next(n, false);
      continue;
    }
    const std::string name = NameOf(n);
    if (IsRemoved(name)) {  // taken out whole
      removed.push_back(n);
      n = Next(n, true);
      continue;
    }
    if (name == "form") unwrapped.push_back(n);  // its fields stay, as text to read
    if (name == "meta") {
      for (xmlAttr* a = n->properties; a; a = a->next)
        if (base::text::AsciiLower(reinterpret_cast<const char*>(a->name)) == "http-equiv" &&
            base::text::AsciiLower(AttributeText(a)) == "refresh")
          removed.push_back(n);
    }
    for (xmlAttr* a = n->properties; a;) {
      xmlAttr* next = a->next;
      const std::string attribute = base::text::AsciiLower(reinterpret_cast<const char*>(a->name));
      if (attribute.rfind("on", 0) == 0 ||
          ((attribute == "href" || attribute == "src" || attribute == "action" || attribute == "formaction" ||
            attribute == "xlink:href" || attribute == "data") &&
           RunsScript(AttributeText(a)))) {
        xmlRemoveProp(a);
      } else if (attribute == "id") {
        const std::string id = AttributeText(a);
        if (id == "qrvalue") values.push_back(n);
        if (id == "qrcode") targets.push_back(n);
      }
      a = next;
    }
    n = Next(n, false);
  }

  // The karekod, when the page asks for one.
  if (!values.empty() || !targets.empty()) DrawKarekod(page, values, targets, result);

  for (xmlNode* n : removed) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
  for (xmlNode* form : unwrapped) {
    while (xmlNode* child = form->children) {
      xmlUnlinkNode(child);
      xmlAddPrevSibling(form, child);
    }
    xmlUnlinkNode(form);
    xmlFreeNode(form);
  }

  PutPolicyFirst(page);
  return result;
}

}  // namespace invoice
