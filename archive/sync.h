// Sync: the service's invoices of a range into the archive. The range is listed month by month
// (the service lists at most 31 days at a time); each invoice not yet archived is fetched over the
// proxy's one kept-alive connection and stored in a transaction of its own, so a killed sync leaves
// the archive consistent and the next one resumes where it stopped.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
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
};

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

// Lists every month first, then fetches. A list that fails or cannot be read throws (ArchiveError or
// the call's error): nothing is taken for an empty range. A single invoice that fails is recorded
// in the report and the rest go on. cancel, when set, stops after the invoice in flight; a call that
// fails once it is set (the transport given the same flag aborts it) is a cancel, not a failure.
SyncReport Sync(Store& store, service::Service1Soap& service, const SyncRequest& request,
                const std::function<void(const SyncProgress&)>& progress = {},
                const std::atomic<bool>* cancel = nullptr);

}  // namespace archive
