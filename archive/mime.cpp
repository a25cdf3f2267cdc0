/*
 * Takes a mail apart into its subject, its sender and a flat list of decoded attachments. Parse
 * hands the whole mail to Parser::Part, which splits off the headers and either goes through
 * Multipart to its children, steps into an enclosed message, or decodes a leaf; Part and Multipart
 * call each other, one depth further down each time. The Message is shared by all levels, so its
 * part count and truncated flag bound the whole mail. Malformed encodings are mostly tolerated:
 * what does not decode is skipped or kept as it came.
 */
#include "archive/mime.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "base/text.h"

namespace archive::mime {
namespace {

using Headers = std::map<std::string, std::string>;  // by lower-case name, unfolded

// Gives -1 for a character that is no hex digit; the decoders test both digits before they combine
// them, so a stray = or % stays literal.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. For TQ== the values 19 and
// 16 make 1232 in 12 bits; 1232 >> 4 is 77, the letter M, and the 4 bits left over are dropped.
// Old bits shifted out of the top of value do no harm, as it is unsigned and the mask takes the
// low 8.
std::string Base64Decoded(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  unsigned value = 0;
  int bits = 0;
  for (const char c : in) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (c == '=') break;
    if (v < 0) continue;  // line breaks, and anything else a sender put in
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

// Quoted-printable; in a header's Q words an underscore is a space.
std::string QuotedPrintableDecoded(std::string_view in, bool header) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // A soft break joins two lines, so nothing is put out for it; CR LF counts as one break.
    if (c == '=' && i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\r')) {  // a soft break
      ++i;
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else if (c == '=' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(header && c == '_' ? ' ' : c);
    }
  }
  return out;
}

// Text in a charset, in UTF-8; what cannot be converted is kept as it came.
std::string ToUtf8(const std::string& text, std::string charset) {
  charset = base::text::AsciiLower(charset);
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") return text;
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // iconv_open's failure is (iconv_t) -1, as its manual says.
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;  // NOLINT(performance-no-int-to-ptr)
  // Room for four bytes of UTF-8 per input byte. The ISO-8859-9 byte FD gets 20 bytes of room and
  // becomes C4 B1, which leaves 18 unused, so the resize below keeps 2.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size(), outLeft = out.size();
  char* to = out.data();
  const std::size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
  // Closed before the result is looked at, so that a failed conversion does not leak the
  // descriptor.
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return text;
  out.resize(out.size() - outLeft);
  return out;
}

std::string PercentDecoded(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i)
    if (in[i] == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  return out;
}

// The header block and the body, split at the first empty line.
std::pair<std::string_view, std::string_view> SplitHeaders(std::string_view part) {
  for (std::size_t at = 0; at < part.size();) {
    const std::size_t end = part.find('\n', at);
    if (end == std::string_view::npos) return {part, {}};
    const std::string_view line = part.substr(at, end - at);
    // The empty line belongs to neither side. A part that starts with one has no headers, and its
    // body starts right after it.
    if (line.empty() || line == "\r") return {part.substr(0, at), part.substr(end + 1)};
    at = end + 1;
  }
  return {part, {}};
}

// A header is held in name and value until the next unfolded line shows that it is complete, hence
// the keep() before each new header and once more after the loop. Of repeated headers the first is
// kept, since emplace does not overwrite.
Headers ReadHeaders(std::string_view block) {
  Headers headers;
  std::string name, value;
  auto keep = [&] {
    if (!name.empty() && headers.size() < 200) headers.emplace(base::text::AsciiLower(name), value);
    name.clear();
    value.clear();
  };
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {  // folded onto the line before
      // A continuation of a line without a colon is dropped with it, as name is empty then. The
      // length is tested before appending, so a value can pass 65536 by one line.
      if (!name.empty() && value.size() < 65536) value += " " + std::string(base::text::TrimSpaces(line));
      continue;
    }
    keep();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    name = std::string(base::text::TrimSpaces(line.substr(0, colon)));
    value = std::string(base::text::TrimSpaces(line.substr(colon + 1)));
  }
  keep();
  return headers;
}

std::string HeaderOf(const Headers& h, const char* name) {
  const auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

// A header's value and its parameters (a=b; c="d"), the names lower case; RFC 2231's name*=charset''text
// and name*0*=, name*1*= pieces joined and decoded.
struct Valued {
  std::string value;
  std::map<std::string, std::string> params;
};

// Works in two passes: the first gathers each parameter's pieces by number, the second joins them.
// Thus filename*0*=UTF-8''a%20 and filename*1=b.xml give the charset UTF-8 and the pieces "a " and
// "b.xml", joined as "a b.xml", whichever came first in the header.
Valued ReadValued(const std::string& header) {
  Valued v;
  std::size_t at = header.find(';');
  v.value = base::text::AsciiLower(base::text::TrimSpaces(header.substr(0, at)));
  std::map<std::string, std::map<int, std::pair<std::string, bool>>> pieces;  // name -> n -> text, encoded
  while (at != std::string::npos && at < header.size()) {
    ++at;
    const std::size_t eq = header.find('=', at);
    if (eq == std::string::npos) break;
    std::string key =
        base::text::AsciiLower(base::text::TrimSpaces(std::string_view(header).substr(at, eq - at)));
    std::size_t p = eq + 1;
    while (p < header.size() && (header[p] == ' ' || header[p] == '\t')) ++p;
    std::string text;
    if (p < header.size() && header[p] == '"') {
      for (++p; p < header.size() && header[p] != '"'; ++p) {
        if (header[p] == '\\' && p + 1 < header.size()) ++p;
        text.push_back(header[p]);
      }
      // Searched from the closing quote on, so a semicolon inside the quotes does not end the
      // parameter.
      at = header.find(';', p);
    } else {
      at = header.find(';', p);
      text = std::string(
          base::text::TrimSpaces(header.substr(p, at == std::string::npos ? std::string::npos : at - p)));
    }
    // The trailing star marks percent-encoding and goes first; a star still in the key then
    // precedes the piece number. filename*1* becomes filename, piece 1, encoded; filename* becomes
    // filename, piece 0, encoded.
    bool encoded = !key.empty() && key.back() == '*';
    if (encoded) key.pop_back();
    int index = 0;
    if (const std::size_t star = key.find('*'); star != std::string::npos) {
      index = std::atoi(key.c_str() + star + 1);
      key.erase(star);
    }
    if (pieces[key].size() < 100) pieces[key][index] = {text, encoded};
  }
  for (auto& [key, parts] : pieces) {
    std::string joined, charset;
    bool first = true;
    for (auto& [n, piece] : parts) {
      std::string text = piece.first;
      if (piece.second) {
        // The charset stands in the first piece alone; in later ones an apostrophe is ordinary
        // text.
        if (first) {  // charset'language'text
          const std::size_t q1 = text.find('\''), q2 = q1 == std::string::npos ? q1 : text.find('\'', q1 + 1);
          if (q2 != std::string::npos) {
            charset = text.substr(0, q1);
            text = text.substr(q2 + 1);
          }
        }
        text = PercentDecoded(text);
      }
      joined += text;
      first = false;
    }
    // Converted after joining, so a multi-byte character split between two pieces is still whole.
    // Without a charset the text may hold encoded words, which senders also put into plain
    // parameters.
    v.params[key] = charset.empty() ? DecodeWords(joined) : ToUtf8(joined, charset);
  }
  return v;
}

bool Inline(const std::string& type) { return type.empty() || type == "text/plain" || type == "text/html"; }

class Parser {
 public:
  Parser(const Limits& limits, Message& message) : limits_(limits), m_(message) {}

  // Parts are counted at the leaves, but the limits are tested on entry for containers too.
  // Subject and sender are read at depth 0, so an enclosed message does not replace those of the
  // outer mail.
  void Part(std::string_view part, int depth, const std::string& defaultType) {
    if (depth > limits_.depth || m_.parts >= limits_.parts) {
      m_.truncated = true;
      return;
    }
    const auto [block, body] = SplitHeaders(part);
    const Headers h = ReadHeaders(block);
    if (depth == 0) {
      m_.subject = DecodeWords(HeaderOf(h, "subject"));
      m_.from = DecodeWords(HeaderOf(h, "from"));
    }
    const Valued type = ReadValued(HeaderOf(h, "content-type"));
    const std::string contentType = type.value.empty() ? defaultType : type.value;
    if (contentType.rfind("multipart/", 0) == 0) {
      const auto boundary = type.params.find("boundary");
      if (boundary == type.params.end() || boundary->second.empty()) return;
      return Multipart(body, boundary->second, depth,
                       contentType == "multipart/digest" ? "message/rfc822" : "text/plain");
    }
    const std::string encoding =
        base::text::AsciiLower(base::text::TrimSpaces(HeaderOf(h, "content-transfer-encoding")));
    // An enclosed message is opened in place, and its attachments join the same list. With another
    // transfer encoding it is kept as an attachment itself.
    if (contentType == "message/rfc822" && (encoding.empty() || encoding == "7bit" || encoding == "8bit"))
      return Part(body, depth + 1, "text/plain");
    ++m_.parts;
    const Valued disposition = ReadValued(HeaderOf(h, "content-disposition"));
    std::string name;
    if (const auto f = disposition.params.find("filename"); f != disposition.params.end()) name = f->second;
    if (const auto n = type.params.find("name"); name.empty() && n != type.params.end()) name = n->second;
    // A nameless text part has been counted but is not kept; a nameless part of another type
    // becomes an attachment with an empty name.
    if (name.empty() && Inline(contentType)) return;  // the mail's text
    Attachment a;
    a.name = name;
    a.contentType = contentType;
    a.bytes = encoding == "base64"             ? Base64Decoded(body)
              : encoding == "quoted-printable" ? QuotedPrintableDecoded(body, false)
                                               : std::string(body);
    m_.attachments.push_back(std::move(a));
  }

 private:
  // Goes line by line, with start holding where the current part begins. It is unset until the
  // first boundary, so text before that is skipped, and the return at the closing boundary skips
  // what follows it.
  void Multipart(std::string_view body, const std::string& boundary, int depth,
                 const std::string& childType) {
    const std::string dash = "--" + boundary;
    std::optional<std::size_t> start;
    for (std::size_t at = 0; at <= body.size();) {
      std::size_t end = body.find('\n', at);
      const std::size_t lineEnd = end == std::string_view::npos ? body.size() : end;
      std::string_view line = body.substr(at, lineEnd - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.rfind(dash, 0) == 0) {
        const bool last = line.substr(dash.size()).rfind("--", 0) == 0;
        if (start) {
          // The part ends before the line break that precedes its boundary.
          std::size_t partEnd = at;
          // Two boundaries in a row make at equal to start; the guards then keep partEnd from
          // falling below it, which would wrap the length passed to substr.
          if (partEnd > *start && body[partEnd - 1] == '\n') --partEnd;
          if (partEnd > *start && body[partEnd - 1] == '\r') --partEnd;
          Part(body.substr(*start, partEnd - *start), depth + 1, childType);
          // Once a limit is hit the remaining siblings are not read; each enclosing Multipart sees
          // the same flag and stops too.
          if (m_.truncated) return;
        }
        if (last) return;
        start = end == std::string_view::npos ? body.size() : end + 1;
      }
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
  }

  const Limits& limits_;
  Message& m_;
};

}  // namespace

// Decodes encoded words of the form =?charset?B or Q?text?= and copies the rest. In
// =?UTF-8?B?xLE=?= the text xLE= gives the bytes C4 B1.
std::string DecodeWords(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  bool afterWord = false;
  while (at < text.size()) {
    const std::size_t open = text.find("=?", at);
    if (open == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    const std::size_t q1 = text.find('?', open + 2);
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
    // Searched from behind the second question mark, so that a Q text starting with = is not taken
    // for the end of the word.
    const std::size_t close = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
    // An incomplete word, or an encoding that is not one character long, is no encoded word: the
    // =? is copied as text and the search goes on behind it, so the loop always advances.
    if (close == std::string_view::npos || q2 != q1 + 2) {
      out += text.substr(at, open + 2 - at);
      at = open + 2;
      afterWord = false;
      continue;
    }
    // Blanks between two encoded words are not the text's.
    const std::string_view between = text.substr(at, open - at);
    if (!(afterWord && base::text::TrimSpaces(between, " \t\r\n").empty())) out += between;
    const std::string charset(text.substr(open + 2, q1 - open - 2));
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
    const std::string_view word = text.substr(q2 + 1, close - q2 - 1);
    const std::string bytes = kind == 'B' ? Base64Decoded(word) : QuotedPrintableDecoded(word, true);
    // The charset may carry a language after a star, as in utf-8*tr, which iconv would not know.
    out += ToUtf8(bytes, charset.substr(0, charset.find('*')));
    at = close + 2;
    afterWord = true;
  }
  return out;
}

Message Parse(std::string_view mail, const Limits& limits) {
  Message m;
  Parser(limits, m).Part(mail, 0, "text/plain");
  return m;
}

}  // namespace archive::mime
