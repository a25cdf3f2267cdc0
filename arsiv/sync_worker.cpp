/*
 * Carries out one sync from start to end and turns its outcome into a single Finished signal. Run
 * opens the archive and a proxy, hands both to archive::Sync along with the function that makes
 * further proxies, then copies the report's counts and failures out. Exceptions derived from
 * std::exception end here, as an error text and a SyncFailure.
 */
#include "arsiv/sync_worker.h"

#include "archive/errors.h"
#include "archive/store.h"
#include "archive/sync.h"
#include "service/connect_command.h"
#include "service/ruvezaz1.h"
#include "soap/httprio.h"

namespace arsiv {

void SyncWorker::Run() {
  int added = 0, listed = 0;
  QStringList failures;
  QString error;
  SyncFailure kind = SyncFailure::None;
  bool cancelled = false;
  try {
    service::InitializeModule(job_.settings);
    const auto store = archive::OpenStore(job_.archive);
    // A cancel aborts the call in flight: the transport watches the same flag.
    auto connect = [this] {
      const auto component = service::CreateProxyComponent();
      // Set inside connect, so that the proxies Sync makes later obey the cancel too. The pointer
      // leads into this worker, which must outlive them.
      component->HTTPWebNode().Abort = &cancel_;
      return service::AcquireService1Soap(false, "", component);
    };
    auto proxy = connect();
    archive::SyncRequest request{job_.user,
                                 job_.user,
                                 job_.password,
                                 job_.from,
                                 job_.to,
                                 job_.settings.signerCaFile,
                                 job_.settings.SyncConnections()};
    const auto report = archive::Sync(
        *store, *proxy, request,
        [&](const archive::SyncProgress& p) {
          emit Progress(static_cast<int>(p.done), static_cast<int>(p.listed));
        },
        &cancel_, connect);
    // A changed invoice counts as added: 3 new and 2 changed are sent as 5.
    added = static_cast<int>(report.added + report.changed);
    listed = static_cast<int>(report.listed);
    cancelled = report.cancelled;
    for (const auto& f : report.failures)
      failures << QString::fromStdString(f.number) + ": " + QString::fromUtf8(f.message.c_str());
    // A sync stopped partway still returns a report, so its counts go out together with the error.
    if (!report.stopped.empty()) {
      error = QString::fromStdString(report.stopped);
      kind = report.stoppedByArchive ? SyncFailure::Archive : SyncFailure::Network;
    }
  } catch (const archive::ArchiveError& e) {
    error = QString::fromUtf8(e.what());
    kind = SyncFailure::Archive;
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
    switch (service::KindOfFailure(e)) {
      case service::CallFailure::Credentials:
        kind = SyncFailure::Credentials;
        break;
      case service::CallFailure::Network:
        kind = SyncFailure::Network;
        break;
      case service::CallFailure::Server:
        kind = SyncFailure::Server;
        break;
    }
  }
  // After an exception both counts are still 0: they are filled in once Sync has returned.
  emit Finished(added, listed, failures, error, kind, cancelled);
}

}  // namespace arsiv
