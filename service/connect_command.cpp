/*
 * Sets up a proxy component, makes the list and invoice calls in order, and sorts what they throw
 * into three kinds. The calls go through the Service1Soap the caller passes in. Exceptions pass
 * through unchanged, and the caller hands them to KindOfFailure.
 */
#include "service/connect_command.h"

#include "service/messages.h"
#include "soap/errors.h"

#include "service/xs_datetime.h"
#include "soap/converter_options.h"

namespace service {

std::shared_ptr<soap::THTTPRIO> CreateProxyComponent() {
  auto rio = soap::THTTPRIO::Create();
  rio->SetWSDLLocation("http://localhost:51772/ServiceInvoice.asmx?wsdl");
  rio->SetService("Service1");
  rio->SetPort("Service1Soap12");
  auto& node = rio->HTTPWebNode();
  node.Agent = "Fatura SOAP 1.2";
  node.UseUTF8InHeader = true;
  node.InvokeOptions = {};
  rio->Converter().Options = soap::kDefaultConvertOptions;
  return rio;
}

std::string ListInvoices(Service1Soap& service, const std::string& user, const std::string& password,
                         std::optional<LocalTimestamp> start, std::optional<LocalTimestamp> end) {
  // Two readings of the clock, the end first.
  const auto endDate = TXSDateTime::FromLocalTimestamp(end ? *end : ReadLocalClock(), false);
  // The scale counts days, so subtracting 30.0 goes back 30 days at the same wall-clock time.
  const auto startDate = TXSDateTime::FromLocalTimestamp(start ? *start : ReadLocalClock() - 30.0, false);
  return service.GetServisInvoiceList(user, password, startDate.get(), endDate.get());
}

std::string RunConnectCommand(Service1Soap& service, const std::string& user, const std::string& password) {
  // The list text is dropped, but an exception here still stops the invoice call.
  ListInvoices(service, user, password);
  return service.GetServisInvoice(user, password, kConnectInvoiceNumber);
}

CallFailure KindOfFailure(const std::exception& error) {
  if (const auto* http = dynamic_cast<const soap::ESOAPHTTPException*>(&error)) {
    if (http->StatusCode() == 401 || http->StatusCode() == 403) return CallFailure::Credentials;
    return http->StatusCode() == 0 ? CallFailure::Network : CallFailure::Server;
  }
  // The refusal text may stand anywhere in the fault; exceptions that match no test here count as
  // Server.
  if (dynamic_cast<const soap::ERemotableException*>(&error) &&
      std::string(error.what()).find(messages::kCredentialsRefused) != std::string::npos)
    return CallFailure::Credentials;
  return CallFailure::Server;
}

}  // namespace service
