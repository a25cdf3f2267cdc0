#include "service/settings.h"

#include <ini.h>

#include <charconv>
#include <cstdlib>
#include <map>

#include "service/messages.h"
#include "soap/errors.h"
#include "soap/http_client.h"
#include "soap/http_web_node.h"
#include "soap/messages.h"
#include "soap/text.h"

namespace service {
namespace {

using soap::Format;

constexpr long long kMaxSeconds = 2000000;          // what fits a time-out in milliseconds
constexpr long long kMaxResponseBytes = 1LL << 40;  // far above anything a service sends

// The config file's values by "section/key"; a missing file gives none. Keys of [General] are
// top-level keys, and quotes around a value go, as in the INI files of other desktop programs.
std::map<std::string, std::string> ReadConfigFile(const std::string& path) {
  std::map<std::string, std::string> values;
  ini_parse(
      path.c_str(),
      [](void* user, const char* section, const char* name, const char* value) -> int {
        auto& out = *static_cast<std::map<std::string, std::string>*>(user);
        std::string v(value);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        const std::string s(section);
        out[s.empty() || s == "General" ? std::string(name) : s + "/" + name] = v;
        return 1;
      },
      &values);
  return values;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Describe(const SettingNames& s) {
  return Format(messages::kSettingDescription, {s.env, s.key, Settings::ConfigFilePath()});
}

bool HasUnsafeCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// The length of a leading "http://" or "https://" in any case; 0 when there is none.
std::size_t HttpSchemeLength(const std::string& s) {
  if (soap::text::StartsWithIgnoringAsciiCase(s, "http://")) return 7;
  if (soap::text::StartsWithIgnoringAsciiCase(s, "https://")) return 8;
  return 0;
}

// A whole number from 1 to max, or 0 when the setting is empty.
long long WholeNumber(const std::string& value, const SettingNames& names, const char* unit, long long max) {
  if (value.empty()) return 0;
  long long n = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (error != std::errc() || end != value.data() + value.size() || n < 1 || n > max)
    throw soap::Exception(
        Format(messages::kNumberMalformed,
               {Describe(names), soap::text::EscapeControls(value), unit, std::to_string(max)}));
  return n;
}

}  // namespace

std::string Settings::ConfigFilePath() {
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty()) base = Env("HOME") + "/.config";
  return base + "/fatura/fatura.conf";
}

Settings Settings::Load() {
  const auto file = ReadConfigFile(ConfigFilePath());
  auto pick = [&](const SettingNames& s) {
    std::string v = Env(s.env);
    if (v.empty()) {
      auto it = file.find(s.key);
      if (it != file.end()) v = it->second;
    }
    return v;
  };
  Settings settings;
  settings.host = pick(kHostSetting);
  settings.ns = pick(kNamespaceSetting);
  settings.serviceUrl = pick(kServiceUrlSetting);
  settings.wsdlLocation = pick(kWsdlSetting);
  settings.user = pick(kUserSetting);
  settings.connectTimeout = pick(kConnectTimeoutSetting);
  settings.idleTimeout = pick(kIdleTimeoutSetting);
  settings.callTimeout = pick(kCallTimeoutSetting);
  settings.maxResponseBytes = pick(kMaxResponseSetting);
  settings.caFile = pick(kCaFileSetting);
  settings.signerCaFile = pick(kSignerCaSetting);
  settings.archive = pick(kArchiveSetting);
  settings.traceFile = pick(kTraceSetting);
  return settings;
}

std::string Settings::ServiceHost() const {
  if (host.empty()) throw soap::Exception(Format(messages::kHostNotSet, {Describe(kHostSetting)}));
  std::string h = host;
  if (h.size() > 1 && h.back() == '/') h.pop_back();
  const std::size_t scheme = HttpSchemeLength(h);
  const std::string authority = scheme ? h.substr(scheme) : std::string();
  if (scheme == 0 || authority.empty() || HasUnsafeCharacter(h) ||
      authority.find_first_of("/?#@\\") != std::string::npos)
    throw soap::Exception(
        Format(messages::kHostMalformed, {soap::http::MaskUrlPassword(host), Describe(kHostSetting)}));
  return h;
}

std::string Settings::ServiceNamespace() const {
  if (ns.empty()) return ServiceHost() + "/";
  if (HttpSchemeLength(ns) == 0 || ns.size() <= HttpSchemeLength(ns) + 1 || ns.back() != '/' ||
      HasUnsafeCharacter(ns))
    throw soap::Exception(Format(messages::kNamespaceMalformed, {ns, Describe(kNamespaceSetting)}));
  return ns;
}

std::string Settings::DefaultServiceUrl() const {
  return serviceUrl.empty() ? ServiceHost() + kServicePath : serviceUrl;
}

std::string Settings::DefaultWsdlLocation() const {
  return wsdlLocation.empty() ? ServiceHost() + kWsdlQuery : wsdlLocation;
}

std::string Settings::UserName() const {
  if (user.empty()) throw soap::Exception(Format(messages::kUserNotSet, {Describe(kUserSetting)}));
  return user;
}

HttpLimits Settings::Limits() const {
  HttpLimits limits;
  limits.connectTimeoutMs =
      static_cast<int>(WholeNumber(connectTimeout, kConnectTimeoutSetting, "seconds", kMaxSeconds) * 1000);
  limits.idleTimeoutMs =
      static_cast<int>(WholeNumber(idleTimeout, kIdleTimeoutSetting, "seconds", kMaxSeconds) * 1000);
  limits.callTimeoutMs =
      static_cast<int>(WholeNumber(callTimeout, kCallTimeoutSetting, "seconds", kMaxSeconds) * 1000);
  limits.maxResponseBytes = static_cast<std::size_t>(
      WholeNumber(maxResponseBytes, kMaxResponseSetting, "bytes", kMaxResponseBytes));
  return limits;
}

void Settings::ApplyTo(soap::THTTPReqResp& transport) const {
  const HttpLimits limits = Limits();
  transport.ConnectTimeout = limits.connectTimeoutMs;
  transport.SendTimeout = limits.idleTimeoutMs;
  transport.ReceiveTimeout = limits.idleTimeoutMs;
  transport.CallTimeout = limits.callTimeoutMs;
  transport.MaxResponseSize = limits.maxResponseBytes;
  transport.CACertFile = caFile;
  transport.TraceFile = traceFile;
}

}  // namespace service
