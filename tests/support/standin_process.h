// A fatura-standin process on a free loopback port for end-to-end tests, and fatura-cli runs
// against it as its demo account.
#pragma once

#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

struct StandinProcess {
  BackgroundProcess process;
  std::string url;
  int port = 0;
  std::string cliPath;

  StandinProcess(const std::string& standinPath, std::string cli, const std::string& data,
                 const std::vector<std::string>& extra = {}, const std::string& stderrFile = {})
      : process(
            [&] {
              std::vector<std::string> argv{standinPath, "--listen", "127.0.0.1:0", "--data", data};
              argv.insert(argv.end(), extra.begin(), extra.end());
              return argv;
            }(),
            {}, stderrFile),
        cliPath(std::move(cli)) {
    const std::string line = process.ReadLine();
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+))")))
      throw std::runtime_error("no address: " + line);
    url = m[0];
    port = std::stoi(m[1]);
  }

  // The environment fatura-cli gets: this stand-in and its demo account, nothing from the machine.
  std::map<std::string, std::string> CliEnvironment(const std::string& password = "12345678") const {
    return {{"FATURA_SERVICE_HOST", url},       {"FATURA_USERNAME", "demo@fatura.test"},
            {"FATURA_PASSWORD", password},      {"FATURA_SERVICE_NAMESPACE", ""},
            {"FATURA_SERVICE_URL", ""},         {"FATURA_WSDL_LOCATION", ""},
            {"XDG_CONFIG_HOME", "/nonexistent"}};
  }

  ProcessResult Cli(std::vector<std::string> args, const std::string& password = "12345678",
                    std::map<std::string, std::string> env = {}) const {
    args.insert(args.begin(), cliPath);
    for (const auto& [k, v] : CliEnvironment(password)) env.try_emplace(k, v);
    return RunProcess(args, env);
  }
};

}  // namespace testsupport
