// Starts fatura-standin for a benchmark on a free loopback port, its access log thrown away.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

// Returns the stand-in's pid and address; extra arguments follow --listen and --data.
inline std::pair<pid_t, std::string> StartStandin(const std::string& standin, const std::string& data,
                                                  const std::vector<std::string>& extra = {}) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // no access log while loading
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argv{standin, "--listen", "127.0.0.1:0", "--data", data};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + standin);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(http://[0-9.]+:\d+)")))
    throw std::runtime_error("no address: " + line);
  return {pid, m[0]};
}

}  // namespace bench
