#include "archive/sync.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "archive/errors.h"
#include "archive/list_text.h"
#include "archive/record.h"
#include "service/connect_command.h"
#include "soap/errors.h"

namespace archive {

std::vector<std::pair<service::LocalTimestamp, service::LocalTimestamp>> SplitIntoMonths(
    service::LocalTimestamp from, service::LocalTimestamp to) {
  constexpr double kMillisecond = 1.0 / service::kMillisecondsPerDay;
  std::vector<std::pair<service::LocalTimestamp, service::LocalTimestamp>> months;
  for (service::LocalTimestamp start = from; start <= to;) {
    const auto f = service::DecodeLocalTimestamp(start);
    service::CalendarFields next{f.month == 12 ? f.year + 1 : f.year, f.month == 12 ? 1 : f.month + 1, 1};
    const service::LocalTimestamp nextStart = service::EncodeLocalTimestamp(next);
    const service::LocalTimestamp end = std::min(to, nextStart - kMillisecond);
    months.emplace_back(start, end);
    start = nextStart;
  }
  return months;
}

namespace {

// What the fetcher hands the storing thread: a document, or why there is none.
struct Fetched {
  std::string number;
  std::string document;
  std::string failure;
};

// Whether the list's line ("1.234,50 TRY") says what the archive holds.
bool SameAsListed(const ListedInvoice& listed, const Listed& archived) {
  const std::size_t space = listed.amount.rfind(' ');
  if (space == std::string::npos || listed.issueDate != archived.issueDate ||
      listed.amount.substr(space + 1) != archived.currency)
    return false;
  std::string value;
  for (const char c : listed.amount.substr(0, space))
    if (c != '.') value += c == ',' ? '.' : c;
  const auto a = invoice::Decimal::Parse(value), b = invoice::Decimal::Parse(archived.payable);
  return a && b && *a == *b;
}

constexpr std::size_t kMaxQueued = 64;
constexpr int kUnansweredCallsBeforeStopping = 3;  // fetched and not yet stored, at most
constexpr std::size_t kBatch = 32;                 // invoices stored in one transaction, at most

}  // namespace

SyncReport Sync(Store& store, service::Service1Soap& service, const SyncRequest& request,
                const std::function<void(const SyncProgress&)>& progress, const std::atomic<bool>* cancel) {
  SyncReport report;
  std::vector<ListedInvoice> listedInvoices;
  std::set<std::string> seen;
  auto cancelled = [&] { return cancel && cancel->load(); };
  for (const auto& [start, end] : SplitIntoMonths(request.from, request.to)) {
    if (cancelled()) {
      report.cancelled = true;
      return report;
    }
    std::string text;
    try {
      text = service::ListInvoices(service, request.user, request.password, start, end);
    } catch (const std::exception&) {
      // A cancel aborts the call in flight: that is no failure of the service's.
      if (!cancelled()) throw;
      report.cancelled = true;
      return report;
    }
    for (ListedInvoice& listed : ParseListText(text))
      if (seen.insert(listed.number).second) listedInvoices.push_back(std::move(listed));
  }
  report.listed = listedInvoices.size();

  // New invoices, and those the service lists with another date or amount than the archive has: the
  // service changed them, and the new version replaces the archived one, which goes to the history.
  std::vector<std::string> wanted;
  for (const ListedInvoice& listed : listedInvoices) {
    const std::optional<Listed> archived = store.Find(request.account, listed.number);
    if (!archived || !SameAsListed(listed, *archived)) wanted.push_back(listed.number);
  }
  report.alreadyArchived = listedInvoices.size() - wanted.size();
  SyncProgress step{report.listed, report.alreadyArchived};
  if (progress && step.done > 0) progress(step);

  // The documents are read, checked and stored on a thread of their own, a batch per transaction,
  // while the next ones are fetched: the connection is never idle for the archive's sake. The store
  // is used by that thread alone from here on.
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<Fetched> queue;
  bool fetching = true;
  std::string stopped;  // why the sync stopped early; guarded by mutex
  bool stoppedByArchive = false;
  // Declared after what it uses, so that it is stopped and joined first on every way out: what was
  // fetched is stored, then it ends.
  std::jthread storing([&](std::stop_token stop) {
    for (;;) {
      std::vector<Fetched> batch;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, stop, [&] { return !queue.empty() || !fetching; });
        if (queue.empty()) return;
        while (!queue.empty() && batch.size() < kBatch) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
      }
      changed.notify_all();
      std::vector<Record> records;
      std::vector<SyncFailure> failures;
      for (Fetched& f : batch) {
        if (!f.failure.empty()) {
          failures.push_back({f.number, f.failure});
          continue;
        }
        try {
          records.push_back(
              MakeRecord(request.account, f.number, std::move(f.document), request.signerCaFile));
        } catch (const std::exception& e) {
          failures.push_back({f.number, e.what()});
        }
      }
      std::vector<PutResult> results;
      // The archive itself failing (a full disk, a lost server) stops the sync with that one reason;
      // what was stored stays, and the next sync goes on from there.
      auto unavailable = [&](const ArchiveError& e) {
        std::lock_guard lock(mutex);
        if (stopped.empty()) {
          stopped = e.Message();
          stoppedByArchive = true;
        }
        queue.clear();
        changed.notify_all();
      };
      try {
        results = store.PutAll(records);
      } catch (const ArchiveError& e) {
        if (e.Unavailable()) {
          unavailable(e);
          return;
        }
      } catch (const std::exception&) {
      }
      if (results.size() != records.size()) {
        // One at a time, so that the one that fails is named and the others are kept.
        results.clear();
        for (const Record& r : records) try {
            results.push_back(store.Put(r));
          } catch (const ArchiveError& e) {
            if (e.Unavailable()) {
              unavailable(e);
              return;
            }
            failures.push_back({r.number, e.what()});
          } catch (const std::exception& e) {
            failures.push_back({r.number, e.what()});
          }
      }
      for (const PutResult result : results) switch (result) {
          case PutResult::Added:
            ++report.added;
            break;
          case PutResult::Changed:
            ++report.changed;
            break;
          case PutResult::Unchanged:
            ++report.alreadyArchived;
            break;  // another sync stored it meanwhile
        }
      report.failures.insert(report.failures.end(), failures.begin(), failures.end());
      step.done += batch.size();
      if (progress) progress(step);
    }
  });

  // The service failing to answer several calls in a row is gone: the sync stops with its reason
  // instead of trying every invoice that is left.
  int unanswered = 0;
  for (const std::string& number : wanted) {
    if (cancelled()) {
      report.cancelled = true;
      break;
    }
    Fetched f{number, {}, {}};
    try {
      f.document = service.GetServisInvoice(request.user, request.password, number);
      unanswered = 0;
    } catch (const soap::ESOAPHTTPException& e) {
      if (cancelled()) {  // a cancel aborted the call: the invoice is left for the next sync
        report.cancelled = true;
        break;
      }
      f.failure = e.what();
      if (e.StatusCode() == 0 && ++unanswered == kUnansweredCallsBeforeStopping) {
        std::lock_guard lock(mutex);
        if (stopped.empty()) stopped = e.Message();
      }
    } catch (const std::exception& e) {
      f.failure = e.what();
      unanswered = 0;
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return queue.size() < kMaxQueued || !stopped.empty(); });
    if (!stopped.empty()) break;
    queue.push_back(std::move(f));
    lock.unlock();
    changed.notify_all();
  }
  {
    std::lock_guard lock(mutex);
    fetching = false;
  }
  changed.notify_all();
  storing.join();
  report.stopped = stopped;
  report.stoppedByArchive = stoppedByArchive;
  return report;
}

}  // namespace archive
