#include "archive/sync.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "archive/errors.h"
#include "archive/intake.h"
#include "archive/list_text.h"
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
  const auto a = base::Decimal::Parse(value), b = base::Decimal::Parse(archived.payable);
  return a && b && *a == *b;
}

constexpr std::size_t kMaxQueued = 64;
constexpr int kUnansweredCallsBeforeStopping = 3;  // fetched and not yet stored, at most
constexpr std::size_t kBatch = 32;                 // invoices stored in one transaction, at most

}  // namespace

SyncReport Sync(Store& store, service::Service1Soap& service, const SyncRequest& request,
                const std::function<void(const SyncProgress&)>& progress, const std::atomic<bool>* cancel,
                const ConnectService& connect) {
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
  Intake intake(store, request.signerCaFile);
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
      std::vector<Arrival> arrivals;
      for (Fetched& f : batch) {
        if (!f.failure.empty())
          report.failures.push_back({f.number, f.failure});
        else
          arrivals.push_back(Arrival{.document = std::move(f.document),
                                     .account = request.account,
                                     .number = f.number,
                                     .source = {},
                                     .arrivedAt = {}});
      }
      try {
        intake.Take(std::move(arrivals));
      } catch (const ArchiveError& e) {
        // The archive itself failing (a full disk, a lost server) stops the sync with that one
        // reason; what was stored stays, and the next sync goes on from there.
        std::lock_guard lock(mutex);
        if (stopped.empty()) {
          stopped = e.Message();
          stoppedByArchive = true;
        }
        queue.clear();
        changed.notify_all();
        return;
      }
      for (IntakeFailure& f : intake.Report().failures)
        report.failures.push_back({f.name, std::move(f.reason)});
      intake.Report().failures.clear();
      step.done += batch.size();
      if (progress) progress(step);
    }
  });

  // The fetchers take the wanted invoices in turn, each over a connection of its own; the service
  // failing to answer several calls in a row is gone: the sync stops with its reason instead of
  // trying every invoice that is left. Under load a parallel fetch may be refused (503, 429) or not
  // answered: the sync steps back to half as many fetchers and the invoice is tried again.
  std::size_t next = 0;                 // the next of wanted to fetch; guarded by mutex
  std::deque<std::string> again;        // invoices to try again after a step back; guarded by mutex
  int inFlight = 0;                     // fetches under way; guarded by mutex
  int unanswered = 0;                   // guarded by mutex
  bool cancelledWhileFetching = false;  // guarded by mutex
  const int connections = connect ? std::clamp(request.connections, 1, 64) : 1;
  std::atomic<int> allowed = connections;
  auto fetcher = [&](int index, service::Service1Soap* own) {
    std::shared_ptr<service::Service1Soap> opened;
    if (!own) try {
        opened = connect();
        own = opened.get();
      } catch (const std::exception&) {
        return;  // the others fetch what this one would have
      }
    for (;;) {
      std::string number;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return !again.empty() || next < wanted.size() || inFlight == 0 || !stopped.empty() ||
                 cancelledWhileFetching || index >= allowed;
        });
        if (!stopped.empty() || cancelledWhileFetching || index >= allowed) return;
        if (cancelled()) {
          cancelledWhileFetching = true;
          changed.notify_all();
          return;
        }
        if (!again.empty()) {
          number = std::move(again.front());
          again.pop_front();
        } else if (next < wanted.size()) {
          number = wanted[next++];
        } else {
          return;  // nothing left and nothing in flight that could come back
        }
        ++inFlight;
      }
      Fetched f{number, {}, {}};
      bool retry = false;
      try {
        f.document = own->GetServisInvoice(request.user, request.password, number);
        std::lock_guard lock(mutex);
        unanswered = 0;
      } catch (const soap::ESOAPHTTPException& e) {
        std::lock_guard lock(mutex);
        if (cancelled()) {  // a cancel aborted the call: the invoice is left for the next sync
          cancelledWhileFetching = true;
          --inFlight;
          changed.notify_all();
          return;
        }
        const int status = e.StatusCode();
        if ((allowed > 1 || inFlight > 1) && (status == 503 || status == 429 || status == 0)) {
          // Step back, and try the invoice again: refused while others were in flight, it may well
          // be answered alone. This fetcher ends when it is beyond the new count.
          int current = allowed;
          while (current > 1 && !allowed.compare_exchange_weak(current, current / 2)) {
          }
          again.push_back(number);
          retry = true;
        } else {
          f.failure = e.what();
          if (status == 0 && ++unanswered == kUnansweredCallsBeforeStopping && stopped.empty())
            stopped = e.Message();
        }
      } catch (const std::exception& e) {
        f.failure = e.what();
        std::lock_guard lock(mutex);
        unanswered = 0;
      }
      std::unique_lock lock(mutex);
      --inFlight;
      if (!retry) {
        changed.wait(lock, [&] { return queue.size() < kMaxQueued || !stopped.empty(); });
        if (stopped.empty()) queue.push_back(std::move(f));
      }
      lock.unlock();
      changed.notify_all();
    }
  };
  {
    std::vector<std::jthread> more;
    for (int i = 1; i < connections; ++i) more.emplace_back(fetcher, i, nullptr);
    fetcher(0, &service);
  }
  if (cancelledWhileFetching) report.cancelled = true;
  {
    std::lock_guard lock(mutex);
    fetching = false;
  }
  changed.notify_all();
  storing.join();
  report.added = intake.Report().added;
  report.changed = intake.Report().changed;
  report.alreadyArchived += intake.Report().unchanged;  // another sync stored it meanwhile
  report.stopped = stopped;
  report.stoppedByArchive = stoppedByArchive;
  return report;
}

}  // namespace archive
