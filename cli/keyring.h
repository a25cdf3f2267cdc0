// The desktop keyring (the Secret Service, through libsecret) as fatura-cli reads and writes it: the
// same entries the window keeps, so that a password typed once serves both.
#pragma once

#include <optional>
#include <string>

namespace cli {

// The password kept under key (an account's name); nullopt when there is none, or no keyring can be
// reached (why then says so, when given).
std::optional<std::string> KeyringPassword(const std::string& key, std::string* why = nullptr);
// Keeps it; false, with why, when no keyring can be reached or it refuses.
bool KeepInKeyring(const std::string& key, const std::string& password, std::string& why);
void ForgetInKeyring(const std::string& key);

}  // namespace cli
