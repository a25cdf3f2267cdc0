// The XML layer's parser, with and without document types allowed, and the serializer after it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/xml.h"
#include "soap/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const base::xml::Document doc = base::xml::Document::Parse(bytes, data[0] & 1);
    (void)doc.Serialize();
    if (const base::xml::Node root = doc.Root()) (void)root.Markup();
  } catch (const base::Error&) {
  }
  return 0;
}
