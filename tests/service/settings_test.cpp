/*
 * Checks how settings are read from the config file and the environment, how addresses and
 * transport limits are derived from them, and how values are written back to the file. The fixture
 * points XDG_CONFIG_HOME at a scratch directory and clears the program's variables, so Load sees
 * what the test has prepared. Other tests fill the fields of a Settings directly and leave file
 * and environment out. Bad values come to light when an accessor such as ServiceHost or Limits is
 * called, which is why those calls are wrapped in ErrorOf. The masking of passwords in URLs is
 * tested without the fixture.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/url.h"
#include "soap/errors.h"
#include "soap/http_client.h"
#include "soap/http_web_node.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using service::Settings;

// A scratch config directory and a clean environment for one test.
class SettingsTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time out of each other's directory.
  // Tests within one process share the path, which works because TearDown empties it between them.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fatura-settings-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "fatura");
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // A variable left over from the shell would win over the config file and change the results.
    for (const char* v :
         {"FATURA_SERVICE_HOST", "FATURA_SERVICE_NAMESPACE", "FATURA_SERVICE_URL", "FATURA_WSDL_LOCATION",
          "FATURA_USERNAME", "FATURA_CONNECT_TIMEOUT", "FATURA_IDLE_TIMEOUT", "FATURA_CALL_TIMEOUT",
          "FATURA_MAX_RESPONSE_BYTES", "FATURA_CA_FILE"})
      unsetenv(v);
  }
  // Removes the files but not the variables a test has set; those last until the next SetUp clears
  // them.
  void TearDown() override { fs::remove_all(dir_); }
  // Opening the stream truncates the file, so each call replaces the earlier text. The temporary
  // stream closes at the end of the statement, and the text is on disk before Load reads it.
  void WriteConfig(const std::string& text) { std::ofstream(dir_ / "fatura" / "fatura.conf") << text; }

  fs::path dir_;
};

using testsupport::ErrorOf;

TEST_F(SettingsTest, ConfigFileGivesValuesAndTheEnvironmentWins) {
  WriteConfig(
      "[service]\nhost=http://file.example\nurl = http://file.example/x.asmx\n[account]\nuser=a@b.com\n");
  Settings s = Settings::Load();
  EXPECT_EQ(s.ServiceHost(), "http://file.example");
  // Neither a namespace nor a WSDL address is in the file, so both are built from the host: a
  // slash is added for the one and ?wsdl for the other.
  EXPECT_EQ(s.ServiceNamespace(), "http://file.example/");
  EXPECT_EQ(s.DefaultServiceUrl(), "http://file.example/x.asmx");
  EXPECT_EQ(s.DefaultWsdlLocation(), "http://file.example?wsdl");
  EXPECT_EQ(s.UserName(), "a@b.com");

  setenv("FATURA_SERVICE_HOST", "https://env.example:8443", 1);
  setenv("FATURA_SERVICE_NAMESPACE", "http://ns.example/", 1);
  s = Settings::Load();
  EXPECT_EQ(s.ServiceHost(), "https://env.example:8443");
  EXPECT_EQ(s.ServiceNamespace(), "http://ns.example/");
  EXPECT_EQ(s.DefaultWsdlLocation(), "https://env.example:8443?wsdl");
}

TEST_F(SettingsTest, DefaultsAreBuiltFromTheHost) {
  Settings s;
  // The trailing slash is dropped before anything is appended; otherwise the service URL would
  // hold a double slash after the host.
  s.host = "http://fatura.example/";
  EXPECT_EQ(s.ServiceHost(), "http://fatura.example");
  EXPECT_EQ(s.DefaultServiceUrl(), "http://fatura.example/ruvezaz/ServiceInvoice.asmx");
  EXPECT_EQ(s.DefaultWsdlLocation(), "http://fatura.example?wsdl");
  EXPECT_EQ(s.ServiceNamespace(), "http://fatura.example/");
}

TEST_F(SettingsTest, MissingOrMalformedValuesNameTheSetting) {
  Settings s;
  EXPECT_NE(ErrorOf([&] { s.ServiceHost(); }).find("FATURA_SERVICE_HOST"), std::string::npos);
  // The namespace falls back on the host, so with both missing the message points to the host's
  // key.
  EXPECT_NE(ErrorOf([&] { s.ServiceNamespace(); }).find("service/host"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { s.UserName(); }).find("FATURA_USERNAME"), std::string::npos);
  // In turn: no scheme, a scheme other than HTTP, no host name, a space, a path, a user with a
  // password, and a line break.
  for (const char* bad :
       {"fatura.example", "ftp://fatura.example", "http://", "http://a b", "http://fatura.example/path",
        "http://user:pw@fatura.example", "http://x\r\nY: z"}) {
    s.host = bad;
    EXPECT_NE(ErrorOf([&] { s.ServiceHost(); }).find("is malformed"), std::string::npos) << bad;
  }
  // A good host is put back first, so that the errors below can come from the namespace alone.
  s.host = "http://fatura.example";
  // The first lacks the closing slash, the second is not an HTTP address and the third has no host
  // name.
  for (const char* bad : {"http://ns.example", "urn:x/", "http:///"}) {
    s.ns = bad;
    EXPECT_NE(ErrorOf([&] { s.ServiceNamespace(); }).find("FATURA_SERVICE_NAMESPACE"), std::string::npos)
        << bad;
  }
}

}  // namespace

namespace {

TEST_F(SettingsTest, LimitsAndTheCertificateFileReachTheTransport) {
  WriteConfig(
      "[http]\nconnect-timeout=5\nidle-timeout=7\ncall-timeout=90\nmax-response-bytes=1048576\n"
      "[tls]\nca-file=/etc/fatura/ca.pem\n");
  setenv("FATURA_CALL_TIMEOUT", "120", 1);
  soap::THTTPReqResp transport;
  Settings::Load().ApplyTo(transport);
  // Unset before the second half, where the 120 seconds would otherwise reach the transport that
  // should keep its defaults.
  unsetenv("FATURA_CALL_TIMEOUT");
  // Settings are in seconds and the transport counts milliseconds, so 5 becomes 5000. The single
  // idle timeout sets both the send and the receive limit.
  EXPECT_EQ(transport.ConnectTimeout, 5000);
  EXPECT_EQ(transport.SendTimeout, 7000);
  EXPECT_EQ(transport.ReceiveTimeout, 7000);
  EXPECT_EQ(transport.CallTimeout, 120000) << "the environment wins";
  EXPECT_EQ(transport.MaxResponseSize, 1048576u);
  EXPECT_EQ(transport.CACertFile, "/etc/fatura/ca.pem");

  soap::THTTPReqResp defaults;
  WriteConfig("");
  Settings::Load().ApplyTo(defaults);
  EXPECT_EQ(defaults.CallTimeout, 0) << "unset: the transport's own default";
  EXPECT_EQ(defaults.MaxResponseSize, 0u);
}

TEST_F(SettingsTest, AMalformedLimitNamesItsSetting) {
  // The upper bound of 2000000 seconds is 2000000000 milliseconds, which still fits a signed
  // 32-bit integer. The leading space in the last value is refused too, though strtol and its kin
  // would skip it.
  for (const char* bad : {"0", "-5", "1.5", "10s", "99999999999", " 5"}) {
    SCOPED_TRACE(bad);
    Settings s;
    s.idleTimeout = bad;
    EXPECT_EQ(ErrorOf([&] { s.Limits(); }),
              std::string("The setting FATURA_IDLE_TIMEOUT (or http/idle-timeout in ") +
                  Settings::ConfigFilePath() + ") is malformed: '" + bad +
                  "' must be a whole number of seconds from 1 to 2000000");
  }
}

TEST(MaskUrlPassword, HidesThePasswordHoweverItIsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:s3cret@h/x", "http://u:***@h/x"},
      {"http://u:pa/ss@h/x", "http://u:***@h/x"},
      {"http://u:pa?ss@h:8080/x?q", "http://u:***@h:8080/x?q"},
      {"http://u:pa#ss@h", "http://u:***@h"},
      {"http://u:p@ss@h/x", "http://u:***@h/x"},
      {"http://h:8080/a@b", "http://h:8080/a@b"},
      {"http://h/x?u=a:b@c", "http://h/x?u=a:b@c"},
      {"http://u@h:80/", "http://u@h:80/"},
      {"no scheme", "no scheme"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(base::MaskUrlPassword(url), shown) << url;
}

}  // namespace

namespace {

std::string ConfigText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The settings dialog writes through this: the keys asked for change, everything else of the file
// stays as the person wrote it, and the programs read back what was written.
TEST_F(SettingsTest, WrittenValuesReplaceTheirKeysAndKeepEverythingElse) {
  WriteConfig(
      "; my settings\n[service]\nhost = "
      "http://old.example\nnamespace=http://ns.example/\nhost=http://dup.example\n"
      "\n[http]\n# seconds\nconnect-timeout = 5\n");
  const std::string path = (dir_ / "fatura" / "fatura.conf").string();
  // An empty value removes its key. The second host line goes as well, call-timeout joins the
  // section that exists, and the sections not yet there are added at the end after a blank line.
  service::WriteConfigValues(path, {{"service/host", "https://new.example:8443"},
                                    {"account/user", "a@b.com"},
                                    {"http/connect-timeout", ""},
                                    {"http/call-timeout", "90"},
                                    {"archive/location", "/srv/arşiv.sqlite"}});
  EXPECT_EQ(ConfigText(path),
            "; my settings\n[service]\nhost = https://new.example:8443\nnamespace=http://ns.example/\n"
            "\n[http]\n# seconds\ncall-timeout = 90\n"
            "\n[account]\nuser = a@b.com\n\n[archive]\nlocation = /srv/arşiv.sqlite\n");
  // The file may be read and written by its owner and by nobody else. The mask leaves out bits
  // beyond the ordinary permissions, such as set-user-ID.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const Settings s = Settings::Load();
  EXPECT_EQ(s.ServiceHost(), "https://new.example:8443");
  EXPECT_EQ(s.ns, "http://ns.example/");
  EXPECT_EQ(s.UserName(), "a@b.com");
  EXPECT_EQ(s.connectTimeout, "");
  EXPECT_EQ(s.Limits().callTimeoutMs, 90000);
  EXPECT_EQ(s.archive, "/srv/arşiv.sqlite");

  // Without a file (or its folder), one is made.
  fs::remove_all(dir_ / "fatura");
  service::WriteConfigValues(path, {{"account/user", "x@y.com"}});
  EXPECT_EQ(ConfigText(path), "[account]\nuser = x@y.com\n");
}

TEST_F(SettingsTest, AValueOrKeyThatWouldChangeTheFilesShapeIsRefused) {
  WriteConfig("[account]\nuser = a@b.com\n");
  const std::string path = (dir_ / "fatura" / "fatura.conf").string();
  // Written as it stands, the first value would be read back as a second section that sets the
  // service host.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"account/user", "x\n[service]\nhost=http://evil"},
       "The value of account/user has a line break or a control character"},
      {{"user", "x"}, "'user' is not a config key (section/name)"},
      {{"a b/user", "x"}, "'a b/user' is not a config key (section/name)"},
  };
  for (const auto& [value, message] : cases) {
    SCOPED_TRACE(value.first);
    EXPECT_EQ(ErrorOf([&] { service::WriteConfigValues(path, {value}); }), message);
  }
  // The refusals must come before the file is touched, so its text is still the one written at the
  // start.
  EXPECT_EQ(ConfigText(path), "[account]\nuser = a@b.com\n");
}

}  // namespace
