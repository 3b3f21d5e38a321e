// Internal to the PostgreSQL store: the connection with its round-trip count, statements sent
// alone or in pipelines, and the one translation of libpq and server failures into errors.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/sql/sql_table.h"

namespace fl::host::pg {

using sql::Place;
using sql::QuoteName;

// What failed: the server's SQLSTATE and message, or a connection that is gone.
struct Failure {
  std::string sqlstate;
  std::string message;
  bool connection_lost = false;
};

// The one translation of server and libpq failures into the host's errors. The error names
// the operation, the table and the server; the detail never holds a password.
Error ServerError(const std::string& server, const Place& place, const Failure& failure);

// A parameter in the server's text form; nothing is NULL.
using Param = std::optional<std::string>;

// The answer to one statement.
class Result {
 public:
  Result() = default;
  explicit Result(PGresult* result) : result_(result, Clear()) {}

  // True when the statement ran (a command, or rows).
  bool ok() const;
  // The failure of a statement that did not run; a statement skipped because an earlier one
  // of its pipeline failed has the SQLSTATE of the earlier one's failed transaction.
  Failure failure() const;
  int rows() const { return result_ ? PQntuples(result_.get()) : 0; }
  int fields() const { return result_ ? PQnfields(result_.get()) : 0; }
  std::string_view FieldName(int column) const { return PQfname(result_.get(), column); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string_view Text(int row, int column) const;
  // The value as a whole number; 0 for NULL or text that is not one.
  int64_t Integer(int row, int column) const;
  bool Logical(int row, int column) const { return Text(row, column) == "t"; }
  // Rows changed by a command.
  int64_t Affected() const;

 private:
  struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::shared_ptr<PGresult> result_{nullptr, Clear()};
};

// One statement of a pipeline. A sync after it ends the implicit transaction it ran in, so
// that what follows runs after its commit (or its rollback).
struct Step {
  std::string sql;
  std::vector<Param> params;
  bool sync_after = false;
};

// A connection to the server. Every call waits for the server once (one round trip), however
// many statements it carries. A connection found broken is opened again at the next call;
// `epoch` tells the cursors that the session, and the locks it held, are gone.
class Connection {
 public:
  // Connects. Raises (operation "open") as NewPostgresBackend says.
  static std::unique_ptr<Connection> Open(const std::string& conninfo);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "host:port/dbname".
  const std::string& server() const { return server_; }
  int64_t round_trips() const { return round_trips_; }
  // Statements sent, the session's own settings included.
  int64_t statements() const { return statements_; }
  uint64_t epoch() const { return epoch_; }

  // Runs the statements in one round trip and returns their answers, failed ones included;
  // raises only when the connection fails. Statements that are `repeatable` (they change
  // nothing, or nothing that outlives the session) run once more on a new connection when
  // the connection broke under them.
  std::vector<Result> Pipeline(const std::vector<Step>& steps, const Place& place,
                               bool repeatable = false);
  // Raises the failure of the first statement that failed, if any.
  void RaiseFirstFailure(const std::vector<Result>& results, const Place& place) const;
  [[noreturn]] void Raise(const Failure& failure, const Place& place) const;

 private:
  Connection(PGconn* conn, std::string server) : conn_(conn), server_(std::move(server)) {}
  // Opens the connection again when it broke; the session's settings go with the next call.
  void Revive(const Place& place);
  // Sends the statements and reads their answers; false when the connection broke, with why.
  bool Send(const std::vector<const Step*>& sent, std::vector<Result>* results, Failure* lost);

  PGconn* conn_;
  std::string server_;
  int64_t round_trips_ = 1;  // the connection itself
  int64_t statements_ = 0;
  uint64_t epoch_ = 0;
  bool needs_setup_ = true;
};

}  // namespace fl::host::pg
