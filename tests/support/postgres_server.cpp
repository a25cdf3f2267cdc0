/*
 * Creates a throwaway PostgreSQL cluster in a scratch folder, runs it on a loopback port and
 * deletes it at the end. The constructor writes the password file, runs initdb and then starts the
 * server, in that order; CreateDatabase works against the running server. These commands go
 * through RunAsServerUser, which changes to the postgres user when the tests run as root.
 */
#include "tests/support/postgres_server.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/process.h"

namespace testsupport {
namespace {

// glob sorts its matches, so the last is taken: with 15 and 16 installed, that is 16.
std::string NewestBinDir() {
  glob_t found{};
  std::string dir;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
    dir = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
  globfree(&found);
  if (dir.empty())
    throw std::runtime_error("PostgreSQL's server programs are not installed (Debian: postgresql)");
  return dir;
}

}  // namespace

PostgresServer::PostgresServer() : bin_(NewestBinDir()) {
  char pattern[] = "/tmp/fatura-pg-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("no scratch folder for PostgreSQL");
  dir_ = pattern;
  password_ = "test-" + std::to_string(getpid()) + "-secret";
  { std::ofstream(dir_ + "/pw") << password_ << "\n"; }
  // The server programs refuse to run as root, so the postgres user must own the folder and be
  // able to read the password file.
  if (geteuid() == 0) {
    const passwd* pg = getpwnam("postgres");
    if (!pg)
      throw std::runtime_error("running as root, PostgreSQL needs the postgres user (Debian: postgresql)");
    for (const auto& path : {dir_, dir_ + "/pw"})
      if (chown(path.c_str(), pg->pw_uid, pg->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path + " to postgres");
  }
  port_ = UnusedPort();
  RunAsServerUser(bin_ + "/initdb -D " + dir_ + "/data -U " + kUser + " --pwfile=" + dir_ +
                  "/pw -A scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync");
  RunAsServerUser(bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/log -w -t 60 -o \"-p " +
                  std::to_string(port_) + " -k " + dir_ +
                  " -c listen_addresses=127.0.0.1 -c fsync=off\" start");
  started_ = true;
}

PostgresServer::~PostgresServer() {
  if (started_) try {
      // An immediate stop skips the orderly shutdown, as the data is deleted next; a failure is
      // swallowed because a destructor must not throw.
      RunAsServerUser(bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop");
    } catch (...) {
    }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PostgresServer::RunAsServerUser(const std::string& command) const {
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"/usr/sbin/runuser", "-u", "postgres", "--"};
  // Moves to / because the postgres user may have no access to the test's working directory.
  argv.insert(argv.end(), {"/bin/sh", "-c", "cd / && " + command});
  const auto r = RunProcess(argv, {{"PGPASSWORD", password_}, {"LC_ALL", "C.UTF-8"}}, nullptr, 120000);
  if (r.exitCode != 0) throw std::runtime_error("PostgreSQL: " + command + " failed: " + r.Describe());
}

std::string PostgresServer::CreateDatabase(const std::string& name) {
  RunAsServerUser(bin_ + "/createdb -h 127.0.0.1 -p " + std::to_string(port_) + " -U " + kUser + " " + name);
  // The URL names the user but carries no password, although the cluster asks for one.
  return "postgresql://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace testsupport
