/*
 * Runs one sync from start to end on the caller's thread and reports it in a SyncOutcome, whether
 * it finished, was cancelled, was refused or threw. RunSyncJob opens its own store, takes the
 * account's hold, and only then builds a proxy and calls archive::Sync; FailureOf sorts an
 * exception into a SyncFailure.
 */
#include "arsiv/sync_worker.h"

#include <QObject>

#include "archive/store.h"
#include "archive/sync.h"
#include "base/error.h"
#include "service/connect_command.h"
#include "service/ruvezaz1.h"
#include "soap/httprio.h"

namespace arsiv {
namespace {

// What a failure was about, by its kind: the archive's own, or the call's.
SyncFailure FailureOf(const std::exception& e) {
  // Asked first, because none of the cases below stands for the archive.
  if (const auto* error = dynamic_cast<const base::Error*>(&e);
      error && error->Kind() == base::ErrorKind::Storage)
    return SyncFailure::Archive;
  switch (service::KindOfFailure(e)) {
    case service::CallFailure::Credentials:
      return SyncFailure::Credentials;
    case service::CallFailure::Network:
      return SyncFailure::Network;
    case service::CallFailure::Server:
      break;
  }
  return SyncFailure::Server;
}

}  // namespace

SyncOutcome RunSyncJob(const SyncJob& job, const std::atomic<bool>& cancel,
                       const std::function<void(int done, int listed)>& progress) {
  SyncOutcome o;
  try {
    service::InitializeModule(job.settings);
    const auto store = archive::OpenStore(job.archive);
    // One sync of an account at a time, whichever desk or timer runs it.
    if (!store->HoldAccount(job.user)) {
      o.error =
          QObject::tr("Bu hesap şu anda başka bir yerde eşitleniyor (başka bir masa ya da zamanlayıcı)");
      // The kind must not be Credentials, or the password would be blamed for a sync that did not
      // start.
      o.kind = SyncFailure::Server;
      return o;
    }
    // A cancel aborts the call in flight: the transport watches the same flag.
    auto connect = [&cancel] {
      const auto component = service::CreateProxyComponent();
      component->HTTPWebNode().Abort = &cancel;
      return service::AcquireService1Soap(false, "", component);
    };
    // The first connection comes from the same lambda that Sync gets, so those made with it later
    // carry the cancel flag as well.
    auto proxy = connect();
    const archive::SyncRequest request{.account = job.user,
                                       .user = job.user,
                                       .password = job.password,
                                       .from = job.from,
                                       .to = job.to,
                                       .signerCaFile = job.settings.signerCaFile,
                                       .connections = job.settings.SyncConnections()};
    const auto report = archive::Sync(
        *store, *proxy, request,
        [&](const archive::SyncProgress& p) {
          progress(static_cast<int>(p.done), static_cast<int>(p.listed));
        },
        &cancel, connect);
    // Changed documents count as added: 3 new and 2 changed give 5.
    o.added = static_cast<int>(report.added + report.changed);
    o.listed = static_cast<int>(report.listed);
    o.cancelled = report.cancelled;
    for (const auto& f : report.failures)
      o.failures << QString::fromStdString(f.number) + ": " + QString::fromUtf8(f.message.c_str());
    // Sync can also stop without throwing, so its reason is carried over here; the failures above
    // concern single documents.
    if (!report.stopped.empty()) {
      o.error = QString::fromStdString(report.stopped);
      o.kind = report.stoppedByArchive ? SyncFailure::Archive : SyncFailure::Network;
    }
  } catch (const std::exception& e) {
    o.error = QString::fromUtf8(e.what());
    // If Sync itself threw, the counts are still 0, because they are set only from its report.
    o.kind = FailureOf(e);
  }
  return o;
}

}  // namespace arsiv
