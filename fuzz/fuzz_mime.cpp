// A mail as a mailbox brings it: its headers, parts and attachments read, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view mail(reinterpret_cast<const char*>(data), size);
  const archive::mime::Message m = archive::mime::Parse(mail);
  std::size_t bytes = 0;
  for (const auto& a : m.attachments) bytes += a.bytes.size();
  // Decoding never makes more than the mail held.
  if (bytes > size) __builtin_trap();
  (void)archive::mime::DecodeWords(mail.substr(0, 4096));
  return 0;
}
