#include "cli/password.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/file.h"
#include "cli/cli.h"

namespace cli {
namespace {

constexpr std::size_t kMaxPasswordFileBytes = 4096;

// Terminal echo off for as long as it lives, restored however the prompt ends: a normal return, an
// exception, or a signal such as Ctrl-C (restored, then the signal's usual action).
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    active_ = true;
    struct sigaction restore {};
    restore.sa_handler = &EchoOff::OnSignal;
    sigemptyset(&restore.sa_mask);
    for (int i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &restore, &previous_[i]);
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    for (int i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &previous_[i], nullptr);
    active_ = false;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr int kSignals = 4;
  static constexpr int kSignalList[kSignals] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  static void OnSignal(int sig) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);  // async-signal-safe
    signal(sig, SIG_DFL);
    raise(sig);
  }

  static inline termios saved_{};
  static inline bool active_ = false;
  struct sigaction previous_[kSignals] {};
};

}  // namespace

std::string PromptPassword(const std::string& user) {
  if (!isatty(STDIN_FILENO))
    throw UsageError(
        "No password: give --password-file or set FATURA_PASSWORD (standard input is not a terminal)");
  std::cerr << "Password for " << user << ": " << std::flush;
  std::string line;
  {
    EchoOff echoOff;
    std::getline(std::cin, line);
  }
  std::cerr << "\n";
  return line;
}

// A file others may read works, with a warning, as ssh warns of an unprotected key.
std::string ReadPasswordFile(const std::string& path) {
  const std::string what = "--password-file: " + path;
  // Non-blocking, so that a FIFO with no writer is refused instead of waited on.
  const base::file::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.Get();
  if (fd < 0) throw UsageError("--password-file: cannot read " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw UsageError(what + " is not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxPasswordFileBytes))
    throw UsageError(what + " is too large to hold a password");
  std::string bytes(kMaxPasswordFileBytes + 1, '\0');
  std::size_t got = 0;
  for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) != 0;) {
    if (n < 0) throw UsageError("--password-file: cannot read " + path);
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxPasswordFileBytes) throw UsageError(what + " is too large to hold a password");
  bytes.resize(got);
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw UsageError(what + " holds no password on its first line");
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    std::fprintf(stderr, "fatura-cli: warning: %s can be read by other users; chmod 600 it\n", path.c_str());
  return line;
}

}  // namespace cli
