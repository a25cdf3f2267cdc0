#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "soap/errors.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using service::Settings;

// A scratch config directory and a clean environment for one test.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fatura-settings-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "fatura");
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    for (const char* v : {"FATURA_SERVICE_HOST", "FATURA_SERVICE_NAMESPACE", "FATURA_SERVICE_URL",
                          "FATURA_WSDL_LOCATION", "FATURA_USERNAME"})
      unsetenv(v);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteConfig(const std::string& text) { std::ofstream(dir_ / "fatura" / "fatura.conf") << text; }

  fs::path dir_;
};

using testsupport::ErrorOf;

TEST_F(SettingsTest, ConfigFileGivesValuesAndTheEnvironmentWins) {
  WriteConfig(
      "[service]\nhost=http://file.example\nurl = http://file.example/x.asmx\n[account]\nuser=a@b.com\n");
  Settings s = Settings::Load();
  EXPECT_EQ(s.ServiceHost(), "http://file.example");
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
  s.host = "http://fatura.example/";
  EXPECT_EQ(s.ServiceHost(), "http://fatura.example");
  EXPECT_EQ(s.DefaultServiceUrl(), "http://fatura.example/ruvezaz/ServiceInvoice.asmx");
  EXPECT_EQ(s.DefaultWsdlLocation(), "http://fatura.example?wsdl");
  EXPECT_EQ(s.ServiceNamespace(), "http://fatura.example/");
}

TEST_F(SettingsTest, MissingOrMalformedValuesNameTheSetting) {
  Settings s;
  EXPECT_NE(ErrorOf([&] { s.ServiceHost(); }).find("FATURA_SERVICE_HOST"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { s.ServiceNamespace(); }).find("service/host"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { s.UserName(); }).find("FATURA_USERNAME"), std::string::npos);
  for (const char* bad :
       {"fatura.example", "ftp://fatura.example", "http://", "http://a b", "http://fatura.example/path",
        "http://user:pw@fatura.example", "http://x\r\nY: z"}) {
    s.host = bad;
    EXPECT_NE(ErrorOf([&] { s.ServiceHost(); }).find("is malformed"), std::string::npos) << bad;
  }
  s.host = "http://fatura.example";
  for (const char* bad : {"http://ns.example", "urn:x/", "http:///"}) {
    s.ns = bad;
    EXPECT_NE(ErrorOf([&] { s.ServiceNamespace(); }).find("FATURA_SERVICE_NAMESPACE"), std::string::npos)
        << bad;
  }
}

}  // namespace
