#include "arsiv/pdf_export.h"

#include <QPageLayout>
#include <QPageSize>
#include <QWebEnginePage>

#include "arsiv/invoice_view.h"

namespace arsiv {

PdfPrinter::PdfPrinter(PageProfile& profile, QObject* parent)
    : QObject(parent), profile_(profile), page_(profile.NewPage(this)) {
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (!busy_ || queue_.empty()) return;
    auto done = queue_.front().second;
    if (!ok) {
      queue_.erase(queue_.begin());
      busy_ = false;
      done({});
      Next();
      return;
    }
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12),
                         QPageLayout::Millimeter);
    page_->printToPdf(
        [this, done](const QByteArray& pdf) {
          queue_.erase(queue_.begin());
          busy_ = false;
          done(pdf);
          Next();
        },
        a4);
  });
}

void PdfPrinter::Print(const QByteArray& html, std::function<void(QByteArray)> done) {
  queue_.emplace_back(html, std::move(done));
  Next();
}

void PdfPrinter::Next() {
  if (busy_ || queue_.empty()) return;
  busy_ = true;
  profile_.Show(page_, queue_.front().first);
}

}  // namespace arsiv
