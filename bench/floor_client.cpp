// The floor the client is measured against: the least a libcurl + libxml2 program does for the same
// call. One reused easy handle keeps the connection alive; each response is read whole into a buffer
// that keeps its capacity, parsed into a tree and its result text copied out. No settings, no
// registries, no limits beyond libxml2's own.
//
//   floor_client URL NS N     one warm-up GetServisInvoice call, then N more; prints "len=<bytes>"
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// libcurl may hand over one response in several pieces, so each is added to the end of the string.
// Returning any count other than the bytes offered would make libcurl abort the transfer.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The search begins with the given node itself, passing over whitespace text and comments, so a
// caller moves on by giving `node->next`. Null in, or no element left, gives null.
xmlNode* FirstElement(xmlNode* node) {
  while (node && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

// The curl handle holds pointers into this object (`request_`, `body_`, the header list), hence no
// copying.
class FloorClient {
 public:
  FloorClient(const std::string& url, const std::string& ns) : curl_(curl_easy_init()) {
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
    headers_ = curl_slist_append(headers_, "Content-Type: text/xml; charset=\"utf-8\"");
    headers_ = curl_slist_append(headers_, ("SOAPAction: \"" + ns + "GetServisInvoice\"").c_str());
    // A name with nothing after the colon makes libcurl leave that header out, so no call waits
    // for a "100 Continue".
    headers_ = curl_slist_append(headers_, "Expect:");
    request_ =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><GetServisInvoice xmlns=\"" +
        ns +
        "\"><UserName>u</UserName><Password>p</Password><FaturaNo>446338</FaturaNo></GetServisInvoice>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    // libcurl keeps this pointer without copying the text, so `request_` must stay unchanged while
    // calls are made. The URL above is copied.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request_.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(request_.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  ~FloorClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  FloorClient(const FloorClient&) = delete;
  FloorClient& operator=(const FloorClient&) = delete;

  std::string Call() {
    // Without this, the second response would follow the first in the buffer and the parse would
    // fail.
    body_.clear();
    if (const CURLcode rc = curl_easy_perform(curl_); rc != CURLE_OK)
      throw std::runtime_error(curl_easy_strerror(rc));
    // XML_PARSE_HUGE lifts libxml2's cap on the size of a single text node, which a large invoice
    // can pass; XML_PARSE_NONET bars network fetches.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(body_.data(), static_cast<int>(body_.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE),
        xmlFreeDoc);
    if (!doc) throw std::runtime_error("the response is not well-formed");
    xmlNode* envelope = xmlDocGetRootElement(doc.get());
    xmlNode* body = envelope ? FirstElement(envelope->children) : nullptr;
    // `name` excludes the namespace prefix, so any prefix matches, and a Header ahead of the Body
    // is skipped.
    while (body && std::strcmp(reinterpret_cast<const char*>(body->name), "Body") != 0)
      body = FirstElement(body->next);
    xmlNode* response = body ? FirstElement(body->children) : nullptr;
    xmlNode* result = response ? FirstElement(response->children) : nullptr;
    if (!result) throw std::runtime_error("no result element");
    // The content is an allocated copy that the caller must free; the returned string is built
    // before `text` releases it.
    std::unique_ptr<xmlChar, void (*)(void*)> text(xmlNodeGetContent(result), xmlFree);
    return text ? reinterpret_cast<const char*>(text.get()) : "";
  }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string request_;
  std::string body_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: floor_client URL NS N\n", stderr);
    return 2;
  }
  const long n = std::strtol(argv[3], nullptr, 10);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  xmlInitParser();
  try {
    FloorClient client(argv[1], argv[2]);
    // This call also opens the connection and sets the length later results must match. With N = 0
    // it is the only one.
    const std::size_t length = client.Call().size();
    for (long i = 0; i < n; ++i)
      if (client.Call().size() != length) throw std::runtime_error("a result of another length");
    std::printf("len=%zu\n", length);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floor_client: %s\n", e.what());
    return 1;
  }
  // The client's destructor has run by now, at the end of the try block, so its handle is gone
  // before the libraries are shut down.
  xmlCleanupParser();
  curl_global_cleanup();
  return 0;
}
