/*
 * Runs a callback in a forked child and brings its string back through a pipe as one tagged
 * answer. The parent reads until end of file, the deadline or the size cap, then reaps the child,
 * and only then turns tag and exit status into a return value or a DocumentError. The callback
 * works on the child's copy of memory, so nothing it changes reaches the parent except that
 * string.
 */
#include "invoice/isolated_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/file.h"
#include "base/format.h"
#include "invoice/errors.h"
#include "invoice/messages.h"

#if defined(__SANITIZE_ADDRESS__)
#define FATURA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FATURA_UNDER_ASAN 1
#endif
#endif

namespace invoice {
namespace {

// The child's answer on the pipe: one tag byte, then the result or the error message.
constexpr char kResult = 'R';
constexpr char kError = 'E';
// Carries no text: the parent words this failure itself from the limits.
constexpr char kOutOfMemory = 'M';

using Fd = base::file::UniqueFd;

[[noreturn]] void RunChild(int out, const std::function<std::string()>& work, const IsolationLimits& limits) {
  // Whole seconds, rounded past the wall-clock limit: 10000 ms gives a soft limit of 11 s, which
  // raises SIGXCPU, and a hard limit of 12 s.
  const rlim_t cpuSeconds = static_cast<rlim_t>(limits.time.count() / 1000 + 1);
  const rlimit cpu{cpuSeconds, cpuSeconds + 1};
  setrlimit(RLIMIT_CPU, &cpu);
#ifndef FATURA_UNDER_ASAN
  // The sanitizer's shadow memory is already larger than any sensible limit: there, the time
  // limit and the output limit still hold.
  const rlimit memory{limits.memoryBytes, limits.memoryBytes};
  setrlimit(RLIMIT_DATA, &memory);
#endif
  std::string answer;
  try {
    answer = kResult + work();
    // The tag byte is not counted against the output limit.
    if (answer.size() - 1 > limits.outputBytes)
      answer =
          kError + base::Format(messages::kStylesheetOutputTooLarge, {std::to_string(limits.outputBytes)});
  } catch (const std::bad_alloc&) {
    answer = std::string(1, kOutOfMemory);
  } catch (const std::exception& e) {
    answer = kError + std::string(e.what());
  }
  (void)base::file::WriteAll(out, answer);
  ::_exit(0);  // no destructors or exit handlers of the parent's objects
}

}  // namespace

std::string RunIsolated(const std::function<std::string()>& work, const IsolationLimits& limits) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw DocumentError(base::Format(messages::kRendererUnavailable, {std::strerror(errno)}));
  Fd readEnd(ends[0]), writeEnd(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) throw DocumentError(base::Format(messages::kRendererUnavailable, {std::strerror(errno)}));
  if (child == 0) {
    readEnd.Reset();
    RunChild(writeEnd.Get(), work, limits);
  }
  // Unless the parent drops its own copy of the write end, read never reports end of file and each
  // run would last until the deadline.
  writeEnd.Reset();

  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  std::string answer;
  bool timedOut = false, tooLarge = false;
  char buffer[65536];
  // Reading comes before waitpid because a child with an answer larger than the pipe's buffer
  // blocks until someone drains it.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{readEnd.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is checked above
    const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    // Allows for the tag byte and some margin, since error messages arrive here too and the child
    // does not limit their length.
    if (answer.size() > limits.outputBytes + 1 + 4096) {
      tooLarge = true;
      break;
    }
  }
  // Without the kill, waitpid could block on a child still working or stuck writing.
  if (timedOut || tooLarge) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  // Tested before the answer is looked at, because the parent's own SIGKILL would otherwise be
  // taken for memory exhaustion below. Seconds are rounded up: 1500 ms is reported as 2.
  if (timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
    throw DocumentError(
        base::Format(messages::kStylesheetTooSlow, {std::to_string((limits.time.count() + 999) / 1000)}));
  if (tooLarge)
    throw DocumentError(
        base::Format(messages::kStylesheetOutputTooLarge, {std::to_string(limits.outputBytes)}));
  if (answer.empty() || answer[0] == kOutOfMemory) {
    // A non-empty answer here is the out-of-memory tag.
    if (!answer.empty() || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
      throw DocumentError(
          base::Format(messages::kStylesheetOutOfMemory, {std::to_string(limits.memoryBytes >> 20)}));
    throw DocumentError(base::Format(messages::kStylesheetCrashed,
                                     {std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0)}));
  }
  if (answer[0] == kError) throw DocumentError(answer.substr(1));
  answer.erase(0, 1);
  return answer;
}

}  // namespace invoice
