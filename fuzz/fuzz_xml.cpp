// The XML layer's parser, with and without document types allowed, and the serializer after it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "soap/errors.h"
#include "soap/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const soap::xml::Document doc = soap::xml::Document::Parse(bytes, data[0] & 1);
    (void)doc.Serialize();
    if (const soap::xml::Node root = doc.Root()) (void)root.Markup();
  } catch (const soap::Exception&) {
  }
  return 0;
}
