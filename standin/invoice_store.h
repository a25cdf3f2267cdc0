// The stand-in's invoices: UBL-TR documents in a directory, one file per invoice, named after the
// number a client asks for (446338.xml).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct Invoice {
  std::string number;
  std::string text;       // the document, exactly as stored
  double issued = 0;      // local timestamp of IssueDate and IssueTime
  std::string issueDate;  // YYYY-MM-DD
  std::string payable;    // PayableAmount as written
  std::string currency;
};

class InvoiceStore {
 public:
  // Reads every *.xml in the directory; throws std::runtime_error on an unreadable document.
  static InvoiceStore Load(const std::string& directory);

  // Adds count invoices made from the template (an invoice of the store's format, such as
  // data/sources/446401.xml) with numbers GEN000000001 on, issued evenly over [start, end] and
  // with parties and amounts varied: enough demo data for an archive to matter.
  // With realWorld, each of eight senders embeds a stylesheet of its own of about 180 KB (its layout
  // and its logo), the same in each of its invoices, as integrators' stylesheets are; otherwise they
  // all carry the template's small one.
  void Generate(std::size_t count, const std::string& templateText, double start, double end,
                bool realWorld = false);

  const Invoice* Find(const std::string& number) const;
  // Invoices issued within [start, end], oldest first.
  std::vector<const Invoice*> IssuedBetween(double start, double end) const;
  std::size_t Size() const { return invoices_.size(); }

 private:
  std::map<std::string, Invoice> invoices_;
};

// The list text GetServisInvoiceList answers with.
std::string FormatList(const std::vector<const Invoice*>& invoices);

}  // namespace standin
