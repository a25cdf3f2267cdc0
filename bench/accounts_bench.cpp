// What a refused login costs the stand-in, by who asks: an unknown user, a wrong password, and a
// wrong password for an account still on an older, cheaper hash. The three should cost the same, so
// that a refusal's time says nothing of the account. Read the figures as ratios of one run:
//   accounts_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "standin/accounts.h"

namespace {

constexpr int kCurrent = 40000, kOlder = 4000;
// Each try asks with a name of its own, so that no name is locked by the failures counted before:
// a locked name is refused before any hash is computed.
constexpr int kNames = 100;

// The accounts file, written once; each run loads it afresh so that no run inherits the failures
// counted by the one before.
std::string AccountsFile() {
  static const std::filesystem::path file = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("fatura-accounts-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / "accounts");
    for (int i = 0; i < kNames; ++i) {
      out << "current" << i << "\t" << standin::Accounts::Hash("secret", kCurrent) << "\n";
      out << "older" << i << "\t" << standin::Accounts::Hash("secret", kOlder) << "\n";
    }
    std::atexit([] { std::filesystem::remove_all(file.parent_path()); });
    return dir / "accounts";
  }();
  return file.string();
}

void Refuse(benchmark::State& state, const std::string& prefix) {
  const auto accounts = standin::Accounts::Load(AccountsFile(), kCurrent);
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(accounts.Verify(prefix + std::to_string(i++ % kNames), "wrong"));
}

void BM_RefuseUnknownUser(benchmark::State& state) { Refuse(state, "nobody"); }
void BM_RefuseWrongPassword(benchmark::State& state) { Refuse(state, "current"); }
void BM_RefuseWrongPasswordOnOlderHash(benchmark::State& state) { Refuse(state, "older"); }

}  // namespace

// At most three tries per name, below the count that locks one.
BENCHMARK(BM_RefuseUnknownUser)->Unit(benchmark::kMillisecond)->Iterations(3 * kNames);
BENCHMARK(BM_RefuseWrongPassword)->Unit(benchmark::kMillisecond)->Iterations(3 * kNames);
BENCHMARK(BM_RefuseWrongPasswordOnOlderHash)->Unit(benchmark::kMillisecond)->Iterations(3 * kNames);
BENCHMARK_MAIN();
