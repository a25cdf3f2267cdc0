// Small helpers shared by the suites: test data files and the contract's calls.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// The bytes of a file under tests/data.
std::string ReadTestData(const std::string& name);

// The message of the base::Error f throws, or "no error".
std::string ErrorOf(const std::function<void()>& f);

}  // namespace testsupport

namespace testsupport {

// A response envelope in the shape a .NET service writes: <OpResponse xmlns=ns><OpResult>text</...>.
// text is inserted as markup, so escape it when it should arrive as text.
std::string ResultEnvelope(const std::string& operation, const std::string& markup,
                           const std::string& ns = "http://fatura.test/");

// A SOAP 1.1 fault envelope with the given faultstring markup.
std::string FaultEnvelope(const std::string& faultstringMarkup, const std::string& faultcode = "soap:Server");

// XML-escapes &, < and >.
std::string Escape(const std::string& text);

}  // namespace testsupport
