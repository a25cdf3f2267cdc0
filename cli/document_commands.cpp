// The document commands: an invoice file read, shown, rendered and its signature checked. They need
// no service and no account.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/date.h"
#include "base/file.h"
#include "base/text.h"
#include "cli/commands.h"
#include "invoice/check.h"
#include "invoice/errors.h"
#include "invoice/schematron.h"
#include "invoice/signature.h"
#include "invoice/summary.h"
#include "invoice/ubl.h"

namespace cli {
namespace {

constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

// A regular file of at most kMaxDocumentBytes, read whole.
std::string ReadDocumentFile(const std::string& path) {
  try {
    return base::file::ReadRegularFile(path, kMaxDocumentBytes);
  } catch (const base::file::ReadError& e) {
    throw FileError(path, e.what());
  }
}

// Written to a temporary file beside it, then renamed over it: a failure never leaves half a file.
void WriteAtomically(const std::string& path, const std::string& bytes) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  try {
    base::file::WriteAtomically(path, bytes, 0666 & ~mask);
  } catch (const base::file::WriteError& e) {
    throw FileError(path, e.what());
  }
}

invoice::StylesheetChoice ParseStylesheetOption(const std::string& value) {
  if (value == "own") return invoice::StylesheetChoice::Own;
  if (value == "default") return invoice::StylesheetChoice::Default;
  throw UsageError("--stylesheet: '" + value + "' is neither own nor default");
}

// The invoice the bytes hold; bytes that are not one are an error naming where they came from.
invoice::InvoiceDocument ReadInvoiceOf(const std::string& name, const std::string& bytes) {
  try {
    return invoice::ReadInvoice(invoice::ParseInvoice(bytes));
  } catch (const invoice::DocumentError& e) {
    throw FileError(name, e.Message());
  }
}

// The page for an invoice. The invoice's own stylesheet failing is a failure here, so that a script
// never takes the fallback page for the sender's; --stylesheet default asks for ours outright.
std::string RenderInvoice(const std::string& name, const std::string& bytes,
                          invoice::StylesheetChoice choice) {
  (void)ReadInvoiceOf(name, bytes);
  try {
    const invoice::Rendering page = invoice::Render(bytes, choice);
    if (!page.problem.empty())
      throw FileError(name,
                      page.problem + " (--stylesheet default shows the invoice with the program's own)");
    // The page is still the sender's; it says so where its karekod should be.
    if (!page.karekodProblem.empty())
      std::fprintf(stderr, "%s: warning: the karekod is not drawn: %s\n",
                   base::text::EscapeControls(name, false).c_str(),
                   base::text::EscapeControls(page.karekodProblem, false).c_str());
    return page.html;
  } catch (const invoice::DocumentError& e) {
    throw FileError(name, e.Message());
  }
}

// Today in the local time zone, YYYY-MM-DD: an issue date after it is a warning.
std::string TodayLocal() { return base::Date::Today().ToIso(); }

// The tax authority's rules when --schematron or the setting names them, read once for the run.
std::optional<invoice::Schematron> SchematronOf(const CommandLine& line) {
  const std::string file =
      line.IsSet("schematron") ? line.Value("schematron") : service::Settings::Load().schematron;
  if (file.empty()) return std::nullopt;
  try {
    return invoice::Schematron::Load(file);
  } catch (const invoice::SchematronError& e) {
    throw UsageError(std::string("--schematron: ") + e.what());
  }
}

// What the rules held that the evaluator skipped, each once, after the findings.
void PrintNotes(const std::optional<invoice::Schematron>& rules) {
  if (!rules) return;
  for (const std::string& note : rules->Notes())
    std::fprintf(stderr, "warning: Schematron: %s\n", base::text::EscapeControls(note, false).c_str());
}

// A document's findings: our check's, then the rules', in document order. Throws FileError for a
// file that is not an invoice.
std::vector<invoice::Finding> FindingsOf(const std::string& name, const std::string& bytes,
                                         const std::string& today,
                                         const std::optional<invoice::Schematron>& rules) {
  base::xml::Document document;
  invoice::CheckOptions options{today, {}};
  try {
    document = invoice::ParseInvoice(bytes);
    try {  // the karekod on its page, held against the document
      options.karekod = invoice::Render(bytes, invoice::StylesheetChoice::Own).karekod;
    } catch (const invoice::DocumentError&) {
    }
  } catch (const invoice::DocumentError& e) {
    throw FileError(name, e.Message());
  }
  std::vector<invoice::Finding> findings = invoice::CheckDocument(document, options);
  if (rules) {
    auto more = rules->Check(document, today);
    findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    std::stable_sort(findings.begin(), findings.end(),
                     [](const invoice::Finding& a, const invoice::Finding& b) { return a.line < b.line; });
  }
  return findings;
}

int Show(const std::string& path, bool json, const std::optional<invoice::Schematron>& rules) {
  const std::string bytes = ReadDocumentFile(path);
  const auto inv = ReadInvoiceOf(path, bytes);
  std::string text;
  if (json) {
    // The karekod the invoice's page carries: the sender's, or ours when ours makes the page.
    std::optional<std::string> karekod;
    try {
      if (const auto page = invoice::Render(bytes, invoice::StylesheetChoice::Own); !page.karekod.empty())
        karekod = page.karekod;
    } catch (const invoice::DocumentError&) {
      // no page, so no karekod
    }
    text = invoice::SummaryJson(inv, karekod);
    // And its findings, as check gives them.
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    for (const invoice::Finding& f : FindingsOf(path, bytes, TodayLocal(), rules))
      findings.push_back({{"rule", f.rule},
                          {"severity", invoice::SeverityName(f.severity)},
                          {"line", f.line},
                          {"location", f.location},
                          {"message", f.message}});
    auto all = nlohmann::ordered_json::parse(text);
    all["findings"] = std::move(findings);
    text = all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    text = invoice::SummaryText(inv);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  PrintNotes(rules);
  return 0;
}

int Verify(const std::string& path, const std::string& signerCaFile) {
  const std::string bytes = ReadDocumentFile(path);
  invoice::SignatureCheck check;
  try {
    // A file that is not an invoice is one line naming it, as show says it, not "unsigned".
    const auto document = invoice::ParseInvoice(bytes);
    (void)invoice::ReadInvoice(document);
    check = invoice::CheckSignature(document, signerCaFile);
  } catch (const invoice::DocumentError& e) {
    throw FileError(path, e.Message());
  }
  // The subject and the messages come from the document: no control character reaches the terminal.
  std::string out;
  auto line = [&](const char* label, const std::string& value) {
    if (!value.empty()) out += std::string(label) + ": " + base::text::EscapeControls(value) + "\n";
  };
  line("Signature", invoice::StateName(check.state));
  line("Detail", check.detail);
  line("Ayrıntı", check.detailInTurkish);
  line("Signer", check.signerSubject);
  line("Serial number", check.signerSerial);
  line("Signing time", check.signingTime.empty() && check.state == invoice::SignatureState::Intact
                           ? "none among the signed properties"
                           : check.signingTime);
  if (check.state != invoice::SignatureState::Unsigned && !check.signerSubject.empty()) {
    line("Certificate valid at signing time", !check.validAtSigningTime   ? "unknown"
                                              : *check.validAtSigningTime ? "yes"
                                                                          : "no");
    line("Trust", std::string(invoice::TrustName(check.trust)) +
                      (check.trustDetail.empty() ? "" : " (" + check.trustDetail + ")"));
  }
  const invoice::Verdict verdict = invoice::VerdictOf(check);
  if (verdict == invoice::Verdict::Untrusted)
    line("Verdict", "not to be relied on: " + invoice::UntrustedReason(check));
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  return verdict == invoice::Verdict::Intact ? 0 : kFailed;
}

// A file's failure is its command's: one line naming the file, exit status 1.
int OnFile(const auto& run) {
  try {
    return run();
  } catch (const FileError& e) {
    PrintError(e.what());
    return kFailed;
  }
}

int ShowCommand(const CommandLine& line) {
  const std::string& file = line.positional[1];
  const auto rules = line.IsSet("json") ? SchematronOf(line) : std::nullopt;
  return OnFile([&] { return Show(file, line.IsSet("json"), rules); });
}

int RenderCommand(const CommandLine& line) {
  const std::string& file = line.positional[1];
  return OnFile([&] {
    SaveInvoice(file, ReadDocumentFile(file), line.Value("output"), StylesheetOf(line));
    return 0;
  });
}

// Each file's findings, a line each: exit 0 when none is an error, 1 when a file has an error or
// cannot be read.
int CheckCommand(const CommandLine& line) {
  const std::string today = TodayLocal();
  const bool json = line.IsSet("json");
  const auto rules = SchematronOf(line);
  int status = 0;
  for (std::size_t i = 1; i < line.positional.size(); ++i) {
    const std::string& file = line.positional[i];
    const int one = OnFile([&] {
      const auto findings = FindingsOf(file, ReadDocumentFile(file), today, rules);
      int errors = 0;
      std::string out;
      for (const invoice::Finding& f : findings) {
        if (f.severity == invoice::Severity::Error) ++errors;
        if (json)
          out +=
              nlohmann::ordered_json{
                  {"file", file},   {"rule", f.rule},         {"severity", invoice::SeverityName(f.severity)},
                  {"line", f.line}, {"location", f.location}, {"message", f.message}}
                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
              "\n";
        else
          out += base::text::EscapeControls(file, false) + ":" + std::to_string(f.line) + ": " +
                 invoice::SeverityName(f.severity) + " " + f.rule + ": " +
                 base::text::EscapeControls(f.message, false) + " (" + f.location + ")\n";
      }
      std::fputs(out.c_str(), stdout);
      return errors > 0 ? kFailed : 0;
    });
    if (one != 0) status = kFailed;
  }
  std::fflush(stdout);
  PrintNotes(rules);
  return status;
}

int VerifyCommand(const CommandLine& line) {
  const std::string& file = line.positional[1];
  return OnFile([&] {
    return Verify(file,
                  line.IsSet("signer-ca") ? line.Value("signer-ca") : service::Settings::Load().signerCaFile);
  });
}

constexpr Command kDocumentCommands[] = {
    {"show", Argument::File,
     "  show FILE [--json]    an invoice file's fields, as text or as one JSON object\n", &ShowCommand},
    {"render", Argument::File,
     "  render FILE -o OUT    an invoice file as OUT.html (rendered) or OUT.xml (as it is)\n",
     &RenderCommand},
    {"verify", Argument::File,
     "  verify FILE           an invoice file's signature: exit 0 intact, 1 otherwise\n", &VerifyCommand},
    {"check", Argument::Files,
     "  check FILE...         whether each file is a sound e-invoice: its findings a line each\n"
     "                        (--json: one JSON object a line); exit 0 without errors, 1 with\n",
     &CheckCommand},
};

}  // namespace

std::span<const Command> DocumentCommands() { return kDocumentCommands; }

invoice::StylesheetChoice StylesheetOf(const CommandLine& line) {
  return line.IsSet("stylesheet") ? ParseStylesheetOption(line.Value("stylesheet"))
                                  : invoice::StylesheetChoice::Own;
}

OutputKind OutputKindOf(const std::string& path) {
  auto endsWith = [&](const char* suffix) {
    const std::string s(suffix);
    return path.size() > s.size() &&
           base::text::EqualsIgnoringAsciiCase(path.substr(path.size() - s.size()), s);
  };
  if (endsWith(".xml")) return OutputKind::Xml;
  if (endsWith(".html") || endsWith(".htm")) return OutputKind::Html;
  throw UsageError("-o " + path + ": the name must end in .xml (the invoice as it is) or .html (rendered)");
}

void SaveInvoice(const std::string& name, const std::string& bytes, const std::string& out,
                 invoice::StylesheetChoice choice) {
  if (OutputKindOf(out) == OutputKind::Xml) {
    (void)ReadInvoiceOf(name, bytes);
    WriteAtomically(out, bytes);
  } else {
    WriteAtomically(out, RenderInvoice(name, bytes, choice));
  }
}

}  // namespace cli
