// A session bus of the test's own (dbus-daemon) and, on it, a stand-in for the desktop's notification
// service: it owns org.freedesktop.Notifications and keeps every Notify call it answers.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

struct Notified {
  std::string summary, body, taxpayer;  // taxpayer: the x-fatura-taxpayer hint
  unsigned id = 0;
};

class NotificationWatcher {
 public:
  // Throws std::runtime_error when no bus can be started (Debian: dbus).
  NotificationWatcher();
  ~NotificationWatcher();
  NotificationWatcher(const NotificationWatcher&) = delete;
  NotificationWatcher& operator=(const NotificationWatcher&) = delete;

  const std::string& Address() const { return address_; }
  std::vector<Notified> Calls() const;
  // Emits ActionInvoked(id, "default"), as the service does when a notification is clicked.
  void Click(unsigned id);

  struct Impl;

 private:
  std::unique_ptr<BackgroundProcess> daemon_;
  std::string dir_, address_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
