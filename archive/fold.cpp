#include "archive/fold.h"

#include <cstdint>
#include <utility>

#include "base/text.h"

namespace archive {
namespace {

// Whether a character that is neither ASCII nor a folded letter is part of a word: letters and digits
// of other scripts are, punctuation, symbols and emoji are not (as SQLite's unicode61 tokenizer and
// PostgreSQL's parser split words), so a search word made only of them is dropped, not matched.
bool IsWordCharacter(long cp) {
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;  // Latin-1 punctuation and signs
  const std::pair<long, long> separators[] = {
      {0x2000, 0x2BFF},     // punctuation, currency, letterlike symbols (№), arrows, maths, shapes
      {0x2E00, 0x2E7F},     // supplemental punctuation
      {0x3000, 0x303F},     // CJK punctuation
      {0xD800, 0xF8FF},     // surrogates, private use
      {0xFE00, 0xFE0F},     // variation selectors
      {0xFE30, 0xFE6F},     // compatibility and small forms
      {0xFFF0, 0xFFFF},     // specials
      {0x1F000, 0x1FAFF},   // emoji and pictographs
      {0xE0000, 0x10FFFF},  // tags and private use
  };
  for (const auto& [first, last] : separators)
    if (cp >= first && cp <= last) return false;
  return true;
}

// The folded letter for a Turkish or Latin-1 letter, or 0 when it has none.
char Folded(char32_t cp) {
  switch (cp) {
    case U'ç':
    case U'Ç':
      return 'c';
    case U'ğ':
    case U'Ğ':
      return 'g';
    case U'ı':
    case U'İ':
    case U'î':
    case U'Î':
    case U'í':
    case U'Í':
    case U'ì':
    case U'Ì':
    case U'ï':
    case U'Ï':
      return 'i';
    case U'ö':
    case U'Ö':
    case U'ó':
    case U'Ó':
    case U'ò':
    case U'Ò':
    case U'ô':
    case U'Ô':
      return 'o';
    case U'ş':
    case U'Ş':
      return 's';
    case U'ü':
    case U'Ü':
    case U'û':
    case U'Û':
    case U'ú':
    case U'Ú':
    case U'ù':
    case U'Ù':
      return 'u';
    case U'â':
    case U'Â':
    case U'á':
    case U'Á':
    case U'à':
    case U'À':
    case U'ä':
    case U'Ä':
      return 'a';
    case U'é':
    case U'É':
    case U'è':
    case U'È':
    case U'ê':
    case U'Ê':
    case U'ë':
    case U'Ë':
      return 'e';
    default:
      return 0;
  }
}

}  // namespace

std::string FoldForSearch(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const auto [cp, length] = base::text::DecodeUtf8(text, at);
    at += length;
    if (cp >= 0 && cp < 0x80) {
      const char c = static_cast<char>(cp);
      if (c >= 'A' && c <= 'Z')
        out += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        out += c;
      else if (out.empty() || out.back() != ' ')
        out += ' ';
    } else if (const char f = Folded(static_cast<char32_t>(cp))) {
      out += f;
    } else if (IsWordCharacter(cp)) {  // another letter: as it is
      out.append(text.substr(start, length));
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

std::vector<std::string> SearchTokens(std::string_view text) {
  std::vector<std::string> tokens;
  const std::string folded = FoldForSearch(text);
  for (std::size_t at = 0; at < folded.size();) {
    const std::size_t end = std::min(folded.find(' ', at), folded.size());
    if (end > at) tokens.push_back(folded.substr(at, end - at));
    at = end + 1;
  }
  return tokens;
}

}  // namespace archive
