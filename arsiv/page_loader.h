// The selected invoice's page and signature, made off the GUI thread: the signature is checked on a
// thread of its own and the page is made by the renderer program. Only the latest request counts: a
// newer one stops the one under way, and an answer that comes late is dropped.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "invoice/check.h"
#include "invoice/render.h"
#include "invoice/signature.h"

namespace arsiv {

struct LoadedPage {
  quint64 request = 0;
  invoice::Rendering page;
  invoice::SignatureCheck signature;
  // What the karekod drawn on the page says against the document (the archive keeps the rest of the
  // check, which needs no page).
  std::vector<invoice::Finding> karekodFindings;
  QString error;  // why there is no page; empty when there is one
};

class PageLoader : public QObject {
  Q_OBJECT

 public:
  PageLoader(std::string helper, std::string signerCaFile, QObject* parent = nullptr);
  ~PageLoader() override;

  // Asks for the page of this invoice; returns the request's number, which Ready carries.
  quint64 Request(std::string document);
  // Forgets what was asked: nothing comes of it.
  void Drop();

 signals:
  void Ready(const arsiv::LoadedPage& page);

 private:
  void Work(const std::stop_token& stop);

  const std::string helper_, signerCaFile_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<std::pair<quint64, std::string>> pending_;
  quint64 latest_ = 0;              // GUI thread only
  std::atomic<quint64> wanted_{0};  // the request that still counts
  std::atomic<bool> cancel_{false};
  std::jthread worker_;
};

}  // namespace arsiv
