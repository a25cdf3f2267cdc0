/*
 * Reads, stores and clears passwords in the Secret Service with blocking libsecret calls. The
 * three functions share one schema and the same user and server attributes, so an entry stored by
 * one is found by the others. Errors become text through TakeMessage, except when clearing, where
 * they are dropped.
 */
#include "cli/keyring.h"

#include <libsecret/secret.h>

namespace cli {
namespace {

// The entries as the window's keyring library lays them out: the key as "user", the program as
// "server", the password as plain text.
const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.qt.keychain";
    // Entries are matched by their attributes alone, so one stored under another schema name is
    // still found.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"type", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

constexpr const char* kService = "fatura";

// Frees the error, so the caller must not use it afterwards; null is accepted and gives the
// general message.
std::string TakeMessage(GError* error) {
  std::string message = error && error->message ? error->message : "the keyring did not answer";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

std::optional<std::string> KeyringPassword(const std::string& key, std::string* why) {
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(Schema(), nullptr, &error, "user", key.c_str(), "server",
                                                kService, "type", "plaintext", nullptr);
  if (error) {
    const std::string message = TakeMessage(error);
    if (why) *why = message;
    return std::nullopt;
  }
  // No error and no password means there is no such entry: why stays untouched, which tells this
  // case from a failure.
  if (!password) return std::nullopt;
  std::string value = password;
  secret_password_free(password);
  return value;
}

bool KeepInKeyring(const std::string& key, const std::string& password, std::string& why) {
  GError* error = nullptr;
  const std::string label = "fatura: " + key;
  const gboolean kept = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   password.c_str(), nullptr, &error, "user", key.c_str(),
                                                   "server", kService, "type", "plaintext", nullptr);
  if (!kept || error) {
    why = TakeMessage(error);
    return false;
  }
  return true;
}

void ForgetInKeyring(const std::string& key) {
  GError* error = nullptr;
  // The type is left out here, so an entry is cleared whatever its type.
  secret_password_clear_sync(Schema(), nullptr, &error, "user", key.c_str(), "server", kService, nullptr);
  if (error) g_error_free(error);
}

}  // namespace cli
