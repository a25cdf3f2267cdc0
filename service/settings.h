// The settings that name the invoice service and the account, and bound what one call may take, read
// in one place for every program: environment variables win over the config file
// ($XDG_CONFIG_HOME/fatura/fatura.conf, INI).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace soap {
class THTTPReqResp;
}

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
inline constexpr SettingNames kConnectTimeoutSetting{"http/connect-timeout", "FATURA_CONNECT_TIMEOUT"};
inline constexpr SettingNames kIdleTimeoutSetting{"http/idle-timeout", "FATURA_IDLE_TIMEOUT"};
inline constexpr SettingNames kCallTimeoutSetting{"http/call-timeout", "FATURA_CALL_TIMEOUT"};
inline constexpr SettingNames kMaxResponseSetting{"http/max-response-bytes", "FATURA_MAX_RESPONSE_BYTES"};
inline constexpr SettingNames kCaFileSetting{"tls/ca-file", "FATURA_CA_FILE"};
inline constexpr SettingNames kSignerCaSetting{"invoice/signer-ca-file", "FATURA_SIGNER_CA_FILE"};
inline constexpr SettingNames kSchematronSetting{"invoice/schematron", "FATURA_SCHEMATRON"};
inline constexpr SettingNames kArchiveSetting{"archive/location", "FATURA_ARCHIVE"};
inline constexpr SettingNames kSyncConnectionsSetting{"archive/sync-connections", "FATURA_SYNC_CONNECTIONS"};
inline constexpr SettingNames kTraceSetting{"http/trace-file", "FATURA_TRACE_FILE"};
// The password is never read from the config file: only from the environment or a prompt.
inline constexpr const char* kPasswordEnv = "FATURA_PASSWORD";

inline constexpr const char* kServicePath = "/ruvezaz/ServiceInvoice.asmx";
inline constexpr const char* kWsdlQuery = "?wsdl";

// What one call may take; zero leaves the transport's default (60 s to connect, 60 s without a byte,
// 5 minutes in all, 256 MiB of response).
struct HttpLimits {
  int connectTimeoutMs = 0;
  int idleTimeoutMs = 0;
  int callTimeoutMs = 0;
  std::size_t maxResponseBytes = 0;
};

inline constexpr int kDefaultSyncConnections = 4;
inline constexpr int kMaxSyncConnections = 16;

struct Settings {
  std::string host;
  std::string ns;  // empty: derived from the host
  std::string serviceUrl;
  std::string wsdlLocation;
  std::string user;
  std::string connectTimeout;  // seconds, as written
  std::string idleTimeout;
  std::string callTimeout;
  std::string maxResponseBytes;
  std::string caFile;           // trusted certificates for https; empty: as curl finds them
  std::string signerCaFile;     // the roots an invoice's signer is checked against; empty: not checked
  std::string schematron;       // the main file of the tax authority's rule package; empty: our check only
  std::string archive;          // an SQLite file's path or a postgresql:// URL; empty: the default file
  std::string syncConnections;  // invoices fetched at once by a sync, as written; empty: the default
  std::string traceFile;        // every HTTP exchange recorded there, secrets hidden; empty: none

  // Reads the environment, then the config file for whatever the environment leaves unset.
  static Settings Load();
  static std::string ConfigFilePath();
  // Whether the environment sets this one: then the config file's value does not count.
  static bool FromEnvironment(const SettingNames& names);

  // The checked values. Each throws base::Error naming the setting when it is missing or malformed.
  std::string ServiceHost() const;       // scheme and authority, no trailing "/"
  std::string ServiceNamespace() const;  // ends with "/"
  std::string DefaultServiceUrl() const;
  std::string DefaultWsdlLocation() const;
  std::string UserName() const;
  HttpLimits Limits() const;
  // How many connections a sync fetches over at once: 1 to kMaxSyncConnections, default 4.
  int SyncConnections() const;

  // Gives a transport the limits and the certificate file; throws as Limits does.
  void ApplyTo(soap::THTTPReqResp& transport) const;
};

// Sets keys of the config file ("section/name" = value; an empty value removes the key), keeping
// every other line as it is: comments, other keys, their order. A new key goes at the end of its
// section, a new section at the end of the file. The file is replaced whole (readable by its owner
// alone), its folder made when missing. Throws base::Error for a value with a line break or a
// key that is not "section/name", and base::file::WriteError when it cannot be written.
void WriteConfigValues(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& values);
// Every key of the config file ("section/name" = value); none for a missing file.
std::map<std::string, std::string> ReadConfigValues(const std::string& path);

}  // namespace service
