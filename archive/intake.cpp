#include "archive/intake.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/errors.h"
#include "archive/packing.h"
#include "archive/record.h"
#include "invoice/errors.h"
#include "service/settings.h"

namespace archive {

Record ReadArrival(Arrival a, const std::string& signerCaFile) {
  if (!a.account.empty()) return MakeRecord(a.account, a.number, std::move(a.document), signerCaFile);
  return MakeImportedRecord(a.source, std::move(a.document), a.arrivedAt, signerCaFile);
}

const std::string& NameOf(const Record& record) {
  return record.account.empty() ? record.source : record.number;
}

std::size_t IntakeWorkers() {
  static const std::size_t workers = [] {
    std::string text;
    if (const char* env = std::getenv("FATURA_INTAKE_WORKERS"); env && *env) {
      text = env;
    } else {
      const auto config = service::ReadConfigValues(service::Settings::ConfigFilePath());
      if (const auto it = config.find("archive/intake-workers"); it != config.end()) text = it->second;
    }
    char* end = nullptr;
    const unsigned long n = text.empty() ? 0 : std::strtoul(text.c_str(), &end, 10);
    if (n > 0 && end && *end == '\0') return std::min<std::size_t>(n, 64);
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 32);
  }();
  return workers;
}

// The threads that read a batch side by side while the caller stores the batch before it. Each keeps
// what a check needs per thread (xmlsec's keys manager) for the whole run; a batch is shared out an
// arrival at a time.
class Intake::Readers {
 public:
  Readers(std::size_t threads, const std::string& signerCaFile) : signerCaFile_(signerCaFile) {
    for (std::size_t i = 0; i < threads; ++i)
      threads_.emplace_back([this](const std::stop_token& stop) { Loop(stop); });
  }
  ~Readers() {
    for (std::jthread& t : threads_) t.request_stop();
    wake_.notify_all();
  }

  struct Job {
    std::vector<Arrival>* in = nullptr;
    std::vector<std::optional<Record>>* out = nullptr;
    std::vector<std::string>* why = nullptr;
  };

  // Each arrival read into out (in its place), or why not into why; Wait() tells when it is done.
  // What the job points to stays put until then.
  void Start(const Job& job) {
    {
      std::lock_guard lock(mutex_);
      job_ = job;
      next_ = 0;
      done_ = 0;
      total_ = job.in->size();
      ++generation_;
    }
    wake_.notify_all();
  }
  // help: the caller reads what is left of the batch beside the workers, then waits for the last
  // ones (on as many cores as workers, the storing thread would otherwise wait on a core the workers
  // need); without, a batch that will not be stored is only waited for.
  void Wait(bool help = true) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      job = job_;
    }
    if (help && job.in) Work(job);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_ == total_ && active_ == 0; });
    job_ = {};
  }

 private:
  void Loop(const std::stop_token& stop) {
    std::uint64_t seen = 0;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait(lock, stop, [&] { return generation_ != seen; })) return;
        seen = generation_;
        if (!job_.in) continue;  // that batch is over already
        job = job_;
        ++active_;
      }
      Work(job);
      {
        std::lock_guard lock(mutex_);
        --active_;
      }
      finished_.notify_all();
    }
  }

  void Work(const Job& job) {
    const std::size_t n = job.in->size();
    for (std::size_t i; (i = next_.fetch_add(1)) < n;) {
      Arrival& a = (*job.in)[i];
      try {
        Record r = ReadArrival(std::move(a), signerCaFile_);
        r.packed =
            std::make_shared<const PackedDocument>(Pack(r.document));  // here, not on the storing thread
        (*job.out)[i] = std::move(r);
      } catch (const std::exception& e) {
        (*job.why)[i] = e.what();
        if ((*job.why)[i].empty()) (*job.why)[i] = "cannot be read";
      }
      if (done_.fetch_add(1) + 1 == n) {
        std::lock_guard lock(mutex_);  // the caller waits under it: the last one done wakes it
        finished_.notify_all();
      }
    }
  }

  const std::string& signerCaFile_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any finished_;
  Job job_;
  std::uint64_t generation_ = 0;
  std::size_t active_ = 0, total_ = 0;
  std::atomic<std::size_t> next_{0}, done_{0};
  std::vector<std::jthread> threads_;  // last: stopped and joined before the rest goes
};

// A batch being read by the pool: on the heap, so that what the workers write into stays put.
struct Intake::Batch {
  std::vector<std::string> names;
  std::vector<Arrival> arrivals;
  std::vector<std::optional<Record>> read;
  std::vector<std::string> why;
};

Intake::Intake(Store& store, std::string signerCaFile, std::size_t workers)
    : store_(store), signerCaFile_(std::move(signerCaFile)) {
  if (workers > 1) readers_ = std::make_unique<Readers>(workers, signerCaFile_);
}

Intake::~Intake() {
  // A batch still being read when the run ends without Flush (it failed, or was stopped) is not stored.
  if (pending_) readers_->Wait(false);
}

void Intake::Take(std::vector<Arrival> arrivals) {
  auto batch = std::make_unique<Batch>();
  batch->names.reserve(arrivals.size());
  for (const Arrival& a : arrivals) batch->names.push_back(a.Name());
  batch->read.resize(arrivals.size());
  batch->why.resize(arrivals.size());
  if (!readers_) {
    for (std::size_t i = 0; i < arrivals.size(); ++i) try {
        batch->read[i] = ReadArrival(std::move(arrivals[i]), signerCaFile_);
      } catch (const std::exception& e) {
        batch->why[i] = e.what();
      }
    return StoreBatch(*batch);
  }
  // The pool reads this batch while this thread stores the one before it.
  std::unique_ptr<Batch> before;
  if (pending_) {
    readers_->Wait();
    before = std::move(pending_);
  }
  batch->arrivals = std::move(arrivals);
  pending_ = std::move(batch);
  readers_->Start({&pending_->arrivals, &pending_->read, &pending_->why});
  if (before) StoreBatch(*before);
}

void Intake::Flush() {
  if (!pending_) return;
  readers_->Wait();
  const std::unique_ptr<Batch> batch = std::move(pending_);
  StoreBatch(*batch);
}

void Intake::StoreBatch(Batch& batch) {
  std::vector<Record> records;
  records.reserve(batch.read.size());
  for (std::size_t i = 0; i < batch.read.size(); ++i) {
    if (batch.read[i])
      records.push_back(std::move(*batch.read[i]));
    else
      report_.failures.push_back({batch.names[i], batch.why[i]});
  }
  Keep(records);
}

void IntakeReport::See(const std::string& issueDate) {
  if (issueDate.size() != 10) return;
  if (earliest.empty() || issueDate < earliest) earliest = issueDate;
  if (latest.empty() || issueDate > latest) latest = issueDate;
}

void Intake::Count(PutResult result, const Record& record) {
  report_.See(record.issueDate);
  switch (result) {
    case PutResult::Added:
      ++report_.added;
      break;
    case PutResult::Changed:
      ++report_.changed;
      break;
    case PutResult::Kept:
      ++report_.kept;
      break;
    case PutResult::Unchanged:
      ++report_.unchanged;
      break;
  }
}

namespace {

constexpr int kTries = 5;  // a transaction that met another writer's, tried again at most this often

// The store's call, again when it met another writer's transaction (after a short wait that grows),
// so that two desks or two syncs at once never show the user a deadlock.
template <typename Call>
auto Retried(Call call) {
  for (int attempt = 1;; ++attempt) try {
      return call();
    } catch (const ArchiveError& e) {
      if (!e.Retryable() || attempt == kTries) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt * attempt));
    }
}

}  // namespace

void Intake::Keep(const std::vector<Record>& records) {
  if (records.empty()) return;
  std::vector<PutResult> results;
  try {
    results = Retried([&] { return store_.PutAll(records); });
  } catch (const ArchiveError& e) {
    if (e.Unavailable()) throw;
  } catch (const std::exception&) {
  }
  if (results.size() == records.size()) {
    for (std::size_t i = 0; i < results.size(); ++i) Count(results[i], records[i]);
    return;
  }
  // One at a time, so that the one that fails is named and the others are kept.
  for (const Record& r : records) try {
      Count(Retried([&] { return store_.Put(r); }), r);
    } catch (const ArchiveError& e) {
      if (e.Unavailable()) throw;
      report_.failures.push_back({NameOf(r), e.what()});
    } catch (const std::exception& e) {
      report_.failures.push_back({NameOf(r), e.what()});
    }
}

}  // namespace archive
