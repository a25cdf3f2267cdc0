// fatura-render: the page of the invoice on standard input, for the archive window, which starts
// it afresh (never forking its own threaded process); with --serve, page after page, each asked for
// on standard input as RenderServer asks.
//
//   fatura-render --stylesheet own|default|--serve [--seconds N] [--memory BYTES] [--output BYTES]
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "invoice/render_apart.h"

namespace {

bool ReadNumber(std::string_view text, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  invoice::StylesheetChoice choice = invoice::StylesheetChoice::Own;
  invoice::IsolationLimits limits;
  bool serve = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--serve") {
      serve = true;
      --i;
      continue;
    }
    const std::string_view value = i + 1 < argc ? argv[i + 1] : "";
    long long number = 0;
    if (option == "--stylesheet" && (value == "own" || value == "default"))
      choice = value == "own" ? invoice::StylesheetChoice::Own : invoice::StylesheetChoice::Default;
    else if (option == "--seconds" && ReadNumber(value, number))
      limits.time = std::chrono::seconds(number);
    else if (option == "--memory" && ReadNumber(value, number))
      limits.memoryBytes = static_cast<std::size_t>(number);
    else if (option == "--output" && ReadNumber(value, number))
      limits.outputBytes = static_cast<std::size_t>(number);
    else {
      std::fputs(
          "usage: fatura-render --stylesheet own|default|--serve [--seconds N] [--memory BYTES] [--output "
          "BYTES]\n",
          stderr);
      return 2;
    }
  }
  if (serve) return invoice::ServeRenderRequests(STDIN_FILENO, STDOUT_FILENO, limits);
  return invoice::ServeRenderRequest(STDIN_FILENO, STDOUT_FILENO, choice, limits);
}
