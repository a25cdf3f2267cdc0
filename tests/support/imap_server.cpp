/*
 * Runs a real dovecot as a child process and lets tests arrange and inspect mail through the file
 * system instead of through IMAP. The constructor writes the password file and configuration into
 * a scratch folder, hands the mail to the right user, forks, and returns once the log reports a
 * start. Deliver, Count, CountFlagged and ResetFlags then work on the Maildir that the server
 * reads, relying on its naming rules. The uid and gid chosen at the start are used again at each
 * delivery, so that the server can move and rename what the test wrote.
 */
#include "tests/support/imap_server.h"

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Does nothing unless run as root: otherwise the server runs as the same user and already owns the
// files.
void Own(const fs::path& path, unsigned uid, unsigned gid) {
  if (geteuid() != 0) return;
  if (::chown(path.c_str(), uid, gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to dovecot");
}

void OwnAll(const fs::path& root, unsigned uid, unsigned gid) {
  Own(root, uid, gid);
  for (const auto& e : fs::recursive_directory_iterator(root)) Own(e.path(), uid, gid);
}

}  // namespace

ImapServer::ImapServer() {
  char pattern[] = "/tmp/fatura-imap-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("no scratch folder for dovecot");
  dir_ = pattern;
  // mkdtemp makes the folder accessible to its owner alone. Group and others get the search bit,
  // so dovecot's own users can reach paths inside it without being able to list it.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  password_ = "posta-" + std::to_string(getpid());
  const CertificateFiles cert = pki_.Issue("imap", "127.0.0.1", -1, 30);
  // As root, dovecot's own users run its processes and the mail belongs to an unprivileged one; as
  // anyone else, everything runs as that user.
  std::string internal, login;
  if (geteuid() == 0) {
    const passwd* mail = getpwnam("dovecot");
    if (!mail || !getpwnam("dovenull"))
      throw std::runtime_error("dovecot's users are missing (Debian: dovecot-core)");
    uid_ = mail->pw_uid;
    gid_ = mail->pw_gid;
    internal = "dovecot";
    login = "dovenull";
  } else {
    const passwd* me = getpwuid(geteuid());
    uid_ = geteuid();
    gid_ = getegid();
    internal = login = me ? me->pw_name : "nobody";
  }
  // The port goes into the configuration, so it has to be chosen before that file is written.
  port_ = UnusedPort();
  for (const char* d : {"run", "home", "state"}) fs::create_directories(fs::path(dir_) / d);
  std::ofstream(dir_ + "/passwd") << kUser << ":{PLAIN}" << password_ << "::::::\n";
  // Port 0 turns the plain imap listener off, leaving imaps on port_. first_valid_uid is lowered
  // because the mail may belong to a system user, whose low uid dovecot would otherwise refuse.
  // The stream is a temporary, so the file is closed before dovecot reads it.
  std::ofstream(dir_ + "/dovecot.conf")
      << "base_dir = " << dir_ << "/run\n"
      << "state_dir = " << dir_ << "/state\n"
      << "log_path = " << dir_ << "/log\n"
      << "protocols = imap\nlisten = 127.0.0.1\nssl = required\n"
      << "ssl_cert = <" << cert.cert << "\nssl_key = <" << cert.key << "\n"
      << "default_internal_user = " << internal << "\ndefault_login_user = " << login << "\n"
      << "default_internal_group = " << (geteuid() == 0 ? "dovecot" : internal) << "\n"
      << "first_valid_uid = 1\nauth_mechanisms = plain\nauth_failure_delay = 0\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir_
      << "/passwd\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << uid_ << " gid=" << gid_ << " home=" << dir_
      << "/home/%u\n}\n"
      << "mail_location = maildir:~/Maildir\n"
      << "namespace inbox {\n  inbox = yes\n  separator = /\n  mailbox Taken {\n    auto = create\n  }\n}\n"
      << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port "
         "= "
      << port_ << "\n    ssl = yes\n  }\n}\n"
      << "service anvil {\n  chroot =\n}\nservice imap-login {\n  chroot =\n}\n"
      << "service stats {\n  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n";
  fs::create_directories(fs::path(MaildirOf("INBOX")) / "new");
  for (const char* d : {"cur", "tmp"}) fs::create_directories(fs::path(MaildirOf("INBOX")) / d);
  // Must come after the folders and files exist and before the server starts, since what root
  // created would otherwise stay root's.
  OwnAll(fs::path(dir_) / "home", uid_, gid_);
  Own(dir_ + "/passwd", uid_, gid_);
  Own(cert.key, uid_, gid_);
  Own(fs::path(cert.key).parent_path(), uid_, gid_);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start dovecot");
  if (pid == 0) {
    const std::string conf = dir_ + "/dovecot.conf";
    // -F keeps dovecot in the foreground, so pid_ is the server itself and can be waited for and
    // signalled. If execl fails, _exit ends the child without running the test program's exit
    // handlers, and the loop below sees it as stopped.
    execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  // Polls every 50 ms for up to 10 seconds, that is 200 rounds. A child that has exited ends the
  // wait at once, with its log as the error text.
  for (int waited = 0; waited < 10000; waited += 50) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream log(dir_ + "/log");
      throw std::runtime_error("dovecot stopped: " + std::string(std::istreambuf_iterator<char>(log), {}));
    }
    std::ifstream log(dir_ + "/log");
    const std::string text(std::istreambuf_iterator<char>(log), {});
    if (text.find("starting up") != std::string::npos) {
      // The log line comes from the master process; the pause gives the listeners a little longer
      // before a test connects.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("dovecot did not start");
}

ImapServer::~ImapServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting until the server has gone keeps it from writing into the folder while it is being
    // removed. The error_code overload keeps a failed removal from throwing out of the destructor.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Follows the Maildir++ layout: INBOX is the Maildir itself, and another folder is a dotted
// directory inside it, so "Taken" is Maildir/.Taken.
std::string ImapServer::MaildirOf(const std::string& folder) const {
  const std::string home = dir_ + "/home/" + kUser + "/Maildir";
  return folder == "INBOX" ? home : home + "/." + folder;
}

void ImapServer::Deliver(const std::string& message, const std::string& folder) {
  const fs::path dir = MaildirOf(folder);
  for (const char* d : {"new", "cur", "tmp"}) fs::create_directories(dir / d);
  // The message is written in tmp and renamed into new once its stream is closed, so the server
  // never sees half a message. delivered_ makes the names unique: the first message becomes
  // 1700000001.M1.test.
  const fs::path tmp = dir / "tmp" / ("m" + std::to_string(++delivered_) + ".test");
  { std::ofstream(tmp, std::ios::binary) << message; }
  const fs::path target =
      dir / "new" / (std::to_string(1700000000 + delivered_) + ".M" + std::to_string(delivered_) + ".test");
  fs::rename(tmp, target);
  OwnAll(dir, uid_, gid_);
}

// A message lies in new until a client's session moves it to cur, so both are counted. A folder
// that does not exist counts as 0.
int ImapServer::Count(const std::string& folder) const {
  int n = 0;
  for (const char* d : {"new", "cur"}) {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(MaildirOf(folder)) / d, ec), end; !ec && it != end;
         it.increment(ec))
      ++n;
  }
  return n;
}

int ImapServer::CountFlagged(char flag, const std::string& folder) const {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(MaildirOf(folder)) / "cur", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Flags follow ":2," in the name, as in 1700000001.M1.test:2,S. The search starts after those
    // three characters, so the M in the base name is not taken for a flag.
    const std::size_t info = name.find(":2,");
    if (info != std::string::npos && name.find(flag, info + 3) != std::string::npos) ++n;
  }
  return n;
}

void ImapServer::ResetFlags(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(MaildirOf(folder)) / "cur", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t info = name.find(":2,");
    if (info == std::string::npos) continue;
    // The message stays in cur with an empty flag list; one without ":2," carries no flags and is
    // left alone.
    fs::rename(it->path(), it->path().parent_path() / (name.substr(0, info) + ":2,"));
  }
}

}  // namespace testsupport
