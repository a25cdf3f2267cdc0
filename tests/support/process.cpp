/*
 * Starts child processes with posix_spawn, either run to completion with both outputs collected or
 * left in the background and read line by line, and offers small loopback socket helpers. Both
 * ways of starting build their vectors with SpawnArgs and their channels with Pipe, then close the
 * parent's write ends so that end of file can arrive. A background child's pid and output
 * descriptor stay in its object until Terminate and the destructor release them.
 */
#include "tests/support/process.h"

#include "base/file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

using Fd = base::file::UniqueFd;

// Both ends close with the pipe; neither leaks into a child except where it is placed on 0, 1 or 2.
struct Pipe {
  Fd read, write;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read.Reset(fds[0]);
    write.Reset(fds[1]);
  }
};

// The argument and environment vectors posix_spawn takes, with the strings they point into.
struct SpawnArgs {
  std::vector<std::string> argvStrings, envStrings;
  std::vector<char*> argv, envp;

  SpawnArgs(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : argvStrings(args) {
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // An inherited variable named in env is dropped here, so the child never gets two entries
      // for one name. With env {"A", ""}, an inherited A=1 is skipped and nothing replaces it,
      // which is how an empty value unsets.
      if (env.count(entry.substr(0, entry.find('=')))) continue;
      envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env)
      if (!v.empty()) envStrings.push_back(k + "=" + v);
    // Pointers are taken only once both string vectors are complete, since a later push_back could
    // move the strings and leave these dangling. The null at the end of each vector marks its end
    // for posix_spawn.
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string* input, int timeoutMs) {
  SpawnArgs spawn(argv, env);
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so the child keeps 0, 1 and 2 while the original pipe
  // ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, in.read.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.Get(), 2);
  pid_t pid;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int spawned =
      posix_spawn(&pid, spawn.argv[0], &actions, nullptr, spawn.argv.data(), spawn.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  // While the parent held a write end, reading that pipe would never reach end of file and the
  // loop below would run until the deadline.
  in.read.Reset();
  out.write.Reset();
  err.write.Reset();
  if (input) {
    [[maybe_unused]] auto n = write(in.write.Get(), input->data(), input->size());
  }
  // Closing the last write end gives the child end of file on stdin, at once when there is no
  // input.
  in.write.Reset();

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{out.read.Get(), POLLIN, 0}, {err.read.Get(), POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // Recomputed each round, so timeoutMs bounds the whole collection and not each wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0 || poll(fds, 2, static_cast<int>(left)) <= 0) {
      // Out of time: the child goes, and what it wrote so far tells why it hung.
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A finished pipe may report POLLHUP without POLLIN, and it still has to be read to see its
      // end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        // poll ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed at the deadline by SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string ProcessResult::Describe() const {
  return "exit " + std::to_string(exitCode) + (timedOut ? " (killed: out of time)" : "") + "\n--- stdout\n" +
         out + "\n--- stderr\n" + err;
}

}  // namespace testsupport

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

namespace testsupport {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const std::string& stderrFile) {
  SpawnArgs spawn(argv, env);
  Pipe out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write.Get(), 1);
  if (!stderrFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned =
      posix_spawn(&pid_, spawn.argv[0], &actions, nullptr, spawn.argv.data(), spawn.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // The duplicate outlives the local Pipe, which closes its own ends on return.
  out_ = ::dup(out.read.Get());
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) Terminate();
  if (out_ >= 0) close(out_);
}

// Bytes after the newline stay in buffer_ for the next call: "a\nb\n" read at once serves two
// calls. An empty result can mean a blank line, a timeout or end of output, and the timeout starts
// anew with each wait.
std::string BackgroundProcess::ReadLine(int timeoutMs) {
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return {};
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

int BackgroundProcess::Terminate(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Forgetting the reaped pid makes a second call return -1 instead of signalling a process that
  // may have reused the number.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays zero, so bind lets the kernel choose one, which getsockname then reads back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot find a free port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string RawHttpExchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a connection closed early into an error return, where SIGPIPE would end
    // the test process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Ten seconds of silence also end the exchange, returning what has arrived so far.
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    response.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return response;
}

}  // namespace testsupport
