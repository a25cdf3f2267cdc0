// The taxpayers an archive keeps documents of, and their service accounts: added, listed, shown,
// renamed and removed. Passwords go to the keyring or stay in a file the account names, never into
// the archive.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "archive/errors.h"
#include "archive/store.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/keyring.h"
#include "cli/password.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Carries out the taxpayer and account commands, each split into one function per action.
// TaxpayerCommand and AccountCommand pick the function from the second word; it checks its words
// and options, throwing UsageError, before it opens a store inside OnArchive. Listing and showing
// open the store read-only, the other actions read-write. An account points to its taxpayer by
// number, and sync notes and keyring entries are found by the account's name. Titles, names, users
// and hosts go through Escaped in plain output, while JSON output relies on its own escaping.
std::string Escaped(const std::string& text) { return base::text::EscapeControls(text); }

std::unique_ptr<archive::Store> OpenArchive(const CommandLine& line, archive::Access access) {
  return archive::OpenStore(ArchiveLocationOf(SettingsOf(line)), access);
}

// The words after the group's name: its action, then its arguments.
const std::string& Action(const CommandLine& line, const char* group, const char* actions) {
  if (line.positional.size() < 2)
    throw UsageError(std::string(group) + " needs an action: " + actions + " (see --help " + group + ")");
  // The reference points into the command line's own words, so it holds only as long as the line
  // does.
  return line.positional[1];
}

// The count leaves out the group and the action: "taxpayer show VKN" has a count of 1 and three
// words. Extra words are refused as well as missing ones.
void Arguments(const CommandLine& line, std::size_t count, const std::string& usage) {
  if (line.positional.size() != count + 2) throw UsageError("usage: " + usage);
}

// Stricter than TaxNumberOption alone, because it also tests the check digits. Only TaxpayerAdd
// uses it; the other actions take a number without that test, so they can still name whatever the
// archive holds.
std::string ValidTaxNumber(const std::string& text) {
  // Called for its exception; the result is not needed, since the text itself is returned below.
  TaxNumberOption(text, "the taxpayer");
  if (!archive::IsValidTaxNumber(text))
    throw UsageError(
        "'" + text + "' is not a valid " +
        (text.size() == 10 ? "VKN: its check digit does not match" : "TCKN: its check digits do not match"));
  return text;
}

std::string Title(const CommandLine& line) {
  std::string title = line.ValueOr("title");
  // Add and rename both need a title, so a missing one is an error here and not a request to keep
  // the old one.
  if (title.empty() || title.find_first_of("\r\n") != std::string::npos)
    throw UsageError("--title: the taxpayer's title, on one line");
  return title;
}

// The question goes to standard error, which keeps standard output for results. The answer must
// match exactly; at end of input the typed text stays empty and counts as a refusal. Without a
// terminal it throws rather than take piped input as consent.
bool Confirmed(const std::string& what, const std::string& answer) {
  if (!isatty(STDIN_FILENO))
    throw UsageError("not confirmed: " + what + " is asked on a terminal, or given --yes");
  std::fprintf(stderr, "%s\nType %s to confirm: ", what.c_str(), answer.c_str());
  std::string typed;
  std::getline(std::cin, typed);
  return typed == answer;
}

int TaxpayerList(const CommandLine& line) {
  Arguments(line, 0, "taxpayer list [--json]");
  return OnArchive([&] {
    // Gathered whole and written once, so an exception halfway through leaves no partial list on
    // standard output.
    std::string out;
    for (const archive::Taxpayer& t : OpenArchive(line, archive::Access::ReadOnly)->Taxpayers()) {
      // JSON gives one object per line, not an array, so the output can be read line by line.
      // Invalid UTF-8 in a title is replaced instead of throwing.
      if (line.IsSet("json"))
        out += nlohmann::ordered_json{{"taxNumber", t.taxNumber},
                                      {"title", t.title},
                                      {"shortName", t.shortName},
                                      {"documents", t.documents}}
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
               "\n";
      else
        out += t.taxNumber + "\t" + Escaped(t.title) + "\t" + Escaped(t.shortName) + "\t" +
               std::to_string(t.documents) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  });
}

int TaxpayerAdd(const CommandLine& line) {
  Arguments(line, 1, "taxpayer add VKN --title TITLE [--short-name NAME]");
  const std::string number = ValidTaxNumber(line.positional[2]);
  const std::string title = Title(line);
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadWrite);
    store->AddTaxpayer({number, title, line.ValueOr("short-name"), "", 0});
    // Read back because the archive may already hold documents of this number, and only the store
    // can count them. If nothing comes back, 0 is printed.
    const auto added = store->TaxpayerOf(number);
    std::printf("Taxpayer %s added: %s; %lld documents in the archive are its\n", number.c_str(),
                Escaped(title).c_str(), static_cast<long long>(added ? added->documents : 0));
    return 0;
  });
}

int TaxpayerShow(const CommandLine& line) {
  Arguments(line, 1, "taxpayer show VKN");
  const std::string number = TaxNumberOption(line.positional[2], "the taxpayer");
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadOnly);
    const auto t = store->TaxpayerOf(number);
    if (!t) throw archive::ArchiveError("There is no taxpayer " + number + " in the archive");
    archive::Query in, out;
    // Two queries that differ only in direction; each is given to Describe for its count of
    // invoices.
    in.taxpayer = out.taxpayer = number;
    in.direction = archive::kIncoming;
    out.direction = archive::kOutgoing;
    std::printf("Taxpayer: %s\nTitle: %s\nShort name: %s\nIncoming: %lld\nOutgoing: %lld\n", number.c_str(),
                Escaped(t->title).c_str(), Escaped(t->shortName).c_str(),
                static_cast<long long>(store->Describe(in).invoices),
                static_cast<long long>(store->Describe(out).invoices));
    const auto notes = store->SyncNotes();
    for (const archive::Account& a : store->Accounts()) {
      // Accounts() gives the accounts of every taxpayer, so the others are skipped here.
      if (a.taxpayer != number) continue;
      // Stays as it is when no note bears the account's name. Otherwise each match overwrites the
      // one before, so with two notes for one account the later in the store's order is shown.
      std::string last = "never synced";
      for (const auto& n : notes)
        if (n.account == a.name) last = n.at + (n.ok ? " " : " failed: ") + n.result;
      std::printf("Account: %s (%s at %s): %s\n", Escaped(a.name).c_str(), Escaped(a.user).c_str(),
                  Escaped(a.host).c_str(), Escaped(last).c_str());
    }
    return 0;
  });
}

int TaxpayerRename(const CommandLine& line) {
  Arguments(line, 1,
            "taxpayer rename VKN --title TITLE [--short-name NAME]");  // the short name kept unless given
  const std::string number = TaxNumberOption(line.positional[2], "the taxpayer");
  const std::string title = Title(line);
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadWrite);
    // Read first for two reasons: an unknown number gets a clear error, and the present short name
    // is needed below.
    const auto t = store->TaxpayerOf(number);
    if (!t) throw archive::ArchiveError("There is no taxpayer " + number + " in the archive");
    // RenameTaxpayer takes both names, so the old short name is handed back when --short-name is
    // not given. An empty --short-name counts as given and is passed on as it is.
    store->RenameTaxpayer(number, title, line.IsSet("short-name") ? line.Value("short-name") : t->shortName);
    std::printf("Taxpayer %s is %s\n", number.c_str(), Escaped(title).c_str());
    return 0;
  });
}

int TaxpayerRemove(const CommandLine& line) {
  Arguments(line, 1, "taxpayer remove VKN [--with-documents [--yes]]");
  const std::string number = TaxNumberOption(line.positional[2], "the taxpayer");
  const bool withDocuments = line.IsSet("with-documents");
  // Without --with-documents no question is asked, so --yes would have nothing to answer.
  if (line.IsSet("yes") && !withDocuments) throw UsageError("--yes goes with --with-documents");
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadWrite);
    // The question is asked only when documents would go: a taxpayer that is not found, or has 0
    // documents, passes straight on to RemoveTaxpayer. The number itself has to be typed, so that
    // a habitual "y" cannot delete an archive's documents.
    if (withDocuments && !line.IsSet("yes")) {
      const auto t = store->TaxpayerOf(number);
      if (t && t->documents > 0 &&
          !Confirmed("This removes " + std::to_string(t->documents) + " documents of " + number + " (" +
                         Escaped(t->title) + ") from the archive, for good.",
                     number)) {
        // Leaves before RemoveTaxpayer is called, so a mistyped number changes nothing.
        PrintError("Not removed: the number typed was not " + number);
        return kFailed;
      }
    }
    // The flag is passed on even when false; what happens to a taxpayer that still has documents
    // is then the store's decision. The count printed is what the store returned, not the one
    // shown in the question.
    const std::int64_t removed = store->RemoveTaxpayer(number, withDocuments);
    std::printf("Taxpayer %s removed, with %lld documents\n", number.c_str(),
                static_cast<long long>(removed));
    return 0;
  });
}

int TaxpayerCommand(const CommandLine& line) {
  const std::string& action = Action(line, "taxpayer", "add, list, show, rename or remove");
  if (action == "list") return TaxpayerList(line);
  if (action == "add") return TaxpayerAdd(line);
  if (action == "show") return TaxpayerShow(line);
  if (action == "rename") return TaxpayerRename(line);
  if (action == "remove") return TaxpayerRemove(line);
  throw UsageError("taxpayer: unknown action '" + action + "': add, list, show, rename or remove");
}

int AccountList(const CommandLine& line) {
  Arguments(line, 0, "account list [--json]");
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadOnly);
    const auto notes = store->SyncNotes();
    std::string out;
    for (const archive::Account& a : store->Accounts()) {
      // Points into notes, which outlives the loop. The last matching note wins, as in
      // TaxpayerShow, and null means the account was never synced.
      const archive::SyncNote* last = nullptr;
      for (const auto& n : notes)
        if (n.account == a.name) last = &n;
      if (line.IsSet("json")) {
        // Tells only where the password is kept, "keyring" or "file", not the file's path. For an
        // account never synced both lastSync and lastSyncOk are null, which differs from false, a
        // sync that failed.
        out += nlohmann::ordered_json{{"name", a.name},
                                      {"taxpayer", a.taxpayer},
                                      {"host", a.host},
                                      {"user", a.user},
                                      {"password", a.passwordFile.empty() ? "keyring" : "file"},
                                      {"lastSync", last ? nlohmann::ordered_json(last->at) : nullptr},
                                      {"lastSyncOk", last ? nlohmann::ordered_json(last->ok) : nullptr}}
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
               "\n";
      } else {
        out += Escaped(a.name) + "\t" + a.taxpayer + "\t" + Escaped(a.user) + "\t" + Escaped(a.host) + "\t" +
               (last ? last->at + (last->ok ? " ok" : " failed") : std::string("never synced")) + "\n";
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  });
}

// Everything that can be checked without the archive comes first, the password included, and the
// account is stored last.
int AccountAdd(const CommandLine& line) {
  Arguments(line, 1, "account add NAME --taxpayer VKN --host URL --user USER [--password-file FILE]");
  archive::Account a;
  a.name = line.positional[2];
  // The same name is the key given to the keyring, and account remove must be able to take it as a
  // single word.
  if (a.name.empty() || a.name.find_first_of(" \t\r\n/") != std::string::npos)
    throw UsageError("account add: the name is one word, without '/'");
  if (!line.IsSet("taxpayer") || !line.IsSet("host") || !line.IsSet("user"))
    throw UsageError("account add needs --taxpayer VKN, --host URL and --user USER");
  a.taxpayer = TaxNumberOption(line.Value("taxpayer"), "--taxpayer");
  a.host = line.Value("host");
  a.user = line.Value("user");
  a.ns = line.ValueOr("namespace");
  a.serviceUrl = line.ValueOr("url");
  a.wsdl = line.ValueOr("wsdl");
  // The settings checked as a sync will read them.
  service::Settings settings;
  // Filled from the account alone and not through SettingsOf, so that a value in this user's own
  // settings cannot hide one the account lacks.
  settings.host = a.host;
  settings.ns = a.ns;
  settings.serviceUrl = a.serviceUrl;
  settings.user = a.user;
  try {
    (void)settings.ServiceNamespace();
    (void)settings.DefaultServiceUrl();
  } catch (const base::Error& e) {
    throw UsageError(e.Message());
  }
  // Stays empty when a password file is given, which is how the step below knows to leave the
  // keyring alone.
  std::string password;
  if (line.IsSet("password-file")) {
    // Remembered by its whole path, for the unattended machine it is on; read now to know it works.
    (void)ReadPasswordFile(line.Value("password-file"));
    // A relative path would depend on the directory a later sync starts in: "pw.txt" given in
    // /srv/app is kept as /srv/app/pw.txt. Normalizing works on the text only, removing "." and
    // ".." without following symbolic links.
    a.passwordFile = std::filesystem::absolute(line.Value("password-file")).lexically_normal().string();
  } else {
    password = PromptPassword(a.user);
  }
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadWrite);
    if (!password.empty()) {
      std::string why;
      // Done before AddAccount, so a keyring that refuses leaves no account in the archive whose
      // password cannot be found. The reason it puts in why becomes part of the error.
      if (!KeepInKeyring(a.name, password, why))
        throw FileError("account " + a.name, "the keyring cannot keep its password (" + why +
                                                 "); give --password-file FILE on a machine without one");
    }
    store->AddAccount(a);
    // The joined text is a temporary that lives until the end of this statement, so its c_str() is
    // valid for the whole printf.
    std::printf("Account %s added for %s; its password is %s\n", Escaped(a.name).c_str(), a.taxpayer.c_str(),
                a.passwordFile.empty() ? "in the keyring" : ("read from " + Escaped(a.passwordFile)).c_str());
    return 0;
  });
}

int AccountRemove(const CommandLine& line) {
  Arguments(line, 1, "account remove NAME");
  const std::string name = line.positional[2];
  return OnArchive([&] {
    // The archive goes first: a name it does not know throws here, before the keyring is touched.
    if (!OpenArchive(line, archive::Access::ReadWrite)->RemoveAccount(name))
      throw archive::ArchiveError("There is no account named " + name + " in the archive");
    // Called for accounts with a password file too, as RemoveAccount does not tell which kind it
    // was.
    ForgetInKeyring(name);
    std::printf("Account %s removed; the documents it fetched stay\n", Escaped(name).c_str());
    return 0;
  });
}

int AccountCommand(const CommandLine& line) {
  const std::string& action = Action(line, "account", "add, list or remove");
  if (action == "list") return AccountList(line);
  if (action == "add") return AccountAdd(line);
  if (action == "remove") return AccountRemove(line);
  throw UsageError("account: unknown action '" + action + "': add, list or remove");
}

// Both entries take Argument::Text and leave the remaining words to Action and Arguments. A new
// action needs its line in this help, in the dispatcher's chain and in its two lists of actions.
constexpr Command kTaxpayerCommands[] = {
    {"taxpayer", Argument::Text,
     "  taxpayer add VKN --title TITLE [--short-name NAME] | list [--json] | show VKN |\n"
     "           rename VKN --title TITLE | remove VKN [--with-documents [--yes]]\n"
     "                        the taxpayers whose documents the archive keeps (VKN or TCKN)\n",
     &TaxpayerCommand},
    {"account", Argument::Text,
     "  account add NAME --taxpayer VKN --host URL --user USER [--password-file FILE] |\n"
     "          list [--json] | remove NAME\n"
     "                        a taxpayer's service accounts, for sync --all; the password in\n"
     "                        the keyring, or read from FILE on an unattended machine\n",
     &AccountCommand},
};

}  // namespace

// The span refers to a constant array with static storage, so callers may keep it for the life of
// the program.
std::span<const Command> TaxpayerCommands() { return kTaxpayerCommands; }

}  // namespace cli
