// Small text helpers shared by every layer: ASCII case folding, trimming, and a case-insensitive
// ordering for header maps. Protocol names (header names, schemes, charsets) are ASCII, so none of
// these look at other characters.
#pragma once

#include <string>
#include <string_view>

namespace base::text {

std::string AsciiLower(std::string_view s);
// Standard base64 (RFC 4648) in one line, with padding.
std::string Base64(std::string_view bytes);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);

// Without leading and trailing blanks (space and tab), or any of the given characters.
std::string_view TrimSpaces(std::string_view s, std::string_view blanks = " \t");

// Orders names as their ASCII lower case would: one comparator for every header map.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Text that came from outside, made safe to print on a terminal: control characters other than
// tab and line ends (LF, CR LF) become \xHH (ESC, a lone CR, BEL ...), so a server cannot move the
// cursor, rewrite the screen or fake a line of our own output. UTF-8 passes unchanged.
// With keepLineEnds false, line ends too: for one value shown on a line of its own, where a line end
// could start a line that looks like ours.
std::string EscapeControls(std::string_view s, bool keepLineEnds = true);

// One UTF-8 character at text[at]: its code point and its length in bytes. An ill-formed sequence
// (cut short, overlong, a surrogate, beyond U+10FFFF) gives -1 and a length of 1.
struct CodePoint {
  long value;
  std::size_t length;
};
CodePoint DecodeUtf8(std::string_view text, std::size_t at);

}  // namespace base::text
