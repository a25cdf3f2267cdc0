// The renderer with an untrusted stylesheet: the input is a stylesheet and a document, split at the
// first "\n----\n" (without one, the input is an invoice rendered with whatever stylesheet it
// embeds). The transform runs in its isolated child under tight limits, as for a real invoice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "invoice/errors.h"
#include "invoice/render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  invoice::IsolationLimits limits;
  limits.time = std::chrono::milliseconds(2000);
  limits.memoryBytes = std::size_t{256} << 20;
  limits.outputBytes = std::size_t{1} << 20;
  try {
    const std::size_t split = input.find("\n----\n");
    if (split == std::string_view::npos)
      (void)invoice::Render(input, invoice::StylesheetChoice::Own, limits);
    else
      (void)invoice::ApplyStylesheet(input.substr(split + 6), std::string(input.substr(0, split)), {},
                                     limits);
  } catch (const invoice::DocumentError&) {
  }
  return 0;
}
