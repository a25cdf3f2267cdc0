// A sync off the GUI thread: its own archive connection and its own proxy, progress as it goes, and
// a cancel that aborts the call in flight (what arrived before it stays). Run on the window's
// BackgroundJob.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <string>

#include "service/local_timestamp.h"
#include "service/settings.h"

namespace arsiv {

// What stopped a sync, for the person and for the password: only Credentials says it was wrong.
enum class SyncFailure { None, Credentials, Network, Server, Archive };

struct SyncJob {
  service::Settings settings;
  std::string archive;  // location
  std::string user, password;
  service::LocalTimestamp from = 0, to = 0;
};

struct SyncOutcome {
  int added = 0, listed = 0;
  QStringList failures;  // "number: message" each
  QString error;         // what stopped the whole sync; empty when nothing did
  SyncFailure kind = SyncFailure::None;
  bool cancelled = false;
};

// Runs the sync; progress gets (done, listed) from the sync's thread. The transport watches cancel.
SyncOutcome RunSyncJob(const SyncJob& job, const std::atomic<bool>& cancel,
                       const std::function<void(int done, int listed)>& progress);

}  // namespace arsiv
