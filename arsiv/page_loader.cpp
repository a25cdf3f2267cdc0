/*
 * Checks an invoice's signature and has its page rendered in a background job, then hands the
 * outcome over as a signal. Request numbers the work and gives job_ a function that fills a
 * LoadedPage of its own; the function it returns emits Ready. An exception becomes the error text,
 * while a cancelled run returns an empty function and so emits nothing.
 */
#include "arsiv/page_loader.h"

#include "invoice/render_apart.h"
#include "invoice/ubl.h"

namespace arsiv {

PageLoader::PageLoader(std::string helper, std::string signerCaFile, QObject* parent)
    : QObject(parent), helper_(std::move(helper)), signerCaFile_(std::move(signerCaFile)), job_(this) {}

quint64 PageLoader::Request(std::string document, invoice::StylesheetChoice choice) {
  const quint64 id = ++latest_;
  job_.Start([this, id, choice, document = std::move(document)](
                 const std::atomic<bool>& cancel, const BackgroundJob::Progress&) -> std::function<void()> {
    LoadedPage loaded;
    loaded.request = id;
    try {
      const auto parsed = invoice::ParseInvoice(document);
      // Stored before the rendering, so a page that fails still carries its signature's result.
      loaded.signature = invoice::CheckSignature(parsed, signerCaFile_);
      if (cancel) return {};
      // The helper and what it started are killed at once when a newer page is asked for.
      auto page = invoice::RenderApart(helper_, document, choice, &cancel);
      if (!page) return {};
      loaded.page = std::move(*page);
      if (!loaded.page.karekod.empty())
        loaded.karekodFindings = invoice::CheckKarekod(parsed, loaded.page.karekod);
    } catch (const std::exception& e) {
      loaded.error = QString::fromUtf8(e.what());
    }
    return [this, loaded = std::move(loaded)] { emit Ready(loaded); };
  });
  return id;
}

}  // namespace arsiv
