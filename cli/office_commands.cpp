// An office's staff on a shared PostgreSQL archive: the group roles and policies made, an existing
// login given its place, taxpayers granted and revoked, and who may see a taxpayer. The logins and
// their passwords are the server administrator's (createuser, ~/.pgpass, client certificates).
#include <cstdio>

#include "archive/errors.h"
#include "archive/store.h"
#include "base/text.h"
#include "cli/commands.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Runs one action of the office command per call. OfficeCommand reads the action from the second
// word and hands the line to Init, Place, Grant or Who. Each of these checks its words first,
// throwing UsageError before any archive is opened, and then does its work inside OnArchive on a
// store it opens for itself. Nothing is kept between calls: the roles and grants live in the
// archive, and Who reads back what Place and Grant have stored.
constexpr const char* kActions = "init, admin, staff, grant, revoke or who";

// Called from inside the OnArchive lambdas, so a location that cannot be opened is handled like
// any other archive failure. SettingsOf lets --archive override the loaded setting.
std::unique_ptr<archive::Store> OpenArchive(const CommandLine& line, archive::Access access) {
  return archive::OpenStore(ArchiveLocationOf(SettingsOf(line)), access);
}

// A kind that is neither Admin nor Staff falls through to the read-only wording. The words are
// also the JSON "kind" of office who, so changing them changes what scripts read.
const char* KindWord(archive::StaffKind kind) {
  return kind == archive::StaffKind::Admin   ? "administrator"
         : kind == archive::StaffKind::Staff ? "staff"
                                             : "read-only staff";
}

// A role's name as the server spells it: one word of what a login may be called.
std::string RoleArgument(const std::string& role) {
  // PostgreSQL keeps 63 bytes of a name by default, and size() counts bytes, not letters: 32
  // two-byte letters make 64 and are refused.
  if (role.empty() || role.size() > 63 || role.find_first_of(" \t\r\n\"") != std::string::npos)
    throw UsageError("'" + base::text::EscapeControls(role) + "' is not a role's name");
  return role;
}

int Init(const CommandLine& line) {
  if (line.positional.size() != 2) throw UsageError("usage: office init");
  return OnArchive([&] {
    const auto store = OpenArchive(line, archive::Access::ReadWrite);
    store->InitOffice();
    std::printf(
        "The office's roles and policies are in place: fatura_admin, fatura_staff and fatura_readonly.\n"
        "Give each person's login its place: fatura-cli office admin|staff ROLE\n");
    return 0;
  });
}

// Serves both office admin and office staff; the kind is already chosen by OfficeCommand and here
// only steers the usage text and the message.
int Place(const CommandLine& line, archive::StaffKind kind) {
  if (line.positional.size() != 3)
    throw UsageError(kind == archive::StaffKind::Admin ? "usage: office admin ROLE"
                                                       : "usage: office staff ROLE [--read-only]");
  const std::string role = RoleArgument(line.positional[2]);
  return OnArchive([&] {
    // PlaceStaff comes before the message, so a throw from it leaves nothing printed that claims
    // the login has its place.
    OpenArchive(line, archive::Access::ReadWrite)->PlaceStaff(role, kind);
    std::printf("%s is %s%s\n", role.c_str(), KindWord(kind),
                kind == archive::StaffKind::Admin ? ": it sees every taxpayer and places the staff"
                                                  : ": it sees the taxpayers granted to it (office grant)");
    return 0;
  });
}

int Grant(const CommandLine& line, bool granted) {
  if (line.positional.size() < 4)
    throw UsageError(std::string("usage: office ") + (granted ? "grant" : "revoke") + " ROLE VKN...");
  const std::string role = RoleArgument(line.positional[2]);
  std::vector<std::string> taxpayers;
  // The whole list is gone through before the archive is opened, so a number that TaxNumberOption
  // throws on leaves the ones before it ungranted too.
  for (std::size_t i = 3; i < line.positional.size(); ++i)
    taxpayers.push_back(TaxNumberOption(line.positional[i], "the taxpayer"));
  return OnArchive([&] {
    // The count is the store's answer, not the length of the list given. A result of 1 prints "1
    // taxpayer", 0 and 2 print "taxpayers".
    const std::int64_t changed =
        OpenArchive(line, archive::Access::ReadWrite)->Grant(role, taxpayers, granted);
    std::printf("%s: %lld taxpayer%s %s\n", role.c_str(), static_cast<long long>(changed),
                changed == 1 ? "" : "s", granted ? "granted" : "revoked");
    return 0;
  });
}

int Who(const CommandLine& line) {
  if (line.positional.size() > 3) throw UsageError("usage: office who [VKN]");
  // Left empty without a VKN, which asks the store for the whole staff; the closing message for an
  // empty result depends on it as well.
  std::optional<std::string> taxpayer;
  if (line.positional.size() == 3) taxpayer = TaxNumberOption(line.positional[2], "the taxpayer");
  return OnArchive([&] {
    const std::vector<archive::StaffMember> staff =
        OpenArchive(line, archive::Access::ReadOnly)->Staff(taxpayer);
    std::string out;
    for (const archive::StaffMember& m : staff) {
      std::string granted;
      for (const std::string& t : m.taxpayers) granted += (granted.empty() ? "" : " ") + t;
      // One object to a line. The replace handler puts U+FFFD for invalid UTF-8, where the default
      // would throw and lose the whole listing.
      if (line.IsSet("json"))
        out +=
            nlohmann::ordered_json{{"role", m.role}, {"kind", KindWord(m.kind)}, {"taxpayers", m.taxpayers}}
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            "\n";
      else
        out += base::text::EscapeControls(m.role) + "\t" + KindWord(m.kind) + "\t" +
               (m.kind == archive::StaffKind::Admin ? "every taxpayer" : granted) + "\n";
    }
    // With --json an empty staff prints nothing, so a program reading line by line never meets a
    // sentence.
    if (!line.IsSet("json") && staff.empty())
      out = taxpayer ? "No one but the database's owner sees " + *taxpayer + "\n"
                     : "The office has no staff yet: fatura-cli office admin|staff ROLE\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  });
}

int OfficeCommand(const CommandLine& line) {
  if (line.positional.size() < 2) throw UsageError(std::string("office needs an action: ") + kActions);
  const std::string& action = line.positional[1];
  // Refused rather than ignored: otherwise "office admin ROLE --read-only" would make a full
  // administrator of someone meant only to read.
  if (line.IsSet("read-only") && action != "staff") throw UsageError("--read-only goes with office staff");
  if (action == "init") return Init(line);
  if (action == "admin") return Place(line, archive::StaffKind::Admin);
  if (action == "staff")
    return Place(line, line.IsSet("read-only") ? archive::StaffKind::ReadOnly : archive::StaffKind::Staff);
  if (action == "grant") return Grant(line, true);
  if (action == "revoke") return Grant(line, false);
  if (action == "who") return Who(line);
  throw UsageError("office: unknown action '" + action + "': " + kActions);
}

// A new action needs its place in this help text, in kActions and in OfficeCommand's chain.
constexpr Command kOfficeCommands[] = {
    {"office", Argument::Text,
     "  office init | admin ROLE | staff ROLE [--read-only] | grant ROLE VKN... |\n"
     "         revoke ROLE VKN... | who [VKN] [--json]\n"
     "                        an office's staff on a PostgreSQL archive: each login sees only\n"
     "                        the taxpayers granted to it, as the server enforces\n",
     &OfficeCommand},
};

}  // namespace

std::span<const Command> OfficeCommands() { return kOfficeCommands; }

}  // namespace cli
