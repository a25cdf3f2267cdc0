// What fatura-cli's commands share: the command line, the table of commands and options that the
// parser, --help, the usage checks and the bash completion are all made from, and printing.
#pragma once

#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "service/local_timestamp.h"

namespace cli {

inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// A mistake in the command line or the settings: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be read or written, or an invoice that cannot be shown: exit status 1.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& path, const std::string& message)
      : std::runtime_error(path + ": " + message) {}
};

// What the command line sets: options by their long name, the rest in order (the command first).
// Options and arguments may come in any order; "--" ends the options.
struct CommandLine {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
  bool IsSet(const std::string& name) const { return options.count(name) > 0; }
  const std::string& Value(const std::string& name) const { return options.at(name); }
  // The value, or empty when the option is not given.
  std::string ValueOr(const std::string& name) const { return IsSet(name) ? Value(name) : std::string(); }
};

enum class Argument { None, Number, File, Files, Text };

struct Command {
  const char* name;
  Argument argument;
  const char* help;  // its lines under "Commands:" in --help, as printed
  int (*run)(const CommandLine& line);
};

// How the shell completes an option's value.
enum class Completion { None, File, Stylesheet };

struct Option {
  const char* name;
  char shortName;  // 0: none
  bool takesValue;
  const char* help;       // its lines under "Options:" in --help, as printed
  const char* goesWith;   // the commands it belongs to, between spaces; null: every command
  const char* misplaced;  // the usage error when given to another command
  Completion completion;
};

// Every command in the order --help lists them, and every option.
std::span<const Command> Commands();
std::span<const Option> Options();
// "a, b, c or d": the command names as messages and --help give them.
std::string CommandNames();
// The help after its usage line.
std::string HelpText();
// One command's usage: its lines of the help, the options that go with it, and those of every command.
std::string CommandHelpText(const Command& command);

CommandLine ParseCommandLine(int argc, char* argv[]);

// The groups of commands, each in a file of its own.
std::span<const Command> ServiceCommands();
std::span<const Command> DocumentCommands();
std::span<const Command> ArchiveCommands();
std::span<const Command> TaxpayerCommands();
std::span<const Command> OfficeCommands();
std::span<const Command> ChannelCommands();
std::span<const Command> BooksCommands();

// The text on stdout byte for byte, a newline added only on a terminal.
void Print(const std::string& text);
// Messages may quote what a server or a document sent: control characters never reach the terminal.
void PrintError(const std::string& message);

// A local date-time, or a date: its first millisecond, or with endOfDay its last.
service::LocalTimestamp ParseDateTimeOption(const std::string& text, const char* option,
                                            bool endOfDay = false);
// The date part of a --from or --to value, for comparing with issue dates.
std::string DateOption(const std::string& text, const char* option);
base::Decimal ParseAmountOption(const std::string& text, const char* option);

}  // namespace cli
