// Every fixed text the SOAP layer shows, in one place so they can be checked against each other.
// Formats use %s and %d markers, filled in order by base::Format.
#pragma once

#include "base/format.h"

namespace soap {

using base::Format;

namespace messages {

// Addressing and transport.
inline constexpr const char* kInvalidUrl = "Invalid url '%s' - only supports 'http' and 'https' schemes";
// These constants are inline, so each source file that includes this header shares one definition
// of the text.
inline constexpr const char* kOperationAborted = "Operation aborted";
// Values go in by position: the failure text, then the URL, then the SOAP action. All three are
// text, so a swapped pair would still format and only the wording would be wrong.
inline constexpr const char* kHttpClientFailure = "%s - URL:%s - SOAPAction:%s";
inline constexpr const char* kHttpStatus = "%s (%d) - '%s'";
inline constexpr const char* kInvalidContentType =
    "Received content of invalid Content-Type setting: %s - SOAP expects \"text/xml\"";
inline constexpr const char* kEmptyStreamedBody = "Invalid HTTP Request: Length is 0";
inline constexpr const char* kNoEndpointInWsdl =
    "Unable to retrieve the URL endpoint for Service/Port '%s'/'%s' from WSDL '%s'";
// WSDLDocument::Load wraps the failure it catches in this text: the first document's masked
// location fills the first marker and the inner message goes between the brackets, so an empty
// location ends in "Error [No location given]".
inline constexpr const char* kWsdlLoadFailed = "Unable to load WSDL File/Location: %s.  Error [%s]";
inline constexpr const char* kNoWsdlOrUrl =
    "No WSDL or URL property was set in the THTTPRIO component. You must set the WSDL or URL property "
    "before invoking the Web Service";
inline constexpr const char* kHeaderInjection = "Line breaks are not allowed in the %s: '%s'";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kCallAborted = "The call was cancelled";
// The number is in milliseconds: a limit of one minute has to be passed as 60000.
inline constexpr const char* kIdleTimeout = "Operation timed out: no data for %d milliseconds";
inline constexpr const char* kResponseTooLarge = "Response too large: more than %d bytes";

// WSDL documents.
inline constexpr const char* kNoWsdlLocation = "No location given";
// Raised when a location yields zero bytes, before the XML parser sees them.
inline constexpr const char* kEmptyDocument = "The document is empty";
inline constexpr const char* kCannotOpenFile = "Cannot open file %s";
inline constexpr const char* kDocumentTooLarge = "The document is larger than %d bytes";
// Applies to imports only, and only when the first document came over http or https; a local first
// document may import local files.
inline constexpr const char* kImportNotAllowed = "The import %s is not an http or https location";

// Interfaces and request building.
inline constexpr const char* kInterfaceNotSupported = "Interface not supported";
inline constexpr const char* kNotAnOperation = "Operation %s is not part of %s";
inline constexpr const char* kNotDocumentStyle = "Operation %s: only document-style messages are supported";
// After the name comes the declared count, then the given one. Both are numbers, so swapping them
// still formats but tells the caller the opposite.
inline constexpr const char* kArgumentCount = "Operation %s takes %d arguments, %d given";
inline constexpr const char* kArgumentNotText = "Argument %s of %s must be text";
inline constexpr const char* kArgumentNotObject = "Argument %s of %s must be an object";
inline constexpr const char* kTypeNotRegistered = "Remotable Type %s not registered";
inline constexpr const char* kTypeKindNotSupported =
    "Datatype of TypeKind: %s not supported as argument for remote invocation";
// The marker after U+ takes text, so the code point must already be turned into digits, such as
// 0001.
inline constexpr const char* kInvalidXmlCharacter =
    "The value of parameter %s holds a character that XML cannot carry (U+%s)";
inline constexpr const char* kInvalidUtf8 = "The value of parameter %s is not valid UTF-8 text";

// Response reading.
inline constexpr const char* kInvalidSoapResponseNoDocElement = "Invalid SOAP Response";
inline constexpr const char* kInvalidSoapResponse = "Invalid SOAP response";
// Two pairs, the expected one first and then the one found, each with its qualifier before the
// colon.
inline constexpr const char* kDocumentElementExpected = "DocumentElement %s:%s expected, %s:%s found";
inline constexpr const char* kMustUnderstand =
    "Soap header %s with attribute 'mustUnderstand' set to true was not handled";
inline constexpr const char* kNotSingleTextNode = "Element does not contain a single text node";
inline constexpr const char* kResultElementExpected =
    "SOAP Response Packet: result element expected, received \"%s\"";
inline constexpr const char* kInsufficientData = "Insufficient data for Content-Length";
inline constexpr const char* kCannotCreateAttachment =
    "Cannot create a temporary file for a response attachment";
inline constexpr const char* kCannotWriteAttachment = "Cannot write a response attachment to %s";

}  // namespace messages
}  // namespace soap
