/*
 * Turns argv into a CommandLine, builds the help texts, and offers the helpers that print and that
 * turn option values into dates and amounts. One table of options feeds both the parser and the
 * help, so a new row there is accepted and described without further code. The commands come from
 * their groups, joined once into a single list on first use. Parsing only sorts words into options
 * and positional arguments: whether the command exists, or an option goes with it, is not checked
 * here. It works through getopt's global variables, so two parses must not run at the same time.
 * Bad input leaves as a UsageError that names the option.
 */
#include "cli/cli.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/text.h"

namespace cli {
namespace {

constexpr const char* kHelpStart =
    "Calls the electronic-invoice service.\n"
    "\n"
    "Commands:\n";

// Plain text: unlike the commands and options around it, the variables listed here come from no
// table, so a new one has to be added by hand. The last line is the heading for the options, which
// HelpText appends directly after it.
constexpr const char* kHelpMiddle =
    "\n"
    "T is a local date-time YYYY-MM-DDTHH:MM:SS[.mmm] or a date YYYY-MM-DD. Options win over the\n"
    "environment\n"
    "(FATURA_SERVICE_HOST, FATURA_SERVICE_NAMESPACE, FATURA_SERVICE_URL, FATURA_WSDL_LOCATION,\n"
    "FATURA_USERNAME, FATURA_PASSWORD, FATURA_CA_FILE, FATURA_CONNECT_TIMEOUT, FATURA_IDLE_TIMEOUT,\n"
    "FATURA_CALL_TIMEOUT, FATURA_MAX_RESPONSE_BYTES, FATURA_SIGNER_CA_FILE, FATURA_SCHEMATRON,\n"
    "FATURA_ARCHIVE, FATURA_TRACE_FILE), which wins over the config file. http_proxy, https_proxy\n"
    "and no_proxy work as for curl.\n"
    "\n"
    "Options:\n";

// The label given to Wrapped has to be as wide as this, or the first line would not line up with
// those that follow.
constexpr const char* kArgumentColumn = "                          ";  // where an option's help starts

// The order of the rows is the order in the help, and getopt_long's index counts the same rows. In
// goesWith each command needs a space on both sides, the first and last included, because
// CommandHelpText looks for the name with its spaces: " list " is not found in " export kdv-list
// ", while a bare "list" would be. The misplaced text names the commands again in prose, so the
// two have to be changed together.
constexpr Option kOptions[] = {
    {"help", 'h', false, "  -h, --help              Shows this help.\n", nullptr, nullptr, Completion::None},
    {"version", 0, false, "  --version               Shows the version.\n", nullptr, nullptr,
     Completion::None},
    {"host", 0, true,
     "  --host <URL>            The service's address, such as\n"
     "                          http://fatura.example.com.\n",
     nullptr, nullptr, Completion::None},
    {"namespace", 0, true, "  --namespace <URI>       The service's XML namespace (default: host + \"/\").\n",
     nullptr, nullptr, Completion::None},
    {"url", 0, true,
     "  --url <URL>             The endpoint URL (default: host +\n"
     "                          /ruvezaz/ServiceInvoice.asmx).\n",
     nullptr, nullptr, Completion::None},
    {"wsdl", 0, true,
     "  --wsdl <LOCATION>       The WSDL location for --wsdl-mode (default: host +\n"
     "                          ?wsdl).\n",
     nullptr, nullptr, Completion::None},
    {"user", 0, true, "  --user <NAME>           The account's user name.\n", nullptr, nullptr,
     Completion::None},
    {"password-file", 0, true, "  --password-file <PATH>  Reads the password from the file's first line.\n",
     nullptr, nullptr, Completion::File},
    {"wsdl-mode", 0, false, "  --wsdl-mode             Addresses the service through its WSDL document.\n",
     nullptr, nullptr, Completion::None},
    {"cacert", 0, true,
     "  --cacert <FILE>         Trusts the certificate authorities in this PEM file\n"
     "                          for https.\n",
     nullptr, nullptr, Completion::File},
    {"trace", 0, true,
     "  --trace <FILE>          Records every HTTP exchange (headers and bodies,\n"
     "                          secrets as ***) in FILE, made readable by you alone.\n",
     nullptr, nullptr, Completion::File},
    {"from", 0, true, "  --from <T>              list, sync, search: start of the range.\n",
     " list sync search export audit dossier ",
     "--from and --to go with list, sync, search, export, audit and dossier", Completion::None},
    {"to", 0, true, "  --to <T>                list, sync, search: end of the range.\n",
     " list sync search export audit dossier ",
     "--from and --to go with list, sync, search, export, audit and dossier", Completion::None},
    {"output", 'o', true, "  -o, --output <OUT>      get, render, archived, export: the file to write.\n",
     " get render archived export kdv-list reconcile dossier ",
     "-o goes with get, render, archived, export, kdv-list, reconcile and dossier", Completion::File},
    {"stylesheet", 0, true,
     "  --stylesheet <WHICH>    get, render, archived: own (the invoice's, the\n"
     "                          default) or default (the program's).\n",
     " get render archived ", "-o and --stylesheet go with get, render and archived", Completion::Stylesheet},
    {"json", 0, false, "  --json                  show: one JSON object; search and check: one a line.\n",
     " show search check taxpayer account audit office mailbox folder ba reconcile ",
     "--json goes with show, search, check, taxpayer, account, audit, office, mailbox, folder, ba and "
     "reconcile",
     Completion::None},
    {"min", 0, true, "  --min <AMOUNT>          search: the smallest payable total, such as 1500.00.\n",
     " search export ", "--min and --max go with search and export", Completion::None},
    {"max", 0, true, "  --max <AMOUNT>          search: the largest payable total.\n", " search export ",
     "--min and --max go with search and export", Completion::None},
    {"valid", 0, false, "  --valid                 search: only invoices without an error in their check.\n",
     " search export ", "--valid goes with search and export", Completion::None},
    {"invalid", 0, false, "  --invalid               search: only invoices with an error in their check.\n",
     " search export ", "--invalid goes with search and export", Completion::None},
    {"answer-due", 0, false,
     "  --answer-due            search, export: only TICARIFATURA invoices that may still be\n"
     "                          accepted or rejected (8 days from arrival, no answer archived).\n",
     " search export ", "--answer-due goes with search and export", Completion::None},
    {"limit", 0, true, "  --limit <N>             search: only the first N found, in the list's order.\n",
     " search ", "--limit goes with search", Completion::None},
    {"lines", 0, false, "  --lines                 export: a row per invoice line.\n", " export ",
     "--lines goes with export", Completion::None},
    {"csv-dialect", 0, true,
     "  --csv-dialect <D>       export to .csv: rfc4180 (the default) or excel-tr (';', a\n"
     "                          decimal comma and a byte order mark, for Turkish Excel).\n",
     " export kdv-list ", "--csv-dialect goes with export and kdv-list", Completion::None},
    {"taxpayer", 0, true,
     "  --taxpayer <VKN>        search, archived, export, archive-info: only this taxpayer's\n"
     "                          documents (VKN or TCKN); account add: whose account it is.\n",
     " search archived export archive-info account audit mailbox folder collect kdv-list ba reconcile "
     "dossier ",
     "--taxpayer goes with search, archived, export, archive-info, account, audit, mailbox, folder, "
     "collect, kdv-list, ba, reconcile and dossier",
     Completion::None},
    {"direction", 0, true,
     "  --direction <in|out>    search, archived, export, archive-info: incoming documents\n"
     "                          (the taxpayer buys) or outgoing ones (it sells).\n",
     " search archived export archive-info ",
     "--direction goes with search, archived, export and archive-info", Completion::None},
    {"month", 0, true,
     "  --month <YYYY-MM>       search, export, archive-info: the month's documents, by issue\n"
     "                          date.\n",
     " search export archive-info kdv-list ba reconcile ",
     "--month goes with search, export, archive-info, kdv-list, ba and reconcile", Completion::None},
    {"duplicates", 0, false,
     "  --duplicates            search: documents kept twice: another ETTN under a supplier's\n"
     "                          number, or other bytes under an ETTN (both shown).\n",
     " search ", "--duplicates goes with search", Completion::None},
    {"unassigned", 0, false,
     "  --unassigned            search: documents that name none of the archive's taxpayers.\n", " search ",
     "--unassigned goes with search", Completion::None},
    {"account", 0, true,
     "  --account <NAME>        sync: the archive's account NAME (see account add): its\n"
     "                          service, user and password.\n",
     " sync ", "--account goes with sync", Completion::None},
    {"all", 0, false, "  --all                   sync: every account of the archive, a few at once.\n",
     " sync ", "--all goes with sync", Completion::None},
    {"title", 0, true, "  --title <TITLE>         taxpayer add, rename: the taxpayer's title.\n",
     " taxpayer ", "--title goes with taxpayer", Completion::None},
    {"short-name", 0, true, "  --short-name <NAME>     taxpayer add, rename: a short name for lists.\n",
     " taxpayer ", "--short-name goes with taxpayer", Completion::None},
    {"with-documents", 0, false,
     "  --with-documents        taxpayer remove: its documents and accounts go with it\n"
     "                          (asked to confirm, or --yes).\n",
     " taxpayer ", "--with-documents goes with taxpayer", Completion::None},
    {"yes", 0, false, "  --yes                   taxpayer remove: confirmed without asking.\n", " taxpayer ",
     "--yes goes with taxpayer", Completion::None},
    {"folders", 0, false, "  --folders               collect: the folders alone, not the mailboxes.\n",
     " collect ", "--folders goes with collect", Completion::None},
    {"notify", 0, false,
     "  --notify                sync --all, collect: what is new for each taxpayer, on the\n"
     "                          desktop (one notification a taxpayer).\n",
     " sync collect ", "--notify goes with sync and collect", Completion::None},
    {"move-to", 0, true,
     "  --move-to <FOLDER>      mailbox add: taken messages are moved there (else flagged\n"
     "                          \\Seen and FaturaAlindi where they are).\n",
     " mailbox ", "--move-to goes with mailbox", Completion::None},
    {"read-only", 0, false,
     "  --read-only             office staff: the role reads its taxpayers' documents and\n"
     "                          writes nothing.\n",
     " office ", "--read-only goes with office", Completion::None},
    {"seller", 0, true, "  --seller <VKN>          dossier: the supplier whose invoices go in it.\n",
     " dossier ", "--seller goes with dossier", Completion::None},
    {"ledger", 0, true,
     "  --ledger <FILE>         dossier: the e-Defter journal (XML or ZIP) whose lines book\n"
     "                          the invoices.\n",
     " dossier ", "--ledger goes with dossier", Completion::File},
    {"archive", 0, true,
     "  --archive <PATH|URL>    The archive: an SQLite file, or a postgresql:// URL\n"
     "                          (default: ~/.local/share/fatura/archive.sqlite).\n",
     " sync search archived archive-info export import taxpayer account audit office mailbox folder collect "
     "kdv-list ba reconcile dossier ",
     "--archive goes with sync, search, archived, archive-info, export, import, taxpayer, account, audit, "
     "office, mailbox, folder, collect, kdv-list, ba, reconcile and dossier",
     Completion::File},
    {"signer-ca", 0, true,
     "  --signer-ca <FILE>      verify: trusts signers whose chain ends at these\n"
     "                          PEM certificates.\n",
     " verify ", "--signer-ca goes with verify", Completion::File},
    {"schematron", 0, true,
     "  --schematron <FILE>     check, show: also the rules of this ISO Schematron (the main\n"
     "                          file of the tax authority's package).\n",
     " check show ", "--schematron goes with check and show", Completion::File},
};

// The order of the groups here is the order in which --help lists the commands. The entries are
// copied, but their names and help texts are pointers, so the strings have to outlive the list, as
// literals do.
std::vector<Command> AllCommands() {
  std::vector<Command> all;
  for (const auto group : {ServiceCommands(), DocumentCommands(), ArchiveCommands(), TaxpayerCommands(),
                           OfficeCommands(), ChannelCommands(), BooksCommands()})
    all.insert(all.end(), group.begin(), group.end());
  return all;
}

}  // namespace

std::string CommandNames() {
  std::string names;
  const auto commands = Commands();
  // The first name is tested before the last, so a single command would get neither a comma nor
  // "or". Three commands a, b and c give "a, b or c".
  for (std::size_t i = 0; i < commands.size(); ++i)
    names += std::string(i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i].name;
  return names;
}

namespace {

// The words after the option column, lines of at most 81 columns as the help has always had.
std::string Wrapped(const std::string& label, const std::string& text) {
  // out holds the finished lines and the indent of the current one; line holds the words gathered
  // for it, which are not yet in out.
  std::string out = label, line;
  std::size_t start = 0;
  while (start < text.size()) {
    // The last word has no space after it: find gives npos, and min turns that into the end of the
    // text. start then lands one past the end, which stops the loop.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    // The subtraction gives the width of the indent plus one. That holds on the first line too,
    // where rfind finds nothing and npos wraps around to add the one. The extra one stands for the
    // space between line and word. With an indent of 26, 45 gathered characters and a word of 9
    // make 27 + 45 + 9 = 81 and fit; a word of 10 starts a new line. An empty line takes its word
    // however long it is, so no line is left blank.
    if (!line.empty() && out.size() - out.rfind('\n') + line.size() + word.size() > 81) {
      out += line + "\n" + kArgumentColumn;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

std::span<const Command> Commands() {
  // Built on the first call and kept until the program ends, so the spans handed out, and
  // references to the commands in them, stay valid. The language makes this first call safe
  // between threads as well.
  static const std::vector<Command> all = AllCommands();
  return all;
}

std::span<const Option> Options() { return kOptions; }

// The pieces are joined without anything between them, so each command's and option's help has to
// bring its own indent and its closing newline.
std::string HelpText() {
  std::string help = kHelpStart;
  for (const Command& c : Commands()) help += c.help;
  help += kHelpMiddle;
  for (const Option& o : kOptions) help += o.help;
  return help + "\n" + "Arguments:\n" + Wrapped("  command                 ", CommandNames() + ".");
}

// Sorts the options into those of this command and those of every command. An option that belongs
// to other commands is left out altogether.
std::string CommandHelpText(const Command& command) {
  std::string help = std::string("Command:\n") + command.help;
  std::string own, every;
  for (const Option& o : kOptions) {
    // A null goesWith marks an option of every command and has to be tested first, since a
    // std::string cannot be made from null.
    if (!o.goesWith)
      every += o.help;
    else if (std::string(o.goesWith).find(std::string(" ") + command.name + " ") != std::string::npos)
      own += o.help;
  }
  // A command without options of its own gets no empty heading.
  if (!own.empty()) help += "\nIts options:\n" + own;
  return help + "\nOptions of every command:\n" + every;
}

CommandLine ParseCommandLine(int argc, char* argv[]) {
  // Made once from kOptions, row for row, so that an index into this list is also an index into
  // the table. With the flag pointer null, getopt_long returns the last field: 0 for an option
  // without a short letter, 'h' for --help and 'o' for --output.
  static const std::vector<option> longOptions = [] {
    std::vector<option> all;
    for (const Option& o : kOptions)
      all.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, o.shortName});
    // getopt_long finds the end of the list by this row of zeros; without it the search would run
    // past the vector.
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
  }();
  std::string shortOptions = "-";  // a leading "-" keeps arguments in place, in order, among the options
  // A colon after a letter tells getopt that a value follows. The present table, with -h and -o,
  // gives "-ho:".
  for (const Option& o : kOptions)
    if (o.shortName) shortOptions += std::string(1, o.shortName) + (o.takesValue ? ":" : "");

  CommandLine line;
  opterr = 0;  // the messages below are ours
  // getopt keeps its place in this global between calls; 1 is the first argument after the
  // program's name, so each call starts from the beginning.
  optind = 1;
  int index = -1;
  // index is set back to -1 before each step because getopt_long writes it only for a long option;
  // a value left from the step before would make a short option look like a long one. The loop
  // ends at the last argument or at "--".
  for (int c;
       (index = -1, c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &index)) != -1;) {
    // A short option comes back as its letter, with no index, so its row has to be looked up. The
    // test for a nonzero shortName keeps a c of 0 from matching the rows that have no letter.
    const auto byShortName = std::find_if(std::begin(kOptions), std::end(kOptions),
                                          [&](const Option& o) { return o.shortName && o.shortName == c; });
    if (c == 1) {
      // The leading "-" in shortOptions makes getopt return each plain argument as if it were the
      // value of an option with code 1.
      line.positional.emplace_back(optarg);
    } else if (c == 0 || (index >= 0 && c != '?' && c != ':')) {
      // Reached by --json, which returns 0, and by --help, which returns 'h' but has set index.
      // The name is taken from the table, so an abbreviation getopt accepts, such as --taxp, is
      // stored as taxpayer. A switch is stored with an empty value, which is enough for IsSet; an
      // option given twice keeps its last value.
      line.options[longOptions[static_cast<std::size_t>(index)].name] = optarg ? optarg : "";
    } else if (byShortName != std::end(kOptions)) {
      // Stored under the long name: after -o out.pdf the commands find the value under "output"
      // and need not know the letter.
      line.options[byShortName->name] = optarg ? optarg : "";
    } else {
      const std::string given = argv[optind - 1];
      // For a long option the name is cut out of the argument just read: "--limit=5" gives
      // "limit". Without '=' find returns npos, and substr takes everything after the dashes. For
      // a short option getopt leaves the letter in optopt.
      const std::string name = given.rfind("--", 0) == 0 ? given.substr(2, given.find('=') - 2)
                                                         : std::string(1, static_cast<char>(optopt));
      // getopt answers '?' for several mistakes, so the name and the '=' tell them apart.
      // "--limit" as the last argument is known and has no '=', so its value is missing;
      // "--json=1" is known and has one, so the value is unexpected; "--colour" is in no row and
      // is unknown.
      const bool known = std::any_of(std::begin(kOptions), std::end(kOptions),
                                     [&](const Option& o) { return name == o.name; });
      if (c == ':' || (known && given.find('=') == std::string::npos))
        throw UsageError("Missing value after '--" + name + "'.");
      if (known) throw UsageError("Unexpected value after '--" + name + "'.");
      throw UsageError("Unknown option '" + name + "'.");
    }
  }
  // What follows "--" is left unread by getopt and taken as it stands, so a file whose name begins
  // with a dash can be given there.
  for (; optind < argc; ++optind) line.positional.emplace_back(argv[optind]);
  return line;
}

void Print(const std::string& text) {
  // Written by its length, so a zero byte in the text does not cut the output short.
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The extra newline keeps the shell's prompt off the last line; into a pipe or a file it would
  // change the bytes of the document.
  if (isatty(STDOUT_FILENO)) std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& message) {
  // The newline is added after the escaping, so the end of the line is not itself treated as a
  // control character.
  std::fputs((base::text::EscapeControls(message) + "\n").c_str(), stderr);
}

service::LocalTimestamp ParseDateTimeOption(const std::string& text, const char* option, bool endOfDay) {
  // Ten characters is the length of YYYY-MM-DD. Other text of that length gets a time added as
  // well and is left to the parser to refuse. 2024-03-05 becomes 2024-03-05T00:00:00, or
  // 2024-03-05T23:59:59.999 with endOfDay, so a range that ends on a date takes in that whole day.
  const bool dateOnly = text.size() == 10;
  const auto fields =
      service::ParseLocalDateTime(dateOnly ? text + (endOfDay ? "T23:59:59.999" : "T00:00:00") : text);
  if (!fields)
    throw UsageError(std::string(option) + ": '" + text +
                     "' is not a local date-time YYYY-MM-DDTHH:MM:SS[.mmm]");
  return service::EncodeLocalTimestamp(*fields);
}

std::string DateOption(const std::string& text, const char* option) {
  // Parsed only to refuse what is not a date; the fields are not used. The time added to a bare
  // date is there for the parser and does not show in the result.
  const auto fields = service::ParseLocalDateTime(text.size() == 10 ? text + "T00:00:00" : text);
  if (!fields)
    throw UsageError(std::string(option) + ": '" + text + "' is not a date YYYY-MM-DD or a local date-time");
  // Both accepted forms begin with the date, so 2024-03-05T14:30:00 gives 2024-03-05. In this
  // form, comparing two dates as text also puts them in order of time.
  return text.substr(0, 10);
}

// Gives a Decimal and not a double, so the amount is not rounded to a binary fraction. The
// option's name serves the message alone.
base::Decimal ParseAmountOption(const std::string& text, const char* option) {
  const auto value = base::Decimal::Parse(text);
  if (!value) throw UsageError(std::string(option) + ": '" + text + "' is not an amount such as 1500.00");
  return *value;
}

}  // namespace cli
