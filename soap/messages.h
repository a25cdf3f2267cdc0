// Every fixed text the SOAP layer shows or sends, in one place so they can be checked against each
// other. Formats use %s and %d markers, filled in order by soap::Format.
#pragma once

namespace soap::messages {

// Addressing and transport.
inline constexpr const char* kInvalidUrl = "Invalid url '%s' - only supports 'http' and 'https' schemes";
inline constexpr const char* kOperationAborted = "Operation aborted";
inline constexpr const char* kHttpClientFailure = "%s - URL:%s - SOAPAction:%s";
inline constexpr const char* kHttpStatus = "%s (%d) - '%s'";
inline constexpr const char* kInvalidContentType =
    "Received content of invalid Content-Type setting: %s - SOAP expects \"text/xml\"";
inline constexpr const char* kEmptyStreamedBody = "Invalid HTTP Request: Length is 0";
inline constexpr const char* kNoEndpointInWsdl =
    "Unable to retrieve the URL endpoint for Service/Port '%s'/'%s' from WSDL '%s'";
inline constexpr const char* kWsdlLoadFailed = "Unable to load WSDL File/Location: %s.  Error [%s]";
inline constexpr const char* kNoWsdlOrUrl =
    "No WSDL or URL property was set in the THTTPRIO component. You must set the WSDL or URL property "
    "before invoking the Web Service";
inline constexpr const char* kHeaderInjection = "Line breaks are not allowed in the %s: '%s'";

// Interfaces and request building.
inline constexpr const char* kInterfaceNotSupported = "Interface not supported";
inline constexpr const char* kTypeNotRegistered = "Remotable Type %s not registered";
inline constexpr const char* kTypeKindNotSupported =
    "Datatype of TypeKind: %s not supported as argument for remote invocation";
inline constexpr const char* kInvalidXmlCharacter =
    "The value of parameter %s holds a character that XML cannot carry (U+%s)";
inline constexpr const char* kInvalidUtf8 = "The value of parameter %s is not valid UTF-8 text";

// Response reading.
inline constexpr const char* kDOMParseError = "%s%s%s: %d%s%s";
inline constexpr const char* kInvalidSoapResponseNoDocElement = "Invalid SOAP Response";
inline constexpr const char* kInvalidSoapResponse = "Invalid SOAP response";
inline constexpr const char* kDocumentElementExpected = "DocumentElement %s:%s expected, %s:%s found";
inline constexpr const char* kMustUnderstand =
    "Soap header %s with attribute 'mustUnderstand' set to true was not handled";
inline constexpr const char* kNotSingleTextNode = "Element does not contain a single text node";
inline constexpr const char* kResultElementExpected =
    "SOAP Response Packet: result element expected, received \"%s\"";
inline constexpr const char* kInsufficientData = "Insufficient data for Content-Length";

}  // namespace soap::messages
