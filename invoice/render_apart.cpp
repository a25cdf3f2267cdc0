#include "invoice/render_apart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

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
  const auto installed = dir.parent_path() / "libexec" / "fatura" / "fatura-render";
  if (dir.filename() == "bin" && std::filesystem::exists(installed, error)) return installed.string();
  return (dir / "fatura-render").string();
}

std::optional<Rendering> RenderApart(const std::string& helper, std::string_view invoice,
                                     StylesheetChoice choice, const std::atomic<bool>* cancel,
                                     const IsolationLimits& limits) {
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
  const std::string which = choice == StylesheetChoice::Own ? "own" : "default";
  const std::string seconds = std::to_string(std::max<long long>(1, limits.time.count() / 1000));
  const std::string memory = std::to_string(limits.memoryBytes);
  const std::string outputBytes = std::to_string(limits.outputBytes);
  const char* argv[] = {helper.c_str(), "--stylesheet", which.c_str(), "--seconds",         seconds.c_str(),
                        "--memory",     memory.c_str(), "--output",    outputBytes.c_str(), nullptr};
  pid_t child = -1;
  const int spawned =
      ::posix_spawn(&child, helper.c_str(), &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw unavailable(spawned);
  childIn.Reset();
  childOut.Reset();
  ::fcntl(input.Get(), F_SETFL, O_NONBLOCK);

  // The helper may apply two stylesheets (the invoice's, then ours), each under the time limit.
  const auto deadline = std::chrono::steady_clock::now() + 2 * limits.time + std::chrono::seconds(2);
  std::string answer;
  std::string_view unsent = invoice;
  if (unsent.empty()) input.Reset();
  bool cancelled = false, timedOut = false, tooLarge = false;
  char buffer[65536];
  while (output) {
    if (cancel && cancel->load()) {
      cancelled = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p[2] = {{output.Get(), POLLIN, 0}, {input ? input.Get() : -1, POLLOUT, 0}};
    // Short waits, so that a cancel is seen within a few milliseconds.
    const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), cancel ? 20 : 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (input && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(input.Get(), unsent.data(), std::min<std::size_t>(unsent.size(), 65536));
      if (n > 0) unsent.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || unsent.empty()) input.Reset();
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(output.Get(), buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
      if (answer.size() > limits.outputBytes + 4096) {
        tooLarge = true;
        break;
      }
    }
  }
  if (cancelled || timedOut || tooLarge) KillGroup(child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (cancelled) return std::nullopt;
  if (timedOut)
    throw DocumentError(base::Format(
        messages::kRendererTooSlow,
        {std::to_string(std::chrono::duration_cast<std::chrono::seconds>(2 * limits.time).count() + 2)}));
  if (tooLarge)
    throw DocumentError(
        base::Format(messages::kStylesheetOutputTooLarge, {std::to_string(limits.outputBytes)}));
  return ReadAnswer(answer, status);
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
      (void)base::file::WriteAll(out, std::string(1, kError) + "The invoice is larger than " +
                                          std::to_string(kMaxInvoiceBytes >> 20) + " MiB");
      return 0;
    }
  }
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
  return base::file::WriteAll(out, answer) ? 0 : 1;
}

}  // namespace invoice
