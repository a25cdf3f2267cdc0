/*
 * Brings new documents from one channel, a mailbox or a folder, into the archive and reports the
 * outcome. Collect holds the channel against other runs, lets MailboxRun or FolderRun work through
 * it, then records the run and an audit entry. Both give each message or file a key, pass over
 * keys the store already knows, hand the bytes to ImportBytes and note the key before touching the
 * original, so a run broken off in between does not import twice. They fill one shared
 * ChannelReport and stop early on the deadline, the stop flag or the item limit.
 */
#include "archive/collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "archive/errors.h"
#include "archive/imap.h"
#include "archive/mime.h"
#include "base/c_handle.h"
#include "base/file.h"
#include "base/sha256.h"
#include "base/text.h"

namespace archive {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(const std::string& s) { return base::text::AsciiLower(s); }

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// What a mail brings that is the intake's: XML documents and ZIP files of them; a PDF, a picture,
// the mail's own text are not.
bool Takes(const mime::Attachment& a) {
  const std::string name = Lower(a.name);
  if (EndsWith(name, ".xml") || EndsWith(name, ".zip")) return true;
  // A name, when there is one, decides alone: "fatura.pdf" sent as application/xml is not taken.
  // The content type counts only for a nameless attachment.
  if (!a.name.empty()) return false;
  return a.contentType == "application/xml" || a.contentType == "text/xml" ||
         a.contentType == "application/zip" || a.contentType == "application/x-zip-compressed";
}

void Add(ImportReport& into, ImportReport&& from) {
  into.added += from.added;
  into.unchanged += from.unchanged;
  into.changed += from.changed;
  into.kept += from.kept;
  for (ImportNote& n : from.refused) into.refused.push_back(std::move(n));
  for (ImportNote& n : from.skipped) into.skipped.push_back(std::move(n));
  // Widens the date span by text comparison of the dates: 03-07 to 03-20 joined with 03-05 to
  // 03-09 gives 03-05 to 03-20. An empty date means there is none and must not become the
  // earliest.
  for (const std::string* date : {&from.earliest, &from.latest}) {
    if (date->empty()) continue;
    if (into.earliest.empty() || *date < into.earliest) into.earliest = *date;
    if (into.latest.empty() || *date > into.latest) into.latest = *date;
  }
}

class MailboxRun {
 public:
  // The deadline runs from construction on a steady clock, so setting the system time does not
  // move it.
  MailboxRun(Store& store, const Channel& c, const CollectOptions& o, ChannelReport& r)
      : store_(store), c_(c), o_(o), r_(r), deadline_(Clock::now() + o.timeout) {}

  void Run() {
    // Both a missing callback and one that returns nothing end the run here, before the mailbox is
    // opened.
    const std::optional<std::string> password = o_.password ? o_.password(c_) : std::nullopt;
    if (!password)
      throw MailboxError("no password: give --password-file, or keep it in the keyring",
                         base::ErrorKind::Config);
    ImapMailbox mailbox(ImapSettings{.url = c_.url,
                                     .user = c_.user,
                                     .password = *password,
                                     .caFile = c_.caFile,
                                     .timeoutSeconds = o_.networkSeconds,
                                     .maxMessageBytes = o_.limits.zipBytes});
    // An IMAP UID identifies a message only together with the mailbox's UIDVALIDITY, so both go
    // into the key: "imap:17:42". If the server changes that value, old messages count as new.
    const std::string validity = mailbox.UidValidity();
    for (const std::uint64_t uid : mailbox.Uids()) {
      // Tested between messages only: one that has been started is finished, even past the
      // deadline.
      if (Clock::now() > deadline_ || (o_.stop && o_.stop->load()) || r_.items >= o_.maxItems) {
        r_.import.stopped = true;
        return;
      }
      const std::string item = "imap:" + validity + ":" + std::to_string(uid);
      // Known messages are passed over before the count, so they do not use up maxItems.
      if (store_.HasItem(c_.name, item)) continue;
      ++r_.items;
      Message(mailbox, validity, uid, item);
    }
  }

 private:
  void Message(ImapMailbox& mailbox, const std::string& validity, std::uint64_t uid,
               const std::string& item) {
    const std::string named = "message " + std::to_string(uid);
    // Asked before the fetch, so that an oversized message is not downloaded and seen holds the
    // state from before the reading, which decides about Unsee below.
    const auto [size, seen] = mailbox.SizeAndSeen(uid);
    if (size > o_.limits.zipBytes) {
      // The shift turns bytes into whole MiB: 52428800 gives 50.
      r_.import.refused.push_back(
          {named, "larger than " + std::to_string(o_.limits.zipBytes >> 20) + " MiB"});
      // Noted although refused, so that the message is reported once and not at every run.
      store_.NoteItem(c_.name, item, "too large");
      return;
    }
    std::string raw;
    try {
      raw = mailbox.Fetch(validity, uid);
    } catch (const MailboxError& e) {
      // Malformed concerns this message alone: it is noted and the run goes on. Any other failure
      // ends the run with the message not noted, so the next run tries it again.
      if (e.Kind() != base::ErrorKind::Malformed) throw;
      r_.import.refused.push_back({named, e.what()});
      store_.NoteItem(c_.name, item, "too large");
      return;
    }
    const mime::Message message = mime::Parse(raw);
    // Frees the raw message, which can be as large as the ZIP limit, before the import needs
    // memory.
    raw = std::string();
    // Subject and sender are the sender's own text; control characters in them must not reach the
    // report as they are.
    const std::string who = "'" + base::text::EscapeControls(message.subject) + "' from " +
                            base::text::EscapeControls(message.from);
    std::vector<ArrivedFile> files;
    for (const mime::Attachment& a : message.attachments)
      if (Takes(a))
        files.push_back(
            {.name = a.name.empty() ? "attachment.xml" : a.name, .bytes = a.bytes, .arrivedAt = ""});
    if (files.empty()) {
      // Nothing of the intake's: the message is left as it was (unread, if it was), and not read again.
      store_.NoteItem(c_.name, item, "nothing to take");
      if (!seen) mailbox.Unsee(uid);
      return;
    }
    ++r_.withFiles;
    ImportOptions options{.signerCaFile = o_.signerCaFile,
                          .limits = o_.limits,
                          .progress = {},
                          .fileProgress = {},
                          .stop = o_.stop};
    ImportReport done = ImportBytes(store_, std::move(files), options);
    for (ImportNote& n : done.refused) n.name = "message " + who + ": " + n.name;
    if (message.truncated)
      done.refused.push_back({"message " + who, "more parts than are read; the rest passed over"});
    // Counts the documents the archive holds after this message, new or not. Add moves the notes
    // out of done, so anything needed from it is read first.
    const std::size_t kept = done.added + done.unchanged + done.changed + done.kept;
    Add(r_.import, std::move(done));
    // Noted before the flag, so that a flag reset, or a flag that failed, never takes it twice.
    store_.NoteItem(c_.name, item, "taken: " + std::to_string(kept) + " documents");
    if (c_.moveTo.empty())
      mailbox.Flag(uid, kTakenKeyword);
    else
      mailbox.Move(uid, c_.moveTo);
  }

  Store& store_;
  const Channel& c_;
  const CollectOptions& o_;
  ChannelReport& r_;
  Clock::time_point deadline_;
};

// A name free in the folder: NAME, else NAME (2).EXT, NAME (3).EXT, ...
fs::path FreeName(const fs::path& folder, const std::string& name) {
  fs::path target = folder / name;
  const fs::path stem = fs::path(name).stem(), ext = fs::path(name).extension();
  // symlink_status looks at the name itself, so a dangling link also counts as occupied; a rename
  // onto it would replace it.
  for (int n = 2; fs::exists(fs::symlink_status(target)); ++n)
    target = folder / (stem.string() + " (" + std::to_string(n) + ")" + ext.string());
  return target;
}

class FolderRun {
 public:
  FolderRun(Store& store, const Channel& c, const CollectOptions& o, ChannelReport& r)
      : store_(store), c_(c), o_(o), r_(r), deadline_(Clock::now() + o.timeout) {}

  void Run() {
    const fs::path folder = c_.path;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
      throw base::Error("the folder " + c_.path + " is not there (or is a link)", base::ErrorKind::Config);
    taken_ = folder / kTakenFolder;
    refused_ = folder / kRefusedFolder;
    // Both lie inside the channel's folder because Move relies on rename, which does not work
    // across file systems. Folders left from an earlier run are no error.
    for (const fs::path& p : {taken_, refused_}) {
      fs::create_directory(p, ec);
      if (ec) throw base::Error("cannot make " + p.string() + ": " + ec.message(), base::ErrorKind::Storage);
    }
    // The listing is complete before the first file is moved, since moving entries would change
    // the directory being read. Sorting gives the same order on every file system.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(*it);
    if (ec)
      throw base::Error("cannot read the folder " + c_.path + ": " + ec.message(), base::ErrorKind::Storage);
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& e : entries) {
      // items grows only once a file has been read whole, so waiting files and refused links do
      // not count toward maxItems.
      if (Clock::now() > deadline_ || (o_.stop && o_.stop->load()) || r_.items >= o_.maxItems) {
        r_.import.stopped = true;
        return;
      }
      const std::string name = e.path().filename().string();
      if (name.empty() || name[0] == '.' || e.path() == taken_ || e.path() == refused_) continue;
      File(e.path(), name);
    }
  }

 private:
  void File(const fs::path& path, const std::string& name) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) return;  // gone meanwhile
    if (S_ISLNK(before.st_mode)) return Refuse(path, name, "a link: not followed out of the folder", "");
    if (!S_ISREG(before.st_mode)) return;  // a folder or a device dropped here is not ours
    // Complete once unchanged for a while: a file still being written waits for the next run.
    const auto age =
        std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(before.st_mtime);
    // With a settle time of 10 seconds, a file written 4 seconds ago waits. One dated in the
    // future has a negative age and waits as well.
    if (age < o_.settle) {
      ++r_.waiting;
      return;
    }
    std::string bytes;
    // The larger of the two limits applies, because it is not yet known whether the file is a ZIP
    // or a single document.
    try {
      bytes =
          base::file::ReadRegularFile(path.string(), std::max(o_.limits.zipBytes, o_.limits.documentBytes));
    } catch (const base::file::ReadError& e) {
      return Refuse(path, name, e.what(), "");
    }
    struct stat after {};
    // A file replaced under the same name shows another inode, one written to another size or
    // time. The byte count also catches a read that got less or more than the file now holds.
    if (::lstat(path.c_str(), &after) != 0 || after.st_ino != before.st_ino ||
        after.st_size != before.st_size || after.st_mtime != before.st_mtime ||
        static_cast<off_t>(bytes.size()) != after.st_size) {
      ++r_.waiting;  // replaced or changed while read: read again at the next run
      return;
    }
    ++r_.items;
    // Keyed by content, so the same document dropped again under another name is recognised. It is
    // computed before the import, which moves the bytes away.
    const std::string item = "sha256:" + base::Sha256Hex(bytes);
    if (store_.HasItem(c_.name, item)) {
      r_.import.skipped.push_back({name, "taken before (the same content)"});
      Move(path, taken_, name);
      return;
    }
    ImportOptions options{.signerCaFile = o_.signerCaFile,
                          .limits = o_.limits,
                          .progress = {},
                          .fileProgress = {},
                          .stop = o_.stop};
    ImportReport done = ImportBytes(
        store_, {{.name = name, .bytes = std::move(bytes), .arrivedAt = UtcOf(before.st_mtime)}}, options);
    const std::size_t kept = done.added + done.unchanged + done.changed + done.kept;
    std::string reasons;
    // Gathered before Add, which empties done.refused into the report.
    for (const ImportNote& n : done.refused) reasons += n.name + ": " + n.reason + "\n";
    Add(r_.import, std::move(done));
    ++r_.withFiles;
    // Noted before the move: if the rename fails, the next run finds the key and only has to move
    // the file.
    store_.NoteItem(c_.name, item, kept > 0 ? "taken: " + std::to_string(kept) + " documents" : "refused");
    // One document kept is enough for a ZIP to count as taken. The reason is passed empty because
    // Add has already put the refusals into the report.
    if (kept == 0) return Refuse(path, name, "", reasons);
    Move(path, taken_, name);
  }

  // Into reddedildi/, with the reason beside it as NAME.neden.txt.
  void Refuse(const fs::path& path, const std::string& name, const std::string& reason,
              const std::string& reasons) {
    // reason is a refusal not yet reported; reasons holds ones the report already has and goes
    // only into the text file.
    if (!reason.empty()) r_.import.refused.push_back({name, reason});
    const fs::path target = Move(path, refused_, name);
    // The file stayed where it was and Move has reported it, so no reason is written beside it.
    if (target.empty()) return;
    std::ofstream(target.string() + ".neden.txt") << (reasons.empty() ? reason + "\n" : reasons);
  }

  // Returns the new path, or an empty one when the rename failed; the failure goes into the report
  // and the run continues.
  fs::path Move(const fs::path& path, const fs::path& into, const std::string& name) {
    fs::path target = FreeName(into, name);
    std::error_code ec;
    fs::rename(path, target, ec);
    if (ec) {
      r_.import.refused.push_back(
          {name, "cannot be moved to " + into.filename().string() + ": " + ec.message()});
      return {};
    }
    return target;
  }

  Store& store_;
  const Channel& c_;
  const CollectOptions& o_;
  ChannelReport& r_;
  Clock::time_point deadline_;
  fs::path taken_, refused_;
};

}  // namespace

// Reads the report as it stands, so ok and error must be set first. The skipped case comes before
// the others because such a run has no counts to show.
std::string ChannelReport::Line() const {
  const std::string what = channel.kind == kMailbox ? "mailbox " : "folder ";
  std::string line = what + channel.name + " (" + channel.taxpayer + "): ";
  if (skipped) return line + "skipped: another run of it is under way";
  if (!ok) return line + "failed: " + error;
  line += std::to_string(items) + (channel.kind == kMailbox ? " new messages, " : " new files, ") +
          std::to_string(import.added) + " added, " + std::to_string(import.unchanged + import.kept) +
          " already archived, " + std::to_string(import.changed) + " changed, " +
          std::to_string(import.refused.size()) + " refused";
  if (waiting > 0) line += ", " + std::to_string(waiting) + " still being written";
  if (import.stopped) line += " (stopped: the rest at the next run)";
  return line;
}

ChannelReport Collect(Store& store, const Channel& channel, const CollectOptions& options) {
  ChannelReport report;
  report.channel = channel;
  // Another run has the channel: nothing is read, and neither a run nor an audit entry is
  // recorded.
  if (!store.HoldChannel(channel.name)) {
    report.skipped = true;
    return report;
  }
  // Gives the channel back on every way out, the rethrown ArchiveError included. It swallows
  // exceptions because one leaving a destructor ends the program.
  struct Release {
    Store& s;
    const std::string& name;
    ~Release() {
      try {
        s.ReleaseChannel(name);
      } catch (...) {
      }
    }
  } release{store, channel.name};
  try {
    if (channel.kind == kMailbox)
      MailboxRun(store, channel, options, report).Run();
    else
      FolderRun(store, channel, options, report).Run();
  } catch (const ArchiveError&) {
    // A failure of the archive is not the channel's, and recording the run would need the same
    // store, so it goes to the caller.
    throw;
  } catch (const std::exception& e) {
    report.ok = false;
    report.error = e.what();
  }
  // A failed channel is recorded too, with its error in the line.
  store.NoteChannelRun({channel.name, UtcNow(), report.ok, report.Line()});
  AuditEntry audit;
  audit.action = "collect";
  audit.taxpayer = channel.taxpayer;
  // Counts only what altered the archive; documents it already had appear in the detail line
  // alone.
  audit.documents = static_cast<std::int64_t>(report.import.added + report.import.changed);
  audit.detail = report.Line();
  store.Audit(std::move(audit));
  return report;
}

}  // namespace archive
