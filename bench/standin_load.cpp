// Load driver: N concurrent clients, each with its own proxy over a kept-alive connection, call the
// stand-in service for a bounded time and report throughput, latency percentiles and failures.
//
//   standin_load [--clients N] [--seconds S] [--standin PATH] [--data DIR] [--slow N]
//   standin_load --auth-timing N [--standin PATH] [--data DIR]
//
// --slow N holds N other connections open meanwhile, half trickling a request's header a byte every
// two seconds, half idle; those the stand-in closes are opened again. --auth-timing N compares the
// stand-in's refusals of N unknown users with N wrong passwords of known users (median and p90).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "bench/bench_standin.h"
#include "service/connect_command.h"
#include "service/ruvezaz1.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
  int clients = 8;
  int seconds = 10;
  int slow = 0;
  int authTiming = 0;
  std::string standin = FATURA_STANDIN_PATH;
  std::string data = FATURA_STANDIN_DATA;
};

std::pair<pid_t, std::string> StartStandin(const Args& a) { return bench::StartStandin(a.standin, a.data); }

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections that take a worker's place if the server lets them: half send a header byte every two
// seconds, half send nothing. Whatever the server closes is opened again, until stop.
void HoldSlowConnections(int port, int count, const std::atomic<bool>& stop) {
  std::vector<int> fds(static_cast<std::size_t>(count), -1);
  auto tick = Clock::now();
  while (!stop) {
    const bool drip = Clock::now() - tick > std::chrono::seconds(2);
    if (drip) tick = Clock::now();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      int& fd = fds[i];
      if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        if (poll(&p, 1, 0) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd < 0) {
        fd = Connect(port);
        if (fd >= 0 && i % 2 == 0)
          ::send(fd, "POST /ruvezaz/ServiceInvoice.asmx HTTP/1.1\r\n", 45, MSG_NOSIGNAL);
      } else if (drip && i % 2 == 0) {
        ::send(fd, "X", 1, MSG_NOSIGNAL);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Refusals of unknown users against wrong passwords of known ones, which must cost the same. Each
// known name takes fewer failures than lock it, so every refusal runs the password hash.
int AuthTiming(const Args& a) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("fatura-auth-timing-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy(a.data + "/invoices", dir + "/invoices");
  std::ifstream demo(a.data + "/accounts");
  std::string line, hash;
  while (std::getline(demo, line))
    if (!line.empty() && line[0] != '#') hash = line.substr(line.find('\t') + 1);
  const int perName = 3;
  const int names = (a.authTiming + perName - 1) / perName;
  {
    std::ofstream accounts(dir + "/accounts");
    for (int i = 0; i < names; ++i) accounts << "known" << i << "@fatura.test\t" << hash << "\n";
  }
  Args local = a;
  local.data = dir;
  const auto [pid, url] = StartStandin(local);
  service::Settings settings;
  settings.host = url;
  service::InitializeModule(settings);
  auto proxy = service::AcquireService1Soap(false, "", service::CreateProxyComponent());
  auto refuse = [&](const std::string& user) {
    const auto t0 = Clock::now();
    try {
      proxy->GetServisInvoice(user, "wrong password", service::kConnectInvoiceNumber);
    } catch (const base::Error&) {
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> unknown, wrong;
  for (int n = 0; n < names * perName; ++n) {  // interleaved, so both see the same machine
    unknown.push_back(refuse("nobody" + std::to_string(n) + "@fatura.test"));
    wrong.push_back(refuse("known" + std::to_string(n / perName) + "@fatura.test"));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  const double mu = Percentile(unknown, 0.5), mw = Percentile(wrong, 0.5);
  std::printf(
      "refusals, %zu each: unknown user median %.1f ms p90 %.1f ms; wrong password median %.1f ms p90 %.1f "
      "ms; medians differ by %.1f %%\n",
      unknown.size(), mu, Percentile(unknown, 0.9), mw, Percentile(wrong, 0.9),
      100.0 * std::abs(mu - mw) / std::max(mu, mw));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--clients")
      a.clients = std::stoi(v);
    else if (k == "--seconds")
      a.seconds = std::stoi(v);
    else if (k == "--standin")
      a.standin = v;
    else if (k == "--data")
      a.data = v;
    else if (k == "--slow")
      a.slow = std::stoi(v);
    else if (k == "--auth-timing")
      a.authTiming = std::stoi(v);
  }
  if (a.authTiming > 0) return AuthTiming(a);
  const auto [pid, url] = StartStandin(a);
  service::Settings settings;
  settings.host = url;
  service::InitializeModule(settings);

  std::atomic<long> failures{0};
  std::mutex mutex;
  std::vector<double> latenciesMs;
  std::string firstFailure;
  std::atomic<bool> stopSlow{false};
  std::thread slow;
  if (a.slow > 0) {
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    slow = std::thread([&, port] { HoldSlowConnections(port, a.slow, stopSlow); });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // all of them open before the clients start
  }
  const auto deadline = Clock::now() + std::chrono::seconds(a.seconds);
  std::vector<std::thread> clients;
  for (int c = 0; c < a.clients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double> mine;
      auto proxy = service::AcquireService1Soap(false, "", service::CreateProxyComponent());
      for (long n = 0; Clock::now() < deadline; ++n) {
        const auto t0 = Clock::now();
        try {
          if ((n + c) % 2 == 0)
            service::ListInvoices(*proxy, "demo@fatura.test", "12345678");
          else
            proxy->GetServisInvoice("demo@fatura.test", "12345678", service::kConnectInvoiceNumber);
        } catch (const base::Error& e) {
          if (failures++ == 0) {
            std::lock_guard lock(mutex);
            firstFailure = e.Message();
          }
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::lock_guard lock(mutex);
      latenciesMs.insert(latenciesMs.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : clients) t.join();
  stopSlow = true;
  if (slow.joinable()) slow.join();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  std::sort(latenciesMs.begin(), latenciesMs.end());
  auto pct = [&](double p) {
    return latenciesMs.empty()
               ? 0.0
               : latenciesMs[std::min(latenciesMs.size() - 1, static_cast<size_t>(p * latenciesMs.size()))];
  };
  std::printf(
      "clients %d, slow %d, %d s: %zu calls, %.0f calls/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms, %ld "
      "failed%s%s\n",
      a.clients, a.slow, a.seconds, latenciesMs.size(), latenciesMs.size() / static_cast<double>(a.seconds),
      pct(0.50), pct(0.99), latenciesMs.empty() ? 0.0 : latenciesMs.back(), failures.load(),
      firstFailure.empty() ? "" : ", first: ", firstFailure.c_str());
  std::printf("stand-in exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return failures.load() == 0 ? 0 : 1;
}
