#include "service/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

#include "soap/errors.h"

namespace service {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Reads section/key pairs from an INI file; a missing file gives no values.
std::map<std::string, std::string> ReadIniFile(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (!section.empty() && section != "General") key = section + "/" + key;
    values[key] = value;
  }
  return values;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Describe(const SettingNames& s) {
  return std::string(s.env) + " (or " + s.key + " in " + Settings::ConfigFilePath() + ")";
}

bool HasUnsafeCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// "http://" or "https://" in any case, and the length of that prefix.
std::size_t HttpSchemeLength(const std::string& s) {
  auto startsWith = [&](const char* p) {
    const std::string prefix(p);
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
  };
  if (startsWith("http://")) return 7;
  if (startsWith("https://")) return 8;
  return 0;
}

}  // namespace

std::string Settings::ConfigFilePath() {
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty()) base = Env("HOME") + "/.config";
  return base + "/fatura/fatura.conf";
}

Settings Settings::Load() {
  const auto file = ReadIniFile(ConfigFilePath());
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
  return settings;
}

std::string Settings::ServiceHost() const {
  if (host.empty())
    throw soap::Exception("The invoice service's host is not set: set " + Describe(kHostSetting) +
                          " to its address, such as http://fatura.example.com");
  std::string h = host;
  if (h.size() > 1 && h.back() == '/') h.pop_back();
  const std::size_t scheme = HttpSchemeLength(h);
  const std::string authority = scheme ? h.substr(scheme) : std::string();
  if (scheme == 0 || authority.empty() || HasUnsafeCharacter(h) ||
      authority.find_first_of("/?#@\\") != std::string::npos)
    throw soap::Exception("The invoice service's host '" + host +
                          "' is malformed: " + Describe(kHostSetting) +
                          " must be http:// or https:// followed by the host name and an optional port, "
                          "such as http://fatura.example.com");
  return h;
}

std::string Settings::ServiceNamespace() const {
  if (ns.empty()) return ServiceHost() + "/";
  if (HttpSchemeLength(ns) == 0 || ns.size() <= HttpSchemeLength(ns) + 1 || ns.back() != '/' ||
      HasUnsafeCharacter(ns))
    throw soap::Exception("The service namespace '" + ns + "' is malformed: " + Describe(kNamespaceSetting) +
                          " must be an http:// or https:// URI ending with \"/\"");
  return ns;
}

std::string Settings::DefaultServiceUrl() const {
  return serviceUrl.empty() ? ServiceHost() + kServicePath : serviceUrl;
}

std::string Settings::DefaultWsdlLocation() const {
  return wsdlLocation.empty() ? ServiceHost() + kWsdlQuery : wsdlLocation;
}

std::string Settings::UserName() const {
  if (user.empty())
    throw soap::Exception("The account's user name is not set: set " + Describe(kUserSetting) + ".");
  return user;
}

}  // namespace service
