// The multipart/related split: the envelope part and the attachments, whose files always go.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "soap/attachments.h"
#include "soap/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    soap::MultipartMessage parts =
        soap::SplitMultipart(std::string_view(reinterpret_cast<const char*>(data), size), "\"MIME_b\"");
    for (const auto& a : parts.attachments) (void)a.Content();
  } catch (const base::Error&) {
  }
  return 0;
}
