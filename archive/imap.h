// A mailbox on an IMAP server over TLS, through libcurl: its UIDVALIDITY, the UIDs of its messages,
// a message fetched whole (bounded), and flagged or moved once its documents were taken. One
// connection for all of it; every call bounded in time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace archive {

struct ImapSettings {
  std::string url;  // imaps://HOST[:PORT]/FOLDER (imap:// only with STARTTLS, which is then required)
  std::string user, password;
  std::string caFile;  // "" the system's certificates
  long timeoutSeconds = 60;
  std::uint64_t maxMessageBytes = std::uint64_t{64} << 20;
};

// What a mailbox refused or could not do; Kind Network for a server away, Authentication for a wrong
// user or password.
class MailboxError : public base::Error {
 public:
  MailboxError(const std::string& message, base::ErrorKind kind) : Error(message, kind) {}
};

// The folder in a mailbox URL, and the URL's checks: imaps or imap, a host, a folder of letters
// without quotes or line breaks. Throws MailboxError.
std::string MailboxFolder(const std::string& url);

class ImapMailbox {
 public:
  explicit ImapMailbox(ImapSettings settings);
  ~ImapMailbox();
  ImapMailbox(const ImapMailbox&) = delete;
  ImapMailbox& operator=(const ImapMailbox&) = delete;

  std::string UidValidity();
  // The UIDs of the messages in the folder, lowest first.
  std::vector<std::uint64_t> Uids();
  // Its size, and whether it is \Seen already (fetching it makes it so).
  std::pair<std::uint64_t, bool> SizeAndSeen(std::uint64_t uid);
  void Unsee(std::uint64_t uid);
  // The message as it is, at most maxMessageBytes (MailboxError past it).
  std::string Fetch(const std::string& uidValidity, std::uint64_t uid);
  // Flagged \Seen and with the keyword, or moved to another folder.
  void Flag(std::uint64_t uid, const std::string& keyword);
  void Move(std::uint64_t uid, const std::string& folder);

 private:
  std::string Command(const std::string& command, bool inFolder);
  std::string Perform(const std::string& url, const char* custom);

  ImapSettings s_;
  std::string base_, folder_;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace archive
