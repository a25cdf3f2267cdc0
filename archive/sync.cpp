#include "archive/sync.h"

#include <set>

#include "archive/list_text.h"
#include "archive/record.h"
#include "service/connect_command.h"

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

SyncReport Sync(Store& store, service::Service1Soap& service, const SyncRequest& request,
                const std::function<void(const SyncProgress&)>& progress, const std::atomic<bool>* cancel) {
  SyncReport report;
  std::vector<std::string> numbers;
  std::set<std::string> seen;
  for (const auto& [start, end] : SplitIntoMonths(request.from, request.to))
    for (const ListedInvoice& listed :
         ParseListText(service::ListInvoices(service, request.user, request.password, start, end)))
      if (seen.insert(listed.number).second) numbers.push_back(listed.number);
  report.listed = numbers.size();

  SyncProgress step{report.listed, 0};
  for (const std::string& number : numbers) {
    if (cancel && cancel->load()) {
      report.cancelled = true;
      break;
    }
    try {
      if (store.Has(request.account, number)) {
        ++report.alreadyArchived;
      } else {
        std::string document = service.GetServisInvoice(request.user, request.password, number);
        switch (store.Put(MakeRecord(request.account, number, std::move(document)))) {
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
      }
    } catch (const std::exception& e) {
      report.failures.push_back({number, e.what()});
    }
    ++step.done;
    if (progress) progress(step);
  }
  return report;
}

}  // namespace archive
