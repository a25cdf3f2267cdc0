// An office's staff on a PostgreSQL archive: three group roles the program's users are members of,
// the table grants each has, and row policies by which the server itself lets a role see only the
// taxpayers granted to it (office_grants). Inside the archive: the store calls these in its
// transactions and writes the audit trail's rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/sql_engine.h"
#include "archive/store.h"

namespace archive::office {

inline constexpr const char* kAdminRole = "fatura_admin";
inline constexpr const char* kStaffRole = "fatura_staff";
inline constexpr const char* kReadOnlyRole = "fatura_readonly";

// Makes the group roles when they are missing, and the grants and policies as they should be; run by
// the database's owner, again whenever the program's schema grew.
void Init(SqlEngine& db);

// Whether this connection sees every row: the server lets it past the policies (a superuser, the
// tables' owner) or it is an office administrator, or no policies are in force yet.
bool SeesEverything(SqlEngine& db);
bool MayWrite(SqlEngine& db);

// The role's place (the memberships of the other two taken away); ArchiveError for a role that is
// not on the server or is one of the group roles.
void Place(SqlEngine& db, const std::string& role, StaffKind kind);
// The role as the server knows it, checked to exist and not to be a group role.
void CheckRole(SqlEngine& db, const std::string& role);

std::vector<StaffMember> Staff(SqlEngine& db, const std::optional<std::string>& taxNumber);

}  // namespace archive::office
