// The client's five performance figures against the libcurl + libxml2 floor, taken in one run on
// loopback: peer_driver (the client as the programs use it) and floor_client (the least such a
// program does) call a canned-response server in this process, one client process at a time, each
// pinned to a core of its own when there are two. Figures are medians over the repetitions; compare
// the ratios, never absolute times across runs or machines.
//
//   floor_figures [--repeat R] [--quick]
//
// --quick makes a few calls of each kind, to check that the figures can be taken at all.
// Exits 1 when a client fails or the two disagree on the result's length.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/invoice_response.h"

namespace {

const std::string kNamespace = "http://fatura.bench/";

// Answers every POST with the canned response its "size" query names.
class CannedServer {
 public:
  explicit CannedServer(std::map<std::string, std::string> responses) : responses_(std::move(responses)) {
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr,
                               &CannedServer::Answer, this, MHD_OPTION_SOCK_ADDR, Loopback(),
                               MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
    if (!daemon_) throw std::runtime_error("cannot start the canned-response server");
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~CannedServer() { MHD_stop_daemon(daemon_); }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string Url(const std::string& size) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/ruvezaz/ServiceInvoice.asmx?size=" + size;
  }

 private:
  static sockaddr* Loopback() {
    static sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return reinterpret_cast<sockaddr*>(&address);
  }

  static MHD_Result Answer(void* self, MHD_Connection* connection, const char*, const char*, const char*,
                           const char*, std::size_t* uploadSize, void** state) {
    static int started;
    if (*state == nullptr) {  // the headers only: the body, if any, comes next
      *state = &started;
      return MHD_YES;
    }
    if (*uploadSize != 0) {  // the request body is read and dropped
      *uploadSize = 0;
      return MHD_YES;
    }
    const auto& responses = static_cast<CannedServer*>(self)->responses_;
    const char* size = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "size");
    const auto found = responses.find(size ? size : "");
    if (found == responses.end()) return MHD_NO;
    MHD_Response* response = MHD_create_response_from_buffer(
        found->second.size(), const_cast<char*>(found->second.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", "text/xml; charset=utf-8");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
  }

  std::map<std::string, std::string> responses_;
  MHD_Daemon* daemon_ = nullptr;
  unsigned port_ = 0;
};

struct Run {
  bool ok = false;
  double wallMs = 0;
  double cpuMs = 0;
  double peakMb = 0;
  std::string length;
};

// Runs one client process to its end, on the given core (-1: any), and measures it.
Run RunClient(const std::string& program, const std::string& url, long calls, int core) {
  Run run;
  int out[2];
  if (pipe(out) != 0) return run;
  const std::string n = std::to_string(calls);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (core >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(core, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), url.c_str(), kNamespace.c_str(), n.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string printed;
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, got);
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  run.peakMb = usage.ru_maxrss / 1024.0;
  if (const auto at = printed.find("len="); at != std::string::npos)
    run.length = printed.substr(at + 4, printed.find('\n', at) - at - 4);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !run.length.empty();
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The cores this process may use: the server keeps the first, clients get the second.
std::vector<int> AllowedCores() {
  cpu_set_t set;
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

struct Size {
  const char* name;
  std::size_t bytes;
  long calls;  // after the warm-up, in one timed run
};

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
      repeat = 1;
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fputs("usage: floor_figures [--repeat R] [--quick]\n", stderr);
      return 2;
    }
  }
  const std::filesystem::path here = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::map<std::string, std::string> clients{{"fatura", (here / "peer_driver").string()},
                                                   {"floor", (here / "floor_client").string()}};
  // Four calls of the 10 MB invoice in one process, as the peak-memory figure is defined.
  const std::vector<Size> sizes{
      {"small", 4 << 10, quick ? 20 : 5000}, {"1m", 1 << 20, quick ? 2 : 100}, {"10m", 10 << 20, 3}};

  const std::vector<int> cores = AllowedCores();
  int clientCore = -1;
  if (cores.size() >= 2) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cores[0], &set);
    sched_setaffinity(0, sizeof set, &set);  // the server's threads inherit it
    clientCore = cores[1];
  }
  std::map<std::string, std::string> responses;
  for (const Size& s : sizes) responses[s.name] = bench::ResponseWithInvoice(s.bytes, kNamespace);
  CannedServer server(responses);

  // samples[client][size]: per repetition, the cold run (warm-up only) and the timed run
  struct Samples {
    std::vector<double> coldWall, perCallWall, perCallCpu, peakMb;
  };
  std::map<std::string, std::map<std::string, Samples>> samples;
  std::map<std::string, std::string> lengths;
  bool ok = true;
  for (int r = 0; r < repeat; ++r) {
    for (const Size& s : sizes) {
      // Interleaved, and in turns first, so both see the same noise and the same state of the machine.
      std::vector<std::pair<std::string, std::string>> order(clients.begin(), clients.end());
      if (r % 2) std::reverse(order.begin(), order.end());
      for (const auto& [name, program] : order) {
        const Run cold = RunClient(program, server.Url(s.name), 0, clientCore);
        const Run timed = RunClient(program, server.Url(s.name), s.calls, clientCore);
        if (!cold.ok || !timed.ok) {
          std::fprintf(stderr, "%s failed on the %s response\n", name.c_str(), s.name);
          ok = false;
          continue;
        }
        if (auto [it, fresh] = lengths.emplace(s.name, timed.length); !fresh && it->second != timed.length) {
          std::fprintf(stderr, "%s: result of %s bytes, the other client had %s\n", s.name,
                       timed.length.c_str(), it->second.c_str());
          ok = false;
        }
        Samples& got = samples[name][s.name];
        got.coldWall.push_back(cold.wallMs);
        got.perCallWall.push_back((timed.wallMs - cold.wallMs) / static_cast<double>(s.calls));
        got.perCallCpu.push_back((timed.cpuMs - cold.cpuMs) / static_cast<double>(s.calls));
        got.peakMb.push_back(timed.peakMb);
      }
    }
  }
  if (!ok) return 1;

  auto row = [&](const char* figure, const char* size, std::vector<double> Samples::*what, const char* unit,
                 int decimals, const char* goal) {
    const double ours = Median(samples["fatura"][size].*what);
    const double floor = Median(samples["floor"][size].*what);
    std::printf("| %s | %.*f %s | %.*f %s | %.2f | %s |\n", figure, decimals, ours, unit, decimals, floor,
                unit, floor > 0 ? ours / floor : 0.0, goal);
  };
  std::printf(
      "The client (peer_driver) against the libcurl + libxml2 floor (floor_client), medians of %d%s:\n\n",
      repeat, clientCore >= 0 ? ", clients on a core of their own" : "");
  std::puts("| figure | fatura | floor | fatura / floor | goal |");
  std::puts("|---|--:|--:|--:|---|");
  row("small call (4 KB): client CPU per call", "small", &Samples::perCallCpu, "ms", 4,
      "at most gSOAP's: taken beside it by the side-by-side peer harness, not here");
  row("1 MB invoice: time per call", "1m", &Samples::perCallWall, "ms", 2, "≤ 1.1 × floor");
  row("10 MB invoice: time per call", "10m", &Samples::perCallWall, "ms", 1, "≤ 1.1 × floor");
  row("10 MB invoice: peak resident memory, 4 calls", "10m", &Samples::peakMb, "MB", 1, "≤ 40 MB");
  row("cold start and one small call", "small", &Samples::coldWall, "ms", 1, "≤ 1.1 × floor");
  return 0;
}
