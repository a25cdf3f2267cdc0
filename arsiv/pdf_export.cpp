/*
 * Prints HTML pages to PDF one at a time on a single hidden web page. Print queues a job and Next
 * starts the front one when nothing is running; the load's end starts the printing, whose callback
 * adds the footers. The running job stays at the front of queue_ while busy_ is true. A failed
 * load, a finished print and a timeout each remove it and clear busy_ before calling done, then
 * call Next.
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
  bool set = false;
  const int seconds = qEnvironmentVariableIntValue("FATURA_PRINT_SECONDS", &set);
  deadline_.setSingleShot(true);
  // Unset, zero, negative or unreadable values give the default of 60 seconds.
  deadline_.setInterval(1000 * (set && seconds > 0 ? seconds : kPrintSeconds));
  connect(&deadline_, &QTimer::timeout, this, &PdfPrinter::TimedOut);
  Connect();
}

// The page taking too long is left, its work with it, and the job fails; the next is printed on a
// page made anew.
void PdfPrinter::TimedOut() {
  if (!busy_ || queue_.empty()) return;
  // Copied out first, because the erase destroys the job.
  auto done = queue_.front().done;
  queue_.erase(queue_.begin());
  busy_ = false;
  page_->disconnect(this);
  page_->deleteLater();
  page_ = profile_.NewPage(this);
  Connect();
  // done may call Print, which starts the next job at once; the Next below then finds busy_ set
  // and does nothing.
  done({});
  Next();
}

void PdfPrinter::Connect() {
  QWebEnginePage* page = page_;
  connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool ok) {
    // A load that ends on a page already replaced must not touch the job now running.
    if (page != page_) return;
    if (!busy_ || queue_.empty()) return;
    auto done = queue_.front().done;
    const std::string number = queue_.front().invoiceNumber;
    if (!ok) {
      deadline_.stop();
      queue_.erase(queue_.begin());
      busy_ = false;
      done({});
      Next();
      return;
    }
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12),
                         QPageLayout::Millimeter);
    page_->printToPdf(
        [this, page, done, number](const QByteArray& pdf) {
          if (page != page_ || !busy_) return;  // left when it took too long
          deadline_.stop();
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
  // One deadline covers both loading and printing, as it is not restarted between them.
  deadline_.start();
  profile_.Show(page_, queue_.front().html);
}

}  // namespace arsiv
