/*
 * Starts a private dbus-daemon in a scratch folder, connects to it and answers there as the
 * notification service from a thread of its own. A Notify call travels over the bus to the main
 * loop on that thread and into OnCall, which records it and returns its id; Calls hands the test a
 * copy of the record, and Click sends a signal the other way. The object is registered before the
 * name is asked for, and the loop is stopped before the connection is taken down.
 */
#include "tests/support/notification_watcher.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

// State shared by the test's thread and the loop's thread. GDBus holds its address as the
// callbacks' user pointer, so it must stay in place while the object is registered.
struct NotificationWatcher::Impl {
  GMainContext* context = g_main_context_new();
  // Built from context, so it has to stay declared after it.
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  guint registration = 0, owner = 0;
  // Guards calls, which OnCall appends to while the test may be reading.
  mutable std::mutex mutex;
  std::vector<Notified> calls;
  std::thread thread;
  bool owned = false;
};

namespace {

// GDBus checks incoming calls against this description and turns away unknown methods and wrong
// argument types itself. That is why OnCall can take whatever is not GetCapabilities for a Notify
// with the expected arguments.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

// Runs on the loop's thread.
void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer user) {
  auto* impl = static_cast<NotificationWatcher::Impl*>(user);
  if (std::string(method) == "GetCapabilities") {
    const gchar* caps[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    return;
  }
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  // The strings are borrowed from params and are copied into n below; actions and hints are handed
  // over and must be released here.
  g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                &timeout);
  Notified n;
  n.summary = summary;
  n.body = body;
  const gchar* taxpayer = nullptr;
  // taxpayer points into hints, so it is copied before hints is released. A missing hint, or one
  // that is not a string, leaves the field empty.
  if (g_variant_lookup(hints, "x-fatura-taxpayer", "&s", &taxpayer)) n.taxpayer = taxpayer;
  g_variant_iter_free(actions);
  g_variant_unref(hints);
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // The id is the call's place in the list counted from 1, so the third call gets 3. Taking the
    // size and appending under one lock keeps the two in step. A call that asks to replace an
    // earlier notification is still recorded as a new one.
    n.id = static_cast<unsigned>(impl->calls.size() + 1);
    impl->calls.push_back(n);
  }
  // Answered after recording, so a sender that has its id is already in Calls.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
}

}  // namespace

NotificationWatcher::NotificationWatcher() : impl_(std::make_unique<Impl>()) {
  // A bus that starts nothing by itself: no service a name might activate (a keyring, the
  // accessibility bus) can keep a test waiting.
  char pattern[] = "/tmp/fatura-bus-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("no scratch folder for the bus");
  dir_ = pattern;
  {
    // The inner block closes the file, so its text is on disk before the daemon reads it.
    std::ofstream config(dir_ + "/session.conf");
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:dir="
           << dir_
           << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  // The daemon picks its own socket name in the folder, so the address is known only from the line
  // that --print-address=1 writes to its standard output.
  daemon_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + dir_ + "/session.conf", "--nofork",
                               "--nopidfile", "--print-address=1"});
  address_ = daemon_->ReadLine();
  while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address (Debian: dbus)");
  GError* error = nullptr;
  // GDBus delivers callbacks to the context that is the thread's default at registration. Pushing
  // ours makes them run on the loop's thread, not in the program's default context; it has to be
  // popped on the failure path as well.
  g_main_context_push_thread_default(impl_->context);
  impl_->bus = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!impl_->bus) {
    g_main_context_pop_thread_default(impl_->context);
    throw std::runtime_error(std::string("cannot reach the test's bus: ") + (error ? error->message : ""));
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
  impl_->registration =
      g_dbus_connection_register_object(impl_->bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                        &vtable, impl_.get(), nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Asked for after the object is registered, so a client that sees the name finds something there
  // to answer.
  impl_->owner = g_bus_own_name_on_connection(
      impl_->bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer user) { static_cast<Impl*>(user)->owned = true; }, nullptr,
      impl_.get(), nullptr);
  g_main_context_pop_thread_default(impl_->context);
  impl_->thread = std::thread([impl = impl_.get()] {
    g_main_context_push_thread_default(impl->context);
    g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->context);
  });
  // The name counts as taken once the loop's thread has run the callback above; this looks every
  // 20 ms, for up to 5 seconds.
  for (int waited = 0; waited < 5000 && !impl_->owned; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!impl_->owned) throw std::runtime_error("the notification service's name was not taken");
}

NotificationWatcher::~NotificationWatcher() {
  // Stopped and joined first, so no OnCall is running while the connection and Impl are taken
  // apart.
  g_main_loop_quit(impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->owner) g_bus_unown_name(impl_->owner);
  if (impl_->bus) {
    g_dbus_connection_unregister_object(impl_->bus, impl_->registration);
    g_dbus_connection_close_sync(impl_->bus, nullptr, nullptr);
    g_object_unref(impl_->bus);
  }
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  // Let go before the folder is deleted, because its socket lies in there.
  daemon_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<Notified> NotificationWatcher::Calls() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->calls;
}

// Broadcast to whoever listens on the bus; id is not checked against the recorded calls. The flush
// sends the signal out before returning, but does not wait for a client to handle it.
void NotificationWatcher::Click(unsigned id) {
  g_dbus_connection_emit_signal(impl_->bus, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, "default"), nullptr);
  g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
}

}  // namespace testsupport
