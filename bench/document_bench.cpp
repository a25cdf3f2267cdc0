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
  return 0;
}
