// The connect command behind the main window's "Bağlan" and `fatura-cli connect`: the last 30 days'
// invoice list (asked for, as the service expects, but not shown), then invoice 446338.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "service/local_timestamp.h"
#include "service/ruvezaz1.h"
#include "soap/httprio.h"

namespace service {

inline constexpr const char* kConnectInvoiceNumber = "446338";

// A proxy component with the stored settings of the main window's HTTPRIO1: its agent, the UTF-8
// charset in the Content-Type, no invoke options, the converter options and the WSDL addressing it
// was designed with. Every program's calls go out configured this way.
std::shared_ptr<soap::THTTPRIO> CreateProxyComponent();

// The invoice list of a range. An unset end is read from the clock first, then an unset start as a
// second reading minus 30 days.
std::string ListInvoices(Service1Soap& service, const std::string& user, const std::string& password,
                         std::optional<LocalTimestamp> start = std::nullopt,
                         std::optional<LocalTimestamp> end = std::nullopt);

// The connect command's two calls; returns invoice 446338's text or throws what a call raised.
std::string RunConnectCommand(Service1Soap& service, const std::string& user, const std::string& password);

// What a failed call says about the account, the network and the service, for a program that must
// tell a person which it was (and keep a password that was not the reason).
enum class CallFailure { Credentials, Network, Server };
CallFailure KindOfFailure(const std::exception& error);

}  // namespace service
