#include "archive/intake.h"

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

void Intake::Count(PutResult result) {
  switch (result) {
    case PutResult::Added:
      ++report_.added;
      break;
    case PutResult::Changed:
      ++report_.changed;
      break;
    case PutResult::Unchanged:
      ++report_.unchanged;
      break;
  }
}

void Intake::Keep(const std::vector<Record>& records) {
  if (records.empty()) return;
  std::vector<PutResult> results;
  try {
    results = store_.PutAll(records);
  } catch (const ArchiveError& e) {
    if (e.Unavailable()) throw;
  } catch (const std::exception&) {
  }
  if (results.size() == records.size()) {
    for (const PutResult r : results) Count(r);
    return;
  }
  // One at a time, so that the one that fails is named and the others are kept.
  for (const Record& r : records) try {
      Count(store_.Put(r));
    } catch (const ArchiveError& e) {
      if (e.Unavailable()) throw;
      report_.failures.push_back({NameOf(r), e.what()});
    } catch (const std::exception& e) {
      report_.failures.push_back({NameOf(r), e.what()});
    }
}

}  // namespace archive
