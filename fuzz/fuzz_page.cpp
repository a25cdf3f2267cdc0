// Finishing a transformed page: the input is a page as a stylesheet might make it, parsed as HTML,
// then its karekod drawn and everything that runs or fetches taken out, then written back.
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include <cstddef>
#include <cstdint>

#include "invoice/karekod.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  xmlDoc* doc = htmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr, "UTF-8",
                               HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  if (!doc) return 0;
  (void)invoice::FinishPage(doc);
  xmlChar* bytes = nullptr;
  int length = 0;
  htmlDocDumpMemoryFormat(doc, &bytes, &length, 0);
  xmlFree(bytes);
  xmlFreeDoc(doc);
  return 0;
}
