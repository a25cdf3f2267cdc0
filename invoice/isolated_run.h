// Runs untrusted work (an invoice's own stylesheet) in a child process under hard limits, so that a
// hostile document can cost only bounded time, memory and output, and a crash stays in the child.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace invoice {

struct IsolationLimits {
  std::chrono::milliseconds time{10'000};  // wall-clock, and CPU time in the child
  std::size_t memoryBytes = std::size_t{512} << 20;
  std::size_t outputBytes = std::size_t{64} << 20;
};

// Forks, runs work in the child and returns the string it returned. Throws DocumentError with the
// work's own message when it throws, or with the limit it overran, or with the signal that ended it.
std::string RunIsolated(const std::function<std::string()>& work, const IsolationLimits& limits);

}  // namespace invoice
