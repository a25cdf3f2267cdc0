// The response reader end to end: bytes in (the first byte picks a plain or a multipart body), the
// result text or one of the SOAP layer's errors out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "soap/converter.h"
#include "soap/errors.h"
#include "soap/inv_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const soap::InterfaceEntry entry = fuzz::ContractEntry();
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  soap::TOPToSoapDomConvert converter;
  try {
    converter.ProcessResponse(bytes, (data[0] & 1) ? "MIME_b" : "", entry);
  } catch (const base::Error&) {
  }
  return 0;
}
