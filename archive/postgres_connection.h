// PostgreSQL through libpq, wrapped once: a connection and its results as RAII objects. Every value
// goes as a parameter (text format, or binary for documents), never pasted into SQL text. Failures
// throw ArchiveError with the server's message; the password never appears in one.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace archive::postgres {

// A parameter: text, or NULL; a binary one carries bytes that are not text (a document).
struct Param {
  std::optional<std::string> value;
  bool binary = false;
  Param(std::nullopt_t) {}
  Param(std::string v, bool isBinary = false) : value(std::move(v)), binary(isBinary) {}
  Param(const char* v) : value(v) {}
  Param(const std::optional<std::string>& v) : value(v) {}
};

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  PGresult* Raw() const { return r_.get(); }
  int Rows() const { return PQntuples(r_.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(r_.get(), row, column) != 0; }
  std::string Text(int row, int column) const {
    return std::string(PQgetvalue(r_.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(r_.get(), row, column)));
  }

 private:
  struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, Clear> r_;
};

class Connection {
 public:
  // conninfo is a postgresql:// URL; the password comes from it, PGPASSWORD or ~/.pgpass as libpq
  // reads them. redacted names the server in messages.
  Connection(const std::string& conninfo, const std::string& redacted, bool readOnly = false);

  // One statement with parameters $1, $2, ...; every column comes back as text except those the
  // statement asks in binary (binaryResults).
  Result Execute(const std::string& sql, const std::vector<Param>& params = {}, bool binaryResults = false);
  // Several statements without parameters (a schema change).
  void ExecuteScript(const char* sql);
  std::string ServerVersion() const;
  // For a connection that listens (LISTEN channel): its socket, to wait on, and whether notifications
  // came since the last call (reading what the socket holds; false when there was none).
  int Socket() const { return PQsocket(conn_.get()); }
  bool TakeNotifications();

 private:
  struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  [[noreturn]] void Fail(PGresult* result) const;

  std::unique_ptr<PGconn, Finish> conn_;
  std::string redacted_;
  std::string conninfo_;  // as given, for hiding its password in what the server or libpq says
};

}  // namespace archive::postgres
