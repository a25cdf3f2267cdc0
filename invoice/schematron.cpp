/*
 * Reads ISO Schematron rule files, compiles their XPath expressions with libxml2 and runs them
 * over an XML document to give findings. Load reads the main file and passes its bytes to Parse,
 * where a Loader copies the rules and their includes into an Impl and CompileAll then compiles
 * what was collected. Check makes a fresh Evaluator for one document, so variables, counters and
 * cached regular expressions last for one check, while the Impl is shared between checks. Faults
 * in the rule files' structure throw SchematronError; expressions that cannot be compiled or
 * evaluated are skipped and reported through Notes.
 */
#include "invoice/schematron.h"

#include <libxml/tree.h>
#include <libxml/xmlregexp.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "base/c_handle.h"
#include "base/date.h"
#include "base/file.h"
#include "base/text.h"
#include "base/xml.h"

namespace invoice {
namespace {

constexpr const char* kSchNs = "http://purl.oclc.org/dsdl/schematron";
constexpr const char* kXsdNs = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kFnNs = "http://www.w3.org/2005/xpath-functions";

// XPath steps one expression may take over a document before it is given up on.
constexpr unsigned long kMaxXPathOps = 20'000'000;

using CompFree = base::CFree<xmlXPathFreeCompExpr>;
using ObjFree = base::CFree<xmlXPathFreeObject>;
using CtxtFree = base::CFree<xmlXPathFreeContext>;
using RegexFree = base::CFree<xmlRegFreeRegexp>;
using Compiled = std::unique_ptr<xmlXPathCompExpr, CompFree>;
using Object = std::unique_ptr<xmlXPathObject, ObjFree>;

// An XPath from the rule files, and where it was written, for the notes.
struct Expr {
  // Kept as the loader made it, before the value comparisons are rewritten for compiling, so that
  // notes quote the rule's own wording. A rule's context is the exception: its text is already the
  // "//" path.
  std::string text;
  std::string where;  // "file:line"
  Compiled compiled;  // null when it did not compile (noted then)
};

struct Let {
  std::string name;
  Expr value;
};

// A message: text, with value-of's expressions between.
struct MessagePart {
  // Chooses which member counts: expr when true, text when false. The other one stays empty.
  bool isExpr = false;
  std::string text;
  Expr expr;
};

struct Assert {
  bool report = false;  // sch:report: fires when the test holds
  Expr test;
  std::string id;
  Severity severity = Severity::Error;
  std::vector<MessagePart> message;
};

// A rule's body in order: lets come before the asserts that use them, extends where they stand.
struct Item {
  enum Kind { kLet, kAssert, kExtends } kind;
  // An index and not a pointer, since the vectors still grow while the rule is read and the rule
  // itself is moved afterwards. It stays 0 and unused for kExtends.
  std::size_t index = 0;  // into lets / asserts
  std::string extends;    // the abstract rule's id
  std::string where;
};

// The items keep the order of the body while lets and asserts hold the contents. A body of let,
// assert, let gives the items (kLet, 0), (kAssert, 0), (kLet, 1).
struct Rule {
  std::string id;
  bool abstract = false;
  Expr context;  // as a path from the document: "a/b" becomes "//a/b"
  std::vector<Let> lets;
  std::vector<Assert> asserts;
  std::vector<Item> items;
};

struct Pattern {
  std::string id;
  std::vector<Let> lets;
  std::vector<Rule> rules;
};

// A missing attribute and an empty one both come back as an empty string, so callers cannot tell
// them apart. xmlGetProp allocates its result, which is why it is copied and then freed.
std::string Attr(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// Compares the namespace URI, so the prefix a rule file picks does not matter. The node type is
// tested first because text and comment nodes have no element namespace to look at.
bool IsSch(xmlNode* n) {
  return n->type == XML_ELEMENT_NODE && n->ns != nullptr &&
         xmlStrEqual(n->ns->href, reinterpret_cast<const xmlChar*>(kSchNs));
}

std::string Local(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// Drops whitespace at both ends and turns each inner run into one blank: "  a \n b " becomes "a
// b".
std::string Collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (const char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Whitespace is only remembered here and written before the next other character, so a
      // trailing run is never written. Before any output it is not even remembered, which drops
      // the leading run.
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

// A rule's context, an XSLT pattern, as an expression whose node-set is what the pattern matches:
// each branch of a union not starting at the root is looked for at any depth.
std::string ContextPath(const std::string& pattern) {
  // Splits the pattern at the bars of its outermost level, then prefixes the branches that need
  // it. "a/b | /c[x|y]" has two branches: the first becomes "//a/b", the second starts at the root
  // and stays "/c[x|y]". The bar between x and y stands at depth 1 and so does not split.
  std::vector<std::string> branches;
  std::string current;
  int depth = 0;
  char quote = 0;
  for (const char c : pattern) {
    // Inside a string literal, brackets and bars are plain text: they are copied without being
    // counted, until the same quote character closes the literal.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '(') {
      ++depth;
    } else if (c == ']' || c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      branches.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  branches.push_back(current);
  std::string out;
  for (std::string b : branches) {
    const auto first = b.find_first_not_of(" \t\r\n");
    b = first == std::string::npos ? std::string() : b.substr(first);
    if (!out.empty()) out += " | ";
    out += (!b.empty() && b[0] == '/') ? b : "//" + b;
  }
  return out;
}

// The file's folder, where its includes are looked for.
std::string FolderOf(const std::string& file) {
  // A bare name such as "rules.sch" has no parent path; "." makes its includes resolve against the
  // working directory.
  const std::filesystem::path p(file);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

}  // namespace

// Filled while Parse runs. After that a check reads it and changes nothing but notes and noted,
// which are mutable so that a const Check can add to them.
struct Schematron::Impl {
  std::map<std::string, std::string> namespaces;  // prefix -> URI
  std::vector<Let> lets;                          // schema-level
  std::vector<Pattern> patterns;
  // By id, for the whole schema: a rule may extend an abstract rule from another pattern. When an
  // id is used twice, the later rule replaces the earlier one.
  std::map<std::string, Rule> abstracts;
  std::size_t assertCount = 0;

  mutable std::mutex mutex;  // guards notes, which Check adds to
  mutable std::vector<std::string> notes;
  mutable std::set<std::string> noted;

  // Records a note once, however many nodes or checks run into it. The set finds repeats, and the
  // vector keeps the order in which notes first came up.
  void Note(const std::string& note) const {
    std::lock_guard lock(mutex);
    if (noted.insert(note).second) notes.push_back(note);
  }
};

namespace {

// Reads a package: the main file and what it includes, into the Impl's structures.
class Loader {
 public:
  explicit Loader(Schematron::Impl& impl) : impl_(impl) {}

  // Checks the root element, then walks the schema's children. The root folder and the first stack
  // entry must be set before that walk, because Include tests paths and loops against them.
  void LoadMain(const std::string& bytes, const std::string& file) {
    base::xml::Document doc = ParseFile(bytes, file);
    xmlNode* root = xmlDocGetRootElement(doc.Raw());
    if (root == nullptr || !IsSch(root) || Local(root) != "schema")
      throw SchematronError(file + " is not an ISO Schematron file: its root element is <" +
                            (root ? Local(root) : std::string()) + ">, not <sch:schema> in " + kSchNs);
    const std::string binding = Attr(root, "queryBinding");
    static const std::set<std::string> kKnownBindings = {"",      "xslt",   "xslt2",  "xslt3",
                                                         "xpath", "xpath2", "xpath3", "exslt"};
    if (kKnownBindings.count(binding) == 0)
      impl_.Note(file + ": the query binding \"" + binding + "\" is not known; the tests are read as XPath");
    if (!Attr(root, "defaultPhase").empty())
      impl_.Note(file + ": phases are not applied; every pattern is evaluated");
    root_ = Canonical(FolderOf(file));
    // The key of the main file has an empty fragment, just as an include without "#" gets, so a
    // file that includes the main file back is found to be a loop.
    stack_.push_back(Canonical(file) + "#");
    SchemaChildren(root, file);
    stack_.pop_back();
  }

 private:
  base::xml::Document ParseFile(const std::string& bytes, const std::string& file) {
    // Counts files over the whole load, the main one included, and counts a file again when it is
    // included again. This bounds wide include trees, which the depth limit alone would not.
    if (++files_ > kMaxSchematronFiles)
      throw SchematronError(file + ": more than " + std::to_string(kMaxSchematronFiles) +
                            " rule files are included");
    try {
      return base::xml::Document::Parse(bytes, false, base::xml::Whitespace::Keep);
    } catch (const base::xml::ParseError& e) {
      throw SchematronError(file + ": line " + std::to_string(e.Line()) + ": not XML: " + e.Reason());
    }
  }

  // Resolves links and ".." so that two spellings of one file compare equal. The path need not
  // exist; when it cannot be resolved, the text is used as given.
  static std::string Canonical(const std::string& file) {
    std::error_code ec;
    const auto p = std::filesystem::weakly_canonical(file, ec);
    return ec ? file : p.string();
  }

  std::string Where(xmlNode* n, const std::string& file) const {
    return file + ":" + std::to_string(xmlGetLineNo(n));
  }

  void Unknown(xmlNode* n, const std::string& file) {
    impl_.Note(Where(n, file) + ": <sch:" + Local(n) + "> is not evaluated");
  }

  // The compiled form stays null here. CompileAll fills it in once the whole schema has been read.
  Expr MakeExpr(std::string text, xmlNode* n, const std::string& file) {
    return Expr{std::move(text), Where(n, file), nullptr};
  }

  // An include's target element, from its own file: the element whose id is the fragment, or the
  // root. Its contents are walked with `walk` while the file is open.
  void Include(xmlNode* n, const std::string& file,
               const std::function<void(xmlNode*, const std::string&)>& walk) {
    // Splits "parts/a.sch#r1" into the path "parts/a.sch" and the fragment "r1". Without a "#",
    // hash is npos and substr takes the whole href. An href of the form "#r1" leaves the path
    // empty and is refused.
    const std::string href = Attr(n, "href");
    const auto hash = href.find('#');
    const std::string path = href.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? std::string() : href.substr(hash + 1);
    if (path.empty() || path.find("://") != std::string::npos)
      throw SchematronError(Where(n, file) + ": the include \"" + href +
                            "\" does not name a file beside the rules");
    const std::string target = std::filesystem::path(path).is_absolute()
                                   ? path
                                   : (std::filesystem::path(FolderOf(file)) / path).string();
    // Only files beside the rules, in the main file's folder or below it.
    const std::string canonical = Canonical(target);
    // The slash after root_ matters: without it "/rules-old/a.sch" would count as inside "/rules".
    // The comparison uses the resolved path, so ".." or a link that leads out of the folder is
    // refused as well.
    if (canonical.rfind(root_ + "/", 0) != 0)
      throw SchematronError(Where(n, file) + ": the include \"" + href +
                            "\" names a file outside the rules' folder " + root_);
    const std::string key = canonical + "#" + fragment;
    // The stack holds the chain of includes now open, not the files read so far. Including the
    // same element twice side by side is therefore allowed, and so is another element of a file
    // that is open.
    if (std::find(stack_.begin(), stack_.end(), key) != stack_.end())
      throw SchematronError(Where(n, file) + ": the include \"" + href + "\" includes itself");
    // The main file is on the stack too and counts as the first level.
    if (static_cast<int>(stack_.size()) >= kMaxSchematronIncludeDepth)
      throw SchematronError(Where(n, file) + ": includes are nested more than " +
                            std::to_string(kMaxSchematronIncludeDepth) + " deep");
    std::string bytes;
    try {
      bytes = base::file::ReadRegularFile(target, kMaxSchematronFileBytes);
    } catch (const base::file::ReadError& e) {
      throw SchematronError(Where(n, file) + ": the included file " + target + " " + e.what());
    }
    base::xml::Document doc = ParseFile(bytes, target);
    xmlNode* element = xmlDocGetRootElement(doc.Raw());
    if (!fragment.empty()) element = FindById(element, fragment);
    if (element == nullptr)
      throw SchematronError(Where(n, file) + ": the included file " + target +
                            " has no element with the id \"" + fragment + "\"");
    // The key is on the stack while the contents are walked, so nested includes see it. The
    // document is freed when this method returns, so the walker must copy what it needs and keep
    // no node pointers. Locations inside are reported against target, not the including file.
    stack_.push_back(key);
    walk(element, target);
    stack_.pop_back();
  }

  // Searches the node, its following siblings and their descendants in document order, so the
  // first of several equal ids wins. It compares the plain id attribute and needs no DTD that
  // declares it an ID.
  static xmlNode* FindById(xmlNode* n, const std::string& id) {
    for (; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (Attr(n, "id") == id) return n;
      if (xmlNode* found = FindById(n->children, id)) return found;
    }
    return nullptr;
  }

  // An element met where the schema's children stand (or pulled in there by an include).
  void SchemaElement(xmlNode* c, const std::string& file) {
    // Sorts a child of the schema by its local name. Because an include comes back here with the
    // element it found, included files may hold a whole schema, a pattern or a single rule, and
    // their contents are handled as if written in place.
    const std::string name = Local(c);
    if (name == "schema") {
      SchemaChildren(c, file);
    } else if (name == "ns") {
      // A prefix declared twice keeps the later URI.
      impl_.namespaces[Attr(c, "prefix")] = Attr(c, "uri");
    } else if (name == "let") {
      // The viewer sets the mode itself.
      if (Attr(c, "name") != "type") impl_.lets.push_back(ReadLet(c, file));
    } else if (name == "pattern") {
      ReadPattern(c, file);
    } else if (name == "rule") {
      // A rule outside any pattern is a pattern of its own: nothing earlier hides it.
      Pattern p;
      p.id = Attr(c, "id");
      // An abstract rule goes to impl_.abstracts and a rule without a context is dropped. In both
      // cases p stays without rules and does nothing when run.
      ReadRule(c, file, p);
      impl_.patterns.push_back(std::move(p));
    } else if (name == "include") {
      Include(c, file, [this](xmlNode* e, const std::string& f) { SchemaElement(e, f); });
    } else if (name != "title" && name != "p" && name != "diagnostics" && name != "properties") {
      Unknown(c, file);
    }
  }

  void SchemaChildren(xmlNode* parent, const std::string& file) {
    for (xmlNode* c = parent->children; c != nullptr; c = c->next)
      if (IsSch(c)) SchemaElement(c, file);
  }

  Let ReadLet(xmlNode* n, const std::string& file) {
    std::string value = Attr(n, "value");
    if (value.empty()) {
      impl_.Note(Where(n, file) + ": the variable $" + Attr(n, "name") +
                 " has no value attribute; it is the empty string");
      // An XPath literal for the empty string. The empty text itself would not compile, while this
      // gives the variable a value to be registered with.
      value = "''";
    }
    return Let{Attr(n, "name"), MakeExpr(value, n, file)};
  }

  void ReadPattern(xmlNode* n, const std::string& file) {
    if (Attr(n, "abstract") == "true" || !Attr(n, "is-a").empty()) {
      Unknown(n, file);  // abstract patterns and their parameters
      return;
    }
    Pattern p;
    p.id = Attr(n, "id");
    // A std::function and not an auto lambda, because it calls itself and is handed to Include. It
    // takes the file as a parameter since an included element belongs to another file than the
    // pattern does.
    std::function<void(xmlNode*, const std::string&)> child = [&](xmlNode* c, const std::string& f) {
      const std::string name = Local(c);
      if (name == "let") {
        p.lets.push_back(ReadLet(c, f));
      } else if (name == "rule") {
        ReadRule(c, f, p);
      } else if (name == "pattern") {  // an include of a whole pattern
        // The rules of the nested pattern join p, so they share its order: a node taken by an
        // earlier rule of p is not given to them.
        for (xmlNode* g = c->children; g != nullptr; g = g->next)
          if (IsSch(g)) child(g, f);
      } else if (name == "include") {
        Include(c, f, child);
      } else if (name != "title" && name != "p") {
        Unknown(c, f);
      }
    };
    for (xmlNode* c = n->children; c != nullptr; c = c->next)
      if (IsSch(c)) child(c, file);
    // A pattern of abstract rules only (the library others extend) is not a pattern to run.
    if (!p.rules.empty() || !p.lets.empty()) impl_.patterns.push_back(std::move(p));
  }

  void ReadRule(xmlNode* n, const std::string& file, Pattern& pattern) {
    Rule r;
    r.id = Attr(n, "id");
    r.abstract = Attr(n, "abstract") == "true";
    // An abstract rule has no context of its own. Its body runs on the node of the rule that
    // extends it.
    if (!r.abstract) {
      const std::string context = Attr(n, "context");
      if (context.empty()) {
        impl_.Note(Where(n, file) + ": a rule without a context is not evaluated");
        return;
      }
      r.context = MakeExpr(ContextPath(context), n, file);
    }
    std::function<void(xmlNode*, const std::string&)> child = [&](xmlNode* c, const std::string& f) {
      const std::string name = Local(c);
      if (name == "let") {
        // The size before the push is the index the new let will have, so the item must be added
        // before the let. The asserts below follow the same order.
        r.items.push_back({Item::kLet, r.lets.size(), {}, Where(c, f)});
        r.lets.push_back(ReadLet(c, f));
      } else if (name == "assert" || name == "report") {
        r.items.push_back({Item::kAssert, r.asserts.size(), {}, Where(c, f)});
        r.asserts.push_back(ReadAssert(c, f, name == "report"));
      } else if (name == "extends") {
        // An extends is kept as an id and looked up when the rule runs, so the abstract rule may
        // be defined later or in another file. An extends that has only an href is noted and
        // skipped.
        if (!Attr(c, "href").empty() && Attr(c, "rule").empty())
          Unknown(c, f);
        else
          r.items.push_back({Item::kExtends, 0, Attr(c, "rule"), Where(c, f)});
      } else if (name == "include") {
        Include(c, f, child);
      } else if (name != "title" && name != "p") {
        Unknown(c, f);
      }
    };
    for (xmlNode* c = n->children; c != nullptr; c = c->next)
      if (IsSch(c)) child(c, file);
    if (r.abstract) {
      if (r.id.empty()) {
        impl_.Note(Where(n, file) + ": an abstract rule without an id is never used");
        return;
      }
      impl_.abstracts[r.id] = std::move(r);
    } else {
      pattern.rules.push_back(std::move(r));
    }
  }

  Assert ReadAssert(xmlNode* n, const std::string& file, bool report) {
    Assert a;
    a.report = report;
    a.test = MakeExpr(Attr(n, "test"), n, file);
    a.id = Attr(n, "id");
    // Role and flag are joined and searched for parts of words, so role="Warning" and
    // flag="information" both lower the severity. Other values, such as "fatal", and missing ones
    // leave it an Error. The blank keeps a match from arising across the two attributes.
    const std::string role = base::text::AsciiLower(Attr(n, "role") + " " + Attr(n, "flag"));
    if (role.find("warn") != std::string::npos || role.find("info") != std::string::npos)
      a.severity = Severity::Warning;
    ReadMessage(n, file, a.message);
    return a;
  }

  // Flattens a message into parts: "Total <value-of select="x"/> TL" becomes the text "Total ",
  // the expression x and the text " TL". Formatting elements are entered and add their contents to
  // the same list. Elements of other namespaces are left out with their text. Whitespace is kept
  // here and collapsed when the finding is made.
  void ReadMessage(xmlNode* n, const std::string& file, std::vector<MessagePart>& parts) {
    for (xmlNode* c = n->children; c != nullptr; c = c->next) {
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        parts.push_back({false, reinterpret_cast<const char*>(c->content), {}});
      } else if (IsSch(c)) {
        const std::string name = Local(c);
        if (name == "value-of") {
          parts.push_back({true, {}, MakeExpr(Attr(c, "select"), c, file)});
        } else if (name == "name") {
          const std::string path = Attr(c, "path");
          // Without a path the element's own name is meant, which gives "name(.)".
          parts.push_back({true, {}, MakeExpr("name(" + (path.empty() ? "." : path) + ")", c, file)});
        } else if (name == "emph" || name == "dir" || name == "span") {
          ReadMessage(c, file, parts);
        } else {
          Unknown(c, file);
        }
      }
    }
  }

  Schematron::Impl& impl_;
  std::vector<std::string> stack_;  // "file#fragment" being read, for loops
  std::string root_;                // the main file's folder, which includes stay in
  int files_ = 0;
};

// ----- evaluation -----

struct EvalState {
  // Not owned: it points at the caller's string, which must outlive the evaluation. It stays null
  // while rules are compiled, when no function runs.
  const std::string* today = nullptr;
  // A null entry stands for a pattern that could not be translated or compiled, so it is not tried
  // again for the next node.
  std::map<std::string, std::unique_ptr<xmlRegexp, RegexFree>> regexes;  // by the XPath pattern
  std::string problem;  // why a function gave up, for the note
};

// Relies on NewContext having put an EvalState into userData; the extension functions have no
// other way to reach it.
EvalState& StateOf(xmlXPathParserContextPtr ctxt) {
  return *static_cast<EvalState*>(ctxt->context->userData);
}

// Stores the reason for Eval to put into its note, then raises an XPath error. The error ends the
// whole expression, so a function that gives up does not yield a wrong true or false.
void GiveUp(xmlXPathParserContextPtr ctxt, std::string why) {
  StateOf(ctxt).problem = std::move(why);
  xmlXPathErr(ctxt, XPATH_EXPR_ERROR);
}

// Takes the top value off the XPath stack as a string. Arguments come off last first, so a
// function must pop them in reverse.
std::string PopString(xmlXPathParserContextPtr ctxt) {
  xmlChar* s = xmlXPathPopString(ctxt);
  std::string out = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return out;
}

// An XPath 2.0 regular expression as an XML Schema one (which libxml2 matches without
// backtracking): XPath's matches() looks for the pattern anywhere unless ^ or $ anchor it, Schema
// expressions always match the whole text. Empty when it uses what Schema expressions lack.
std::optional<std::string> SchemaRegex(const std::string& pattern) {
  // Each top-level branch is translated alone because anchors belong to a branch. "^TR|[0-9]$"
  // becomes "((TR)[\s\S]*)|([\s\S]*([0-9]))": the first may be followed by any text, the second
  // preceded by any. A bar within a group stays where it is.
  std::vector<std::string> branches(1);
  int depth = 0;
  bool inClass = false, afterQuantifier = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escaped character is copied together with its backslash, so "\|", "\[" or "\*" is not
    // read as a bar, a class or a quantifier.
    if (c == '\\' && i + 1 < pattern.size()) {
      branches.back() += pattern.substr(i, 2);
      ++i;
      afterQuantifier = false;
      continue;
    }
    // A lazy quantifier (*?, +?, ??, {n,m}?) finds a match wherever the greedy one does: matches()
    // asks only whether there is one.
    const bool quantifier = !inClass && (c == '*' || c == '+' || c == '?' || c == '}');
    // In "a+?" the plus has just been copied as a quantifier, so the question mark is dropped and
    // "a+" remains. In "a?" nothing precedes it as a quantifier, so it is kept.
    if (c == '?' && afterQuantifier) {
      afterQuantifier = false;
      continue;
    }
    afterQuantifier = quantifier;
    if (inClass) {
      if (c == ']') inClass = false;
    } else if (c == '[') {
      inClass = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      branches.emplace_back();
      continue;
    } else if ((c == '^' || c == '$') && depth > 0) {
      return std::nullopt;  // an anchor inside a group
    }
    branches.back() += c;
  }
  std::string out;
  for (std::string b : branches) {
    const bool start = !b.empty() && b.front() == '^';
    if (start) b.erase(0, 1);
    // A dollar sign after a backslash is a literal one and stays in the branch.
    const bool end = !b.empty() && b.back() == '$' && (b.size() < 2 || b[b.size() - 2] != '\\');
    if (end) b.pop_back();
    if (b.find('^') != std::string::npos && b.find("[^") == std::string::npos &&
        b.find("\\^") == std::string::npos)
      return std::nullopt;
    if (!out.empty()) out += '|';
    // [\s\S] and not a dot, because in Schema expressions the dot does not match line breaks, and
    // the text before or after the match may contain them.
    out += "(" + std::string(start ? "" : "[\\s\\S]*") + "(" + b + ")" + (end ? "" : "[\\s\\S]*") + ")";
  }
  return out;
}

void MatchesFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (nargs != 2 && nargs != 3) {
    xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
    return;
  }
  std::string flags = nargs == 3 ? PopString(ctxt) : std::string();
  const std::string pattern = PopString(ctxt);
  const std::string input = PopString(ctxt);
  // Flags change what a pattern matches, so ignoring them could give a wrong answer. An empty
  // flags argument is the same as none.
  if (!flags.empty()) return GiveUp(ctxt, "matches() with the flags \"" + flags + "\"");
  EvalState& state = StateOf(ctxt);
  auto found = state.regexes.find(pattern);
  // The first use of a pattern translates and compiles it. The result, null on failure, is kept
  // for the rest of the check, as one test commonly runs on many nodes.
  if (found == state.regexes.end()) {
    std::unique_ptr<xmlRegexp, RegexFree> compiled;
    if (const auto schema = SchemaRegex(pattern))
      compiled.reset(xmlRegexpCompile(reinterpret_cast<const xmlChar*>(schema->c_str())));
    found = state.regexes.emplace(pattern, std::move(compiled)).first;
  }
  if (!found->second) return GiveUp(ctxt, "the regular expression \"" + pattern + "\"");
  // The result is 1 for a match, 0 for none and negative when the matcher itself failed, which
  // must not pass for "no match".
  const int r = xmlRegexpExec(found->second.get(), reinterpret_cast<const xmlChar*>(input.c_str()));
  if (r < 0) return GiveUp(ctxt, "the regular expression \"" + pattern + "\" over a text");
  valuePush(ctxt, xmlXPathNewBoolean(r == 1));
}

// Takes the argument off the stack and frees it through Object. A node-set exists when it has at
// least one node.
bool Exists(xmlXPathParserContextPtr ctxt) {
  Object o(valuePop(ctxt));
  if (!o) return false;
  if (o->type == XPATH_NODESET || o->type == XPATH_XSLT_TREE)
    return o->nodesetval != nullptr && o->nodesetval->nodeNr > 0;
  return true;  // a single value is a sequence of one
}

void ExistsFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (nargs != 1) return xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
  valuePush(ctxt, xmlXPathNewBoolean(Exists(ctxt)));
}

void EmptyFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (nargs != 1) return xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
  valuePush(ctxt, xmlXPathNewBoolean(!Exists(ctxt)));
}

// Dates are numbers YYYYMMDD here, so that XPath 1.0's comparisons order them; a text that is not a
// date is NaN, which no comparison holds for.
double DateNumber(const std::string& text) {
  const auto date = base::Date::ParseXsDate(Collapse(text));
  if (!date) return std::nan("");
  // 2024-03-05 becomes 20240000 + 300 + 5 = 20240305. Such numbers give the order of dates but not
  // the days between them: 20240301 - 20240229 is 72.
  return date->Year() * 10000.0 + date->Month() * 100 + date->Day();
}

void DateFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (nargs != 1) return xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
  // The number is left on the stack, where it serves as the function's result.
  if (ctxt->value && ctxt->value->type == XPATH_NUMBER) return;  // a date already: xs:date(current-date())
  valuePush(ctxt, xmlXPathNewFloat(DateNumber(PopString(ctxt))));
}

void CurrentDateFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (nargs != 0) return xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
  valuePush(ctxt, xmlXPathNewFloat(DateNumber(*StateOf(ctxt).today)));
}

// Stands in as the context's error callback to keep errors from being printed. Their text is read
// from the context's lastError instead.
void NoError(void*, xmlError*) {}
void NoGenericError(void*, const char*, ...) {}

// libxml2 also prints some XPath errors (an unknown function) through its generic channel, which
// is the thread's own: quiet while rules are compiled or run; they are noted instead.
class QuietGenericErrors {
 public:
  // Saves the thread's handler and its context before replacing them. The object has to be
  // destroyed on the thread that made it, or the old handler would be put back elsewhere.
  QuietGenericErrors() : old_(xmlGenericError), oldContext_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, NoGenericError);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(oldContext_, old_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc old_;
  void* oldContext_;
};

// An XPath context with the rules' prefixes and the functions XPath 1.0 lacks.
std::unique_ptr<xmlXPathContext, CtxtFree> NewContext(const Schematron::Impl& impl, xmlDoc* doc,
                                                      EvalState* state) {
  std::unique_ptr<xmlXPathContext, CtxtFree> ctxt(xmlXPathNewContext(doc));
  if (!ctxt) throw std::bad_alloc();
  ctxt->error = NoError;
  ctxt->userData = state;  // the functions find the state here (the error callback ignores it)
  // Compared with the context's opCount, which Eval sets back to 0, so the limit holds for a
  // single expression and not for the check.
  ctxt->opLimit = kMaxXPathOps;
  auto ns = [&](const std::string& prefix, const std::string& uri) {
    xmlXPathRegisterNs(ctxt.get(), reinterpret_cast<const xmlChar*>(prefix.c_str()),
                       reinterpret_cast<const xmlChar*>(uri.c_str()));
  };
  ns("xs", kXsdNs);
  ns("fn", kFnNs);
  // Registered after xs and fn, so a rule file may bind those two prefixes differently. The
  // functions below are tied to the namespace URI, so they work under whatever prefix a file gives
  // it.
  for (const auto& [prefix, uri] : impl.namespaces) ns(prefix, uri);
  struct Fn {
    const char* name;
    xmlXPathFunction f;
  };
  for (const Fn fn : {Fn{"matches", MatchesFunction}, Fn{"exists", ExistsFunction},
                      Fn{"empty", EmptyFunction}, Fn{"current-date", CurrentDateFunction}}) {
    // Registered twice, so that both matches() and fn:matches() are found. The date function below
    // is registered in the XML Schema namespace alone, as in xs:date().
    xmlXPathRegisterFunc(ctxt.get(), reinterpret_cast<const xmlChar*>(fn.name), fn.f);
    xmlXPathRegisterFuncNS(ctxt.get(), reinterpret_cast<const xmlChar*>(fn.name),
                           reinterpret_cast<const xmlChar*>(kFnNs), fn.f);
  }
  xmlXPathRegisterFuncNS(ctxt.get(), reinterpret_cast<const xmlChar*>("date"),
                         reinterpret_cast<const xmlChar*>(kXsdNs), DateFunction);
  return ctxt;
}

class Evaluator {
 public:
  Evaluator(const Schematron::Impl& impl, const base::xml::Document& document, const std::string& today)
      : impl_(impl), ctxt_(NewContext(impl, document.Raw(), &state_)), doc_(document.Raw()) {
    state_.today = &today;
  }

  // Runs once per Evaluator, since it moves the findings out. Schema-level variables are set
  // before the patterns because contexts, tests and messages may refer to them.
  std::vector<Finding> Run() {
    // Set first so that the schema's own lets can use $type. The loader leaves out a schema-level
    // let of that name, which would otherwise overwrite this value.
    SetVariable("type", Object(xmlXPathNewCString(kSchematronViewingType)));
    for (const Let& let : impl_.lets) EvalLet(let, reinterpret_cast<xmlNode*>(doc_));
    for (const Pattern& p : impl_.patterns) RunPattern(p);
    // Stable, so that findings on the same line stay in the order the rules gave them.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return std::move(findings_);
  }

 private:
  // The expression's value at the node; null (and noted once) when it cannot be evaluated.
  Object Eval(const Expr& e, xmlNode* node) {
    // An expression that did not compile was noted by CompileAll, so it is passed over silently
    // and does not count as an evaluation.
    if (!e.compiled || CutOff(e)) return nullptr;
    ctxt_->node = node;
    // The count, the problem and the last error are left from the previous expression. Without
    // clearing them the step limit would run out early and a note could give the wrong reason.
    ctxt_->opCount = 0;
    state_.problem.clear();
    xmlResetError(&ctxt_->lastError);
    Object o(xmlXPathCompiledEval(e.compiled.get(), ctxt_.get()));
    steps_ += ctxt_->opCount;
    // Bounds string values, which could otherwise grow as variables are built from one another.
    if (o && o->type == XPATH_STRING && o->stringval &&
        xmlStrlen(o->stringval) > static_cast<int>(kMaxSchematronValueBytes)) {
      impl_.Note(e.where + ": \"" + e.text + "\" is not evaluated: its value is longer than " +
                 std::to_string(kMaxSchematronValueBytes) + " bytes");
      return nullptr;
    }
    if (!o) {
      // The reason set by GiveUp comes first because it names the function or pattern concerned;
      // libxml2's message for the same failure is more general.
      std::string why = !state_.problem.empty()    ? state_.problem + " is not supported"
                        : ctxt_->lastError.message ? Collapse(ctxt_->lastError.message)
                                                   : std::string("it cannot be evaluated");
      impl_.Note(e.where + ": \"" + e.text + "\" is not evaluated: " + why);
    }
    return o;
  }

  // Whether the check's bounds are spent: then nothing more is evaluated, and that is noted.
  bool CutOff(const Expr& e) { return CutOff(e.where); }
  // Counts one evaluation or rule expansion and tests both bounds before the work is done. Steps
  // are known only afterwards, so the last expression may pass the total by what its own limit
  // allows. Once spent_ is set the counter stands still and the note is not written again.
  bool CutOff(const std::string& where) {
    if (!spent_ && ++evaluations_ <= kMaxSchematronEvaluations && steps_ <= kMaxSchematronSteps) return false;
    if (!spent_)
      impl_.Note(where + ": the rules stop here, not evaluated: one check evaluates at most " +
                 std::to_string(kMaxSchematronEvaluations) + " expressions and rules and " +
                 std::to_string(kMaxSchematronSteps) + " XPath steps");
    spent_ = true;
    return true;
  }

  // libxml2 takes over the value and frees it, hence the release. A variable stays set for the
  // rest of the check until a let of the same name replaces it.
  void SetVariable(const std::string& name, Object value) {
    xmlXPathRegisterVariable(ctxt_.get(), reinterpret_cast<const xmlChar*>(name.c_str()), value.release());
  }

  void EvalLet(const Let& let, xmlNode* node) {
    Object v = Eval(let.value, node);
    // A variable that cannot be had is the empty string, so that its users still run (and fail
    // where they depend on it) rather than stop on an unknown variable.
    SetVariable(let.name, v ? std::move(v) : Object(xmlXPathNewCString("")));
  }

  void RunPattern(const Pattern& p) {
    // Evaluated on the document node and before the rules, so that rule contexts can already use
    // the pattern's variables.
    for (const Let& let : p.lets) EvalLet(let, reinterpret_cast<xmlNode*>(doc_));
    std::set<xmlNode*> fired;  // a node is in the first rule whose context matches it
    for (const Rule& r : p.rules) {
      // The context is evaluated once over the whole document and gives the nodes the rule applies
      // to, so no node has to be tested against a pattern.
      Object nodes = Eval(r.context, reinterpret_cast<xmlNode*>(doc_));
      if (!nodes || nodes->type != XPATH_NODESET || nodes->nodesetval == nullptr) continue;
      for (int i = 0; i < nodes->nodesetval->nodeNr; ++i) {
        xmlNode* node = nodes->nodesetval->nodeTab[i];
        // The node is taken by this rule whatever its asserts say. With the contexts a[b] and then
        // a, an element a that has a child b runs the first rule and is skipped by the second.
        if (!fired.insert(node).second) continue;
        std::set<std::string> visiting;
        RunItems(r, node, p, visiting);
      }
    }
  }

  // Runs a rule's body on one node, calling itself for abstract rules with the same node.
  // Variables set by an extended rule are therefore there for the items after the extends.
  void RunItems(const Rule& r, xmlNode* node, const Pattern& p, std::set<std::string>& visiting) {
    for (const Item& item : r.items) {
      if (spent_) return;  // a rule's expansion counts against the check's bounds too
      // An abstract rule may hold nothing but extends and so evaluate no expression. Ten levels
      // that each extend the next one twice would still expand 2^10 = 1024 rules at the bottom, so
      // each expansion is counted.
      if (item.kind == Item::kExtends && CutOff(item.where)) return;
      switch (item.kind) {
        case Item::kLet:
          EvalLet(r.lets[item.index], node);
          break;
        case Item::kAssert:
          RunAssert(r.asserts[item.index], node, r, p);
          break;
        case Item::kExtends: {
          const auto found = impl_.abstracts.find(item.extends);
          if (found == impl_.abstracts.end()) {
            impl_.Note(item.where + ": the abstract rule \"" + item.extends + "\" is not defined");
          } else if (static_cast<int>(visiting.size()) >= kMaxSchematronExtendsDepth) {
            impl_.Note(item.where + ": the abstract rule \"" + item.extends +
                       "\" is not evaluated: rules extend " + "one another more than " +
                       std::to_string(kMaxSchematronExtendsDepth) + " deep");
          } else if (!visiting.insert(item.extends).second) {
            impl_.Note(item.where + ": the abstract rule \"" + item.extends + "\" extends itself");
          } else {
            RunItems(found->second, node, p, visiting);
            // The set holds the current chain of extends only. Removing the id lets the same
            // abstract rule be extended again beside this one, while a rule that reaches itself is
            // still caught.
            visiting.erase(item.extends);
          }
          break;
        }
      }
    }
  }

  void RunAssert(const Assert& a, xmlNode* node, const Rule& r, const Pattern& p) {
    Object v = Eval(a.test, node);
    // A test without a value gives no finding, neither for an assert nor for a report; Eval has
    // noted why where there was something to note.
    if (!v) return;
    const bool holds = xmlXPathCastToBoolean(v.get()) != 0;
    // An assert has report false and goes on when the test fails; a report has it true and goes on
    // when the test holds. In the other two cases there is nothing to tell.
    if (holds != a.report) return;
    Finding f;
    // The closest id names the finding: the assert's, then the rule's, then the pattern's. An id
    // "r7" gives "SCH:r7". For an assert from an abstract rule, r is that abstract rule and not
    // the one extending it.
    const std::string& id = !a.id.empty() ? a.id : !r.id.empty() ? r.id : p.id;
    f.rule = id.empty() ? "SCH" : "SCH:" + id;
    f.severity = a.severity;
    if (node->type == XML_ELEMENT_NODE)
      f.location = ElementPath(base::xml::Node(node));
    else if (node->type == XML_ATTRIBUTE_NODE && node->parent)
      f.location =
          ElementPath(base::xml::Node(node->parent)) + "/@" + reinterpret_cast<const char*>(node->name);
    else
      f.location = "/";
    // An attribute carries no line number, so its element's is used. libxml2 gives -1 when it
    // knows no line; that becomes 0 and sorts first.
    f.line =
        node->type == XML_ATTRIBUTE_NODE && node->parent ? xmlGetLineNo(node->parent) : xmlGetLineNo(node);
    if (f.line < 0) f.line = 0;
    std::string text;
    // Expressions in the message are evaluated on the same node as the test. One that has no value
    // is left out, and the finding is still given with the rest of the text.
    for (const MessagePart& part : a.message) {
      if (!part.isExpr) {
        text += part.text;
      } else if (Object o = Eval(part.expr, node)) {
        xmlChar* s = xmlXPathCastToString(o.get());
        if (s) text += reinterpret_cast<const char*>(s);
        xmlFree(s);
      }
    }
    f.message = Collapse(text);
    if (f.message.empty()) f.message = "Kural sağlanmıyor: " + a.test.text;
    findings_.push_back(std::move(f));
  }

  // Declared first, so that the thread's messages are quiet before the XPath context is made and
  // until the members after it are gone.
  QuietGenericErrors quiet_;
  const Schematron::Impl& impl_;
  std::size_t evaluations_ = 0;
  // XPath steps of the whole check, summed from the count of each evaluated expression.
  unsigned long steps_ = 0;
  bool spent_ = false;  // a bound was reached: nothing more is evaluated
  // Must stand before ctxt_: the context gets its address on construction, and members are
  // destroyed in reverse order, so the state outlives the context that points to it.
  EvalState state_;
  std::unique_ptr<xmlXPathContext, CtxtFree> ctxt_;
  xmlDoc* doc_;
  std::vector<Finding> findings_;
};

// XPath 2.0's value comparisons (le, lt, ge, gt, eq, ne between two operands) as XPath 1.0's
// general ones, which give the same answer for the single values rules compare. Only where the word
// stands between an operand's end and the next operand, outside string literals: an element named
// "le" stays a name.
std::string WithGeneralComparisons(const std::string& expression) {
  // Rewrites "a le 5" to "a <= 5". In "( le eq 3 )" the word le follows a bracket and not an
  // operand, so it stays a name, while eq follows that name and becomes "=".
  static const std::map<std::string, std::string> operators = {{"le", "<="}, {"lt", "<"}, {"ge", ">="},
                                                               {"gt", ">"},  {"eq", "="}, {"ne", "!="}};
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    // The two letters need whitespace on both sides, which keeps longer names such as "length"
    // whole. The index check also keeps the lookahead inside the string.
    const bool spaced = i > 0 && std::isspace(static_cast<unsigned char>(expression[i - 1])) &&
                        i + 2 < expression.size() &&
                        std::isspace(static_cast<unsigned char>(expression[i + 2]));
    const auto op = spaced ? operators.find(expression.substr(i, 2)) : operators.end();
    // Looks back in the output and not in the source, so an operator already rewritten is seen as
    // "=" and not as a word. In "a eq le + 1" the le after it therefore stays a name.
    const std::size_t last = out.find_last_not_of(" \t\r\n");
    const bool afterOperand =
        last != std::string::npos &&
        (std::isalnum(static_cast<unsigned char>(out[last])) || out[last] == ')' || out[last] == ']' ||
         out[last] == '\'' || out[last] == '"' || out[last] == '.' || out[last] == '_');
    if (op != operators.end() && afterOperand) {
      out += op->second;
      // Skips the second letter of the operator; the loop steps over the first.
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

// Compiles every expression once, noting those that are not XPath the evaluator reads.
void CompileAll(Schematron::Impl& impl) {
  // The context and state made here serve compiling only and end with this function; the compiled
  // expressions stay in the Impl, and an Evaluator makes its own context.
  QuietGenericErrors quiet;
  EvalState state;
  auto ctxt = NewContext(impl, nullptr, &state);
  auto compile = [&](Expr& e) {
    xmlResetError(&ctxt->lastError);
    const std::string xpath = WithGeneralComparisons(e.text);
    e.compiled.reset(xmlXPathCtxtCompile(ctxt.get(), reinterpret_cast<const xmlChar*>(xpath.c_str())));
    if (!e.compiled)
      impl.Note(e.where + ": \"" + e.text + "\" is not evaluated: it is not XPath the evaluator reads (" +
                (ctxt->lastError.message ? Collapse(ctxt->lastError.message) : std::string("not XPath")) +
                ")");
  };
  auto rule = [&](Rule& r) {
    // An abstract rule has no context text, and compiling the empty string would add a note about
    // an expression nobody wrote.
    if (!r.abstract) compile(r.context);
    for (Let& l : r.lets) compile(l.value);
    for (Assert& a : r.asserts) {
      compile(a.test);
      for (MessagePart& m : a.message)
        if (m.isExpr) compile(m.expr);
    }
    // Counts asserts as written: those of an abstract rule count once, however many rules extend
    // it.
    impl.assertCount += r.asserts.size();
  };
  for (Let& l : impl.lets) compile(l.value);
  for (Pattern& p : impl.patterns) {
    for (Let& l : p.lets) compile(l.value);
    for (Rule& r : p.rules) rule(r);
  }
  for (auto& [id, r] : impl.abstracts) rule(r);
}

}  // namespace

// This and the members below are defined where Impl is complete, which the unique_ptr needs to
// delete it. After a move the source holds a null impl_ and must not be used except to be assigned
// to or destroyed.
Schematron::Schematron(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Schematron::Schematron(Schematron&&) noexcept = default;
Schematron& Schematron::operator=(Schematron&&) noexcept = default;
Schematron::~Schematron() = default;

// The base file gives the name used in notes and errors and the folder that includes must stay in;
// the rules themselves come from bytes.
Schematron Schematron::Parse(const std::string& bytes, const std::string& baseFile) {
  auto impl = std::make_unique<Impl>();
  Loader(*impl).LoadMain(bytes, baseFile);
  CompileAll(*impl);
  return Schematron(std::move(impl));
}

Schematron Schematron::Load(const std::string& mainFile) {
  std::string bytes;
  try {
    bytes = base::file::ReadRegularFile(mainFile, kMaxSchematronFileBytes);
  } catch (const base::file::ReadError& e) {
    // Read failures are turned into SchematronError, as Include does, so a caller has one type to
    // catch for rules that cannot be had.
    throw SchematronError(mainFile + ": " + e.what());
  }
  return Parse(bytes, mainFile);
}

// The evaluator lives until the end of this statement, so the references it keeps to the document
// and to today need not last longer than the call.
std::vector<Finding> Schematron::Check(const base::xml::Document& document, const std::string& today) const {
  return Evaluator(*impl_, document, today).Run();
}

// Returns a copy made under the lock, since a check on another thread may be adding notes. The
// list can grow after loading, as evaluation problems show up only when a document is checked.
std::vector<std::string> Schematron::Notes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->notes;
}

std::size_t Schematron::AssertCount() const { return impl_->assertCount; }

}  // namespace invoice
