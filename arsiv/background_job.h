// The window's one way of running work off the GUI thread: a thread of its own that runs the latest
// work asked for, reports its progress, watches a cancel flag, and delivers its result on the GUI
// thread. Starting new work never waits: a run not yet begun is replaced, a run under way is asked
// to stop and its result dropped. When the job goes (with its window) it stops and waits for its
// thread, so nothing outlives the window.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace arsiv {

class BackgroundJob : public QObject {
  Q_OBJECT

 public:
  // What the work reports as it goes: how many of how many are done (from the work's thread).
  using Progress = std::function<void(long long done, long long total)>;
  // The work: it watches cancel, calls progress, and returns what to do with its result on the GUI
  // thread (run there unless newer work was started meanwhile).
  using Work =
      std::function<std::function<void()>(const std::atomic<bool>& cancel, const Progress& progress)>;

  explicit BackgroundJob(QObject* parent = nullptr);
  ~BackgroundJob() override;

  void Start(Work work);
  // Asks the run under way to stop; what it returns is still delivered (it says what a stop left).
  void Cancel();
  // Forgets the work asked for: a run not begun is not begun, a run under way is asked to stop, and
  // nothing is delivered of either.
  void Drop();
  // Whether work was started and its result has not been delivered yet.
  bool Running() const { return running_; }

 signals:
  void Progressed(long long done, long long total);
  void Finished();

 private:
  void Serve(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<std::pair<int, Work>> pending_;  // guarded by mutex_
  bool cancelPending_ = false;                   // guarded by mutex_: Cancel came before the run began
  std::atomic<int> wanted_{0};                   // the latest run asked for
  std::atomic<bool> cancel_{false};
  bool running_ = false;  // GUI thread only
  std::jthread thread_;   // last: stopped and joined before what it uses goes
};

}  // namespace arsiv
