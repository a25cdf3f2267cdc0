#include "archive/sync.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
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

// Fetched and not yet stored, at most: so many documents, and so many bytes unless one alone is more.
constexpr std::size_t kMaxQueued = 256;
constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
constexpr int kUnansweredCallsBeforeStopping = 3;
// Invoices stored in one transaction, at most: a transaction's cost beyond its documents (the pages
// of every index written again, the words' index written) is shared by this many.
constexpr std::size_t kBatch = 250;

// One sync, in named steps: list the range, plan what to fetch, fetch over N connections while a
// storing thread keeps what arrives, report. The fetchers and the storing thread meet in one shared
// state under one lock.
class SyncRun {
 public:
  SyncRun(Store& store, service::Service1Soap& service, const SyncRequest& request,
          const std::function<void(const SyncProgress&)>& progress, const std::atomic<bool>* cancel,
          const ConnectService& connect)
      : store_(store),
        service_(service),
        request_(request),
        progress_(progress),
        cancel_(cancel),
        connect_(connect),
        connections_(connect ? std::clamp(request.connections, 1, 64) : 1),
        allowed_(connections_) {}

  SyncReport Run() {
    const std::vector<ListedInvoice> listed = List();
    if (report_.cancelled) return report_;
    wanted_ = Plan(listed);
    FetchAndStore();
    return report_;
  }

 private:
  // What a fetcher hands the storing thread: a document, or why there is none.
  struct Fetched {
    std::string number;
    std::string document;
    std::string failure;
  };

  // What the fetchers and the storing thread share; every member guarded by mutex_.
  struct Shared {
    std::deque<Fetched> queue;      // fetched, waiting to be stored
    std::size_t queuedBytes = 0;    // the documents' bytes in queue
    bool fetching = true;           // false once every fetcher has ended
    std::string stopped;            // why the sync stopped early; empty: it did not
    bool stoppedByArchive = false;  // the archive failed, not the service
    std::size_t next = 0;           // the next of wanted_ to fetch
    std::deque<std::string> again;  // invoices to try again after a step back
    int inFlight = 0;               // fetches under way
    int unanswered = 0;             // calls in a row the service did not answer
    bool cancelled = false;         // a fetcher saw the cancel
  };

  bool Cancelled() const { return cancel_ && cancel_->load(); }

  // Every month of the range listed first: nothing is fetched for a range that cannot be listed. A
  // list that fails or cannot be read throws.
  std::vector<ListedInvoice> List() {
    std::vector<ListedInvoice> listed;
    std::set<std::string> seen;
    for (const auto& [start, end] : SplitIntoMonths(request_.from, request_.to)) {
      if (Cancelled()) {
        report_.cancelled = true;
        return {};
      }
      std::string text;
      try {
        text = service::ListInvoices(service_, request_.user, request_.password, start, end);
      } catch (const std::exception&) {
        // A cancel aborts the call in flight: that is no failure of the service's.
        if (!Cancelled()) throw;
        report_.cancelled = true;
        return {};
      }
      for (ListedInvoice& invoice : ParseListText(text))
        if (seen.insert(invoice.number).second) listed.push_back(std::move(invoice));
    }
    report_.listed = listed.size();
    return listed;
  }

  // New invoices, and those the service lists with another date or amount than the archive has: the
  // service changed them, and the new version replaces the archived one, which goes to the history.
  std::vector<std::string> Plan(const std::vector<ListedInvoice>& listed) {
    std::vector<std::string> wanted;
    for (const ListedInvoice& invoice : listed) {
      const std::optional<Listed> archived = store_.Find(request_.account, invoice.number);
      if (!archived || !SameAsListed(invoice, *archived)) wanted.push_back(invoice.number);
    }
    report_.alreadyArchived = listed.size() - wanted.size();
    step_ = {report_.listed, report_.alreadyArchived};
    if (progress_ && step_.done > 0) progress_(step_);
    return wanted;
  }

  // The documents are read, checked and stored on a thread of their own, a batch per transaction,
  // while the next ones are fetched: the connection is never idle for the archive's sake. The store
  // is used by that thread alone from here on.
  void FetchAndStore() {
    Intake intake(store_, request_.signerCaFile);
    {
      // Stopped and joined before the intake goes, on every way out: what was fetched is stored.
      std::jthread storing([&](const std::stop_token& stop) { StoreArrivals(intake, stop); });
      {
        std::vector<std::jthread> more;
        for (int i = 1; i < connections_; ++i) more.emplace_back([this, i] { Fetch(i, nullptr); });
        Fetch(0, &service_);
      }
      {
        std::lock_guard lock(mutex_);
        shared_.fetching = false;
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (shared_.cancelled) report_.cancelled = true;
    report_.added = intake.Report().added;
    report_.changed = intake.Report().changed;
    report_.alreadyArchived += intake.Report().unchanged;  // another sync stored it meanwhile
    report_.stopped = shared_.stopped;
    report_.stoppedByArchive = shared_.stoppedByArchive;
  }

  // The storing thread: a batch at a time from the queue into the intake, which reads the next one on
  // its workers while it stores the one before; when the queue runs dry what was read is stored at once.
  void StoreArrivals(Intake& intake, const std::stop_token& stop) {
    for (;;) {
      bool dry = false;
      {
        std::lock_guard lock(mutex_);
        dry = shared_.queue.empty();
      }
      if (dry && !Stored(intake, [&] { intake.Flush(); })) return;
      std::vector<Fetched> batch;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return !shared_.queue.empty() || !shared_.fetching; });
        if (shared_.queue.empty()) break;
        while (!shared_.queue.empty() && batch.size() < kBatch) {
          shared_.queuedBytes -= shared_.queue.front().document.size();
          batch.push_back(std::move(shared_.queue.front()));
          shared_.queue.pop_front();
        }
      }
      changed_.notify_all();
      std::vector<Arrival> arrivals;
      for (Fetched& f : batch) {
        if (!f.failure.empty())
          report_.failures.push_back({f.number, f.failure});
        else
          arrivals.push_back(Arrival{.document = std::move(f.document),
                                     .account = request_.account,
                                     .number = f.number,
                                     .source = {},
                                     .arrivedAt = {}});
      }
      if (!Stored(intake, [&] { intake.Take(std::move(arrivals)); })) return;
      step_.done += batch.size();
      if (progress_) progress_(step_);
    }
    (void)Stored(intake, [&] { intake.Flush(); });
  }

  // A step of the intake's; false when the archive itself failed (a full disk, a lost server), which
  // stops the sync with that one reason: what was stored stays, and the next sync goes on from there.
  bool Stored(Intake& intake, const std::function<void()>& step) {
    try {
      step();
    } catch (const ArchiveError& e) {
      std::lock_guard lock(mutex_);
      if (shared_.stopped.empty()) {
        shared_.stopped = e.Message();
        shared_.stoppedByArchive = true;
      }
      shared_.queue.clear();
      shared_.queuedBytes = 0;
      changed_.notify_all();
      return false;
    }
    for (IntakeFailure& f : intake.Report().failures)
      report_.failures.push_back({f.name, std::move(f.reason)});
    intake.Report().failures.clear();
    return true;
  }

  // The next invoice for fetcher index to fetch; empty when it is to end.
  std::optional<std::string> NextToFetch(int index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return !shared_.again.empty() || shared_.next < wanted_.size() || shared_.inFlight == 0 ||
             !shared_.stopped.empty() || shared_.cancelled || index >= allowed_;
    });
    if (!shared_.stopped.empty() || shared_.cancelled || index >= allowed_) return std::nullopt;
    if (Cancelled()) {
      shared_.cancelled = true;
      changed_.notify_all();
      return std::nullopt;
    }
    std::string number;
    if (!shared_.again.empty()) {
      number = std::move(shared_.again.front());
      shared_.again.pop_front();
    } else if (shared_.next < wanted_.size()) {
      number = wanted_[shared_.next++];
    } else {
      return std::nullopt;  // nothing left and nothing in flight that could come back
    }
    ++shared_.inFlight;
    return number;
  }

  // A fetcher: the wanted invoices in turn, over a connection of its own. The service failing to
  // answer several calls in a row is gone: the sync stops with its reason instead of trying every
  // invoice that is left. Under load a parallel fetch may be refused (503, 429) or not answered: the
  // sync steps back to half as many fetchers and the invoice is tried again.
  void Fetch(int index, service::Service1Soap* own) {
    std::shared_ptr<service::Service1Soap> opened;
    if (!own) try {
        opened = connect_();
        own = opened.get();
      } catch (const std::exception&) {
        return;  // the others fetch what this one would have
      }
    for (;;) {
      const std::optional<std::string> number = NextToFetch(index);
      if (!number) return;
      Fetched f{*number, {}, {}};
      bool retry = false;
      try {
        f.document = own->GetServisInvoice(request_.user, request_.password, *number);
        std::lock_guard lock(mutex_);
        shared_.unanswered = 0;
      } catch (const soap::ESOAPHTTPException& e) {
        std::lock_guard lock(mutex_);
        if (Cancelled()) {  // a cancel aborted the call: the invoice is left for the next sync
          shared_.cancelled = true;
          --shared_.inFlight;
          changed_.notify_all();
          return;
        }
        const int status = e.StatusCode();
        if ((allowed_ > 1 || shared_.inFlight > 1) && (status == 503 || status == 429 || status == 0)) {
          // Step back, and try the invoice again: refused while others were in flight, it may well
          // be answered alone. This fetcher ends when it is beyond the new count.
          int current = allowed_;
          while (current > 1 && !allowed_.compare_exchange_weak(current, current / 2)) {
          }
          shared_.again.push_back(*number);
          retry = true;
        } else {
          f.failure = e.what();
          if (status == 0 && ++shared_.unanswered == kUnansweredCallsBeforeStopping &&
              shared_.stopped.empty())
            shared_.stopped = e.Message();
        }
      } catch (const std::exception& e) {
        f.failure = e.what();
        std::lock_guard lock(mutex_);
        shared_.unanswered = 0;
      }
      std::unique_lock lock(mutex_);
      --shared_.inFlight;
      if (!retry) {
        changed_.wait(lock, [&] {
          return (shared_.queue.size() < kMaxQueued &&
                  (shared_.queue.empty() || shared_.queuedBytes < kMaxQueuedBytes)) ||
                 !shared_.stopped.empty();
        });
        if (shared_.stopped.empty()) {
          shared_.queuedBytes += f.document.size();
          shared_.queue.push_back(std::move(f));
        }
      }
      lock.unlock();
      changed_.notify_all();
    }
  }

  Store& store_;
  service::Service1Soap& service_;
  const SyncRequest& request_;
  const std::function<void(const SyncProgress&)>& progress_;
  const std::atomic<bool>* cancel_;
  const ConnectService& connect_;
  const int connections_;
  std::atomic<int> allowed_;         // fetchers allowed to go on; halved on a step back
  std::vector<std::string> wanted_;  // planned before fetching, read-only after
  SyncReport report_;                // its failures and progress by the storing thread alone
  SyncProgress step_;                // the storing thread's
  std::mutex mutex_;
  std::condition_variable_any changed_;
  Shared shared_;  // guarded by mutex_
};

}  // namespace

SyncReport Sync(Store& store, service::Service1Soap& service, const SyncRequest& request,
                const std::function<void(const SyncProgress&)>& progress, const std::atomic<bool>* cancel,
                const ConnectService& connect) {
  return SyncRun(store, service, request, progress, cancel, connect).Run();
}

}  // namespace archive
