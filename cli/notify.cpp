/*
 * Shows notices as desktop notifications over the session bus and returns how many the
 * notification service accepted. Notify finds the bus address, opens one connection for the whole
 * batch and sends the notices in turn. Each id that comes back is written with its taxpayer to a
 * file by Remember. Having no notices or no bus gives zero, not an error.
 */
#include "cli/notify.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"

namespace cli {
namespace {

struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};

// The session bus's address; never an autolaunched one.
std::string SessionBus() {
  // A variable that is set but empty counts as unset. With neither source usable the result is
  // empty, and Notify then returns without a message.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string bus = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + bus;
  }
  return {};
}

void Remember(std::uint32_t id, const std::string& taxpayer) {
  const std::string file = archive::NotificationsFile();
  if (file.empty()) return;
  std::error_code ec;
  // With ec nothing is thrown: if the directory cannot be made, the streams below fail to open and
  // the id goes unrecorded.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  // The last few hundred are enough: a notification lives minutes, not days.
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Trimmed before the new line is added, so the file holds at most 301 lines: 301 read, one
  // dropped from the front, one appended.
  if (lines.size() > 300) lines.erase(lines.begin(), lines.end() - 300);
  lines.push_back(std::to_string(id) + "\t" + taxpayer);
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& l : lines) out << l << "\n";
}

}  // namespace

int Notify(const std::vector<archive::Notice>& notices) {
  if (notices.empty()) return 0;
  const std::string address = SessionBus();
  if (address.empty()) return 0;
  GError* error = nullptr;
  // The second flag makes GDBus send the Hello message that a bus expects before other calls.
  std::unique_ptr<GDBusConnection, Unref> bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!bus) {
    PrintError(std::string("no notifications: ") + (error ? error->message : "no session bus"));
    g_clear_error(&error);
    return 0;
  }
  int shown = 0;
  for (const archive::Notice& n : notices) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions come in pairs, a key and its label; default is the key for a click on the
    // notification itself.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Listeyi aç");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("fatura-arsiv"));
    g_variant_builder_add(&hints, "{sv}", "x-fatura-taxpayer", g_variant_new_string(n.taxpayer.c_str()));
    // The urgency must be a byte: 1 is normal, 2 critical, used when the notice carries failures.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(n.failures.empty() ? 1 : 2));
    const std::string summary = n.Summary(), body = n.Body();
    // g_variant_new consumes both builders and the call takes the floating tuple, so neither is
    // freed here. The 0 replaces no earlier notification, -1 leaves the expiry to the service, and
    // the wait for a reply ends after 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Fatura", 0U, "fatura", summary.c_str(), body.c_str(), &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // The first failure ends the batch: if the third of four fails, 2 is returned and the fourth
    // is not tried.
    if (!reply) {
      PrintError(std::string("no notifications: ") + (error ? error->message : "the service did not answer"));
      g_clear_error(&error);
      return shown;
    }
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    Remember(id, n.taxpayer);
    ++shown;
  }
  return shown;
}

}  // namespace cli
