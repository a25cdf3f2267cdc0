// The error classes of the SOAP layer. Every failure travels as an exception derived from
// Exception, the program's general error class (base::Error), which carries the message text shown
// to the user and its kind.
#pragma once

#include <string>

#include "base/error.h"
#include "base/xml.h"

namespace soap {

// The general error class: a human-readable message, UTF-8.
using Exception = base::Error;

// The user or the platform abandoned the operation.
class EAbort : public Exception {
 public:
  EAbort();
};

// A transport failure; StatusCode is the HTTP status, or 0 when the failure is not a status.
class ESOAPHTTPException : public Exception {
 public:
  ESOAPHTTPException(const std::string& message, int statusCode = 0)
      : Exception(message, base::ErrorKind::Network), statusCode_(statusCode) {}
  int StatusCode() const { return statusCode_; }

 private:
  int statusCode_;
};

// A response body that is not a well-formed XML document: the XML layer's parse error.
using EDOMParseError = base::xml::ParseError;

// A document of the wrong shape for a SOAP message.
class ESOAPDomConvertError : public Exception {
 public:
  explicit ESOAPDomConvertError(const std::string& message)
      : Exception(message, base::ErrorKind::Malformed) {}
};

// A SOAP fault returned by the service, or a header entry that had to be understood.
class ERemotableException : public Exception {
 public:
  ERemotableException(const std::string& message, std::string faultCode = {}, std::string faultActor = {},
                      std::string faultDetail = {})
      : Exception(message, base::ErrorKind::Service),
        faultCode_(std::move(faultCode)),
        faultActor_(std::move(faultActor)),
        faultDetail_(std::move(faultDetail)) {}
  const std::string& FaultCode() const { return faultCode_; }
  const std::string& FaultActor() const { return faultActor_; }
  const std::string& FaultDetail() const { return faultDetail_; }

 private:
  std::string faultCode_;
  std::string faultActor_;
  std::string faultDetail_;
};

// An element that should hold a single text node holds something else.
class EXMLDocError : public Exception {
 public:
  explicit EXMLDocError(const std::string& message) : Exception(message, base::ErrorKind::Malformed) {}
};

}  // namespace soap
