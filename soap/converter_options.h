// The options of a proxy's message converter.
#pragma once

#include "soap/option_set.h"

namespace soap {

enum class SOAPConvertOption {
  soSendUntyped,         // write no xsi:type attributes (document style writes none anyway)
  soSendMultiRefObj,     // write objects as multi-reference elements (not used in document style)
  soTryAllSchema,        // accept any XML Schema namespace when reading types
  soRootRefNodesToBody,  // server side: put multi-reference nodes under the body
  soDocument,            // document style: one literal wrapper element per operation
  soLiteralParams,       // literal parameters: no wrapper element
  soUTF8EncodeXML,       // encode the serialized text as UTF-8
  soCacheMimeResponse,   // keep multipart responses in a temporary file
};
using SOAPConvertOptions = OptionSet<SOAPConvertOption>;

// What a new converter starts with, and what the main window stores on its proxy.
inline constexpr SOAPConvertOptions kDefaultConvertOptions{
    SOAPConvertOption::soSendMultiRefObj, SOAPConvertOption::soTryAllSchema,
    SOAPConvertOption::soRootRefNodesToBody, SOAPConvertOption::soCacheMimeResponse,
    SOAPConvertOption::soUTF8EncodeXML};

}  // namespace soap
