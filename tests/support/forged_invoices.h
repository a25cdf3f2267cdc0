// Signed and forged invoices, made with the test's own root: the signature check, verify's exit
// status, sync into the archive and the archive window must all give each its verdict.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/invoice_signer.h"

namespace testsupport {

struct ForgedInvoice {
  std::string name;
  std::string document;
  std::string verdict;      // intact, untrusted, altered, unsigned or unreadable, checked against Roots()
  std::string detail;       // a part of the check's detail (or of the untrusted reason); empty: any
  std::string signer;       // a part of the reported signer's subject; empty: none is reported
  std::string signingTime;  // the signed signing time reported
  bool bounded = false;     // refused for its size before anything is computed
};

class ForgedInvoices {
 public:
  // Signs everything from the unsigned invoice source (a UBL invoice without UBLExtensions).
  explicit ForgedInvoices(const std::string& unsignedSource);
  const std::string& Roots() const { return pki_.RootFile(); }
  const std::vector<ForgedInvoice>& Cases() const { return cases_; }

 private:
  SignerPki pki_;
  std::vector<ForgedInvoice> cases_;
};

}  // namespace testsupport
