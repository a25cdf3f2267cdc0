// Invoice pages printed to PDF (A4, the page's own layout) by a hidden page of the safe profile.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

class QWebEnginePage;

namespace arsiv {

class PageProfile;

class PdfPrinter : public QObject {
  Q_OBJECT
 public:
  PdfPrinter(PageProfile& profile, QObject* parent = nullptr);
  // Loads the HTML and prints it, each page with a footer of the invoice's number and the page's;
  // done gets the PDF's bytes, or empty ones when it failed. One at a time: a second call waits for
  // the first to finish. A page that takes longer than the deadline to load and print (a sender's page
  // of hundreds of thousands of paragraphs) fails, and the next one is printed on a fresh page.
  // FATURA_PRINT_SECONDS sets the deadline; the default is kPrintSeconds.
  static constexpr int kPrintSeconds = 60;
  void Print(const QByteArray& html, const std::string& invoiceNumber, std::function<void(QByteArray)> done);

 private:
  void Next();
  void Connect();
  void TimedOut();
  PageProfile& profile_;
  QWebEnginePage* page_;
  QTimer deadline_;
  struct Job {
    QByteArray html;
    std::string invoiceNumber;
    std::function<void(QByteArray)> done;
  };
  std::vector<Job> queue_;
  bool busy_ = false;
};

}  // namespace arsiv
