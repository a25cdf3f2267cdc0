#include "archive/list_text.h"

#include <regex>

#include "archive/errors.h"
#include "archive/messages.h"
#include "base/format.h"
#include "base/text.h"

namespace archive {
namespace {

constexpr const char* kHeader = "Fatura No | Tarih | Tutar";
constexpr const char* kNone = "Bu tarih aral\u0131\u011F\u0131nda fatura yok.";
constexpr std::size_t kQuoted = 80;
// Twice the longest line the pattern below can take with an amount of 18 digits: a longer one is
// refused before matching, since std::regex recurses once per repetition and a hostile line of
// some hundred kilobytes would overflow the stack.
constexpr std::size_t kLongestLine = 160;

[[noreturn]] void Unreadable(std::size_t line, const std::string& text) {
  std::string shown = text.substr(0, kQuoted) + (text.size() > kQuoted ? "..." : "");
  throw ArchiveError(
      base::Format(messages::kListUnreadable, {std::to_string(line), base::text::EscapeControls(shown)}));
}

}  // namespace

std::vector<ListedInvoice> ParseListText(const std::string& text) {
  if (base::text::TrimSpaces(text, " \t\r\n") == kNone) return {};
  // Invoice numbers as the service gives them: letters and digits; amounts in Turkish grouping.
  static const std::regex kLine(
      R"(([A-Za-z0-9]{1,32}) \| (\d{4}-\d{2}-\d{2}) \| (-?\d{1,3}(?:\.\d{3})*,\d{2} [A-Z]{3}))");
  std::vector<ListedInvoice> out;
  std::size_t lineNumber = 0, at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNumber == 1) {
      if (line != kHeader) Unreadable(lineNumber, line);
      continue;
    }
    std::smatch m;
    if (line.size() > kLongestLine || !std::regex_match(line, m, kLine)) Unreadable(lineNumber, line);
    out.push_back({m[1], m[2], m[3]});
  }
  if (lineNumber == 0) Unreadable(1, text);
  return out;
}

}  // namespace archive
