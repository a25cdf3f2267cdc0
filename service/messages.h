// Every fixed text the service layer shows: the settings' messages. Formats use %s markers, filled
// in order by base::Format.
#pragma once

namespace service::messages {

// The service's own answer to a user name or password it refuses (a SOAP fault's text).
inline constexpr const char* kCredentialsRefused = "Kullan\u0131c\u0131 ad\u0131 veya \u015Fifre hatal\u0131";

// Date-time values.
inline constexpr const char* kInvalidDate = "Invalid date string: %s";
inline constexpr const char* kInvalidTime = "Invalid time string: %s";

// Settings. %s: the setting's description, "ENV (or key in FILE)".
inline constexpr const char* kHostNotSet =
    "The invoice service's host is not set: set %s to its address, such as http://fatura.example.com";
inline constexpr const char* kHostMalformed =
    "The invoice service's host '%s' is malformed: %s must be http:// or https:// followed by the host name "
    "and an optional port, such as http://fatura.example.com";
inline constexpr const char* kNamespaceMalformed =
    "The service namespace '%s' is malformed: %s must be an http:// or https:// URI ending with \"/\"";
inline constexpr const char* kUserNotSet = "The account's user name is not set: set %s.";
inline constexpr const char* kNamespaceNotSet = "The service namespace is not set";
inline constexpr const char* kNumberMalformed =
    "The setting %s is malformed: '%s' must be a whole number of %s from 1 to %s";
inline constexpr const char* kSettingDescription = "%s (or %s in %s)";
inline constexpr const char* kConfigKeyMalformed = "'%s' is not a config key (section/name)";
inline constexpr const char* kConfigValueMalformed =
    "The value of %s has a line break or a control character";

}  // namespace service::messages
