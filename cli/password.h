// The account's password on the command line's terms: the first line of a small file, or asked on
// the terminal with echo off.
#pragma once

#include <string>

namespace cli {

// The first line of a small regular file; throws UsageError naming --password-file.
std::string ReadPasswordFile(const std::string& path);
// Asks on the terminal with echo off; throws UsageError when standard input is not a terminal.
std::string PromptPassword(const std::string& user);

}  // namespace cli
