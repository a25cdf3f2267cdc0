/*
 * Turns the first SIGINT or SIGTERM into a flag for a long command to poll, and keeps the former
 * actions in variables shared by the whole file, so only one Interruption may live at a time.
 */
#include "cli/interruption.h"

#include <signal.h>
#include <unistd.h>

namespace cli {
namespace {

std::atomic<bool> asked{false};
struct sigaction previousInt {
}, previousTerm{};

void OnSignal(int sig) {
  if (asked.exchange(true)) {  // the second time: at once
    // The raised signal stays blocked until this handler returns, then the default action ends the
    // process.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  static const char kNote[] = "\nStopping: what was done so far is kept (press Ctrl-C again to quit now)\n";
  // write may be called in a signal handler, printf may not.
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kNote, sizeof kNote - 1);
}

}  // namespace

Interruption::Interruption() {
  asked = false;
  struct sigaction on {};
  on.sa_handler = &OnSignal;
  sigemptyset(&on.sa_mask);
  sigaction(SIGINT, &on, &previousInt);
  sigaction(SIGTERM, &on, &previousTerm);
}

Interruption::~Interruption() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
}

const std::atomic<bool>& Interruption::Flag() const { return asked; }

}  // namespace cli
