// The texts the archive shows, in one place: errors in English like the rest of the program's
// messages. Formats use %s markers, filled by base::Format.
#pragma once

namespace archive::messages {

// Opening
inline constexpr const char* kEmptyLocation = "The archive's location is empty";
// Where a text has several markers, the caller's values must come in the order the sentence names
// them: here the folder, then the reason.
inline constexpr const char* kFolderNotMade = "The archive's folder %s cannot be made: %s";
inline constexpr const char* kNoArchive = "There is no archive at %s yet: a sync makes it";
inline constexpr const char* kNewerSchema =
    "The archive %s has schema version %s, newer than this program's %s: it is left as it is; open it "
    "with a newer Fatura";
// Takes the same values in the same order as kNewerSchema: the archive, its version, the
// program's. The remedies differ: a newer schema needs a newer program, an older one a sync.
inline constexpr const char* kOlderSchema =
    "The archive %s has schema version %s, older than this program's %s: a sync brings it up to date";
inline constexpr const char* kNotAnArchive =
    "The database %s holds another program's tables, not a Fatura archive: it is left as it is";

// Reading and storing
inline constexpr const char* kChangedDocument =
    "The archived invoice %s (%s) in %s is not the one stored: its bytes do not match their SHA-256";
// Has a fourth marker where kChangedDocument has three: a failed read has a reason to pass on,
// while a hash mismatch is itself the reason.
inline constexpr const char* kDamagedDocument = "The archived invoice %s (%s) in %s cannot be read back: %s";
inline constexpr const char* kAmountBeyondIndex = "The amount %s is beyond what the archive holds";
inline constexpr const char* kVanished = "%s: %s: invoice %s vanished while stored";

// Taxpayers and accounts
inline constexpr const char* kTaxpayerTaken = "The taxpayer %s is in the archive already";
inline constexpr const char* kNoSuchTaxpayer = "There is no taxpayer %s in the archive";
// The second marker is a count, which the caller turns into text first, as ParseListText does with
// its line number.
inline constexpr const char* kTaxpayerHasDocuments =
    "The taxpayer %s has %s documents in the archive: it is removed only with them, when told to";
inline constexpr const char* kAccountTaken = "There is an account named %s in the archive already";
inline constexpr const char* kChannelTaken = "There is a mailbox or folder named %s in the archive already";

// An office's staff
inline constexpr const char* kNoRoles =
    "An SQLite archive is one person's file: staff and their grants are for an archive on PostgreSQL";
// Names the command to run, so this text has to change along with that command.
inline constexpr const char* kOfficeNotMade =
    "The office's roles are not made on this server yet: the database's owner runs fatura-cli office init";
inline constexpr const char* kNoSuchRole =
    "There is no role %s on the server: its administrator makes the login first (createuser, or CREATE "
    "ROLE ... LOGIN)";
inline constexpr const char* kGroupRole = "%s is one of the office's group roles, not a person's login";
// The first marker is what is left for the administrator, the second whose grants do not cover it;
// swapped, the sentence would still read well but name the wrong one.
inline constexpr const char* kNotGranted =
    "%s names none of the taxpayers granted to %s: it is left for the office's administrator";
inline constexpr const char* kNotPermitted =
    "%s: the role %s may not do this (%s); the office's administrator grants what it may";

// The service's list
inline constexpr const char* kListUnreadable = "The invoice list cannot be read: line %s is '%s'";

}  // namespace archive::messages
