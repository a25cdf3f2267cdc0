// The stand-in invoice service's SOAP side: checks each request strictly and answers in the shape
// a .NET web service uses, or with a SOAP 1.1 fault.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "standin/accounts.h"
#include "standin/invoice_store.h"

namespace standin {

inline constexpr const char* kEndpointPath = "/ruvezaz/ServiceInvoice.asmx";
// The longest range one GetServisInvoiceList call may ask for, in days.
inline constexpr int kMaxListDays = 31;

struct SoapReply {
  int status = 200;  // 500 for a fault
  std::string body;
  std::string operation;  // for the access log
  std::string user;
};

class StandinService {
 public:
  StandinService(Accounts accounts, InvoiceStore invoices, std::string serviceNamespace);

  SoapReply Handle(const std::string& soapAction, const std::string& contentType,
                   const std::string& body) const;
  // A WSDL 1.1 document of the contract whose SOAP addresses point at endpoint.
  std::string Wsdl(const std::string& endpoint) const;
  const std::string& Namespace() const { return ns_; }

  // Demo and test knobs: GetServisInvoice for this number answers a server fault, as a service
  // with a passing trouble does; every GetServisInvoice answer waits this long first.
  void FailInvoice(std::string number) { failInvoice_ = std::move(number); }
  void DelayInvoices(std::chrono::milliseconds delay) { delay_ = delay; }
  // GetServisInvoice answers HTTP 503 while more than this many are being answered; 0: never.
  void BusyAbove(int calls) { busyAbove_ = calls; }
  std::size_t AccountCount() const { return accounts_.Size(); }
  std::size_t InvoiceCount() const { return invoices_.Size(); }

 private:
  Accounts accounts_;
  InvoiceStore invoices_;
  std::string ns_;
  std::string failInvoice_;
  std::chrono::milliseconds delay_{0};
  int busyAbove_ = 0;
  mutable std::atomic<int> answering_{0};
};

// A fault envelope with the given code and text.
std::string FaultBody(const std::string& code, const std::string& text);

}  // namespace standin
