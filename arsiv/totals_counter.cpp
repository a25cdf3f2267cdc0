#include "arsiv/totals_counter.h"

namespace arsiv {

TotalsCounter::TotalsCounter(std::string location, QObject* parent)
    : QObject(parent), location_(std::move(location)), job_(this) {}

TotalsCounter::~TotalsCounter() = default;

void TotalsCounter::Count(const archive::Query& query, const archive::Query& everything) {
  // A count no longer wanted is not waited for by the user: Start cancels it and drops its result.
  job_.Start([this, query, everything](const std::atomic<bool>&, const BackgroundJob::Progress&) {
    std::optional<archive::Summary> summary, all;
    QString error;
    try {
      if (!store_) store_ = archive::OpenStore(location_, archive::Access::ReadOnly);
      summary = store_->Summarize(query);
      if (summary->count == 0) all = store_->Summarize(everything);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
      store_.reset();  // a lost connection is opened again for the next count
    }
    return std::function<void()>([this, summary, all, error] { emit Counted(summary, all, error); });
  });
}

}  // namespace arsiv
