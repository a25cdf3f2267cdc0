// Ctrl-C (SIGINT) or SIGTERM during a long command (sync, import, export): the first asks the
// command to stop where it safely can, so that it still prints what it did; a second ends the
// program at once, as the signal usually does.
#pragma once

#include <atomic>

namespace cli {

class Interruption {
 public:
  Interruption();   // from now on the signals ask
  ~Interruption();  // their usual action again
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  const std::atomic<bool>& Flag() const;
  bool Asked() const { return Flag().load(); }
};

// The exit status of a command stopped by the person: 128 + SIGINT, as shells report it.
inline constexpr int kInterrupted = 130;

}  // namespace cli
