// A sync off the GUI thread: its own archive connection and its own proxy, progress and the outcome
// as signals, and a cancel that aborts the call in flight (what arrived before it stays).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <string>

#include "service/local_timestamp.h"
#include "service/settings.h"

namespace arsiv {

// What stopped a sync, for the person and for the password: only Credentials says it was wrong.
enum class SyncFailure { None, Credentials, Network, Server, Archive };

struct SyncJob {
  service::Settings settings;
  std::string archive;  // location
  std::string user, password;
  service::LocalTimestamp from = 0, to = 0;
};

class SyncWorker : public QObject {
  Q_OBJECT
 public:
  explicit SyncWorker(SyncJob job) : job_(std::move(job)) {}
  void Cancel() { cancel_ = true; }

 public slots:
  void Run();

 signals:
  void Progress(int done, int listed);
  // failures: "number: message" each; error: what stopped the whole sync, empty when nothing did, and
  // kind, what it was about.
  void Finished(int added, int listed, const QStringList& failures, const QString& error,
                arsiv::SyncFailure kind, bool cancelled);

 private:
  SyncJob job_;
  std::atomic<bool> cancel_{false};
};

}  // namespace arsiv
