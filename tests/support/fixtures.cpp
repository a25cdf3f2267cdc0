/*
 * Supplies test inputs and a way to observe errors: raw bytes from the test data directory, the
 * message of a thrown base::Error, and SOAP envelopes built by string concatenation. The envelope
 * builders insert their arguments verbatim, so text passes through Escape first when it should
 * arrive as text.
 */
#include "tests/support/fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/error.h"

namespace testsupport {

std::string ReadTestData(const std::string& name) {
  std::ifstream in(std::string(FATURA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data: " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Catches base::Error alone; an exception of another type passes through to the caller.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::Error& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace testsupport

namespace testsupport {

std::string ResultEnvelope(const std::string& operation, const std::string& markup, const std::string& ns) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
         "<soap:Body><" +
         operation + "Response xmlns=\"" + ns + "\"><" + operation + "Result>" + markup + "</" + operation +
         "Result></" + operation + "Response></soap:Body></soap:Envelope>";
}

std::string FaultEnvelope(const std::string& faultstringMarkup, const std::string& faultcode) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
         "<faultcode>" +
         faultcode + "</faultcode><faultstring>" + faultstringMarkup +
         "</faultstring><detail /></soap:Fault></soap:Body></soap:Envelope>";
}

// Looks at each input character once, so the ampersand of an entity just written is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Quotes stay as they are, which suits element text rather
// than attribute values.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace testsupport
