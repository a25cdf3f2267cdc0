// Runs a program as a child process with extra environment, and collects its output.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// env entries are set (an empty value unsets); stdin is /dev/null unless input is given.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         const std::string* input = nullptr);

}  // namespace testsupport
