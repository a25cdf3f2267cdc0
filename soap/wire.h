// Names and values that go on the wire: namespace URIs, header names and content types. The SOAP
// layer, the stand-in service and the tests all use these, so a reader can check them at a glance.
#pragma once

#include "base/xml.h"

namespace soap::wire {

// Namespaces.
inline constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kXmlSchemaNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kXmlSchemaInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kXmlnsNs = base::xml::kXmlnsNs;
inline constexpr const char* kWsdlNs = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr const char* kWsdlSoapNs = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr const char* kWsdlHttpNs = "http://schemas.xmlsoap.org/wsdl/http/";

// The envelope's prefix in requests.
inline constexpr const char* kSoapEnvPrefix = "SOAP-ENV";

// Headers.
inline constexpr const char* kSoapActionHeader = "SOAPAction";
inline constexpr const char* kContentTypeHeader = "Content-Type";
inline constexpr const char* kNoExpectHeader = "Expect:";  // no 100-continue round trip before a body
inline constexpr const char* kAcceptAnyHeader = "Accept: */*";
inline constexpr const char* kNoCacheHeader = "Cache-Control: no-cache";

// Content types.
inline constexpr const char* kTextXml = "text/xml";
inline constexpr const char* kTextXmlUtf8 = "text/xml; charset=\"utf-8\"";
inline constexpr const char* kMultipartRelated = "multipart/related";

}  // namespace soap::wire
