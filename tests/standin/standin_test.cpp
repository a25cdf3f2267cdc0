// fatura-cli against fatura-standin processes, and raw requests against the stand-in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "standin/accounts.h"
#include "tests/support/process.h"
#include "tests/support/standin_process.h"

namespace {

using testsupport::BackgroundProcess;
using testsupport::RawHttpExchange;
using testsupport::RunProcess;

const std::string kData = FATURA_STANDIN_DATA;

// Binary mode keeps line ends and encoding as stored, which the byte-for-byte comparisons depend
// on. A file that cannot be opened gives an empty string and no error, so a check that some text
// is absent needs a second check that other text is present.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in on a free loopback port, with this suite's data by default.
struct Standin : testsupport::StandinProcess {
  explicit Standin(std::vector<std::string> extra = {}, const std::string& stderrFile = {},
                   const std::string& data = kData)
      : StandinProcess(FATURA_STANDIN_PATH, FATURA_CLI_PATH, data, extra, stderrFile) {}

  // Builds the HTTP request by hand, so a test can pair any action, body and content type,
  // including pairs the client would not send. Content-Length is taken from the body in bytes, so
  // an empty body is announced as 0. The return value is the raw response, status line and headers
  // included.
  std::string Post(const std::string& soapAction, const std::string& body,
                   const std::string& type = "text/xml; charset=utf-8") {
    return RawHttpExchange(
        port, "POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                  "\r\nSOAPAction: \"" + soapAction + "\"\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
  }
};

TEST(Standin, ConnectPrintsInvoice446338ExactlyAsStored) {
  Standin s;
  const auto r = s.Cli({"connect"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole invoices; the first 200
  // bytes are enough to tell an error text from a wrong document.
  EXPECT_TRUE(r.out == FileBytes(kData + "/invoices/446338.xml")) << r.out.substr(0, 200);
  EXPECT_EQ(s.process.Terminate(), 0) << "a clean stop on SIGTERM";
}

TEST(Standin, ListsTheInvoicesOfARange) {
  Standin s;
  // Both ends are given to the second so that the whole of 30 November counts. Invoice 446338,
  // which other tests fetch, is not expected in this range.
  const auto r = s.Cli({"list", "--from", "2026-11-01T00:00:00", "--to", "2026-11-30T23:59:59"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Fatura No | Tarih | Tutar\n445987 | 2026-11-12 | 5.100,00 TRY\n446101 | 2026-11-20 | 6.751,80 TRY\n");
  const auto none = s.Cli({"list", "--from", "2020-01-01T00:00:00", "--to", "2020-01-02T00:00:00"});
  // The message for an empty range is compared whole: no table header comes before it and no
  // newline after it.
  EXPECT_EQ(none.out, "Bu tarih aral\u0131\u011F\u0131nda fatura yok.");
}

TEST(Standin, FaultsReachTheUserAsTheirMessages) {
  Standin s;
  // The second argument of Cli replaces the demo password. Exit code 1 stands for a request that
  // was made and refused, while wrong usage of the program gives 2.
  auto r = s.Cli({"get", "446338"}, "wrong");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131\n");
  r = s.Cli({"get", "999"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Fatura bulunamad\u0131: 999\n");
}

TEST(Standin, WsdlModeWorksThroughTheServedDocument) {
  Standin s;
  // In this mode the client takes the service's address from the WSDL, so the call succeeds only
  // if the document names the port this process really listens on.
  const auto r = s.Cli({"--wsdl-mode", "get", "446101"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == FileBytes(kData + "/invoices/446101.xml"));
  const std::string wsdl = RawHttpExchange(
      s.port, "GET /ruvezaz/ServiceInvoice.asmx?wsdl HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(wsdl.find("<soap:address location=\"" + s.url + "/ruvezaz/ServiceInvoice.asmx\"/>"),
            std::string::npos);
}

TEST(Standin, AnotherNamespaceIsUsedOnBothSides) {
  Standin s({"--namespace", "http://fatura.example.com/"});
  EXPECT_EQ(s.Cli({"get", "446338"}).exitCode, 1) << "the default namespace no longer matches";
  const auto r = s.Cli({"--namespace", "http://fatura.example.com/", "get", "446338"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The inner XML goes in unescaped and the wrapper's namespace is free, so a caller can leave out
// parameters or name an unknown operation. The operation element itself is fixed; a body for
// GetServisInvoiceList has to be written out in full.
std::string envelope(const std::string& inner, const std::string& wrapperNs) {
  return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
         "<GetServisInvoice xmlns=\"" +
         wrapperNs + "\">" + inner + "</GetServisInvoice></e:Body></e:Envelope>";
}

// A complete and valid parameter set: with the right namespace and action it gets a 200, so each
// case below that uses it fails for the one thing that case changes.
const std::string params =
    "<UserName>demo@fatura.test</UserName><Password>12345678</Password><FaturaNo>446338</FaturaNo>";

TEST(Standin, MalformedRequestsGetFaultsNeverACrash) {
  Standin s;
  const std::string ns = s.url + "/";
  // The cases go from the outside in: XML that does not parse, a root that is no SOAP envelope, an
  // unknown operation, an action that disagrees with the body, a missing parameter, a wrong
  // content type, and last a parameter whose value cannot be read.
  struct Case {
    std::string action, body, type, fault;
  } cases[] = {
      {ns + "GetServisInvoice", "not xml at all", "text/xml", "The request is not well-formed XML"},
      {ns + "GetServisInvoice", "", "text/xml", "The request is not well-formed XML"},
      {ns + "GetServisInvoice", "<Envelope/>", "text/xml", "The request is not a SOAP 1.1 envelope"},
      {ns + "GetServisInvoice", envelope(params, "urn:wrong/"), "text/xml",
       "Unknown operation {urn:wrong/}GetServisInvoice"},
      {ns + "GetServisInvoiceList", envelope(params, ns), "text/xml", "SOAPAction"},
      {ns + "GetServisInvoice", envelope("<UserName>x</UserName>", ns), "text/xml",
       "Missing parameter: Password"},
      {ns + "GetServisInvoice", envelope(params, ns), "application/json", "content type text/xml"},
      {ns + "GetServisInvoiceList",
       "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
       "<GetServisInvoiceList xmlns=\"" +
           ns +
           "\"><UserName>u</UserName><Password>p</Password>"
           "<StartDate>yesterday</StartDate><EndDate>2026-01-01T00:00:00Z</EndDate></GetServisInvoiceList></"
           "e:Body></e:Envelope>",
       "text/xml", "StartDate is not a date-time: 'yesterday'"},
  };
  for (const auto& c : cases) {
    const std::string response = s.Post(c.action, c.body, c.type);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with
    // this". SOAP 1.1 over HTTP sends its faults with status 500, even when the caller is to
    // blame; the Client fault code on the next line tells whose mistake it was.
    EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response.substr(0, 100);
    EXPECT_NE(response.find("<faultcode>soap:Client</faultcode>"), std::string::npos);
    EXPECT_NE(response.find(c.fault), std::string::npos) << response;
  }
  // One process has answered every case above, so a good request now shows that none of them
  // stopped it or left it in a bad state.
  const std::string ok = s.Post(ns + "GetServisInvoice", envelope(params, ns));
  EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << "still serving";
  EXPECT_EQ(s.process.Terminate(), 0);
}

TEST(Standin, DelayedAnswersOnManyConnectionsWaitSideBySide) {
  // A client's parallel calls against a service far away: each connection waits its own delay,
  // never one after another's because they fell on one server thread.
  Standin s({"--delay-ms", "1500"});
  const std::string ns = s.url + "/";
  // Each call opens a connection of its own through Post. The lambda only reads s and ns, which
  // lets the threads below share it.
  auto call = [&] { return s.Post(ns + "GetServisInvoice", envelope(params, ns)); };
  ASSERT_EQ(call().rfind("HTTP/1.1 200", 0), 0u);  // the login's hash paid once
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(call().rfind("HTTP/1.1 200", 0), 0u);
  // The single call is measured instead of assuming 1500 ms, so the machine's own overhead is part
  // of the yardstick.
  const auto one = std::chrono::steady_clock::now() - start;
  // Sized before any thread starts, so each thread writes to its own element and the vector never
  // reallocates under them. The answers are read only after every join.
  std::vector<std::string> answers(8);
  std::vector<std::thread> callers;
  start = std::chrono::steady_clock::now();
  for (auto& answer : answers) callers.emplace_back([&] { answer = call(); });
  for (auto& caller : callers) caller.join();
  const auto eight = std::chrono::steady_clock::now() - start;
  for (const auto& answer : answers) EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 100);
  // With a single call at about 1.5 s the bound is about 2.4 s. Two delays served one after the
  // other already take 3 s, so a single pair of calls that shares a thread is enough to fail.
  EXPECT_LT(eight, one * 1.6) << "eight connections at once took "
                              << std::chrono::duration<double>(eight).count() << " s, one "
                              << std::chrono::duration<double>(one).count() << " s";
  EXPECT_EQ(s.process.Terminate(), 0);
}

TEST(Standin, OversizedBodiesAreRefusedWith413) {
  Standin s({"--max-body", "2000"});
  // The 5000 bytes are also not XML. Getting 413 and not the 500 of a malformed request shows that
  // the size is judged before the body is parsed.
  const std::string response = s.Post(s.url + "/GetServisInvoice", std::string(5000, 'x'));
  EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << response.substr(0, 200);
  EXPECT_NE(response.find("Request body too large"), std::string::npos);
}

// Hostile clients ----------------------------------------------------------------------------------

// A connection to the stand-in that the test feeds by hand.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A failed socket() leaves -1 in fd_, which makes connect fail as well, so this one check
    // covers both calls.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect");
  }
  ~RawConnection() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor twice, and by then the
  // number could belong to another connection. The tests that hold many of these keep them behind
  // unique_ptr.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // MSG_NOSIGNAL matters because the server may already have closed the connection: without it the
  // write would raise SIGPIPE and end the whole test program. True means that at least one byte
  // was taken, not that all of them were.
  bool Send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0; }
  // Whether the server has closed the connection, waiting up to timeoutMs for it.
  bool ClosedWithin(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    // Zero is the timeout and a negative value an error; both count as "not seen to close".
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    // Zero bytes is an orderly close and a negative result a reset, and both count as closed. If
    // the server sends data first the answer is false, so a true result also means that it closed
    // without sending a response.
    return ::recv(fd_, buf, sizeof buf, 0) <= 0;
  }

 private:
  int fd_;
};

// The user name is inserted unescaped on purpose, so that entity references in it reach the parser
// as such. The extra prolog goes between the XML declaration and the root element, the place where
// XML allows a document type declaration.
std::string Envelope(const std::string& ns, const std::string& user, const std::string& extraProlog = "") {
  return "<?xml version=\"1.0\"?>" + extraProlog +
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><GetServisInvoice "
         "xmlns=\"" +
         ns + "\"><UserName>" + user +
         "</UserName><Password>12345678</Password><FaturaNo>446338</FaturaNo>"
         "</GetServisInvoice></e:Body></e:Envelope>";
}

// A chunked request announces no total length, so the server can find out that it is too long only
// by counting as it reads. The body is made of spaces, because the size alone is meant to decide.
std::string Chunked(const std::string& ns, std::size_t bytes) {
  std::string request =
      "POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
      "SOAPAction: \"" +
      ns +
      "GetServisInvoice\"\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n";
  // Chunk sizes are hexadecimal: 3e8 is 1000. The total is rounded up to whole chunks, so asking
  // for 1500 bytes gives two chunks and 2000 bytes.
  for (std::size_t sent = 0; sent < bytes; sent += 1000)
    request += "3e8\r\n" + std::string(1000, ' ') + "\r\n";
  // The chunk of size 0 ends the body. Without it the server would go on waiting for more.
  return request + "0\r\n\r\n";
}

TEST(Standin, HostileRequestsGetTheirAnswerInBoundedTimeAndTheLogStaysOneLineEach) {
  const std::string log =
      std::filesystem::temp_directory_path() / ("fatura-standin-log-" + std::to_string(getpid()));
  // The limit lies above the bodies of the entity and user name cases, about 61 KB and 50 KB, so
  // those reach the XML and login checks and are not turned away for their size.
  Standin s({"--max-body", "100000"}, log);
  const std::string ns = s.url + "/";
  std::string refs;
  for (int i = 0; i < 20000; ++i) refs += "&a;";  // 60 KB that would expand to 20 MB
  // The requests are built by lambdas called on the spot, because each body has to exist before
  // its length can be written into the header in front of it.
  const struct {
    const char* name;
    std::string request;
    const char* status;
    std::string contains;
  } cases[] = {
      {"entity amplification",
       [&] {
         const std::string body =
             Envelope(ns, refs, "<!DOCTYPE e [<!ENTITY a \"" + std::string(1000, 'x') + "\">]>");
         return "POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1\r\nHost: x\r\nContent-Type: "
                "text/xml\r\nSOAPAction: \"" +
                ns + "GetServisInvoice\"\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
       }(),
       "HTTP/1.1 500", "A SOAP message must not contain a document type declaration"},
      {"chunked body over the limit", Chunked(ns, 20000000), "HTTP/1.1 413",
       "Request body too large: the limit is 100000"},
      {"chunked body within the limit",
       [&] {
         // This body is well under the limit, so together with the case before it shows that
         // chunked requests are refused for their size and not for their encoding.
         const std::string body = Envelope(ns, "demo@fatura.test");
         char size[16];
         // The chunk's size line must be hexadecimal, hence %zx and not std::to_string. The whole
         // body goes out as one chunk.
         std::snprintf(size, sizeof size, "%zx", body.size());
         return "POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1\r\nHost: x\r\nContent-Type: "
                "text/xml\r\nSOAPAction: \"" +
                ns + "GetServisInvoice\"\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + size +
                "\r\n" + body + "\r\n0\r\n\r\n";
       }(),
       "HTTP/1.1 200", "<GetServisInvoiceResult>"},
      {"control characters and a huge user name",
       [&] {
         // The name holds a line break followed by text shaped like a log entry. Written to the
         // log as it is, it would start a line that looks like another request's. The long tail
         // tries the limit on a field's length in the same request.
         const std::string body =
             Envelope(ns, "evil\n127.0.0.1 \"POST /forged\" 200" + std::string(50000, 'u'));
         return "POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1\r\nHost: x\r\nContent-Type: "
                "text/xml\r\nSOAPAction: \"" +
                ns + "GetServisInvoice\"\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
       }(),
       "HTTP/1.1 500", "Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const std::string response = RawHttpExchange(s.port, c.request);
    // A generous bound: it is there to catch work that grows with the expanded size of the input,
    // not to measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(response.rfind(c.status, 0), 0u) << response.substr(0, 200);
    EXPECT_NE(response.find(c.contains), std::string::npos) << response.substr(0, 400);
  }
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer's shadow memory and quarantine would dominate
  // The peak of the stand-in's resident memory: nothing above was held whole or expanded.
  const std::string status = FileBytes("/proc/" + std::to_string(s.process.Pid()) + "/status");
  // VmHWM is the highest resident size the process has had so far, so one reading after all the
  // cases covers them all. It has to be taken before Terminate, since the /proc entry goes away
  // with the process.
  const auto peak = status.find("VmHWM:");
  ASSERT_NE(peak, std::string::npos);
  // The 6 skips "VmHWM:", and std::stol passes over the blanks and stops at the unit. The kernel
  // gives the value in kB, so the bound is 100 MB.
  EXPECT_LT(std::stol(status.substr(peak + 6)), 100 * 1024) << "kB";
#endif
  // The process is stopped before its log is read, so that no line is still to be written.
  EXPECT_EQ(s.process.Terminate(), 0);
  const std::string written = FileBytes(log);
  // Removed before the checks, so that a failing one leaves no file behind; the content is already
  // in memory.
  std::filesystem::remove(log);
  EXPECT_EQ(written.find("\n127.0.0.1 \"POST /forged"), std::string::npos) << "no forged line";
  // The line break and the quote must appear as the visible text \x0a and \x22. This also shows
  // that the request was logged at all: an empty log would pass the check above.
  EXPECT_NE(written.find("user=evil\\x0a127.0.0.1 \\x22POST"), std::string::npos) << written.substr(0, 2000);
  std::size_t longest = 0;
  // Walks the log line by line. When the last line has no newline, next becomes the log's size, so
  // that line is measured too and the step to next + 1 ends the loop.
  for (std::size_t at = 0, next; at < written.size(); at = next + 1) {
    next = written.find('\n', at);
    if (next == std::string::npos) next = written.size();
    longest = std::max(longest, next - at);
  }
  // The user name alone was over 50000 bytes, so a line under 600 can come only from cutting the
  // field.
  EXPECT_LT(longest, 600u) << "fields are cut to a bounded length";
}

TEST(Standin, BadArgumentsAreUsageErrors) {
  // Each refusal names the option and the range it accepts. The values lie outside in different
  // ways: not a number, negative, a port above 65535, no port at all, zero, and an option that
  // does not exist.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--max-body", "abc"}, "--max-body takes a whole number of bytes from 1 to 1099511627776"},
      {{"--max-body", "-1"}, "--max-body takes a whole number of bytes from 1 to 1099511627776"},
      {{"--listen", "127.0.0.1:70000"}, "--listen takes HOST:PORT, PORT from 0 to 65535"},
      {{"--listen", "127.0.0.1"}, "--listen takes HOST:PORT"},
      {{"--request-timeout", "0"}, "--request-timeout takes a whole number of seconds from 1 to 3600"},
      {{"--bogus"}, "unknown argument --bogus"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    std::vector<std::string> argv{FATURA_STANDIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunProcess(argv, {}, nullptr, 10000);
    EXPECT_EQ(r.exitCode, 2) << r.Describe();
    // The message must be the first line, complete up to its newline, with the usage after it.
    // Changing the wording of a message means changing it here as well.
    EXPECT_EQ(r.err.rfind("fatura-standin: " + message + "\nusage: ", 0), 0u) << r.err;
  }
  // Without --data, the data installed beside the program or in the XDG data folders; here none.
  const auto none = RunProcess({FATURA_STANDIN_PATH, "--listen", "127.0.0.1:0"},
                               {{"XDG_DATA_DIRS", "/nonexistent"}}, nullptr, 10000);
  // XDG_DATA_DIRS points at a folder that does not exist, so demo data installed on the test
  // machine cannot be picked up by accident. No usage text follows here, hence the comparison of
  // the whole output.
  EXPECT_EQ(none.exitCode, 2) << none.Describe();
  EXPECT_EQ(none.err, "fatura-standin: no demo data found (share/fatura/standin): give --data DIR\n");
}

TEST(Standin, SlowAndIdleClientsNeitherBlockOthersNorOutliveTheDeadlineOrTheShutdown) {
  // A request's deadline well above the bounds below, so that a server that waits for the slow
  // connections to time out is told from one that serves beside them even on a busy machine.
  Standin s({"--request-timeout", "6"});
  // The account's first login pays for the password hash (slow under sanitizers); what is timed
  // below is serving a request among the slow connections.
  ASSERT_EQ(s.Cli({"get", "446338"}).exitCode, 0);
  // The pointers keep all the connections open until the end of the test; one that went out of
  // scope would be closed from this side and would no longer burden the server.
  std::vector<std::unique_ptr<RawConnection>> slow, idle;
  for (int i = 0; i < 250; ++i) {
    slow.push_back(std::make_unique<RawConnection>(s.port));
    // The request breaks off inside a header name, so the server can neither answer nor reject it
    // and has to keep waiting for the rest. The idle connections send nothing at all.
    slow.back()->Send("POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1\r\nHo");
    idle.push_back(std::make_unique<RawConnection>(s.port));
  }
  const auto start = std::chrono::steady_clock::now();
  const auto r = s.Cli({"get", "446338"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // Half the deadline of 6 s: a server that first had to let the slow connections expire could not
  // answer in this time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
      << "500 slow or idle connections";

  // A trickle of header bytes does not keep a request alive past its deadline.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    slow.front()->Send("s");
  }
  EXPECT_TRUE(slow.front()->ClosedWithin(7000));
  // A connection that has not sent a single byte falls under the deadline as well.
  EXPECT_TRUE(idle.front()->ClosedWithin(7000));

  // Opened just before the stop, so its own 6 s have hardly begun. A shutdown that waited for open
  // requests to finish or expire would overrun the 3 s allowed below.
  RawConnection late(s.port);
  late.Send("POST /x HTTP/1.1\r\n");
  const auto stop = std::chrono::steady_clock::now();
  EXPECT_EQ(s.process.Terminate(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(3));
  EXPECT_TRUE(late.ClosedWithin(3000));
}

TEST(Standin, RepeatedFailuresLockTheNameForAWhileAndOldHashesAreReplacedAtLogin) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("fatura-standin-acc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy(kData + "/invoices", dir / "invoices");
  // A hash of the first round's cost for the demo password 12345678.
  std::ofstream(dir / "accounts")
      << "# old\ndemo@fatura.test\tpbkdf2-sha256$20000$81bddeb243f2e1e8f11ad15742ae3e98$"
         "ee31b163cf2da6ecb8cff55201517189a30ebaae13581bc092b66f3bf1d4bd5e\n";
  Standin s({}, {}, dir.string());
  // Five wrong passwords in a row are what sets off the lock that the next call meets.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.Cli({"get", "446338"}, "wrong").exitCode, 1);
  const auto locked = s.Cli({"get", "446338"});
  EXPECT_EQ(locked.exitCode, 1) << "even the right password waits out the lock";
  // The text is the same as for a wrong password, so the answer does not reveal that the name is
  // locked.
  EXPECT_EQ(locked.err, "Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131\n");
  // Replacing a hash needs the password in clear, which the server has only at a login that
  // succeeds. While the name is locked, the old entry must therefore still be there.
  EXPECT_EQ(FileBytes((dir / "accounts").string()).find("$600000$"), std::string::npos);

  // Long enough for the lock from five failures to run out. If the lock is made longer, this pause
  // has to grow with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(s.Cli({"get", "446338"}).exitCode, 0);
  const std::string rewritten = FileBytes((dir / "accounts").string());
  // The rewritten file keeps its comment line and the account's name in place; only the hash is
  // new, now with 600000 rounds where the old one had 20000.
  EXPECT_EQ(rewritten.rfind("# old\ndemo@fatura.test\tpbkdf2-sha256$600000$", 0), 0u) << rewritten;
  EXPECT_EQ(std::filesystem::status(dir / "accounts").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "password hashes: the owner's alone";
  // The two entries are the accounts file and the invoices folder. The default-made iterator {}
  // marks the end of the listing.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "no temporary file left";
  // The login before this one was still checked against the old hash, so this is the first to use
  // the entry that was written.
  EXPECT_EQ(s.Cli({"get", "446338"}).exitCode, 0) << "the new hash verifies";
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A scratch directory, removed with everything in it.
struct ScratchDir {
  // The process id keeps parallel test programs apart, and the clock's count keeps apart several
  // directories made by the same process.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("fatura-standin-test-" + std::to_string(::getpid()) + "-" +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  ScratchDir() { std::filesystem::create_directories(path); }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  // Returns a string and not a path, so that the result fits straight into argument lists and
  // messages. As / binds tighter than +, dir / "a.xml" + ": text" is the path followed by the
  // text; a literal that already holds the message after the file name gives the same.
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

TEST(Standin, GetWritesTheInvoiceAsReceivedOrAsTheSendersPage) {
  Standin s;
  ScratchDir dir;
  // The extension of the output file decides the form: .html gives the rendered page, .xml the
  // document byte for byte as it came, as the second call shows.
  auto r = s.Cli({"get", "446338", "-o", dir / "x.html"});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  // With -o the document goes to the file alone, so a script sees nothing on standard output.
  EXPECT_EQ(r.out, "");
  const std::string page = FileBytes(dir / "x.html");
  for (const char* shown :
       {"Örnek Yazılım ve Danışmanlık Ticaret A.Ş.", "Güneş Çiçekçilik Gıda Sanayi Ltd. Şti.",
        "Ödenecek Tutar", "14.160,00", "e-FATURA"})
    EXPECT_NE(page.find(shown), std::string::npos) << shown;

  r = s.Cli({"get", "446338", "--output=" + (dir / "x.xml")});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_TRUE(FileBytes(dir / "x.xml") == FileBytes(kData + "/invoices/446338.xml"));

  r = s.Cli({"get", "999999", "-o", dir / "y.html"});  // a fault: nothing written
  EXPECT_EQ(r.exitCode, 1);
  // x.html and x.xml are the two entries, so the failed call left neither y.html nor a temporary
  // file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
}

TEST(Standin, TheSeededInvoicesVerifyAsSeeded) {
  // An intact signature is the one state that gives exit code 0. An unsigned invoice fails just as
  // an altered one does, and only the first line tells the two apart.
  const struct {
    const char* number;
    int exitCode;
    const char* firstLine;
  } cases[] = {
      {"445987", 0, "Signature: intact"},  {"446101", 0, "Signature: intact"},
      {"446338", 0, "Signature: intact"},  {"446401", 1, "Signature: unsigned"},
      {"446402", 1, "Signature: altered"},
  };
  Standin s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const auto r = s.Cli({"verify", kData + "/invoices/" + c.number + ".xml"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.Describe();
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine);
    if (c.exitCode == 0) {
      // Without --signer-ca an intact signature is still a success, but the output has to say that
      // nobody vouched for the signer.
      EXPECT_NE(r.out.find("Trust: not checked against a trusted root\n"), std::string::npos);
    }
  }
  // The same invoice with the demo root given: the trust line changes because the signer's
  // certificate now leads to a root the caller named.
  const auto trusted =
      s.Cli({"verify", "--signer-ca", kData + "/demo-root.pem", kData + "/invoices/446338.xml"});
  EXPECT_NE(trusted.out.find("Trust: trusted\n"), std::string::npos) << trusted.Describe();
}

TEST(Standin, DocumentCommandsFailWithOneLineAndLeaveNothingHalfWritten) {
  ScratchDir dir;
  std::string hostile = FileBytes(kData + "/invoices/446401.xml");
  // Finds the embedded stylesheet by its encoding attribute, goes to the end of that opening tag
  // and replaces everything up to the next '<'. The markup stays well-formed, so what fails is the
  // decoding: '*' is not in the base64 alphabet.
  const auto at = hostile.find("encodingCode=\"Base64\"");
  const auto start = hostile.find('>', at) + 1;
  hostile.replace(start, hostile.find('<', start) - start, "PHhzbDpzdHlsZXNoZWV0Pg*=");  // not base64
  { std::ofstream(dir / "hostile.xml") << hostile; }
  { std::ofstream(dir / "order.xml") << "<Order/>"; }
  // Each expected message begins with the path of the file at fault, which is the input for most
  // cases and the output where the target folder does not exist.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"show", dir / "missing.xml"}, dir / "missing.xml: cannot read: No such file or directory"},
      {{"show", dir.path.string()}, dir.path.string() + ": not a regular file"},
      {{"show", dir / "order.xml"},
       dir / "order.xml: The document is not a UBL invoice, credit note, despatch advice or application "
             "response: its root element is 'Order'"},
      {{"render", dir / "order.xml", "-o", dir / "out.html"},
       dir / "order.xml: The document is not a UBL invoice, credit note, despatch advice or application "
             "response: its root element is 'Order'"},
      {{"render", dir / "order.xml", "-o", dir / "out.xml"},
       dir / "order.xml: The document is not a UBL invoice, credit note, despatch advice or application "
             "response: its root element is 'Order'"},
      {{"render", dir / "hostile.xml", "-o", dir / "out.html"},
       dir / "hostile.xml: The invoice's stylesheet is not valid base64 (--stylesheet default shows the "
             "invoice with the program's own)"},
      {{"verify", dir / "order.xml"},
       dir / "order.xml: The document is not a UBL invoice, credit note, despatch advice or application "
             "response: its root element is 'Order'"},
      {{"render", kData + "/invoices/446338.xml", "-o", dir / "no/such/dir/out.html"},
       dir / "no/such/dir/out.html: cannot write: No such file or directory"},
  };
  Standin s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto r = s.Cli(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    // Compared whole, so a second line or a stray warning fails the case too.
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
    // Checked after every case, since a later one that succeeds in writing would otherwise hide
    // what an earlier one left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.html"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.xml"));
  }
  // Asked for outright, the program's own page stands in for a broken one.
  const auto r = s.Cli({"render", dir / "hostile.xml", "-o", dir / "out.html", "--stylesheet", "default"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_NE(FileBytes(dir / "out.html").find("Ödenecek Tutar"), std::string::npos);
  // mkstemp names its files anew: what is left is counted, not matched by a pattern.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    left.insert(entry.path().filename());
  // out.html comes from the one successful render just above; the two .xml files are the inputs
  // made by this test.
  EXPECT_EQ(left, (std::set<std::string>{"hostile.xml", "order.xml", "out.html"}))
      << "no temporary file is left";
}

// check: a finding a line (or a JSON object a line), exit 1 when any file has an error, 0 when none
// has; a file that is no invoice is one line naming it.
TEST(Standin, CheckReportsEachFilesFindings) {
  Standin s;
  // The invoice states 5.751,80 as payable while its totals and taxes come to 6.751,80. The
  // finding gives both amounts, the line in the file and the path of the element.
  auto r = s.Cli({"check", kData + "/invoices/446402.xml"});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_NE(
      r.out.find(
          kData +
          "/invoices/446402.xml:94: error FTR-PAYABLE: \u00D6denecek tutar 5.751,80 TRY, toplamlardan ve "
          "vergilerden \u00E7\u0131kan tutar 6.751,80 TRY "
          "(/Invoice/cac:LegalMonetaryTotal/cbc:PayableAmount)\n"),
      std::string::npos)
      << r.out;
  // A file that cannot be read does not stop the others: the finding for the first still goes to
  // standard output as JSON, and the missing file is reported on standard error.
  r = s.Cli({"check", "--json", kData + "/invoices/446402.xml", "/nonexistent.xml"});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_NE(r.out.find("{\"file\":\"" + kData +
                       "/invoices/446402.xml\",\"rule\":\"FTR-PAYABLE\",\"severity\":"
                       "\"error\",\"line\":94,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("/nonexistent.xml: "), std::string::npos) << r.err;

  // 446401 is unsigned and fails "verify", yet passes here: check looks at the content and not at
  // the signature.
  r = s.Cli({"check", kData + "/invoices/446338.xml", kData + "/invoices/446401.xml"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // Checked against today, the issue dates may give warnings on some days; never an error.
  EXPECT_EQ(r.out.find(" error "), std::string::npos) << r.out;
  // No file at all is a mistake in the call, hence 2 and not the 1 of a file with errors.
  r = s.Cli({"check"});
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
}

TEST(Standin, CheckAddsTheSchematronsFindingsAndNotes) {
  Standin s;
  ScratchDir dir;
  std::string faked = FileBytes(kData + "/invoices/446338.xml");
  // The 11 is the length of "TEMELFATURA". The new value is a profile that neither the program's
  // own rules nor the Schematron accept, so a single change sets off both.
  faked.replace(faked.find("TEMELFATURA"), 11, "XFATURA");
  std::ofstream(dir / "faked.xml") << faked;
  // The package beside the main file, as it is unpacked: includes name files there, never elsewhere.
  for (const char* file : {"main.xml", "codes.xml", "common.xml"})
    std::filesystem::copy_file(std::string(FATURA_TEST_DATA_DIR) + "/schematron/" + file, dir / file);
  {
    std::ofstream(dir / "rules.xml") << R"(<schema xmlns="http://purl.oclc.org/dsdl/schematron">
<include href="main.xml"/>
<phase id="x"/></schema>)";
    std::ofstream(dir / "outside.xml") << R"(<schema xmlns="http://purl.oclc.org/dsdl/schematron">
<include href="../etc/passwd"/></schema>)";
  }
  // The option, or the setting: the rules' finding with ours, and what was skipped noted once.
  for (const bool option : {true, false}) {
    SCOPED_TRACE(option ? "--schematron" : "FATURA_SCHEMATRON");
    // The setting is passed through the environment, Cli's third argument; the password is written
    // out only because it comes before it.
    auto r =
        option ? s.Cli({"check", dir / "faked.xml", kData + "/invoices/446338.xml", "--schematron",
                        dir / "rules.xml"})
               : s.Cli({"check", dir / "faked.xml"}, "12345678", {{"FATURA_SCHEMATRON", dir / "rules.xml"}});
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.out.find("faked.xml:2: error SCH:profile: Ge\u00E7ersiz senaryo: XFATURA. (/Invoice)\n"),
              std::string::npos)
        << r.out;
    // The program's own finding on the same profile must still be there: the rules file adds to
    // the built-in checks and does not replace them.
    EXPECT_NE(r.out.find("error FTR-PROFILE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("446338.xml"), std::string::npos) << r.out;
    // The comparison is with the whole of standard error, so the note must come once for the run,
    // even in the first pass, where two files are checked.
    EXPECT_EQ(r.err, "warning: Schematron: " + (dir / "rules.xml") + ":3: <sch:phase> is not evaluated\n");
  }
  // Rules that cannot be used give 2, as a wrong argument does. A 1 would read as if the invoice
  // had been checked and found wrong.
  auto r = s.Cli({"check", dir / "faked.xml", "--schematron", dir / "outside.xml"});
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  EXPECT_NE(r.err.find("names a file outside the rules' folder"), std::string::npos) << r.err;
  // An invoice given as the rules file: well-formed XML, but with the wrong root.
  r = s.Cli({"check", dir / "faked.xml", "--schematron", dir / "faked.xml"});
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  EXPECT_NE(r.err.find("is not an ISO Schematron file"), std::string::npos) << r.err;
}

TEST(Standin, ShowPrintsTheFieldsAsTextOrJson) {
  Standin s;
  auto r = s.Cli({"show", kData + "/invoices/446338.xml"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // The text form writes amounts the Turkish way, 14.160,00; the JSON below gives the same amount
  // as 14160.00, which a program can read without knowing the locale.
  EXPECT_NE(r.out.find("Ödenecek Tutar        14.160,00 TRY\n"), std::string::npos) << r.out;
  r = s.Cli({"show", "--json", kData + "/invoices/446338.xml"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_NE(r.out.find("\"payable\":{\"value\":\"14160.00\",\"currency\":\"TRY\"}"), std::string::npos)
      << r.out;

  // A note that tries to print a total line of its own stays one line.
  ScratchDir dir;
  std::string faked = FileBytes(kData + "/invoices/446401.xml");
  // The 10 is the length of "<cbc:Note>". The replacement ends with a fresh opening tag, so the
  // invoice's own note stays intact behind the added one. The line break is written as character
  // references because a parser would turn a literal CR LF into a plain LF.
  faked.replace(
      faked.find("<cbc:Note>"), 10,
      "<cbc:Note>Te\u015Fekk\u00FCrler&#13;&#10;\u00D6denecek Tutar        1,00 TRY</cbc:Note><cbc:Note>");
  std::ofstream(dir / "faked.xml") << faked;
  r = s.Cli({"show", dir / "faked.xml"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.out.find("\n\u00D6denecek Tutar        1,00"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  // The break has to show up as the visible text \x0d\x0a, which keeps the imitated total inside
  // the note's own line.
  EXPECT_NE(r.out.find("Te\u015Fekk\u00FCrler\\x0d\\x0a\u00D6denecek"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// A request that arrives while the stand-in still loads its invoices waits, then gets its answer:
// nothing is served before the service exists.
TEST(Standin, ARequestDuringStartUpWaitsForTheServiceInsteadOfCrashingIt) {
  const int port = testsupport::UnusedPort();
  // Generating 20000 invoices stretches the loading, so that a request has a good chance of
  // arriving in the middle of it.
  testsupport::BackgroundProcess standin({FATURA_STANDIN_PATH, "--listen",
                                          "127.0.0.1:" + std::to_string(port), "--data", kData, "--generate",
                                          "20000"});
  const std::string request =
      "GET /ruvezaz/ServiceInvoice.asmx?wsdl HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  // An empty answer means nothing came back yet, so the loop tries again, for at least 15 s in all
  // (3000 pauses of 5 ms). The first answer that is not empty ends it, so an early error response
  // is not retried but fails the check below.
  for (int i = 0; i < 3000 && answer.empty(); ++i) {
    answer = testsupport::RawHttpExchange(port, request);
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
  // Read only after the answer, so the request did not depend on the process having announced
  // itself.
  EXPECT_NE(standin.ReadLine().find("listening on"), std::string::npos);
  EXPECT_EQ(standin.Terminate(), 0);
}

TEST(Standin, HelpAndVersionAreNoErrors) {
  auto r = RunProcess({FATURA_STANDIN_PATH, "--help"}, {}, nullptr, 10000);
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // Help goes to standard output with exit code 0, unlike the usage text after a wrong argument,
  // which goes to standard error with 2.
  EXPECT_EQ(r.out.rfind("fatura-standin: a stand-in invoice service", 0), 0u) << r.out;
  r = RunProcess({FATURA_STANDIN_PATH, "--version"}, {}, nullptr, 10000);
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.out.rfind("fatura-standin ", 0), 0u) << r.out;
  // The desktop client answers both and opens no window (no display is needed for them).
  for (const char* arg : {"--help", "--version"}) {
    // The platform name does not exist and DISPLAY is empty, so a program that set up its window
    // system before looking at its arguments would fail here.
    r = RunProcess({FATURA_APP_PATH, arg}, {{"QT_QPA_PLATFORM", "none-such"}, {"DISPLAY", ""}}, nullptr,
                   10000);
    EXPECT_EQ(r.exitCode, 0) << arg << ": " << r.Describe();
    EXPECT_EQ(r.out.rfind(std::string(arg) == "--help" ? "Usage: fatura" : "fatura ", 0), 0u) << r.out;
  }
}

}  // namespace
