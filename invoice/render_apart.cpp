#include "invoice/render_apart.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "invoice/errors.h"
#include "invoice/messages.h"

extern char** environ;

namespace invoice {
namespace {

using Fd = base::file::UniqueFd;

// The answer on the helper's output: one tag byte, then for a page the problem, the note, the karekod
// and its problem, each ended by a NUL, and the HTML; for an error its message.
constexpr char kOwn = 'O', kDefault = 'D', kError = 'E';
constexpr std::size_t kMaxInvoiceBytes = std::size_t{64} << 20;

// The helper runs in a process group of its own, so that the child it forks for a stylesheet ends
// with it.
void KillGroup(pid_t helper) { ::kill(-helper, SIGKILL); }

Rendering ReadAnswer(const std::string& answer, int status) {
  if (answer.empty())
    throw DocumentError(
        base::Format(messages::kRendererSilent,
                     {WIFSIGNALED(status)
                          ? "signal " + std::to_string(WTERMSIG(status))
                          : "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)}));
  if (answer[0] == kError) throw DocumentError(answer.substr(1));
  Rendering r;
  std::string* fields[] = {&r.problem, &r.note, &r.karekod, &r.karekodProblem};
  std::size_t at = 1;
  for (std::string* field : fields) {
    const std::size_t end = answer.find('\0', at);
    if (end == std::string::npos || (answer[0] != kOwn && answer[0] != kDefault))
      throw DocumentError(base::Format(messages::kRendererSilent, {"a garbled answer"}));
    *field = answer.substr(at, end - at);
    at = end + 1;
  }
  r.used = answer[0] == kOwn ? StylesheetUsed::Own : StylesheetUsed::Default;
  r.html = answer.substr(at);
  return r;
}

}  // namespace

namespace {

std::string& RenderHelperPath() {
  static std::string path = DefaultRenderHelper();
  return path;
}

}  // namespace

void SetRenderHelper(const std::string& path) { RenderHelperPath() = path; }

const std::string& RenderHelper() { return RenderHelperPath(); }

std::string DefaultRenderHelper() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "fatura-render";
  const auto dir = self.parent_path();
  // For a program /usr/bin/x this is /usr/libexec/fatura/fatura-render. If it is not there, the
  // path beside the program is returned without a check, and a missing helper shows up when it is
  // spawned.
  const auto installed = dir.parent_path() / "libexec" / "fatura" / "fatura-render";
  if (dir.filename() == "bin" && std::filesystem::exists(installed, error)) return installed.string();
  return (dir / "fatura-render").string();
}

namespace {

// A helper started with its standard input and output on pipes to this process: input is written
// without blocking, so that its answer is read while a large invoice is still being sent.
struct Spawned {
  pid_t pid = -1;
  Fd input, output;
};

Spawned Spawn(const std::string& helper, const std::vector<std::string>& arguments) {
  auto unavailable = [](int error) {
    return DocumentError(base::Format(messages::kRendererUnavailable, {std::strerror(error)}));
  };
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) throw unavailable(errno);
  Fd childIn(toChild[0]), input(toChild[1]);
  if (::pipe2(fromChild, O_CLOEXEC) != 0) throw unavailable(errno);
  Fd output(fromChild[0]), childOut(fromChild[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childIn.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, childOut.Get(), STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  std::vector<char*> argv{const_cast<char*>(helper.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Spawned spawned;
  const int error = ::posix_spawn(&spawned.pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw unavailable(error);
  ::fcntl(input.Get(), F_SETFL, O_NONBLOCK);
  spawned.input = std::move(input);
  spawned.output = std::move(output);
  return spawned;
}

std::vector<std::string> HelperArguments(const IsolationLimits& limits) {
  return {"--seconds", std::to_string(std::max<long long>(1, limits.time.count() / 1000)),
          "--memory",  std::to_string(limits.memoryBytes),
          "--output",  std::to_string(limits.outputBytes)};
}

// The helper may apply two stylesheets (the invoice's, then ours), each under the time limit.
std::chrono::steady_clock::duration AnswerTime(const IsolationLimits& limits) {
  return 2 * limits.time + std::chrono::seconds(2);
}

enum class Exchanged { Answered, Cancelled, TimedOut, TooLarge };

// Sends request to the helper and reads its answer until complete says it is whole (or, without
// complete, until the helper closes its output). With closeWhenSent the input is closed once the
// request is sent: the helper of one page reads to its end.
Exchanged ExchangeWithPipeSignal(Fd& input, const Fd& output, std::string_view request, bool closeWhenSent,
                                 const std::function<bool(const std::string&)>& complete, std::string& answer,
                                 const std::atomic<bool>* cancel, const IsolationLimits& limits);

// A helper that ends before reading its request makes the write fail (EPIPE), never end this
// process: SIGPIPE is held for this thread meanwhile, and one it raised is taken before it is let go.
Exchanged Exchange(Fd& input, const Fd& output, std::string_view request, bool closeWhenSent,
                   const std::function<bool(const std::string&)>& complete, std::string& answer,
                   const std::atomic<bool>* cancel, const IsolationLimits& limits) {
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  const Exchanged how =
      ExchangeWithPipeSignal(input, output, request, closeWhenSent, complete, answer, cancel, limits);
  sigpending(&pending);
  if (!alreadyPending && sigismember(&pending, SIGPIPE) == 1) {
    const timespec now{0, 0};
    (void)sigtimedwait(&pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return how;
}

Exchanged ExchangeWithPipeSignal(Fd& input, const Fd& output, std::string_view request, bool closeWhenSent,
                                 const std::function<bool(const std::string&)>& complete, std::string& answer,
                                 const std::atomic<bool>* cancel, const IsolationLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + AnswerTime(limits);
  std::string_view unsent = request;
  bool sending = !unsent.empty();
  if (!sending && closeWhenSent) input.Reset();
  char buffer[65536];
  for (;;) {
    if (cancel && cancel->load()) return Exchanged::Cancelled;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Exchanged::TimedOut;
    pollfd p[2] = {{output.Get(), POLLIN, 0}, {sending && input ? input.Get() : -1, POLLOUT, 0}};
    // Short waits, so that a cancel is seen within a few milliseconds.
    const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), cancel ? 20 : 1000)));
    if (ready < 0 && errno != EINTR) return Exchanged::Answered;
    if (ready <= 0) continue;
    if (sending && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(input.Get(), unsent.data(), std::min<std::size_t>(unsent.size(), 65536));
      if (n > 0) unsent.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || unsent.empty()) {
        sending = false;
        if (closeWhenSent || !unsent.empty()) input.Reset();
      }
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(output.Get(), buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return Exchanged::Answered;
      answer.append(buffer, static_cast<std::size_t>(n));
      if (answer.size() > limits.outputBytes + 4096) return Exchanged::TooLarge;
      if (complete && complete(answer)) return Exchanged::Answered;
    }
  }
}

int Reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

[[noreturn]] void ThrowOverrun(Exchanged how, const IsolationLimits& limits) {
  if (how == Exchanged::TimedOut)
    throw DocumentError(base::Format(
        messages::kRendererTooSlow,
        {std::to_string(std::chrono::duration_cast<std::chrono::seconds>(AnswerTime(limits)).count())}));
  throw DocumentError(
      base::Format(messages::kStylesheetOutputTooLarge, {std::to_string(limits.outputBytes)}));
}

// A served request: the choice's byte and the invoice's length (8 bytes, this machine's order), then
// the invoice; its answer: the answer's length the same way, then the answer as one page's helper
// writes it.
constexpr std::size_t kLengthBytes = sizeof(std::uint64_t);

std::string Length(std::size_t size) {
  const std::uint64_t value = size;
  return {reinterpret_cast<const char*>(&value), kLengthBytes};
}

std::uint64_t LengthAt(const char* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, kLengthBytes);
  return value;
}

bool ReadExactly(int in, char* to, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(in, to, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string Answer(std::string_view invoice, StylesheetChoice choice, const IsolationLimits& limits) {
  std::string answer;
  try {
    const Rendering r = Render(invoice, choice, limits);
    answer += r.used == StylesheetUsed::Own ? kOwn : kDefault;
    for (const std::string* field : {&r.problem, &r.note, &r.karekod, &r.karekodProblem}) {
      answer += *field;
      answer += '\0';
    }
    answer += r.html;
  } catch (const DocumentError& e) {
    answer = kError + e.Message();
  } catch (const std::exception& e) {
    answer = kError + std::string(e.what());
  }
  return answer;
}

std::string TooLargeAnswer() {
  return std::string(1, kError) + "The invoice is larger than " + std::to_string(kMaxInvoiceBytes >> 20) +
         " MiB";
}

}  // namespace

std::optional<Rendering> RenderApart(const std::string& helper, std::string_view invoice,
                                     StylesheetChoice choice, const std::atomic<bool>* cancel,
                                     const IsolationLimits& limits) {
  std::vector<std::string> arguments{"--stylesheet", choice == StylesheetChoice::Own ? "own" : "default"};
  for (std::string& argument : HelperArguments(limits)) arguments.push_back(std::move(argument));
  Spawned child = Spawn(helper, arguments);
  std::string answer;
  const Exchanged how = Exchange(child.input, child.output, invoice, true, nullptr, answer, cancel, limits);
  if (how != Exchanged::Answered) KillGroup(child.pid);
  const int status = Reap(child.pid);
  if (how == Exchanged::Cancelled) return std::nullopt;
  if (how != Exchanged::Answered) ThrowOverrun(how, limits);
  return ReadAnswer(answer, status);
}

RenderServer::RenderServer(std::string helper, const IsolationLimits& limits, int pagesPerHelper)
    : helper_(std::move(helper)), limits_(limits), pagesPerHelper_(std::max(1, pagesPerHelper)) {}

RenderServer::~RenderServer() { Stop(); }

void RenderServer::Stop() {
  if (pid_ < 0) return;
  // Asked to end by the end of its input; one that is busy or stuck is not waited for.
  input_.Reset();
  KillGroup(pid_);
  Reap(pid_);
  output_.Reset();
  pid_ = -1;
}

std::optional<Rendering> RenderServer::Render(std::string_view invoice, StylesheetChoice choice,
                                              const std::atomic<bool>* cancel) {
  if (invoice.size() > kMaxInvoiceBytes) return ReadAnswer(TooLargeAnswer(), 0);
  // A helper that ended while it waited (killed from outside) is reaped and replaced, not written to.
  int ended = 0;
  if (pid_ >= 0 && ::waitpid(pid_, &ended, WNOHANG) == pid_) {
    pid_ = -1;
    input_.Reset();
    output_.Reset();
  }
  if (pid_ < 0 || served_ >= pagesPerHelper_) {
    Stop();
    Spawned child = Spawn(helper_, [&] {
      std::vector<std::string> arguments{"--serve"};
      for (std::string& argument : HelperArguments(limits_)) arguments.push_back(std::move(argument));
      return arguments;
    }());
    pid_ = child.pid;
    input_ = std::move(child.input);
    output_ = std::move(child.output);
    served_ = 0;
    ++started_;
  }
  ++served_;
  std::string request(1, choice == StylesheetChoice::Own ? kOwn : kDefault);
  request += Length(invoice.size());
  request += invoice;
  std::string answer;
  const auto whole = [](const std::string& so_far) {
    return so_far.size() >= kLengthBytes && so_far.size() - kLengthBytes >= LengthAt(so_far.data());
  };
  const Exchanged how = Exchange(input_, output_, request, false, whole, answer, cancel, limits_);
  const bool answered =
      how == Exchanged::Answered && whole(answer) && answer.size() - kLengthBytes == LengthAt(answer.data());
  if (!answered) {
    // A helper that overran, was cancelled or ended is not asked again: the next page has a new one.
    int status = 0;
    if (pid_ >= 0) {
      KillGroup(pid_);
      status = Reap(pid_);
      input_.Reset();
      output_.Reset();
      pid_ = -1;
    }
    if (how == Exchanged::Cancelled) return std::nullopt;
    if (how != Exchanged::Answered) ThrowOverrun(how, limits_);
    return ReadAnswer({}, status);
  }
  return ReadAnswer(answer.substr(kLengthBytes), 0);
}

int ServeRenderRequest(int in, int out, StylesheetChoice choice, const IsolationLimits& limits) {
  std::string invoice;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    invoice.append(buffer, static_cast<std::size_t>(n));
    if (invoice.size() > kMaxInvoiceBytes) {
      (void)base::file::WriteAll(out, TooLargeAnswer());
      return 0;
    }
  }
  return base::file::WriteAll(out, Answer(invoice, choice, limits)) ? 0 : 1;
}

int ServeRenderRequests(int in, int out, const IsolationLimits& limits) {
  for (;;) {
    char head[1 + kLengthBytes];
    const ssize_t first = ::read(in, head, 1);
    if (first < 0 && errno == EINTR) continue;
    if (first == 0) return 0;  // the end of the requests
    if (first < 0 || !ReadExactly(in, head + 1, kLengthBytes) || (head[0] != kOwn && head[0] != kDefault))
      return 1;
    const std::uint64_t size = LengthAt(head + 1);
    if (size > kMaxInvoiceBytes) {
      const std::string answer = TooLargeAnswer();
      (void)base::file::WriteAll(out, Length(answer.size()) + answer);
      return 1;  // the rest of this request is not read: the next one has a new helper
    }
    std::string invoice(size, '\0');
    if (!ReadExactly(in, invoice.data(), invoice.size())) return 1;
    const std::string answer =
        Answer(invoice, head[0] == kOwn ? StylesheetChoice::Own : StylesheetChoice::Default, limits);
    if (!base::file::WriteAll(out, Length(answer.size()) + answer)) return 1;
  }
}

}  // namespace invoice
