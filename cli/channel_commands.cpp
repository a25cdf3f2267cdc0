// The channels documents come in by besides a service: a taxpayer's mailbox and folders, added,
// listed and removed, and collected (fatura-cli collect, and sync --all after its accounts).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "archive/collect.h"
#include "archive/errors.h"
#include "archive/imap.h"
#include "archive/store.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/keyring.h"
#include "cli/notify.h"
#include "cli/password.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// For names, paths and URLs printed on stdout, so that control characters in them do not reach the
// terminal. PrintError escapes by itself, so text handed to it stays raw.
std::string Escaped(const std::string& text) { return base::text::EscapeControls(text); }

std::unique_ptr<archive::Store> OpenArchive(const CommandLine& line, archive::Access access) {
  return archive::OpenStore(ArchiveLocationOf(SettingsOf(line)), access);
}

// The one place where a mailbox name becomes its keyring entry: "work" gives "mailbox work".
// Adding, removing and collecting all go through here; with a changed prefix, passwords already
// kept would no longer be found.
std::string KeyringKey(const std::string& mailbox) { return "mailbox " + mailbox; }

// The word after the command, positional[0] being the command itself. The reference points into
// line, so it is good only as long as line lives.
const std::string& Action(const CommandLine& line, const char* group) {
  if (line.positional.size() < 2)
    throw UsageError(std::string(group) + " needs an action: add, list or remove (see --help " + group + ")");
  return line.positional[1];
}

// Checks the whole command line and gets hold of the password before the archive is opened, so a
// mistake in an option leaves both the archive and the keyring untouched.
int MailboxAdd(const CommandLine& line) {
  if (line.positional.size() != 3 || !line.IsSet("taxpayer") || !line.IsSet("url") || !line.IsSet("user"))
    throw UsageError(
        "usage: mailbox add NAME --taxpayer VKN --url imaps://HOST[:PORT]/FOLDER --user USER "
        "[--password-file "
        "FILE] [--cacert FILE] [--move-to FOLDER]");
  archive::Channel c;
  c.kind = archive::kMailbox;
  c.name = line.positional[2];
  // Runs are matched to channels by name alone, for folders and mailboxes alike. A folder is named
  // by its absolute path, so a mailbox name without '/' cannot coincide with one.
  if (c.name.empty() || c.name.find_first_of(" \t\r\n/") != std::string::npos)
    throw UsageError("mailbox add: the name is one word, without '/'");
  c.taxpayer = TaxNumberOption(line.Value("taxpayer"), "--taxpayer");
  c.url = line.Value("url");
  c.user = line.Value("user");
  try {
    (void)archive::MailboxFolder(c.url);
    if (line.IsSet("move-to")) (void)archive::MailboxFolder("imaps://host/" + line.Value("move-to"));
  } catch (const archive::MailboxError& e) {
    throw UsageError(e.what());
  }
  c.moveTo = line.ValueOr("move-to");
  // Kept as an absolute path because a later collect may start in another directory: ../ca.pem
  // given in /home/a/b is stored as /home/a/ca.pem.
  if (line.IsSet("cacert"))
    c.caFile = std::filesystem::absolute(line.Value("cacert")).lexically_normal().string();
  std::string password;
  if (line.IsSet("password-file")) {
    (void)ReadPasswordFile(line.Value("password-file"));
    // Only the path is stored. The password read above is dropped, and CollectChannels reads the
    // file afresh when it needs it.
    c.passwordFile = std::filesystem::absolute(line.Value("password-file")).lexically_normal().string();
  } else {
    password = PromptPassword(c.user);
  }
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadWrite);
    // With --password-file the password is still empty here, and the keyring is left alone.
    if (!password.empty()) {
      std::string why;
      // The keyring comes before AddChannel: when it refuses, the throw leaves the archive without
      // a mailbox whose password was kept nowhere.
      if (!KeepInKeyring(KeyringKey(c.name), password, why))
        throw FileError("mailbox " + c.name, "the keyring cannot keep its password (" + why +
                                                 "); give --password-file FILE on a machine without one");
    }
    store->AddChannel(c);
    std::printf("Mailbox %s added for %s: %s\n", Escaped(c.name).c_str(), c.taxpayer.c_str(),
                Escaped(c.url).c_str());
    return 0;
  });
}

int FolderAdd(const CommandLine& line) {
  if (line.positional.size() != 3 || !line.IsSet("taxpayer"))
    throw UsageError("usage: folder add PATH --taxpayer VKN");
  archive::Channel c;
  c.kind = archive::kFolder;
  c.taxpayer = TaxNumberOption(line.Value("taxpayer"), "--taxpayer");
  std::error_code ec;
  // Made absolute and cleared of "." and ".." by its text alone, without following links:
  // in/../scans given in /home/a becomes /home/a/scans.
  const std::filesystem::path path = std::filesystem::absolute(line.positional[2]).lexically_normal();
  // symlink_status looks at the link itself where status would follow it. A path that is missing
  // or cannot be examined also fails this test, since the error lands in ec and the status is then
  // no directory.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
    throw UsageError("folder add: " + path.string() + " is not a folder (a link to one is not taken either)");
  c.path = path.string();
  // The path doubles as the channel's name, so ChannelRemove has to normalise its argument in the
  // same way to find it.
  c.name = c.path;
  return OnArchive([&] {
    OpenArchive(line, archive::Access::ReadWrite)->AddChannel(c);
    std::printf("Folder %s added for %s: files dropped into it are taken, then moved to %s/ or %s/\n",
                Escaped(c.path).c_str(), c.taxpayer.c_str(), archive::kTakenFolder, archive::kRefusedFolder);
    return 0;
  });
}

int ChannelList(const CommandLine& line, const char* kind) {
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadOnly);
    std::map<std::string, archive::SyncNote> runs;
    // std::move is only a cast here: the key is copied from n.account before the assignment
    // empties n. For channel runs, account holds the channel's name, which is what the loop below
    // looks up.
    for (archive::SyncNote& n : store->ChannelRuns()) runs[n.account] = std::move(n);
    std::string out;
    for (const archive::Channel& c : store->Channels()) {
      if (c.kind != kind) continue;
      const auto run = runs.find(c.name);
      const std::string last = run == runs.end() ? "never run" : run->second.at + " " + run->second.result;
      // One object a line, since an indent of -1 puts no line breaks in it. A channel that has
      // never run gets null for lastRun and lastRunOk, and bytes that are not UTF-8 are replaced
      // where dump would otherwise throw.
      if (line.IsSet("json"))
        out +=
            nlohmann::ordered_json{
                {"name", c.name},
                {"taxpayer", c.taxpayer},
                {"url", c.url},
                {"user", c.user},
                {"path", c.path},
                {"moveTo", c.moveTo},
                {"lastRun", run == runs.end() ? nullptr : nlohmann::ordered_json(run->second.at)},
                {"lastRunOk", run == runs.end() ? nullptr : nlohmann::ordered_json(run->second.ok)}}
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            "\n";
      else
        out += Escaped(c.name) + "\t" + c.taxpayer + "\t" +
               Escaped(c.kind == archive::kMailbox ? c.user + "\t" + c.url : c.path) + "\t" + Escaped(last) +
               "\n";
    }
    // Written in one go after the loop, so an exception on the way leaves no half list on stdout.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  });
}

int ChannelRemove(const CommandLine& line, const char* kind) {
  if (line.positional.size() != 3) throw UsageError(std::string("usage: ") + kind + " remove NAME");
  std::string name = line.positional[2];
  // std::string(kind) makes this compare the text; two const char* would compare as addresses. The
  // path is normalised as in FolderAdd, so a relative path works from any directory that leads to
  // the same folder.
  if (std::string(kind) == archive::kFolder)
    name = std::filesystem::absolute(name).lexically_normal().string();
  return OnArchive([&] {
    if (!OpenArchive(line, archive::Access::ReadWrite)->RemoveChannel(name))
      throw archive::ArchiveError("There is no " + std::string(kind) + " " + name + " in the archive");
    // Comes after the removal: an unknown name has thrown by now, and the keyring has not been
    // touched.
    if (std::string(kind) == archive::kMailbox) ForgetInKeyring(KeyringKey(name));
    std::printf("%s %s removed; the documents it brought stay\n", kind, Escaped(name).c_str());
    return 0;
  });
}

int MailboxCommand(const CommandLine& line) {
  const std::string& action = Action(line, "mailbox");
  if (action == "add") return MailboxAdd(line);
  if (action == "list") return ChannelList(line, archive::kMailbox);
  if (action == "remove") return ChannelRemove(line, archive::kMailbox);
  throw UsageError("mailbox: unknown action '" + action + "': add, list or remove");
}

int FolderCommand(const CommandLine& line) {
  const std::string& action = Action(line, "folder");
  if (action == "add") return FolderAdd(line);
  if (action == "list") return ChannelList(line, archive::kFolder);
  if (action == "remove") return ChannelRemove(line, archive::kFolder);
  throw UsageError("folder: unknown action '" + action + "': add, list or remove");
}

int CollectCommand(const CommandLine& line) {
  if (line.positional.size() != 1) throw UsageError("usage: collect [--taxpayer VKN] [--folders] [--notify]");
  const service::Settings settings = SettingsOf(line);
  std::optional<std::string> taxpayer;
  if (line.IsSet("taxpayer")) taxpayer = TaxNumberOption(line.Value("taxpayer"), "--taxpayer");
  const std::string location = ArchiveLocationOf(settings);
  // Must be built before anything is collected: it counts what the archive holds now, and Send
  // compares with that count afterwards.
  RunNotices notices(line, location);
  CollectRun run;
  const int status = OnArchive([&] {
    run = CollectChannels(location, settings, taxpayer, line.IsSet("folders"));
    // run.channels counts the channels left after the filters, so a taxpayer without a mailbox or
    // folder, or --folders with mailboxes alone, is reported as a mistake and not passed off as a
    // successful empty run.
    if (run.channels == 0)
      throw UsageError("collect: the archive has no mailbox or folder" +
                       (taxpayer ? " of " + *taxpayer : std::string()) + " (see mailbox add, folder add)");
    return 0;
  });
  if (status != 0) return status;
  notices.Send(run.failures);
  // One failed channel is enough for exit status 1, even when the others brought their documents.
  return run.failed == 0 ? 0 : kFailed;
}

constexpr Command kChannelCommands[] = {
    {"mailbox", Argument::Text,
     "  mailbox add NAME --taxpayer VKN --url imaps://HOST[:PORT]/FOLDER --user USER\n"
     "          [--password-file FILE] [--cacert FILE] [--move-to FOLDER] | list [--json] | remove NAME\n"
     "                        a taxpayer's mailbox: the XML and ZIP files its new messages bring\n",
     &MailboxCommand},
    {"folder", Argument::Text,
     "  folder add PATH --taxpayer VKN | list [--json] | remove PATH\n"
     "                        a taxpayer's folder: files dropped into it are taken, then moved\n"
     "                        to alındı/ or reddedildi/ (with the reason beside)\n",
     &FolderCommand},
    {"collect", Argument::None,
     "  collect [--taxpayer VKN] [--folders] [--notify]  every mailbox and folder once (sync\n"
     "                        --all does it too); --folders: the folders alone; --notify: what\n"
     "                        is new, on the desktop\n",
     &CollectCommand},
};

}  // namespace

// Goes through the channels one after another in the store's order. A report that is not ok is
// counted and printed, and the loop moves on, so one unreachable mailbox does not hold up the
// rest.
CollectRun CollectChannels(const std::string& location, const service::Settings& settings,
                           const std::optional<std::string>& taxpayer, bool foldersOnly) {
  const auto store = archive::OpenStore(location);
  CollectRun run;
  std::set<std::string> failedBefore;
  // Read before the loop, so it speaks of earlier runs and not of the one about to start.
  for (const archive::SyncNote& n : store->ChannelRuns())
    if (!n.ok) failedBefore.insert(n.account);
  archive::CollectOptions options;
  options.signerCaFile = settings.signerCaFile;
  // The password is fetched when asked for and not stored in the options. A password file wins
  // over the keyring, which matches MailboxAdd: it fills the one or the other.
  options.password = [](const archive::Channel& c) -> std::optional<std::string> {
    if (!c.passwordFile.empty()) return ReadPasswordFile(c.passwordFile);
    return KeyringPassword(KeyringKey(c.name));
  };
  for (const archive::Channel& c : store->Channels()) {
    if ((taxpayer && c.taxpayer != *taxpayer) || (foldersOnly && c.kind != archive::kFolder)) continue;
    ++run.channels;
    const archive::ChannelReport report = archive::Collect(*store, c, options);
    std::printf("%s\n", Escaped(report.Line()).c_str());
    for (const archive::ImportNote& n : report.import.refused)
      PrintError(c.name + ": " + n.name + ": refused: " + n.reason);
    // Flushed after each channel, so that a long run shows its progress in a pipe or a log file
    // too.
    std::fflush(stdout);
    if (!report.ok) {
      ++run.failed;
      // Only a new failure goes into the notices. A mailbox already noted as failed before this
      // run is still counted in run.failed and printed below, but is not announced on the desktop
      // again at every collection.
      if (!failedBefore.count(c.name))
        run.failures[c.taxpayer].push_back(c.kind + " " + c.name + ": " + report.error);
      PrintError(c.name + ": " + report.error);
    }
  }
  return run;
}

// Without --notify the archive is not opened here at all, and Send returns at once.
RunNotices::RunNotices(const CommandLine& line, const std::string& location)
    : on_(line.IsSet("notify")), location_(location) {
  if (!on_) return;
  try {
    before_ = archive::CountTaxpayers(*archive::OpenStore(location_, archive::Access::ReadOnly));
  } catch (const std::exception&) {
    // A new archive: everything in it is new.
  }
}

void RunNotices::Send(const std::map<std::string, std::vector<std::string>>& failures) {
  if (!on_) return;
  // The documents are already in the archive by now, so trouble with the config file or the
  // desktop is printed and goes no further; the exit status stays that of the collection.
  try {
    const auto store = archive::OpenStore(location_, archive::Access::ReadOnly);
    const archive::NoticeKinds kinds =
        archive::NoticeKinds::From(service::ReadConfigValues(service::Settings::ConfigFilePath()));
    Notify(archive::NoticesOf(*store, before_, failures, kinds, archive::UtcNow()));
  } catch (const std::exception& e) {
    PrintError(std::string("no notifications: ") + e.what());
  }
}

// The table has static storage, so the span stays valid for the whole run.
std::span<const Command> ChannelCommands() { return kChannelCommands; }

}  // namespace cli
