#include "arsiv/background_job.h"

#include <utility>

namespace arsiv {

BackgroundJob::BackgroundJob(QObject* parent)
    : QObject(parent), thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

BackgroundJob::~BackgroundJob() {
  cancel_ = true;
  thread_.request_stop();
  thread_.join();
}

void BackgroundJob::Start(Work work) {
  const int run = ++wanted_;
  cancel_ = true;  // the run under way, if any, is no longer wanted
  running_ = true;
  {
    std::lock_guard lock(mutex_);
    pending_.emplace(run, std::move(work));
    cancelPending_ = false;
  }
  wake_.notify_all();
}

void BackgroundJob::Drop() {
  ++wanted_;
  running_ = false;
  std::lock_guard lock(mutex_);
  pending_.reset();
  cancel_ = true;
}

void BackgroundJob::Cancel() {
  std::lock_guard lock(mutex_);
  cancel_ = true;
  if (pending_) cancelPending_ = true;
}

void BackgroundJob::Serve(const std::stop_token& stop) {
  for (;;) {
    std::pair<int, Work> job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return pending_.has_value(); })) return;
      job = std::move(*pending_);
      pending_.reset();
      cancel_ = std::exchange(cancelPending_, false);
    }
    const int run = job.first;
    // This thread is joined before the object goes, so it may post to it; a post that arrives after
    // the object went is dropped by Qt with it.
    auto progress = [this, run](long long done, long long total) {
      QMetaObject::invokeMethod(this, [this, run, done, total] {
        if (wanted_ == run) emit Progressed(done, total);
      });
    };
    std::function<void()> deliver = job.second(cancel_, progress);
    QMetaObject::invokeMethod(this, [this, run, deliver = std::move(deliver)] {
      if (wanted_ != run) return;
      running_ = false;
      if (deliver) deliver();
      emit Finished();
    });
  }
}

}  // namespace arsiv
