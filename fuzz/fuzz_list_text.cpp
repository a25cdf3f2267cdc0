// The service's invoice list text as sync reads it: every line of the list, from the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/errors.h"
#include "archive/list_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)archive::ParseListText(text);
  } catch (const archive::ArchiveError&) {
  }
  return 0;
}
