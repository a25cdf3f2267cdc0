/*
 * Splits a MIME multipart body into a first part, kept in memory, and later parts, written to
 * temporary files. SplitMultipart moves one position through the body with ReadLine, gathers a
 * part's headers, and ends its content by the announced length or else at the next delimiter. The
 * first part becomes the envelope; a later one goes to the Attachment constructor, which writes it
 * to a new file that the object then owns. Ownership of the file moves with the object and ends in
 * Remove.
 */
#include "soap/attachments.h"

#include "base/file.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/text.h"
#include "soap/errors.h"
#include "soap/messages.h"

namespace soap {
namespace {

using base::text::TrimSpaces;

// Reads one line starting at pos (ending in LF or CRLF, which are not part of it); pos moves past it.
std::string_view ReadLine(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) {
    pos = text.size();
    end = text.size();
  } else {
    pos = end + 1;
  }
  std::string_view line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Attachment::Attachment(std::string id, std::string contentType, std::string transferEncoding,
                       std::string_view content)
    : id_(std::move(id)),
      contentType_(std::move(contentType)),
      transferEncoding_(std::move(transferEncoding)) {
  // mkstemp replaces the X characters in place, so pattern has to be writable and holds the real
  // path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "fatura-attachment-XXXXXX").string();
  const base::file::UniqueFd fd(mkstemp(pattern.data()));
  if (fd.Get() < 0) throw Exception(messages::kCannotCreateAttachment);
  fileName_ = pattern;
  std::size_t written = 0;
  // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers 6 from
  // offset 4.
  while (written < content.size()) {
    const ssize_t n = ::write(fd.Get(), content.data() + written, content.size() - written);
    if (n <= 0) {
      // No destructor runs for an object whose constructor throws, so the file is removed here.
      Remove();
      throw Exception(Format(messages::kCannotWriteAttachment, {pattern}));
    }
    written += static_cast<std::size_t>(n);
  }
}

Attachment::~Attachment() { Remove(); }

Attachment::Attachment(Attachment&& other) noexcept
    : id_(std::move(other.id_)),
      contentType_(std::move(other.contentType_)),
      transferEncoding_(std::move(other.transferEncoding_)),
      fileName_(std::move(other.fileName_)) {
  // A moved-from string may keep its text; cleared, it stops the other object's destructor from
  // deleting the file.
  other.fileName_.clear();
}

Attachment& Attachment::operator=(Attachment&& other) noexcept {
  if (this != &other) {
    // The file held so far is deleted before its name is overwritten; without the self-check
    // above, that would be the very file to keep.
    Remove();
    id_ = std::move(other.id_);
    contentType_ = std::move(other.contentType_);
    transferEncoding_ = std::move(other.transferEncoding_);
    fileName_ = std::move(other.fileName_);
    other.fileName_.clear();
  }
  return *this;
}

void Attachment::Remove() {
  if (!fileName_.empty()) {
    ::unlink(fileName_.c_str());
    fileName_.clear();
  }
}

std::string Attachment::Content() const {
  std::ifstream in(fileName_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One pass over the body as RFC 2046 reads it (preamble, parts, their headers, the closing
// delimiter, epilogue): the states stay together so that every bound is checked where it applies.
MultipartMessage SplitMultipart(  // NOLINT(readability-function-cognitive-complexity)
    std::string_view body, const std::string& boundary) {
  // The content type keeps quotes around a boundary; the body's delimiter lines never have them.
  std::string unquoted = boundary;
  if (unquoted.size() >= 2 && unquoted.front() == '"' && unquoted.back() == '"')
    unquoted = unquoted.substr(1, unquoted.size() - 2);
  const std::string delimiter = "--" + unquoted;

  MultipartMessage message;
  std::size_t pos = 0;
  // Anything before the first delimiter line is preamble.
  bool found = false;
  while (pos < body.size() && !found) found = TrimSpaces(ReadLine(body, pos)) == delimiter;
  bool first = true;
  while (found && pos < body.size()) {
    std::map<std::string, std::string, base::text::CaseInsensitiveLess> headers;
    for (;;) {
      std::string_view line = ReadLine(body, pos);
      if (line.empty()) break;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      headers[std::string(TrimSpaces(line.substr(0, colon)))] =
          std::string(TrimSpaces(line.substr(colon + 1)));
      if (pos >= body.size()) break;
    }
    if (first && headers.empty()) break;  // a first part without headers: the envelope stays empty

    std::string_view content;
    bool closing = false;
    if (auto it = headers.find("content-length"); it != headers.end()) {
      // Text without digits reads as 0, an empty part; a number too large becomes the maximum and
      // fails the next check.
      const std::size_t length = std::strtoull(it->second.c_str(), nullptr, 10);
      if (length > body.size() - pos) throw Exception(messages::kInsufficientData);
      content = body.substr(pos, length);
      pos += length;
      // Move on to the next delimiter line.
      found = false;
      // After "hello" with length 5, the first line read is the empty rest of that line and the
      // second is the delimiter.
      while (pos < body.size() && !found) {
        const std::string_view line = TrimSpaces(ReadLine(body, pos));
        found = line == delimiter;
        closing = line == delimiter + "--";
        if (closing) break;
      }
    } else {
      // The content runs up to the line break before the next delimiter.
      std::size_t search = pos;
      std::size_t end = std::string_view::npos;
      while ((end = body.find(delimiter, search)) != std::string_view::npos) {
        // A match counts at the start of a line only, so with delimiter "--b" the text "x--b"
        // stays content.
        if (end == pos || body[end - 1] == '\n') break;
        search = end + 1;
      }
      if (end == std::string_view::npos) {
        content = body.substr(pos);
        pos = body.size();
        found = false;
      } else {
        std::size_t contentEnd = end;
        // The line break before a delimiter belongs to the delimiter: "hi\r\n--b" gives the
        // content "hi".
        if (contentEnd > pos && body[contentEnd - 1] == '\n') --contentEnd;
        if (contentEnd > pos && body[contentEnd - 1] == '\r') --contentEnd;
        content = body.substr(pos, contentEnd - pos);
        pos = end;
        const std::string_view line = TrimSpaces(ReadLine(body, pos));
        closing = line == delimiter + "--";
        found = !closing;
      }
    }

    if (first) {
      message.envelope = std::string(content);
      first = false;
    } else {
      // Content-Location stands in when there is no Content-ID. Indexing a missing header gives an
      // empty string, not an error.
      std::string id = headers.count("content-id") ? headers["content-id"] : headers["content-location"];
      message.attachments.emplace_back(std::move(id), headers["content-type"],
                                       headers["content-transfer-encoding"], content);
    }
    if (closing) break;
  }
  // A body in which no delimiter line was found ends here too, with an empty envelope and no
  // attachments.
  return message;
}

}  // namespace soap
