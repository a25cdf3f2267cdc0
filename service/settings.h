// The settings that name the invoice service and the account, read in one place for every program:
// environment variables win over the config file ($XDG_CONFIG_HOME/fatura/fatura.conf, INI).
#pragma once

#include <string>

namespace service {

struct SettingNames {
  const char* key;  // config file key, section/name
  const char* env;  // environment variable
};

inline constexpr SettingNames kHostSetting{"service/host", "FATURA_SERVICE_HOST"};
inline constexpr SettingNames kNamespaceSetting{"service/namespace", "FATURA_SERVICE_NAMESPACE"};
inline constexpr SettingNames kServiceUrlSetting{"service/url", "FATURA_SERVICE_URL"};
inline constexpr SettingNames kWsdlSetting{"service/wsdl", "FATURA_WSDL_LOCATION"};
inline constexpr SettingNames kUserSetting{"account/user", "FATURA_USERNAME"};
// The password is never read from the config file: only from the environment or a prompt.
inline constexpr const char* kPasswordEnv = "FATURA_PASSWORD";

inline constexpr const char* kServicePath = "/ruvezaz/ServiceInvoice.asmx";
inline constexpr const char* kWsdlQuery = "?wsdl";

struct Settings {
  std::string host;
  std::string ns;  // empty: derived from the host
  std::string serviceUrl;
  std::string wsdlLocation;
  std::string user;

  // Reads the environment, then the config file for whatever the environment leaves unset.
  static Settings Load();
  static std::string ConfigFilePath();

  // The checked values. Each throws soap::Exception naming the setting when it is missing or malformed.
  std::string ServiceHost() const;       // scheme and authority, no trailing "/"
  std::string ServiceNamespace() const;  // ends with "/"
  std::string DefaultServiceUrl() const;
  std::string DefaultWsdlLocation() const;
  std::string UserName() const;
};

}  // namespace service
