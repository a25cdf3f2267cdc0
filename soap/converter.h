// The message converter of a proxy component: builds each call's request document and reads the
// response into the result or an error.
#pragma once

#include <string>

#include "soap/converter_options.h"

namespace soap {

class TOPToSoapDomConvert {
 public:
  SOAPConvertOptions Options = kDefaultConvertOptions;
  std::string Encoding;  // document encoding; empty: none named in the declaration
};

}  // namespace soap
