#include "invoice/render.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <openssl/evp.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/c_handle.h"
#include "base/format.h"
#include "base/text.h"
#include "invoice/errors.h"
#include "invoice/karekod.h"
#include "invoice/messages.h"
#include "invoice/ubl.h"
#include "invoice/ubl_names.h"

namespace invoice {

extern const char kDefaultStylesheet[];
extern const std::size_t kDefaultStylesheetSize;

namespace {

using base::xml::Node;

constexpr int kMaxTemplateDepth = 1000;
// A cap on XPath work, so that a costly expression ends with an error from libxslt instead of
// running on until the time limit.
constexpr unsigned long kMaxXPathOperations = 100'000'000;
constexpr std::size_t kMaxErrorText = 400;
constexpr const char* kNoteParameter = "aciklama";
constexpr const char* kKarekodParameter = "karekod";

// libxml2's and libxslt's messages, as one line for the user.
class ErrorText {
 public:
  // Static, with the object passed as a plain pointer, because the C libraries call it through a
  // function pointer. One call may bring only part of a line, so the pieces are joined in line_
  // until a newline comes. A piece longer than 1023 bytes is cut.
  static void Collect(void* self, const char* format, ...) {
    auto* text = static_cast<ErrorText*>(self);
    char piece[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    text->Append(piece);
  }
  std::string Text() {
    // The last message may have come without a newline and would otherwise be lost.
    if (!line_.empty()) Finish();
    std::string out = text_;
    if (out.empty()) out = messages::kUnknownError;
    if (out.size() > kMaxErrorText) out = out.substr(0, kMaxErrorText) + "...";
    return out;
  }

 private:
  // libxslt writes where an error happened ("runtime error: file f line 3 element value-of") and
  // what happened on lines of their own; the user gets the first line that says what.
  void Append(const char* piece) {
    for (const char* c = piece; *c; ++c) {
      if (*c != '\n') {
        line_ += *c;
        continue;
      }
      Finish();
    }
  }
  void Finish() {
    const std::string line(base::text::TrimSpaces(line_, " \t\r"));
    line_.clear();
    const bool where = line.empty() || line == "error" || line.rfind("runtime error", 0) == 0 ||
                       line.rfind("compilation error", 0) == 0 || line.rfind("warning", 0) == 0;
    if (!where && text_.empty()) text_ = line;
  }
  std::string line_;
  std::string text_;
};

// Refuses every document a stylesheet asks for: imports, includes and document(). The stylesheet's
// own tree (document('')) needs no loading.
xmlDocPtr RefuseLoading(const xmlChar*, xmlDictPtr, int, void*, xsltLoadType) { return nullptr; }

using FreeStylesheet = base::CFree<xsltFreeStylesheet>;
using FreeTransformContext = base::CFree<xsltFreeTransformContext>;
using FreeSecurityPrefs = base::CFree<xsltFreeSecurityPrefs>;
using FreeDoc = base::CFree<xmlFreeDoc>;

std::unique_ptr<xsltSecurityPrefs, FreeSecurityPrefs> ForbidEverything() {
  std::unique_ptr<xsltSecurityPrefs, FreeSecurityPrefs> prefs(xsltNewSecurityPrefs());
  // Each kind of access libxslt can ask about is refused, reading as well as writing.
  for (const auto option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                            XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
    xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid);
  return prefs;
}

// A finished page and what finishing it found, as the child sends it: the karekod, its problem, each
// ended by a NUL, then the HTML.
struct Page {
  std::string html, karekod, karekodProblem;

  // The separators are added as single characters; a "\0" literal would count as an empty string
  // and add nothing. Neither of the first two fields may contain a NUL, while the HTML comes last
  // and may.
  std::string Encode() const { return karekod + '\0' + karekodProblem + '\0' + html; }
  static Page Decode(std::string_view bytes) {
    const std::size_t first = bytes.find('\0');
    const std::size_t second = first == std::string_view::npos ? first : bytes.find('\0', first + 1);
    // With fewer than two separators everything is taken as HTML. Otherwise "a\0\0<p/>" splits
    // into karekod "a", an empty problem and the HTML "<p/>".
    if (second == std::string_view::npos) return {std::string(bytes), {}, {}};
    return {std::string(bytes.substr(second + 1)), std::string(bytes.substr(0, first)),
            std::string(bytes.substr(first + 1, second - first - 1))};
  }
};

// Runs in the child process: whatever it sets globally ends with it.
Page Transform(xmlDoc* input, const std::string& stylesheet,
               const std::map<std::string, std::string>& parameters) {
  ErrorText errors;
  xmlSetGenericErrorFunc(&errors, &ErrorText::Collect);
  xsltSetGenericErrorFunc(&errors, &ErrorText::Collect);
  const auto prefs = ForbidEverything();
  xsltSetDefaultSecurityPrefs(prefs.get());  // what compiling the stylesheet may load
  xsltSetLoaderFunc(&RefuseLoading);

  base::xml::Document tree;
  try {
    tree = base::xml::Document::Parse(stylesheet, true, base::xml::Whitespace::Keep);
  } catch (const base::xml::ParseError& e) {
    throw DocumentError(base::Format(messages::kStylesheetNotXml, {std::to_string(e.Line()), e.Reason()}));
  }
  std::unique_ptr<xsltStylesheet, FreeStylesheet> style(xsltParseStylesheetDoc(tree.Raw()));
  if (style) tree.Release();  // the stylesheet owns its tree now
  if (!style || style->errors > 0)
    throw DocumentError(base::Format(messages::kStylesheetFailed, {errors.Text()}));

  std::unique_ptr<xsltTransformContext, FreeTransformContext> ctxt(
      xsltNewTransformContext(style.get(), input));
  if (!ctxt) throw std::bad_alloc();
  xsltSetCtxtSecurityPrefs(prefs.get(), ctxt.get());
  xsltSetTransformErrorFunc(ctxt.get(), &errors, &ErrorText::Collect);
  ctxt->maxTemplateDepth = kMaxTemplateDepth;
  if (ctxt->xpathCtxt) ctxt->xpathCtxt->opLimit = kMaxXPathOperations;

  std::vector<const char*> quoted;
  for (const auto& [name, value] : parameters) {
    quoted.push_back(name.c_str());
    quoted.push_back(value.c_str());
  }
  quoted.push_back(nullptr);
  if (xsltQuoteUserParams(ctxt.get(), quoted.data()) != 0)
    throw DocumentError(base::Format(messages::kStylesheetFailed, {errors.Text()}));

  std::unique_ptr<xmlDoc, FreeDoc> result(
      xsltApplyStylesheetUser(style.get(), input, nullptr, nullptr, nullptr, ctxt.get()));
  if (!result || ctxt->state != XSLT_STATE_OK)
    throw DocumentError(base::Format(messages::kStylesheetFailed, {errors.Text()}));
  // The page as the stylesheet writes it, what it asks to write unescaped (disable-output-escaping: a
  // logo's <img>, a <br/>) as markup; then read as a browser reads a page, so that such markup is
  // finished like the rest (a <script> written that way is taken out like any other).
  xmlChar* written = nullptr;
  int writtenSize = 0;
  if (xsltSaveResultToString(&written, &writtenSize, result.get(), style.get()) != 0)
    throw DocumentError(base::Format(messages::kStylesheetFailed, {errors.Text()}));
  struct FreeXml {
    void operator()(xmlChar* p) const { xmlFree(p); }
  };
  const std::unique_ptr<xmlChar, FreeXml> writtenOwner(written);
  result.reset();
  const char* encoding = style->encoding ? reinterpret_cast<const char*>(style->encoding) : "UTF-8";
  std::unique_ptr<xmlDoc, FreeDoc> parsed(htmlReadMemory(
      written ? reinterpret_cast<const char*>(written) : "", written ? writtenSize : 0, nullptr, encoding,
      HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NODEFDTD | XML_PARSE_HUGE));
  if (!parsed) throw DocumentError(base::Format(messages::kStylesheetFailed, {"the page cannot be read"}));
  const FinishedPage finished = FinishPage(parsed.get());
  xmlChar* bytes = nullptr;
  int size = 0;
  htmlDocDumpMemoryFormat(parsed.get(), &bytes, &size, 0);
  Page page{std::string(bytes ? reinterpret_cast<const char*>(bytes) : "",
                        bytes ? static_cast<std::size_t>(size) : 0),
            finished.karekod, finished.problem};
  xmlFree(bytes);
  return page;
}

// The invoice's own fields as the default stylesheet's karekod; empty when they cannot be read (the
// stylesheet then draws none).
std::string OwnKarekod(const base::xml::Document& doc) {
  try {
    return KarekodText(ReadInvoice(doc));
  } catch (const DocumentError&) {
    return {};
  }
}

Page ApplyForPage(std::string_view document, const std::string& stylesheet,
                  const std::map<std::string, std::string>& parameters, const IsolationLimits& limits,
                  bool withOwnKarekod) {
  return Page::Decode(RunIsolated(
      [&] {
        // The invoice is parsed inside the child too, so a document that is costly to parse also
        // falls under the limits.
        const auto doc = ParseInvoice(document);
        if (!withOwnKarekod) return Transform(doc.Raw(), stylesheet, parameters).Encode();
        auto withKarekod = parameters;
        // Replaces a value the caller may have given under the same name, in a copy of the map.
        withKarekod[kKarekodParameter] = OwnKarekod(doc);
        return Transform(doc.Raw(), stylesheet, withKarekod).Encode();
      },
      limits));
}

std::string DecodeBase64(const std::string& text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      &EVP_ENCODE_CTX_free);
  if (!ctx) throw std::bad_alloc();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int written = 0, last = 0;
  EVP_DecodeInit(ctx.get());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  if (text.size() > INT32_MAX ||
      EVP_DecodeUpdate(ctx.get(), to, &written, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), to + written, &last) < 0)
    throw DocumentError(messages::kBrokenStylesheetBase64);
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return out;
}

// The default stylesheet, as shipped with the program.
const std::string& DefaultStylesheet() {
  // Built with an explicit size on first use, then shared by later calls.
  static const std::string text(kDefaultStylesheet, kDefaultStylesheetSize);
  return text;
}

}  // namespace

namespace {

bool EndsWithIgnoringCase(std::string_view s, std::string_view ending) {
  return s.size() >= ending.size() &&
         base::text::EqualsIgnoringAsciiCase(s.substr(s.size() - ending.size()), ending);
}

}  // namespace

std::optional<std::string> EmbeddedStylesheet(const base::xml::Document& invoice) {
  // The one marked as the stylesheet (DocumentType XSLT); else, as many senders attach it, the first
  // embedded object whose file name ends .xsl or .xslt, whatever its mimeCode says.
  Node marked, named;
  for (Node c = invoice.Root() ? invoice.Root().FirstChild() : Node(); c; c = c.NextSibling()) {
    if (!c.IsElement() || c.LocalName() != "AdditionalDocumentReference" || c.NamespaceURI() != ubl::kCac)
      continue;
    const Node object = base::xml::FindChild(base::xml::FindChild(c, ubl::kCac, "Attachment"), ubl::kCbc,
                                             "EmbeddedDocumentBinaryObject");
    if (!object) continue;
    const std::string type = base::xml::TrimmedText(base::xml::FindChild(c, ubl::kCbc, "DocumentType"));
    if (base::text::EqualsIgnoringAsciiCase(type, "XSLT")) {
      marked = object;
      break;
    }
    const std::string file(base::text::TrimSpaces(object.Attribute("filename").value_or(""), " \t\r\n"));
    if (!named && (EndsWithIgnoringCase(file, ".xsl") || EndsWithIgnoringCase(file, ".xslt"))) named = object;
  }
  const Node object = marked ? marked : named;
  if (!object) return std::nullopt;
  const std::string decoded = DecodeBase64(base::xml::TrimmedText(object));
  if (decoded.empty()) throw DocumentError(messages::kBrokenStylesheetBase64);
  return decoded;
}

std::string ApplyStylesheet(std::string_view document, const std::string& stylesheet,
                            const std::map<std::string, std::string>& parameters,
                            const IsolationLimits& limits) {
  // The page is finished like any other, but what was found about its karekod is dropped here.
  return ApplyForPage(document, stylesheet, parameters, limits, false).html;
}

Rendering Render(std::string_view invoice, StylesheetChoice choice, const IsolationLimits& limits) {
  Rendering r;
  if (choice == StylesheetChoice::Own) {
    // Found and applied in one child; its answer starts with whether the invoice carries one.
    constexpr char kApplied = 'O', kNone = 'N';
    try {
      std::string answer = RunIsolated(
          [&] {
            const auto doc = ParseInvoice(invoice);
            const auto own = EmbeddedStylesheet(doc);
            return own ? kApplied + Transform(doc.Raw(), *own, {}).Encode() : std::string(1, kNone);
          },
          limits);
      if (!answer.empty() && answer[0] == kApplied) {
        Page page = Page::Decode(std::string_view(answer).substr(1));
        r.html = std::move(page.html);
        r.karekod = std::move(page.karekod);
        r.karekodProblem = std::move(page.karekodProblem);
        r.used = StylesheetUsed::Own;
        r.note = messages::kNoteEmbedded;
        return r;
      }
      r.note = messages::kNoteNoEmbedded;
    } catch (const DocumentError& e) {
      r.problem = e.Message();
      r.note = base::Format(messages::kNoteEmbeddedFailed, {r.problem});
    }
  } else {
    r.note = messages::kNoteDefaultAsked;
  }
  Page page = ApplyForPage(invoice, DefaultStylesheet(), {{kNoteParameter, r.note}}, limits, true);
  r.html = std::move(page.html);
  r.karekod = std::move(page.karekod);
  r.karekodProblem = std::move(page.karekodProblem);
  r.used = StylesheetUsed::Default;
  return r;
}

}  // namespace invoice
