// What one group of fatura-cli's commands offers the others: an invoice written out, the account
// and proxy a service call needs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "archive/notices.h"
#include "cli/cli.h"
#include "invoice/render.h"
#include "service/ruvezaz1.h"
#include "service/settings.h"

namespace cli {

// -o's kind by its name's ending; throws UsageError for any other.
enum class OutputKind { Xml, Html };
OutputKind OutputKindOf(const std::string& path);
invoice::StylesheetChoice StylesheetOf(const CommandLine& line);

// The invoice's bytes written to out: as they are for .xml, rendered for .html. name says where they
// came from in a message. Throws FileError.
void SaveInvoice(const std::string& name, const std::string& bytes, const std::string& out,
                 invoice::StylesheetChoice choice);

// A taxpayer's VKN (10 digits) or TCKN (11) as an option or argument gives it; throws UsageError.
std::string TaxNumberOption(const std::string& text, const char* option);
// Runs an archive command: a failure that is not about the command line is its message, exit 1.
int OnArchive(const std::function<int()>& run);
// Every mailbox and folder of the archive (of the taxpayer, when given) once, a line each. Throws
// ArchiveError when the archive fails.
struct CollectRun {
  std::size_t channels = 0, failed = 0;
  std::map<std::string, std::vector<std::string>> failures;  // by taxpayer: "mailbox NAME: why"
};
// foldersOnly: the folders alone (the window's, as files land in them). A failure is told (in
// failures) only when the channel's run before did not fail: a broken mailbox is said once, not at
// every run.
CollectRun CollectChannels(const std::string& location, const service::Settings& settings,
                           const std::optional<std::string>& taxpayer, bool foldersOnly = false);
// With --notify: the taxpayers' counts before a run, and the run's notices on the desktop after it.
class RunNotices {
 public:
  RunNotices(const CommandLine& line, const std::string& location);
  void Send(const std::map<std::string, std::vector<std::string>>& failures);

 private:
  bool on_ = false;
  std::string location_;
  std::map<std::string, archive::TaxpayerCounts> before_;
};

// A row of the audit trail for a file written (its SHA-256) or a reading done; a trail that cannot
// be written is said, never silently skipped.
void RecordAudit(const std::string& location, const char* action, const std::string& taxpayer,
                 std::int64_t documents, const std::string& writtenPath, const std::string& detail = "");

// The settings as the options, the environment and the config file give them (in that order).
service::Settings SettingsOf(const CommandLine& line);
std::string ArchiveLocationOf(const service::Settings& settings);

// What a service call needs: the settings checked, the user and the password, the module set up.
struct ServiceAccount {
  service::Settings settings;
  std::string user, password;
  std::optional<service::LocalTimestamp> from, to;
  std::shared_ptr<service::Service1Soap> proxy;
};
// Throws UsageError for a setting that is missing or malformed, or no password.
ServiceAccount OpenServiceAccount(const CommandLine& line);
// The proxy, configured as the window configures its own so that both send the same requests.
void ConnectProxy(ServiceAccount& account, const CommandLine& line);

}  // namespace cli
