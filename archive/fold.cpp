#include "archive/fold.h"

#include <cstdint>

namespace archive {
namespace {

// Decodes one UTF-8 character at text[at]; returns its code point and advances at. A broken
// sequence counts as one unknown byte.
char32_t Next(std::string_view text, std::size_t& at, std::size_t& length) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(at);
  length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (at + length > text.size()) length = 1;
  char32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) {
      length = 1;
      cp = 0xFFFD;
      break;
    }
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  at += length;
  return cp;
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
  for (std::size_t at = 0, length = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t cp = Next(text, at, length);
    if (cp < 0x80) {
      const char c = static_cast<char>(cp);
      if (c >= 'A' && c <= 'Z')
        out += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        out += c;
      else if (out.empty() || out.back() != ' ')
        out += ' ';
    } else if (const char f = Folded(cp)) {
      out += f;
    } else if (cp >= 0xC0 && cp != 0xFFFD && cp != 0xD7 && cp != 0xF7) {  // another letter: as it is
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
