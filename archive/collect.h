// Documents that come by themselves: a taxpayer's mailbox (the XML and ZIP files attached to its new
// messages) and a folder (files dropped into it), each through the one intake, nothing taken twice:
// a message is remembered by its folder's UIDVALIDITY and its UID, a file by its content's SHA-256.
// One run of a channel at a time (the archive's lock); every run bounded in bytes and time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/import.h"
#include "archive/store.h"

namespace archive {

inline constexpr const char* kTakenKeyword = "FaturaAlindi";
inline constexpr const char* kTakenFolder = "alındı";
inline constexpr const char* kRefusedFolder = "reddedildi";

struct CollectOptions {
  std::string signerCaFile;
  ImportLimits limits;
  // A mailbox's password (its file or the keyring); nullopt when there is none.
  std::function<std::optional<std::string>(const Channel&)> password;
  // A file is complete once it has not changed for this long.
  std::chrono::seconds settle{3};
  std::chrono::seconds timeout{600};  // a channel's whole run
  std::size_t maxItems = 10000;       // new messages or files a run reads; the rest at the next
  long networkSeconds = 60;           // each exchange with a mail server
  const std::atomic<bool>* stop = nullptr;
};

struct ChannelReport {
  Channel channel;
  bool ok = true;
  bool skipped = false;       // another run of the channel was under way
  std::string error;          // why it failed (a wrong password, a server away, a folder missing)
  std::size_t items = 0;      // messages or files looked at for the first time
  std::size_t withFiles = 0;  // of them, those that brought a document
  std::size_t waiting = 0;    // files still being written, left for the next run
  ImportReport import;        // what the intake did; refusals named by message or file
  // One line, as the CLI prints it and the archive keeps it for the channel's last run.
  std::string Line() const;
};

// Runs the channel once, notes its run in the archive (channel_runs and the audit trail), and says
// what it did. Throws ArchiveError only when the archive itself fails.
ChannelReport Collect(Store& store, const Channel& channel, const CollectOptions& options);

}  // namespace archive
