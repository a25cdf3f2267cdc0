/*
 * Reads the settings as raw text from the environment and the INI file, and writes changes back to
 * that file. Load rejects no value: the checks run in the accessors, so a malformed setting stops
 * only the code that needs it. The namespace, URL and WSDL defaults are derived through
 * ServiceHost, and ApplyTo copies the result of Limits into a transport. WriteConfigValues edits
 * the file's lines instead of the map from ReadConfigFile, which holds neither comments nor order.
 */
#include "service/settings.h"

#include <ini.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/error.h"
#include "base/file.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "service/messages.h"
#include "soap/http_client.h"
#include "soap/http_web_node.h"

namespace service {
namespace {

using base::Format;

// 2000000 s is 2000000000 ms, just below the 2147483647 a 32-bit int holds, so the casts in Limits
// cannot overflow.
constexpr long long kMaxSeconds = 2000000;          // what fits a time-out in milliseconds
constexpr long long kMaxResponseBytes = 1LL << 40;  // far above anything a service sends

// The config file's values by "section/key"; a missing file gives none. Keys of [General] are
// top-level keys, and quotes around a value go, as in the INI files of other desktop programs.
std::map<std::string, std::string> ReadConfigFile(const std::string& path) {
  std::map<std::string, std::string> values;
  // The lambda captures nothing because ini_parse takes a plain function pointer; the map reaches
  // it through user.
  ini_parse(
      path.c_str(),
      [](void* user, const char* section, const char* name, const char* value) -> int {
        auto& out = *static_cast<std::map<std::string, std::string>*>(user);
        std::string v(value);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        // One pair goes at most.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        const std::string s(section);
        // "host" under [service] is stored as "service/host", but under [General] or above the
        // first section as "host". When a key is repeated, the last line wins.
        out[s.empty() || s == "General" ? std::string(name) : s + "/" + name] = v;
        return 1;
      },
      &values);
  return values;
}

// An unset and an empty variable look the same to callers, so an empty variable cannot blank out a
// value from the config file.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Describe(const SettingNames& s) {
  return Format(messages::kSettingDescription, {s.env, s.key, Settings::ConfigFilePath()});
}

// The bytes are read as unsigned so that those of non-ASCII UTF-8 text, from 0x80 up, are not
// taken for negative values below 0x20. A space counts as unsafe.
bool HasUnsafeCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// The length of a leading "http://" or "https://" in any case; 0 when there is none.
std::size_t HttpSchemeLength(const std::string& s) {
  if (base::text::StartsWithIgnoringAsciiCase(s, "http://")) return 7;
  if (base::text::StartsWithIgnoringAsciiCase(s, "https://")) return 8;
  return 0;
}

// A whole number from 1 to max, or 0 when the setting is empty.
long long WholeNumber(const std::string& value, const SettingNames& names, const char* unit, long long max) {
  if (value.empty()) return 0;
  long long n = 0;
  // Parsing stops at the first character that is not part of the number, so comparing end with the
  // text's end refuses "30s". A written "0" is refused too, which leaves the result 0 to mean "not
  // set" alone.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (error != std::errc() || end != value.data() + value.size() || n < 1 || n > max)
    throw base::Error(Format(messages::kNumberMalformed, {Describe(names), base::text::EscapeControls(value),
                                                          unit, std::to_string(max)}));
  return n;
}

}  // namespace

std::string Settings::ConfigFilePath() {
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty()) base = Env("HOME") + "/.config";
  return base + "/fatura/fatura.conf";
}

bool Settings::FromEnvironment(const SettingNames& names) { return !Env(names.env).empty(); }

Settings Settings::Load() {
  const auto file = ReadConfigFile(ConfigFilePath());
  // Every setting takes this route, so the precedence is the same for all. One found in neither
  // place stays empty, which the accessors read as not given.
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
  settings.schematron = pick(kSchematronSetting);
  settings.archive = pick(kArchiveSetting);
  settings.syncConnections = pick(kSyncConnectionsSetting);
  settings.traceFile = pick(kTraceSetting);
  return settings;
}

std::string Settings::ServiceHost() const {
  if (host.empty()) throw base::Error(Format(messages::kHostNotSet, {Describe(kHostSetting)}));
  std::string h = host;
  if (h.size() > 1 && h.back() == '/') h.pop_back();
  const std::size_t scheme = HttpSchemeLength(h);
  const std::string authority = scheme ? h.substr(scheme) : std::string();
  // Only a host and an optional port may follow the scheme: a path, query, fragment or user
  // information is refused. Text such as "user:password@host" therefore ends up in this message,
  // which is why the password is masked.
  if (scheme == 0 || authority.empty() || HasUnsafeCharacter(h) ||
      authority.find_first_of("/?#@\\") != std::string::npos)
    throw base::Error(
        Format(messages::kHostMalformed, {base::MaskUrlPassword(host), Describe(kHostSetting)}));
  return h;
}

std::string Settings::ServiceNamespace() const {
  if (ns.empty()) return ServiceHost() + "/";
  if (HttpSchemeLength(ns) == 0 || ns.size() <= HttpSchemeLength(ns) + 1 || ns.back() != '/' ||
      HasUnsafeCharacter(ns))
    throw base::Error(Format(messages::kNamespaceMalformed, {ns, Describe(kNamespaceSetting)}));
  return ns;
}

std::string Settings::DefaultServiceUrl() const {
  // A configured URL is returned as written, and the host is then neither needed nor checked.
  return serviceUrl.empty() ? ServiceHost() + kServicePath : serviceUrl;
}

std::string Settings::DefaultWsdlLocation() const {
  return wsdlLocation.empty() ? ServiceHost() + kWsdlQuery : wsdlLocation;
}

std::string Settings::UserName() const {
  if (user.empty()) throw base::Error(Format(messages::kUserNotSet, {Describe(kUserSetting)}));
  return user;
}

HttpLimits Settings::Limits() const {
  HttpLimits limits;
  // An empty setting gives 0, which is still 0 after the multiplication and keeps the transport's
  // default; "30" gives 30000.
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

int Settings::SyncConnections() const {
  const long long n =
      WholeNumber(syncConnections, kSyncConnectionsSetting, "connections", kMaxSyncConnections);
  // WholeNumber returns 0 only for an empty setting, so this never replaces a number someone
  // wrote.
  return n == 0 ? kDefaultSyncConnections : static_cast<int>(n);
}

void Settings::ApplyTo(soap::THTTPReqResp& transport) const {
  // All limits are checked before the first assignment, so a malformed one throws with the
  // transport unchanged.
  const HttpLimits limits = Limits();
  transport.ConnectTimeout = limits.connectTimeoutMs;
  transport.SendTimeout = limits.idleTimeoutMs;
  transport.ReceiveTimeout = limits.idleTimeoutMs;
  transport.CallTimeout = limits.callTimeoutMs;
  transport.MaxResponseSize = limits.maxResponseBytes;
  transport.CACertFile = caFile;
  transport.TraceFile = traceFile;
}

namespace {

// The lines are split at '\n', so those of a CRLF file still end in '\r', which is trimmed here.
// The result points into the argument's text and must not outlive it.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

void WriteConfigValues(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  struct Wanted {
    std::string section, name, value;
    bool written = false;
  };
  std::vector<Wanted> wanted;
  // Every key and value is checked before the file is read or written, so one bad entry leaves the
  // file untouched. "http/trace-file" splits into section "http" and name "trace-file".
  for (const auto& [key, value] : values) {
    const auto slash = key.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == key.size() || HasUnsafeCharacter(key))
      throw base::Error(Format(messages::kConfigKeyMalformed, {base::text::EscapeControls(key)}));
    // A line break would split the value over two lines of the file, and the second could be read
    // as another key.
    for (unsigned char c : value)
      if (c < 0x20 || c == 0x7f) throw base::Error(Format(messages::kConfigValueMalformed, {key}));
    wanted.push_back({key.substr(0, slash), key.substr(slash + 1), value});
  }
  std::string old;
  try {
    old = base::file::ReadRegularFile(path, std::size_t{1} << 20);
  } catch (const base::file::ReadError&) {
    // none yet (or unreadable, which the write below reports when it matters)
  }

  std::vector<std::string> lines;
  // A last line without '\n' is taken whole, and a final '\n' adds no empty line. Each line gets
  // its '\n' back when the text is joined.
  for (std::size_t at = 0; at < old.size();) {
    std::size_t end = old.find('\n', at);
    if (end == std::string::npos) end = old.size();
    lines.push_back(old.substr(at, end - at));
    at = end + 1;
  }
  // The keys still to write of a section, after its last line.
  auto flush = [&](const std::string& section, std::vector<std::string>& out) {
    std::size_t insertAt = out.size();
    while (insertAt > 0 && Trimmed(out[insertAt - 1]).empty()) --insertAt;  // before its blank lines
    std::vector<std::string> added;
    for (Wanted& w : wanted)
      if (!w.written && w.section == section) {
        // Marked even when the value is empty: removing a key that is not there means adding
        // nothing. If the section appears again further down, a line with this key there is
        // dropped, so the value added here stands.
        w.written = true;
        if (!w.value.empty()) added.push_back(w.name + " = " + w.value);
      }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
  };
  std::vector<std::string> out;
  std::string section;
  for (const std::string& line : lines) {
    const std::string_view t = Trimmed(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      // This must come before section changes, while out still ends with the old section's lines.
      // Above the first header section is empty, which matches no wanted key.
      flush(section, out);
      section = std::string(Trimmed(t.substr(1, t.size() - 2)));
      out.push_back(line);
      continue;
    }
    const auto equals = t.find_first_of("=:");
    if (!t.empty() && t.front() != ';' && t.front() != '#' && equals != std::string_view::npos) {
      const std::string name(Trimmed(t.substr(0, equals)));
      auto match = std::find_if(wanted.begin(), wanted.end(),
                                [&](const Wanted& w) { return w.name == name && w.section == section; });
      if (match != wanted.end()) {
        // The first line of the key takes the value; any later one of the same key goes.
        if (!match->written && !match->value.empty()) out.push_back(name + " = " + match->value);
        // This is set for a removal as well: the old line is dropped, and flush does not add the
        // key again.
        match->written = true;
        continue;
      }
    }
    out.push_back(line);
  }
  // The last section has no header after it to trigger its flush.
  flush(section, out);
  // What remains belongs to sections the file lacks. The first key of such a section writes the
  // header, and flush then writes all its keys and marks them, so two new "http/" keys share one
  // [http].
  for (Wanted& w : wanted) {
    if (w.written || w.value.empty()) continue;
    if (!out.empty() && !Trimmed(out.back()).empty()) out.emplace_back();
    out.push_back("[" + w.section + "]");
    flush(w.section, out);
  }
  std::string text;
  for (const std::string& line : out) text += line + "\n";
  // The error is not looked at here: without the folder, the write below fails and reports it.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  base::file::WriteAtomically(path, text, 0600);
}

// The environment plays no part here, so a value can differ from what Load returns.
std::map<std::string, std::string> ReadConfigValues(const std::string& path) { return ReadConfigFile(path); }

}  // namespace service
