// Sync: the service's invoices of a range into the archive. The range is listed month by month
// (the service lists at most 31 days at a time); the invoices not yet archived are fetched over one
// or more kept-alive connections and stored in batches, a transaction each, so a killed sync leaves
// the archive consistent and the next one resumes where it stopped.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/store.h"
#include "service/local_timestamp.h"
#include "service/ruvezaz1.h"

namespace archive {

struct SyncRequest {
  std::string account;  // the archive's name for the account: the user name
  std::string user, password;
  service::LocalTimestamp from = 0, to = 0;
  std::string signerCaFile;  // the roots signers are checked against; empty: trust not checked
  int connections = 1;       // invoices fetched at once, each over a connection of its own
};

// Opens one more connection to the service: a proxy of its own, configured as the first one (the
// same limits, and the same cancel flag for its transport). Called on the fetching thread that uses it.
using ConnectService = std::function<std::shared_ptr<service::Service1Soap>()>;

struct SyncProgress {
  std::size_t listed = 0;  // invoices in the range so far
  std::size_t done = 0;    // handled of those: fetched, skipped or failed
};

struct SyncFailure {
  std::string number;
  std::string message;
};

struct SyncReport {
  std::size_t listed = 0, alreadyArchived = 0, added = 0, changed = 0;
  std::vector<SyncFailure> failures;
  bool cancelled = false;
  std::string stopped;  // why the sync stopped early (the archive or the service failing); empty: it did not
  bool stoppedByArchive = false;  // the archive failed, not the service
  bool Complete() const { return failures.empty() && !cancelled && stopped.empty(); }
};

// The calendar months of [from, to], each as its first and last millisecond within the range.
std::vector<std::pair<service::LocalTimestamp, service::LocalTimestamp>> SplitIntoMonths(
    service::LocalTimestamp from, service::LocalTimestamp to);

// Lists every month first, then fetches: over service alone, or with request.connections > 1 and
// connect given, over that many connections at once. A service that answers a parallel fetch with
// HTTP 503 or 429, or not at all, makes the sync step back to half as many connections and try that
// invoice again; over one connection such an answer is the invoice's failure, as it always was. A list that
// fails or cannot be read throws (ArchiveError or the call's error): nothing is taken for an empty range. A
// single invoice that fails is recorded in the report and the rest go on. cancel, when set, stops after the
// invoice in flight; a call that fails once it is set (the transport given the same flag aborts it) is a
// cancel, not a failure.
SyncReport Sync(Store& store, service::Service1Soap& service, const SyncRequest& request,
                const std::function<void(const SyncProgress&)>& progress = {},
                const std::atomic<bool>* cancel = nullptr, const ConnectService& connect = {});

}  // namespace archive
