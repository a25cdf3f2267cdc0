// A real PostgreSQL server for the archive's tests: a cluster made with initdb in a scratch folder,
// started with pg_ctl on a free loopback port with password (SCRAM) authentication, and stopped and
// removed when the object goes. Run as root, the server runs as the postgres user (it refuses root).
#pragma once

#include <string>

namespace testsupport {

class PostgresServer {
 public:
  // Throws std::runtime_error when the server cannot be made or started (Debian: postgresql).
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  static constexpr const char* kUser = "fatura";
  const std::string& Password() const { return password_; }
  int Port() const { return port_; }
  // The folder of the server's programs (psql among them).
  const std::string& BinDir() const { return bin_; }

  // A new, empty database; returns its URL without the password (postgresql://fatura@127.0.0.1:PORT/NAME).
  std::string CreateDatabase(const std::string& name);

 private:
  // Runs a PostgreSQL program as the server's user; throws with its output when it fails.
  void RunAsServerUser(const std::string& command) const;

  std::string bin_, dir_, password_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace testsupport
