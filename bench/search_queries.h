// What the archive benchmarks share: the search command's seven queries and their timing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/store.h"
#include "base/decimal.h"

namespace bench {

// The seven queries a user of the search command makes, each a first page of 200 of scope's
// documents: a word, common words with a number, a number, two months (from, to), an amount range, a
// word with a first date (since) and an amount, and nothing.
inline std::vector<archive::Query> SearchCommandQueries(const archive::Query& scope,
                                                        const std::string& number, const std::string& from,
                                                        const std::string& to, const std::string& since) {
  auto query = [&](auto&& set) {
    archive::Query q = scope;
    q.limit = 200;
    set(q);
    return q;
  };
  return {
      query([](auto& q) { q.text = "isik"; }),
      query([](auto& q) { q.text = "ozgur sirket 42"; }),
      query([&](auto& q) { q.text = number; }),
      query([&](auto& q) {
        q.fromDate = from;
        q.toDate = to;
      }),
      query([](auto& q) {
        q.minAmount = base::Decimal::Parse("5000");
        q.maxAmount = base::Decimal::Parse("5100");
      }),
      query([&](auto& q) {
        q.text = "cicek";
        q.fromDate = since;
        q.minAmount = base::Decimal::Parse("1000");
      }),
      query([](auto&) {}),
  };
}

// Runs the queries 15 rounds over and prints the slowest of each, then p50 and p99 of all under
// title. False when a query found nothing: the benchmark would time less than it says.
inline bool TimeQueries(archive::Store& store, const std::vector<archive::Query>& queries,
                        const char* title) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ms, worst(queries.size());
  bool found = true;
  for (int round = 0; round < 15; ++round)
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const auto t = Clock::now();
      const auto rows = store.Search(queries[i]);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      worst[i] = std::max(worst[i], ms.back());
      found = found && !rows.empty();
    }
  std::printf("  the slowest of each query:");
  for (const double w : worst) std::printf(" %.1f", w);
  std::printf(" ms\n");
  std::sort(ms.begin(), ms.end());
  std::printf("  %s (%zu runs): p50 %.1f ms   p99 %.1f ms\n", title, ms.size(), ms[ms.size() / 2],
              ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
  if (!found) std::fprintf(stderr, "a query of the benchmark found nothing\n");
  return found;
}

}  // namespace bench
