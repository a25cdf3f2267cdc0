// Rendering an invoice with its embedded stylesheet and checking its signature, against xsltproc and
// xmlsec1 on the same files in the same run, and the program's own check of it: those tools do the same
// libraries' work plus a process start, so the goal is to be no slower than they are.
//
//   document_bench INVOICE.xml STYLESHEET.xsl [RUNS]
//
// INVOICE is signed and embeds STYLESHEET (bench/documents.sh makes a 250 KB one). Prints the median
// wall time of each and the ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "invoice/check.h"
#include "invoice/render.h"
#include "invoice/schematron.h"
#include "invoice/signature.h"
#include "invoice/ubl.h"

extern char** environ;

namespace {

double MedianMs(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The tool with its output thrown away; exits the bench when the tool fails.
void RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "document_bench: %s failed\n", args[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
}

// A rule package of about 250 asserts in the shape of the tax authority's: code lists as lets, a
// pattern of abstract rules, concrete rules that extend them (line-level ones among them, which run
// for each line), XPath 2.0 functions in the tests.
std::string BenchRules(std::size_t* asserts) {
  std::string codes, abstracts, concrete;
  for (int i = 0; i < 36; ++i)
    codes += "<let name=\"Codes" + std::to_string(i) +
             "\" value=\"',SATIS,IADE,TEVKIFAT,ISTISNA,TRY,USD,EUR,0015,C62,HUR," + std::to_string(i) +
             ",'\"/>\n";
  // contexts, with the element names their rules test, and how many asserts each gets
  const struct {
    const char* context;
    const char* names[3];
    int count;
  } contexts[] = {
      {"inv:Invoice", {"ProfileID", "InvoiceTypeCode", "DocumentCurrencyCode"}, 90},
      {"inv:Invoice/cac:InvoiceLine", {"ID", "LineExtensionAmount", "Note"}, 30},
      {"cac:InvoiceLine/cac:TaxTotal/cac:TaxSubtotal", {"TaxAmount", "Percent", "TaxableAmount"}, 20},
      {"cac:TaxScheme", {"TaxTypeCode", "Name", "ID"}, 20},
      {"cac:Party", {"WebsiteURI", "EndpointID", "IndustryClassificationCode"}, 30},
      {"cac:PartyIdentification/cbc:ID", {"ID", "Name", "Value"}, 20},
      {"cac:LegalMonetaryTotal", {"PayableAmount", "LineExtensionAmount", "TaxInclusiveAmount"}, 20},
      {"cac:Item", {"Name", "Description", "BrandName"}, 15},
  };
  int n = 0, rule = 0;
  for (const auto& c : contexts) {
    std::string extends;
    for (int k = 0; k < c.count; k += 2, ++rule) {
      abstracts += "<rule abstract=\"true\" id=\"A" + std::to_string(rule) + "\">\n";
      for (int j = k; j < std::min(k + 2, c.count); ++j, ++n) {
        const char* name = c.names[j % 3];
        char test[256];
        // five forms of test, as the package's run
        switch (j % 5) {
          case 0:
            std::snprintf(test, sizeof test, "contains($Codes%d, concat(',', cbc:%s, ',')) or not(cbc:%s)",
                          j % 36, name, name);
            break;
          case 1:
            std::snprintf(test, sizeof test, "not(cbc:%s) or matches(cbc:%s, '^[A-Za-z0-9 .,-]{0,%d}$')",
                          name, name, 16 + j);
            break;
          case 2:
            std::snprintf(test, sizeof test,
                          "not(cbc:%s) or string-length(normalize-space(cbc:%s)) > 0 or %d = 0", name, name,
                          j);
            break;
          case 3:
            std::snprintf(test, sizeof test, "count(cbc:%s) <= %d or not(cbc:%s)", name, 5 + j, name);
            break;
          default:
            std::snprintf(test, sizeof test, "not(cbc:%s) or number(cbc:%s) = number(cbc:%s) or %d = 0", name,
                          name, name, j);
            break;
        }
        std::string escaped;
        for (const char* p = test; *p; ++p)
          escaped += *p == '<' ? std::string("&lt;") : *p == '>' ? std::string("&gt;") : std::string(1, *p);
        abstracts += "  <assert test=\"" + escaped + "\">Kural " + std::to_string(n) +
                     ": <value-of select=\"cbc:" + name + "\"/> uygun değil.</assert>\n";
      }
      abstracts += "</rule>\n";
      extends += "<extends rule=\"A" + std::to_string(rule) + "\"/>";
    }
    concrete +=
        "<pattern><rule context=\"" + std::string(c.context) + "\">" + extends + "</rule></pattern>\n";
  }
  *asserts = n;
  return "<schema xmlns=\"http://purl.oclc.org/dsdl/schematron\">\n"
         "<ns prefix=\"inv\" uri=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>\n"
         "<ns prefix=\"cac\" "
         "uri=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\"/>\n"
         "<ns prefix=\"cbc\" uri=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\"/>\n"
         "<let name=\"type\" value=\"efatura\"/>\n<pattern id=\"codes\">" +
         codes + "</pattern>\n<pattern id=\"abstracts\">" + abstracts + "</pattern>\n" + concrete +
         "</schema>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: document_bench INVOICE.xml STYLESHEET.xsl [RUNS]\n", stderr);
    return 2;
  }
  const std::string invoicePath = argv[1], stylesheetPath = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 21;
  std::ifstream in(invoicePath, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});

  std::size_t htmlSize = 0;
  const double render = MedianMs(runs, [&] {
    const auto page = invoice::Render(bytes, invoice::StylesheetChoice::Own);
    if (page.used != invoice::StylesheetUsed::Own) {
      std::fprintf(stderr, "document_bench: the invoice's own stylesheet was not used: %s\n",
                   page.problem.c_str());
      std::exit(1);
    }
    htmlSize = page.html.size();
  });
  const double verify = MedianMs(runs, [&] {
    if (invoice::CheckSignature(invoice::ParseInvoice(bytes)).state != invoice::SignatureState::Intact) {
      std::fputs("document_bench: the invoice's signature is not intact\n", stderr);
      std::exit(1);
    }
  });
  // The program's own check, on the parsed document; its goal is 5 ms for a 250-line invoice.
  const auto parsed = invoice::ParseInvoice(bytes);
  std::size_t findings = 0;
  const double check = MedianMs(runs, [&] {
    findings = invoice::CheckDocument(parsed, {"2026-12-15", {}}).size();
  });
  // The tax authority's rules in the same shape, parsed once; goal 50 ms.
  std::size_t ruleAsserts = 0;
  const auto rules = invoice::Schematron::Parse(BenchRules(&ruleAsserts), "bench-rules.xml");
  std::size_t ruleFindings = 0;
  const double schematron = MedianMs(runs, [&] { ruleFindings = rules.Check(parsed, "2026-12-15").size(); });
  if (!rules.Notes().empty()) {
    std::fprintf(stderr, "document_bench: the bench rules were not all evaluated: %s\n",
                 rules.Notes()[0].c_str());
    return 1;
  }
  const double xsltproc = MedianMs(runs, [&] { RunTool({"xsltproc", stylesheetPath, invoicePath}); });
  const double xmlsec1 = MedianMs(runs, [&] {
    RunTool({"xmlsec1", "--verify", "--insecure", "--id-attr:Id",
             "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", invoicePath});
  });

  std::printf("invoice: %zu bytes, page: %zu bytes, %d runs each, medians\n", bytes.size(), htmlSize, runs);
  std::printf("render  (own stylesheet, isolated)         %8.2f ms   xsltproc       %8.2f ms   ratio %.2f\n",
              render, xsltproc, render / xsltproc);
  std::printf(
      "verify  (parse, xmlsec, certificate)       %8.2f ms   xmlsec1 --verify %6.2f ms   ratio %.2f\n",
      verify, xmlsec1, verify / xmlsec1);
  std::printf("check   (own rules, parsed document)       %8.2f ms   goal 5 ms (%zu findings)\n", check,
              findings);
  std::printf("schematron (%zu asserts, parsed rules)     %8.2f ms   goal 50 ms (%zu findings)\n",
              ruleAsserts, schematron, ruleFindings);
  return 0;
}
