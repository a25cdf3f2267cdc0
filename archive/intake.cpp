#include "archive/intake.h"

#include <chrono>
#include <thread>

#include "archive/errors.h"
#include "archive/record.h"
#include "invoice/errors.h"

namespace archive {

Record ReadArrival(Arrival a, const std::string& signerCaFile) {
  if (!a.account.empty()) return MakeRecord(a.account, a.number, std::move(a.document), signerCaFile);
  return MakeImportedRecord(a.source, std::move(a.document), a.arrivedAt, signerCaFile);
}

const std::string& NameOf(const Record& record) {
  return record.account.empty() ? record.source : record.number;
}

void Intake::Take(std::vector<Arrival> arrivals) {
  std::vector<Record> records;
  records.reserve(arrivals.size());
  for (Arrival& a : arrivals) {
    const std::string name = a.Name();
    try {
      records.push_back(ReadArrival(std::move(a), signerCaFile_));
    } catch (const std::exception& e) {
      report_.failures.push_back({name, e.what()});
    }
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
