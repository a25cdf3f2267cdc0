/*
 * Sets up and reads the staff roles of an office on a PostgreSQL server, where the server itself
 * enforces who sees and writes what. Init must have run before Place can work, since Place only
 * moves a login role between the three group roles that Init makes. SeesEverything and MayWrite
 * ask the server about the current connection, and Staff lists the members with the taxpayers
 * granted to them. On an engine without roles the two questions answer true, while Init, Place and
 * Staff throw.
 */
#include "archive/office.h"

#include <algorithm>

#include "archive/errors.h"
#include "archive/messages.h"
#include "base/format.h"

namespace archive::office {
namespace {

// Made again on every run: grants given, policies dropped and made, so that a schema that grew gets
// them too. Identifiers are fixed here; the schema's name is quoted by the server.
constexpr const char* kInit = R"sql(
DO $office$
DECLARE
  g TEXT;
  t TEXT;
  s TEXT := quote_ident(current_schema());
  everyone TEXT := 'fatura_admin, fatura_staff, fatura_readonly';
  writers TEXT := 'fatura_admin, fatura_staff';
BEGIN
  FOREACH g IN ARRAY ARRAY['fatura_admin', 'fatura_staff', 'fatura_readonly'] LOOP
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = g) THEN
      EXECUTE format('CREATE ROLE %I NOLOGIN', g);
    END IF;
  END LOOP;
  -- An administrator places the staff (a member of fatura_admin holds the admin option through it).
  IF NOT EXISTS (SELECT 1 FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.roleid
                 JOIN pg_roles a ON a.oid = m.member
                 WHERE a.rolname = 'fatura_admin' AND r.rolname = 'fatura_staff' AND m.admin_option) THEN
    GRANT fatura_staff TO fatura_admin WITH ADMIN OPTION;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.roleid
                 JOIN pg_roles a ON a.oid = m.member
                 WHERE a.rolname = 'fatura_admin' AND r.rolname = 'fatura_readonly' AND m.admin_option) THEN
    GRANT fatura_readonly TO fatura_admin WITH ADMIN OPTION;
  END IF;

  EXECUTE format('GRANT USAGE ON SCHEMA %s TO %s', s, everyone);
  -- Nothing but what follows: a table added later is no one's until this runs again.
  FOREACH t IN ARRAY ARRAY['invoices', 'invoice_versions', 'invoice_sources', 'invoice_refs', 'invoice_parts',
                           'invoice_part_uses', 'taxpayers', 'accounts', 'account_syncs', 'audit_log',
                           'office_grants', 'fatura_schema', 'part_uses_pass', 'channels', 'channel_items',
                           'channel_runs'] LOOP
    EXECUTE format('REVOKE ALL ON %I FROM PUBLIC, %s', t, everyone);
  END LOOP;
  EXECUTE format('GRANT SELECT ON invoices, invoice_versions, invoice_sources, invoice_refs, invoice_parts, '
                 'invoice_part_uses, taxpayers, accounts, account_syncs, audit_log, office_grants, fatura_schema, '
                 'channels, channel_items, channel_runs TO %s', everyone);
  -- Every role adds the audit trail's rows of its own doing; none changes or removes one.
  EXECUTE format('GRANT INSERT ON audit_log TO %s', everyone);
  EXECUTE format('GRANT USAGE ON SEQUENCE audit_log_id_seq TO %s', everyone);
  EXECUTE format('GRANT INSERT, UPDATE, DELETE ON invoices, invoice_versions, invoice_sources, invoice_refs, '
                 'invoice_parts, invoice_part_uses, account_syncs, channel_items, channel_runs TO %s', writers);
  EXECUTE format('GRANT USAGE ON SEQUENCE invoices_id_seq, invoice_versions_id_seq TO %s', writers);
  GRANT INSERT, UPDATE, DELETE ON taxpayers, accounts, office_grants, channels TO fatura_admin;
  GRANT SELECT, UPDATE ON part_uses_pass TO fatura_admin;

  CREATE OR REPLACE FUNCTION fatura_is_admin() RETURNS BOOLEAN LANGUAGE sql STABLE
    AS 'SELECT pg_has_role(current_user, ''fatura_admin'', ''MEMBER'')';

  -- One policy a table: the rows of the taxpayers granted to the role (all of them to an
  -- administrator). The unassigned documents are the administrators' alone.
  FOREACH t IN ARRAY ARRAY['invoices', 'invoice_versions', 'invoice_sources', 'invoice_refs', 'invoice_parts',
                           'invoice_part_uses', 'taxpayers', 'accounts', 'account_syncs', 'audit_log',
                           'office_grants', 'channels', 'channel_items', 'channel_runs'] LOOP
    EXECUTE format('ALTER TABLE %I ENABLE ROW LEVEL SECURITY', t);
    EXECUTE format('DROP POLICY IF EXISTS fatura_rows ON %I', t);
    EXECUTE format('DROP POLICY IF EXISTS fatura_own ON %I', t);
    EXECUTE format('DROP POLICY IF EXISTS fatura_add ON %I', t);
  END LOOP;
  g := '(SELECT fatura_is_admin()) OR %s IN (SELECT o.taxpayer FROM office_grants o WHERE o.role = current_user)';
  EXECUTE format('CREATE POLICY fatura_rows ON invoices USING (' || g || ')', 'taxpayer');
  EXECUTE format('CREATE POLICY fatura_rows ON invoice_sources USING (' || g || ')', 'taxpayer');
  EXECUTE format('CREATE POLICY fatura_rows ON invoice_part_uses USING (' || g || ')', 'taxpayer');
  EXECUTE format('CREATE POLICY fatura_rows ON accounts USING (' || g || ')', 'taxpayer');
  EXECUTE format('CREATE POLICY fatura_rows ON taxpayers USING (' || g || ')', 'tax_number');
  EXECUTE format('CREATE POLICY fatura_rows ON invoice_versions USING (' || g || ')', 'split_part(doc_key, ''/'', 1)');
  EXECUTE format('CREATE POLICY fatura_rows ON invoice_refs USING (' || g || ')', 'split_part(doc_key, ''/'', 1)');
  CREATE POLICY fatura_rows ON invoice_parts
    USING ((SELECT fatura_is_admin()) OR sha256 IN (SELECT u.sha256 FROM invoice_part_uses u));
  CREATE POLICY fatura_rows ON account_syncs
    USING ((SELECT fatura_is_admin()) OR account IN (SELECT a.name FROM accounts a));
  EXECUTE format('CREATE POLICY fatura_rows ON channels USING (' || g || ')', 'taxpayer');
  CREATE POLICY fatura_rows ON channel_items
    USING ((SELECT fatura_is_admin()) OR channel IN (SELECT c.name FROM channels c));
  CREATE POLICY fatura_rows ON channel_runs
    USING ((SELECT fatura_is_admin()) OR channel IN (SELECT c.name FROM channels c));
  CREATE POLICY fatura_rows ON office_grants USING ((SELECT fatura_is_admin()));
  CREATE POLICY fatura_own ON office_grants FOR SELECT USING (role = current_user);
  CREATE POLICY fatura_rows ON audit_log FOR SELECT USING ((SELECT fatura_is_admin()));
  CREATE POLICY fatura_own ON audit_log FOR SELECT USING (who = current_user);
  CREATE POLICY fatura_add ON audit_log FOR INSERT WITH CHECK (who = current_user);
END
$office$;
)sql";

// CheckRole refuses these names as staff, and Place takes from them the memberships to revoke.
constexpr const char* kGroups[] = {kAdminRole, kStaffRole, kReadOnlyRole};

// Whatever is neither Admin nor Staff falls to the read-only group, the one with the fewest
// rights.
std::string KindName(StaffKind kind) {
  return kind == StaffKind::Admin ? kAdminRole : kind == StaffKind::Staff ? kStaffRole : kReadOnlyRole;
}

// Role names are unique on a server, so the count is 3 only when all three groups exist. Results
// are compared as text here, hence "3" and not a number.
bool GroupsExist(SqlEngine& db) {
  return db.Run(
             "SELECT count(*) FROM pg_roles WHERE rolname IN ('fatura_admin', 'fatura_staff', "
             "'fatura_readonly')")[0][0] == "3";
}

}  // namespace

// The script is a single DO statement, so an error in one step undoes them all. The tables and
// sequences it names must exist by then, because GRANT and REVOKE fail on a missing one. A new
// table needs its place in the REVOKE list, the grants and the policies: with row security enabled
// and no policy, PostgreSQL shows its rows to nobody but those who bypass the policies.
void Init(SqlEngine& db) {
  if (!db.HasRoles()) throw ArchiveError(messages::kNoRoles);
  // The policies with USING alone also check the rows being written, so staff cannot store a
  // document under a taxpayer not granted to them. For invoice_parts this sets an order: a role
  // that is no administrator can add a part only once a row of invoice_part_uses it may see names
  // that part's sha256. Where a table has several policies for one command, such as fatura_rows
  // and fatura_own for reading audit_log, passing one of them is enough.
  db.RunScript(kInit);
}

// The flags and the owner of the invoices table stand for those of the other tables. The query
// joins one role row with one table row, so a single value comes back, "t" for true. The EXISTS
// accompanies the last membership test because pg_has_role raises an error for a role name the
// server does not have, as on a database where the groups were never made.
bool SeesEverything(SqlEngine& db) {
  if (!db.HasRoles()) return true;
  return db.Run(
             "SELECT r.rolsuper OR r.rolbypassrls OR NOT c.relrowsecurity OR pg_has_role(current_user, "
             "c.relowner, 'USAGE') OR (EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'fatura_admin') AND "
             "pg_has_role(current_user, 'fatura_admin', 'MEMBER')) FROM pg_roles r, pg_class c WHERE "
             "r.rolname = current_user AND c.oid = 'invoices'::regclass")[0][0] == "t";
}

// Init grants INSERT on invoices to administrators and staff but not to the read-only group, so
// this one privilege tells them apart. It says nothing of rows: a staff role with no taxpayer
// granted still gets true.
bool MayWrite(SqlEngine& db) {
  if (!db.HasRoles()) return true;
  return db.Run("SELECT has_table_privilege('invoices', 'INSERT')")[0][0] == "t";
}

// Does not ask HasRoles itself, so the caller must know that the engine has roles, as Place does.
// The name is compared exactly, case included, and reaches the server as a bound value.
void CheckRole(SqlEngine& db, const std::string& role) {
  if (std::find(std::begin(kGroups), std::end(kGroups), role) != std::end(kGroups))
    throw ArchiveError(base::Format(messages::kGroupRole, {role}));
  if (db.Run("SELECT 1 FROM pg_roles WHERE rolname = ?1", {SqlValue::Of(role)}).empty())
    throw ArchiveError(base::Format(messages::kNoSuchRole, {role}));
}

void Place(SqlEngine& db, const std::string& role, StaffKind kind) {
  if (!db.HasRoles()) throw ArchiveError(messages::kNoRoles);
  // Without the groups the REVOKE and GRANT below would fail with the server's own error instead
  // of this message.
  if (!GroupsExist(db)) throw ArchiveError(messages::kOfficeNotMade);
  CheckRole(db, role);
  // The name quoted by the server itself: never pasted into SQL as given.
  const std::string quoted = db.Run("SELECT quote_ident(?1)", {SqlValue::Of(role)})[0][0];
  // For StaffKind::Staff this gives "fatura_admin, fatura_readonly". The comparison is of text,
  // since KindName returns a std::string.
  std::string others;
  for (const char* g : kGroups)
    if (g != KindName(kind)) others += std::string(others.empty() ? "" : ", ") + g;
  // A membership left in fatura_admin would outweigh the new place, because the row policies,
  // SeesEverything and Staff all look for that one. Revoking a membership the role does not have
  // only draws a warning from PostgreSQL, so a first placement passes here too.
  db.RunScript(("REVOKE " + others + " FROM " + quoted).c_str());
  // An administrator may place others, administrators too.
  db.RunScript(
      ("GRANT " + KindName(kind) + " TO " + quoted + (kind == StaffKind::Admin ? " WITH ADMIN OPTION" : ""))
          .c_str());
}

std::vector<StaffMember> Staff(SqlEngine& db, const std::optional<std::string>& taxNumber) {
  if (!db.HasRoles()) throw ArchiveError(messages::kNoRoles);
  // An office not yet made has no staff, which is an empty list here and not the error that Place
  // gives.
  if (!GroupsExist(db)) return {};
  std::vector<StaffMember> staff;
  // Members of the group roles themselves, not the superusers the server counts as members of all.
  const SqlRows rows = db.Run(
      "SELECT r.rolname, CASE WHEN pg_has_role(r.oid, 'fatura_admin', 'MEMBER') THEN 0 WHEN "
      "pg_has_role(r.oid, 'fatura_staff', 'MEMBER') THEN 1 ELSE 2 END, coalesce((SELECT "
      "string_agg(o.taxpayer, "
      "' ' ORDER BY o.taxpayer) FROM office_grants o WHERE o.role = r.rolname), '') FROM pg_roles r WHERE "
      "NOT "
      "r.rolsuper AND r.rolname NOT IN ('fatura_admin', 'fatura_staff', 'fatura_readonly') AND "
      "(pg_has_role(r.oid, 'fatura_admin', 'MEMBER') OR pg_has_role(r.oid, 'fatura_staff', 'MEMBER') OR "
      "pg_has_role(r.oid, 'fatura_readonly', 'MEMBER')) ORDER BY r.rolname");
  for (const auto& row : rows) {
    StaffMember m;
    m.role = row[0];
    // The query tests the groups from the highest down, and the order matters: Init makes
    // fatura_admin a member of the other two, so every administrator also counts as a member of
    // fatura_staff.
    m.kind = row[1] == "0" ? StaffKind::Admin : row[1] == "1" ? StaffKind::Staff : StaffKind::ReadOnly;
    // Splits the space-separated list. With "111 222" the first pass takes "111" and moves to 4;
    // the second finds no space, takes "222" up to the size 7, and moves to 8, which ends the
    // loop. A role without grants has an empty text and gets no taxpayers.
    for (std::size_t from = 0; from < row[2].size();) {
      const std::size_t end = std::min(row[2].find(' ', from), row[2].size());
      m.taxpayers.push_back(row[2].substr(from, end - from));
      from = end + 1;
    }
    // Administrators stay in the list for any tax number, since the policies show them every
    // taxpayer without a grant. Others stay only when that exact number is among their grants.
    if (taxNumber && m.kind != StaffKind::Admin &&
        std::find(m.taxpayers.begin(), m.taxpayers.end(), *taxNumber) == m.taxpayers.end())
      continue;
    staff.push_back(std::move(m));
  }
  return staff;
}

}  // namespace archive::office
