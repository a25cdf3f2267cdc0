// A mail as it arrives (RFC 5322 with MIME): its subject and sender in UTF-8, and the files attached
// to it, decoded. What a mail brings is untrusted: nesting, the number of parts and the bytes decoded
// are bounded, and a malformed part is passed over, never a crash or a read past its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace archive::mime {

struct Attachment {
  std::string name;         // the file's name as the mail gives it, decoded ("" when it gives none)
  std::string contentType;  // lower case, without parameters
  std::string bytes;        // decoded
};

struct Limits {
  int depth = 8;  // multiparts and mails within mails
  std::size_t parts = 5000;
};

struct Message {
  std::string subject, from;
  std::vector<Attachment> attachments;  // every leaf part that names a file, or is not text
  std::size_t parts = 0;                // leaf parts met
  bool truncated = false;               // a limit was met: parts past it were not read
};

Message Parse(std::string_view mail, const Limits& limits = {});

// A header's words as RFC 2047 writes them (=?utf-8?B?...?=, =?iso-8859-9?Q?...?=), in UTF-8.
std::string DecodeWords(std::string_view text);

}  // namespace archive::mime
