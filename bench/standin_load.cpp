// Load driver: N concurrent clients, each with its own proxy over a kept-alive connection, call the
// stand-in service for a bounded time and report throughput, latency percentiles and failures.
//
//   standin_load [--clients N] [--seconds S] [--standin PATH] [--data DIR]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "service/connect_command.h"
#include "service/ruvezaz1.h"
#include "soap/errors.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
  int clients = 8;
  int seconds = 10;
  std::string standin = FATURA_STANDIN_PATH;
  std::string data = FATURA_STANDIN_DATA;
};

// Starts the stand-in on a free loopback port and returns its pid and address.
std::pair<pid_t, std::string> StartStandin(const Args& a) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // no access log while loading
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argv{a.standin, "--listen", "127.0.0.1:0", "--data", a.data};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + a.standin);
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(http://[0-9.]+:\d+)")))
    throw std::runtime_error("no address: " + line);
  return {pid, m[0]};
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
  }
  const auto [pid, url] = StartStandin(a);
  service::Settings settings;
  settings.host = url;
  service::InitializeModule(settings);

  std::atomic<long> failures{0};
  std::mutex mutex;
  std::vector<double> latenciesMs;
  std::string firstFailure;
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
        } catch (const soap::Exception& e) {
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
      "clients %d, %d s: %zu calls, %.0f calls/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms, %ld failed%s%s\n",
      a.clients, a.seconds, latenciesMs.size(), latenciesMs.size() / static_cast<double>(a.seconds),
      pct(0.50), pct(0.99), latenciesMs.empty() ? 0.0 : latenciesMs.back(), failures.load(),
      firstFailure.empty() ? "" : ", first: ", firstFailure.c_str());
  std::printf("stand-in exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return failures.load() == 0 ? 0 : 1;
}
