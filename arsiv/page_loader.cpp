#include "arsiv/page_loader.h"

#include <QMetaObject>

#include "invoice/render_apart.h"
#include "invoice/ubl.h"

namespace arsiv {

PageLoader::PageLoader(std::string helper, std::string signerCaFile, QObject* parent)
    : QObject(parent),
      helper_(std::move(helper)),
      signerCaFile_(std::move(signerCaFile)),
      worker_([this](const std::stop_token& stop) { Work(stop); }) {}

PageLoader::~PageLoader() {
  cancel_ = true;
  worker_.request_stop();
  wake_.notify_all();
  worker_.join();
}

quint64 PageLoader::Request(std::string document) {
  const quint64 id = ++latest_;
  {
    std::lock_guard lock(mutex_);
    pending_.emplace(id, std::move(document));
    wanted_ = id;
    cancel_ = true;  // the page under way is no longer wanted
  }
  wake_.notify_all();
  return id;
}

void PageLoader::Drop() {
  std::lock_guard lock(mutex_);
  pending_.reset();
  wanted_ = 0;
  cancel_ = true;
}

void PageLoader::Work(const std::stop_token& stop) {
  for (;;) {
    std::pair<quint64, std::string> job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return pending_.has_value(); })) return;
      job = std::move(*pending_);
      pending_.reset();
      cancel_ = false;
    }
    LoadedPage loaded;
    loaded.request = job.first;
    try {
      const auto document = invoice::ParseInvoice(job.second);
      loaded.signature = invoice::CheckSignature(document, signerCaFile_);
      if (wanted_ != job.first) continue;
      auto page = invoice::RenderApart(helper_, job.second, invoice::StylesheetChoice::Own, &cancel_);
      if (!page) continue;
      loaded.page = std::move(*page);
      if (!loaded.page.karekod.empty())
        loaded.karekodFindings = invoice::CheckKarekod(document, loaded.page.karekod);
    } catch (const std::exception& e) {
      loaded.error = QString::fromUtf8(e.what());
    }
    if (wanted_ != job.first) continue;
    QMetaObject::invokeMethod(
        this,
        [this, loaded = std::move(loaded)] {
          if (loaded.request == wanted_) emit Ready(loaded);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace arsiv
