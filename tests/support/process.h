// Runs a program as a child process with extra environment, and collects its output.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exitCode = -1;
  bool timedOut = false;  // killed when its time ran out
  std::string out;
  std::string err;

  // Exit status and both outputs, for an assertion's message.
  std::string Describe() const;
};

// env entries are set (an empty value unsets); stdin is empty unless input is given. A child still
// running after timeoutMs is killed, and the result says so.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::string* input = nullptr, int timeoutMs = 60000);

}  // namespace testsupport

namespace testsupport {

// A program left running in the background: its standard output can be read line by line; it is
// stopped with SIGTERM when the object goes.
class BackgroundProcess {
 public:
  // With stderrFile, the program's standard error goes to that file.
  BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                    const std::string& stderrFile = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line of standard output, or empty after timeoutMs.
  std::string ReadLine(int timeoutMs = 10000);
  int Pid() const { return pid_; }
  // Sends the signal, waits for the program to end and returns its exit status (128 + the signal
  // when the signal ended it).
  int Terminate(int signal = 15);

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A loopback port nothing listens on at the moment of asking.
int UnusedPort();

// Sends raw bytes to 127.0.0.1:port and returns everything the server answers until it closes.
std::string RawHttpExchange(int port, const std::string& request);

}  // namespace testsupport
