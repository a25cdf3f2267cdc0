// A real IMAP server for the channel tests: Debian's dovecot, in a scratch folder of its own, on a free
// loopback port, IMAP over TLS only with a certificate of the test's own authority, one user with a
// password, its mail in a Maildir the test delivers into. Stopped and removed when the object goes.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/certificates.h"

namespace testsupport {

class ImapServer {
 public:
  // Throws std::runtime_error when dovecot cannot be started (Debian: dovecot-imapd).
  ImapServer();
  ~ImapServer();
  ImapServer(const ImapServer&) = delete;
  ImapServer& operator=(const ImapServer&) = delete;

  static constexpr const char* kUser = "muhasebe";
  const std::string& Password() const { return password_; }
  int Port() const { return port_; }
  const std::string& CaFile() const { return pki_.CaFile(); }
  std::string Url(const std::string& folder = "INBOX") const {
    return "imaps://127.0.0.1:" + std::to_string(port_) + "/" + folder;
  }

  // A message into the folder's Maildir (new/), as a mail server's delivery puts it.
  void Deliver(const std::string& message, const std::string& folder = "INBOX");
  // The messages in a folder, and how many carry a flag in their Maildir name (S for \Seen) or the
  // keyword (dovecot's letter for it).
  int Count(const std::string& folder = "INBOX") const;
  int CountFlagged(char flag, const std::string& folder = "INBOX") const;
  // Every message's flags taken away (its Maildir name's), as a person marking all unread would.
  void ResetFlags(const std::string& folder = "INBOX");
  const std::string& Dir() const { return dir_; }

 private:
  std::string MaildirOf(const std::string& folder) const;
  TestPki pki_;
  std::string dir_, password_;
  int port_ = 0;
  int pid_ = -1;
  unsigned uid_ = 0, gid_ = 0;
  int delivered_ = 0;
};

}  // namespace testsupport
