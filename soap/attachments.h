// Parts of a multipart/related response after the first: kept in temporary files that are removed
// with the Attachment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace soap {

class Attachment {
 public:
  Attachment(std::string id, std::string contentType, std::string transferEncoding, std::string_view content);
  ~Attachment();
  Attachment(Attachment&& other) noexcept;
  Attachment& operator=(Attachment&& other) noexcept;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  const std::string& Id() const { return id_; }
  const std::string& ContentType() const { return contentType_; }
  const std::string& TransferEncoding() const { return transferEncoding_; }
  const std::string& FileName() const { return fileName_; }
  std::string Content() const;

 private:
  void Remove();
  std::string id_;
  std::string contentType_;
  std::string transferEncoding_;
  std::string fileName_;
};

struct MultipartMessage {
  std::string envelope;  // the first part's content
  std::vector<Attachment> attachments;
};

// Splits a multipart/related body at the boundary; throws soap::Exception
// "Insufficient data for Content-Length" when the first part announces more bytes than remain.
MultipartMessage SplitMultipart(std::string_view body, const std::string& boundary);

}  // namespace soap
