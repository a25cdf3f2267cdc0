// Small helpers shared by the suites: test data files and the contract's calls.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// The bytes of a file under tests/data.
std::string ReadTestData(const std::string& name);

// The message of the soap::Exception f throws, or "no error".
std::string ErrorOf(const std::function<void()>& f);

}  // namespace testsupport
