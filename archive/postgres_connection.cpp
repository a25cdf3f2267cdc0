/*
 * Wraps one libpq connection so that callers get either a usable result or an ArchiveError. The
 * constructor connects and prepares the session before any other call can run. Parameterised
 * statements and scripts then go over that connection, and a failed status from either ends in the
 * same function, which turns the server's error code into the unavailable and retryable flags.
 * Notifications are drained separately from what the socket has received.
 */
#include "archive/postgres_connection.h"

#include "archive/errors.h"
#include "archive/messages.h"
#include "archive/store.h"
#include "base/format.h"
#include "base/text.h"

namespace archive::postgres {
namespace {

std::string Trimmed(const char* message) {
  return std::string(base::text::TrimSpaces(message ? message : "", " \t\r\n"));
}

}  // namespace

// Reads the result without owning it: the caller's Result clears it as the exception unwinds,
// after the texts were copied. A null result is accepted, and the connection's own status and
// message then decide.
[[noreturn]] void Connection::Fail(PGresult* result) const {
  // A lost connection, a full disk, a server shutting down: the archive cannot go on.
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // The first two characters of an SQLSTATE are its class: 53100 (disk full) gives "53", so
  // unavailable is set.
  const std::string kind = state ? std::string(state, 2) : "";
  const bool unavailable =
      PQstatus(conn_.get()) == CONNECTION_BAD || kind == "08" || kind == "53" || kind == "57" || kind == "58";
  std::string message = Trimmed(result ? PQresultErrorMessage(result) : nullptr);
  if (message.empty()) message = Trimmed(PQerrorMessage(conn_.get()));
  if (message.empty()) message = "the server did not answer";
  // Deadlock (40P01) and serialization failure (40001): the server rolled the transaction back, so
  // running it again may succeed.
  const bool retryable = state && (std::string(state) == "40P01" || std::string(state) == "40001");
  // Refused by the server's grants or row policies: the office's roles, not a fault.
  if (state && std::string(state) == "42501")
    throw ArchiveError(base::Format(messages::kNotPermitted, {"PostgreSQL: " + redacted_, PQuser(conn_.get()),
                                                              WithoutPasswordOf(message, conninfo_)}));
  throw ArchiveError("PostgreSQL: " + redacted_ + ": " + WithoutPasswordOf(message, conninfo_), unavailable,
                     retryable);
}

Connection::Connection(const std::string& conninfo, const std::string& redacted, bool readOnly)
    : redacted_(redacted), conninfo_(conninfo) {
  // The URL comes last, so that what it says wins over these defaults.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "fatura", conninfo.c_str(), nullptr};
  // The last argument, 1, makes libpq expand dbname as a connection string; with 0 the whole URL
  // would be taken for a database name.
  conn_.reset(PQconnectdbParams(keywords, values, 1));
  if (!conn_) throw ArchiveError("PostgreSQL: out of memory connecting to " + redacted_, true);
  if (PQstatus(conn_.get()) != CONNECTION_OK)
    throw ArchiveError("PostgreSQL: cannot connect to " + redacted_ + ": " +
                           WithoutPasswordOf(Trimmed(PQerrorMessage(conn_.get())), conninfo_),
                       true);
  // The server's notices ("relation already exists, skipping") are not for the user's terminal.
  PQsetNoticeProcessor(
      conn_.get(), [](void*, const char*) {}, nullptr);
  Execute("SET client_encoding TO 'UTF8'");
  if (readOnly) Execute("SET default_transaction_read_only = on");
}

Result Connection::Execute(const std::string& sql, const std::vector<Param>& params, bool binaryResults) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Param& p : params) {
    // These pointers borrow from params, which outlives the call below. A null pointer is how
    // libpq is told NULL, distinct from an empty string.
    values.push_back(p.value ? p.value->data() : nullptr);
    lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
    formats.push_back(p.binary ? 1 : 0);
  }
  Result result(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr,
                             values.data(), lengths.data(), formats.data(), binaryResults ? 1 : 0));
  const ExecStatusType status = PQresultStatus(result.Raw());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result.Raw());
  return result;
}

void Connection::ExecuteScript(const char* sql) {
  // PQexec returns only the last statement's result, but stops at the first error, so checking
  // that one is enough.
  Result result(PQexec(conn_.get(), sql));
  if (PQresultStatus(result.Raw()) != PGRES_COMMAND_OK && PQresultStatus(result.Raw()) != PGRES_TUPLES_OK)
    Fail(result.Raw());
}

bool Connection::TakeNotifications() {
  if (PQconsumeInput(conn_.get()) == 0)
    throw ArchiveError("PostgreSQL: " + redacted_ + ": " + Trimmed(PQerrorMessage(conn_.get())), true);
  bool any = false;
  // Drains the whole queue, so several pending notifications are reported as a single true.
  while (PGnotify* n = PQnotifies(conn_.get())) {
    PQfreemem(n);
    any = true;
  }
  return any;
}

std::string Connection::ServerVersion() const {
  const int v = PQserverVersion(conn_.get());
  // 150004 becomes "15.4".
  return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

}  // namespace archive::postgres
