// The error classes of the SOAP layer. Every failure travels as an exception derived from
// soap::Exception, the general error class, which carries the message text shown to the user.
#pragma once

#include <stdexcept>
#include <string>

namespace soap {

// The general error class: a human-readable message, UTF-8.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// The user or the platform abandoned the operation.
class EAbort : public Exception {
 public:
  EAbort();
};

// A transport failure; StatusCode is the HTTP status, or 0 when the failure is not a status.
class ESOAPHTTPException : public Exception {
 public:
  ESOAPHTTPException(const std::string& message, int statusCode = 0)
      : Exception(message), statusCode_(statusCode) {}
  int StatusCode() const { return statusCode_; }

 private:
  int statusCode_;
};

// A response body that is not a well-formed XML document.
class EDOMParseError : public Exception {
 public:
  EDOMParseError(const std::string& reason, int line, const std::string& srcText);
  const std::string& Reason() const { return reason_; }
  int Line() const { return line_; }
  const std::string& SrcText() const { return srcText_; }

 private:
  std::string reason_;
  int line_;
  std::string srcText_;
};

// A document of the wrong shape for a SOAP message.
class ESOAPDomConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A SOAP fault returned by the service, or a header entry that had to be understood.
class ERemotableException : public Exception {
 public:
  ERemotableException(const std::string& message, std::string faultCode = {}, std::string faultActor = {},
                      std::string faultDetail = {})
      : Exception(message),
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
  using Exception::Exception;
};

}  // namespace soap
