// fatura-cli: the service's calls, an invoice file read, rendered and checked, and the archive, from a
// terminal. Each command is a row of the table in cli.h's groups; this file checks a command line
// against the table and runs the command.
//
// The result text goes to stdout byte for byte; a failure's message to stderr with exit status 1;
// usage and configuration errors exit 2.
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>

#include "cli/cli.h"
#include "cli/commands.h"

namespace {

using cli::Argument;
using cli::UsageError;

int Run(int argc, char* argv[]) {
  const cli::CommandLine line = cli::ParseCommandLine(argc, argv);
  if (line.IsSet("help")) {
    const auto commands = cli::Commands();
    const auto named = line.positional.empty()
                           ? commands.end()
                           : std::find_if(commands.begin(), commands.end(), [&](const cli::Command& c) {
                               return line.positional.front() == c.name;
                             });
    if (named != commands.end())
      std::printf("Usage: %s [options] %s\n%s", argv[0], named->name, cli::CommandHelpText(*named).c_str());
    else
      std::printf("Usage: %s [options] command\n%s", argv[0], cli::HelpText().c_str());
    return 0;
  }
  if (line.IsSet("version")) {
    std::printf("fatura-cli %s\n", FATURA_VERSION);
    return 0;
  }
  if (line.positional.empty()) throw UsageError("No command given: " + cli::CommandNames() + " (see --help)");
  const std::string& name = line.positional.front();
  const auto commands = cli::Commands();
  const auto command =
      std::find_if(commands.begin(), commands.end(), [&](const cli::Command& c) { return name == c.name; });
  if (command == commands.end())
    throw UsageError("Unknown command '" + name + "': " + cli::CommandNames() + " (see --help)");

  // Search takes any number of words, check one file or more; the others none or exactly one.
  const std::size_t arguments = line.positional.size() - 1;
  if (command->argument == Argument::Files && arguments == 0)
    throw UsageError(name + " takes one FILE or more");
  if (command->argument != Argument::Text && command->argument != Argument::Files &&
      arguments != (command->argument == Argument::None ? 0u : 1u))
    throw UsageError(command->argument == Argument::Number ? name + " takes one invoice NUMBER"
                     : command->argument == Argument::File ? name + " takes one invoice FILE"
                                                           : name + " takes no arguments");
  for (const cli::Option& o : cli::Options())
    if (o.goesWith && line.IsSet(o.name) &&
        std::string(o.goesWith).find(" " + name + " ") == std::string::npos)
      throw UsageError(o.misplaced);
  if (name == "render" && !line.IsSet("output")) throw UsageError("render needs -o OUT");
  (void)cli::StylesheetOf(line);
  if (line.IsSet("output") && (name == "get" || name == "render" || name == "archived"))
    (void)cli::OutputKindOf(line.Value("output"));
  return command->run(line);
}

}  // namespace

int main(int argc, char* argv[]) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // it holds a password
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    cli::PrintError(std::string("fatura-cli: ") + e.what());
    return cli::kUsage;
  }
}
