// An invoice as a page: its own stylesheet (XSLT, embedded in the document) applied with libxslt,
// or the program's default stylesheet when it carries none or its own cannot be used.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/xml.h"
#include "invoice/isolated_run.h"

namespace invoice {

enum class StylesheetChoice { Own, Default };  // Own: the invoice's, when it carries one
enum class StylesheetUsed { Own, Default };

struct Rendering {
  std::string html;
  StylesheetUsed used = StylesheetUsed::Default;
  std::string
      problem;       // why the invoice's own stylesheet was not used; empty when it was, or when it has none
  std::string note;  // for the reader, in Turkish: which stylesheet the page comes from
  std::string karekod;         // the karekod's text drawn on the page; empty when it has none
  std::string karekodProblem;  // why a karekod the page asks for is not drawn; the page says so too
};

// The stylesheet the invoice carries (cac:AdditionalDocumentReference of type XSLT, base64 in
// cbc:EmbeddedDocumentBinaryObject), decoded; nullopt when it carries none. Throws DocumentError
// when the base64 is broken.
std::optional<std::string> EmbeddedStylesheet(const base::xml::Document& invoice);

// Applies an untrusted stylesheet to the document in a child process under the limits: it may read
// no file, write none, make no directory and reach no network, its recursion is bounded and so are
// its time, memory and output. Parameters are passed as strings. The page is finished as
// FinishPage does (karekod drawn, nothing left that runs or fetches). Throws DocumentError.
// The document goes as bytes and is parsed in the child: a tree of the parent's would be copied
// there page by page as the transform touches it, which costs more than parsing it anew.
std::string ApplyStylesheet(std::string_view document, const std::string& stylesheet,
                            const std::map<std::string, std::string>& parameters = {},
                            const IsolationLimits& limits = {});

// The page for the invoice's bytes. With StylesheetChoice::Own, the invoice's stylesheet when it has
// one and it works, else the default one with the reason in problem. Throws DocumentError only when
// the default stylesheet fails too (as it does for a document that is not an invoice).
Rendering Render(std::string_view invoice, StylesheetChoice choice, const IsolationLimits& limits = {});

}  // namespace invoice
