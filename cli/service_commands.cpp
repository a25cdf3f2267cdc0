// The service's calls: the connect command, an invoice list and one invoice, and what every call
// needs (the settings, the account, its password, the proxy).
#include <cstdlib>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/password.h"
#include "service/connect_command.h"

namespace cli {
namespace {

// A call's failure is the command's: its message, exit status 1.
int OnCall(const auto& call) {
  try {
    // Runs only the call itself. The commands open their account before coming here, so a
    // UsageError about options or settings goes on to their caller instead of becoming a failed
    // call.
    return call();
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kFailed;
  }
}

int ConnectCommand(const CommandLine& line) {
  ServiceAccount a = OpenServiceAccount(line);
  return OnCall([&] {
    // Must come before a.proxy is used, since OpenServiceAccount does not fill it in.
    ConnectProxy(a, line);
    Print(service::RunConnectCommand(*a.proxy, a.user, a.password));
    return 0;
  });
}

int ListCommand(const CommandLine& line) {
  ServiceAccount a = OpenServiceAccount(line);
  return OnCall([&] {
    ConnectProxy(a, line);
    Print(service::ListInvoices(*a.proxy, a.user, a.password, a.from, a.to));
    return 0;
  });
}

int GetCommand(const CommandLine& line) {
  ServiceAccount a = OpenServiceAccount(line);
  const std::string& number = line.positional[1];
  return OnCall([&] {
    ConnectProxy(a, line);
    // Either branch asks the service once; only the -o branch needs a stylesheet and a file name.
    if (line.IsSet("output"))
      SaveInvoice("invoice " + number, a.proxy->GetServisInvoice(a.user, a.password, number),
                  line.Value("output"), StylesheetOf(line));
    else
      Print(a.proxy->GetServisInvoice(a.user, a.password, number));
    return 0;
  });
}

constexpr Command kServiceCommands[] = {
    {"connect", Argument::None,
     "  connect               the last 30 days' invoice list, then invoice 446338; prints its text\n",
     &ConnectCommand},
    {"list", Argument::None,
     "  list [--from T] [--to T]  the invoice list of a range (default: the last 30 days)\n", &ListCommand},
    {"get", Argument::Number,
     "  get NUMBER [-o OUT]   one invoice's text; with -o written to OUT: .xml as received,\n"
     "                        .html rendered\n",
     &GetCommand},
};

}  // namespace

std::span<const Command> ServiceCommands() { return kServiceCommands; }

service::Settings SettingsOf(const CommandLine& line) {
  service::Settings settings = service::Settings::Load();
  // Each row ties an option to the Settings member it replaces, so a new override is one more row.
  const std::pair<const char*, std::string service::Settings::*> overrides[] = {
      {"archive", &service::Settings::archive},   {"host", &service::Settings::host},
      {"namespace", &service::Settings::ns},      {"url", &service::Settings::serviceUrl},
      {"wsdl", &service::Settings::wsdlLocation}, {"user", &service::Settings::user},
      {"cacert", &service::Settings::caFile},     {"trace", &service::Settings::traceFile},
  };
  // The test is whether the option was given, not whether it has text, so an empty value also
  // replaces the loaded one.
  for (const auto& [option, field] : overrides)
    if (line.IsSet(option)) settings.*field = line.Value(option);
  return settings;
}

// Cheap checks come first and the password last, so nobody types a password only to learn that a
// setting or date was wrong. The proxy is left to ConnectProxy.
ServiceAccount OpenServiceAccount(const CommandLine& line) {
  ServiceAccount a;
  a.settings = SettingsOf(line);
  try {
    (void)a.settings.ServiceNamespace();
    a.user = a.settings.UserName();
    (void)(line.IsSet("wsdl-mode") ? a.settings.DefaultWsdlLocation() : a.settings.DefaultServiceUrl());
    (void)a.settings.Limits();
  } catch (const base::Error& e) {
    // The getters above are called for what they throw, and most results are dropped. Their errors
    // become usage errors here; --wsdl-mode decides which of the two addresses has to be valid.
    throw UsageError(e.Message());
  }
  if (line.IsSet("from")) a.from = ParseDateTimeOption(line.Value("from"), "--from");
  if (line.IsSet("to")) a.to = ParseDateTimeOption(line.Value("to"), "--to", true);

  // The file wins over the environment, and the environment over the prompt. A variable that is
  // set but empty counts as not set and leads to the prompt.
  if (line.IsSet("password-file"))
    a.password = ReadPasswordFile(line.Value("password-file"));
  else if (const char* env = std::getenv(service::kPasswordEnv); env && *env)
    a.password = env;
  else
    a.password = PromptPassword(a.user);
  // Hands over the settings before ConnectProxy asks for a proxy, as that call passes on only the
  // WSDL choice.
  service::InitializeModule(a.settings);
  return a;
}

// Kept apart from OpenServiceAccount so that the commands can run it inside OnCall, where a
// failure is printed and gives kFailed.
void ConnectProxy(ServiceAccount& account, const CommandLine& line) {
  account.proxy = service::AcquireService1Soap(line.IsSet("wsdl-mode"), "", service::CreateProxyComponent());
}

}  // namespace cli
