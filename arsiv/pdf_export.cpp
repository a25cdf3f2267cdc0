/*
 * Prints queued HTML pages to PDF one after another on a single hidden web page. Print adds a job
 * and Next loads the front one; loadFinished starts the printing, whose callback adds the footers,
 * reports the result and calls Next again. The front job stays in queue_ until its load fails or
 * its printing ends.
 */
#include "arsiv/pdf_export.h"

#include <QPageLayout>
#include <QPageSize>
#include <QWebEnginePage>

#include "arsiv/invoice_view.h"
#include "arsiv/page_footer.h"

namespace arsiv {

PdfPrinter::PdfPrinter(PageProfile& profile, QObject* parent)
    : QObject(parent), profile_(profile), page_(profile.NewPage(this)) {
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (!busy_ || queue_.empty()) return;
    // Copied, because erasing the front job destroys it before done is called.
    auto done = queue_.front().done;
    const std::string number = queue_.front().invoiceNumber;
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
        [this, done, number](const QByteArray& pdf) {
          // The job is removed and busy_ cleared before done runs, so done may call Print: that
          // starts the next job, and the Next below finds busy_ set and returns.
          queue_.erase(queue_.begin());
          busy_ = false;
          QByteArray footed;
          try {
            if (!pdf.isEmpty()) footed = AddPageFooters(pdf, number);
          } catch (const std::exception&) {
            // no PDF rather than one without the footers it should have
          }
          done(footed);
          Next();
        },
        a4);
  });
}

void PdfPrinter::Print(const QByteArray& html, const std::string& invoiceNumber,
                       std::function<void(QByteArray)> done) {
  queue_.push_back({html, invoiceNumber, std::move(done)});
  Next();
}

void PdfPrinter::Next() {
  if (busy_ || queue_.empty()) return;
  busy_ = true;
  profile_.Show(page_, queue_.front().html);
}

}  // namespace arsiv
