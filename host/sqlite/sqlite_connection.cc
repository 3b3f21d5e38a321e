// The SQLite store's connection layer. What it holds:
// - StoreError: the one translation of SQLite result codes and errno values into errors.
// - Statement: one use of a prepared statement, reset when the use ends.
// - Connection: the open database and its statements, prepared once per text.
// - Transaction: a write transaction that takes the write lock at once, or a savepoint of the
//   transaction already open; an unmarked database is marked in it before its first write.
#include "firma/host/sqlite/sqlite_connection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "firma/common/cp852.h"
#include "firma/common/scope_exit.h"

namespace fl::host::sqlite {

Error StoreError(const std::string& path, const Place& place, const Failure& failure) {
  // Messages are library texts: the system's path in code page 852.
  const std::string database = Utf8ToCp852(path);
  Error e;
  e.operation = std::string(place.operation);
  e.table = std::string(place.table);
  e.column = std::string(place.column);
  e.detail = Utf8ToCp852(failure.detail);
  const std::string subject = "database " + database;
  if (failure.os_error != 0) {
    e.kind = failure.os_error == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo;
    e.description = failure.file.empty() ? subject + " cannot be used"
                                         : "record-lock file " + Utf8ToCp852(failure.file) +
                                               " of " + subject + " cannot be used";
    if (e.detail.empty()) e.detail = std::strerror(failure.os_error);
    return e;
  }
  // An extended code refines its primary one (its low byte); only damage the file system found
  // is filed under another.
  const int primary =
      failure.sqlite_code == SQLITE_IOERR_CORRUPTFS ? SQLITE_CORRUPT : failure.sqlite_code & 0xff;
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      e.kind = ErrorKind::kLocked;
      e.description = subject + " is locked by another user";
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      e.kind = ErrorKind::kCorrupt;
      e.description = subject + " is damaged";
      break;
    case SQLITE_CANTOPEN:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot be opened";
      break;
    case SQLITE_FULL:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot grow: the disk is full";
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      e.kind = ErrorKind::kIo;
      e.description = subject + " may not be written";
      break;
    case SQLITE_IOERR:
    case SQLITE_NOLFS:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot be read or written";
      break;
    case SQLITE_NOMEM:
      e.kind = ErrorKind::kInternal;
      e.description = subject + ": out of memory";
      break;
    default:
      e.kind = ErrorKind::kDatabase;
      e.description = subject + " refused the operation";
      break;
  }
  if (failure.sqlite_code != 0) {
    e.detail +=
        (e.detail.empty() ? "" : ", ") + std::string("code ") + std::to_string(failure.sqlite_code);
  }
  return e;
}

void RaiseStore(const std::string& database, const Place& place, const Failure& failure) {
  Raise(StoreError(database, place, failure));
}

// ---- Statement ----

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use, const Place& place)
    : connection_(connection), stmt_(stmt), in_use_(in_use), place_(place) {}

Statement::~Statement() {
  if (in_use_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

void Statement::Bind(int index, const Cell& cell) {
  int rc = SQLITE_OK;
  switch (cell.type) {
    case Cell::Type::kNull:
      rc = sqlite3_bind_null(stmt_, index);
      break;
    case Cell::Type::kInteger:
      rc = sqlite3_bind_int64(stmt_, index, cell.integer);
      break;
    case Cell::Type::kReal:
      rc = sqlite3_bind_double(stmt_, index, cell.real);
      break;
    case Cell::Type::kText:
      rc = sqlite3_bind_text(stmt_, index, cell.bytes.data(), int(cell.bytes.size()),
                             SQLITE_TRANSIENT);
      break;
    case Cell::Type::kBlob:
      rc = sqlite3_bind_blob(stmt_, index, cell.bytes.data(), int(cell.bytes.size()),
                             SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

void Statement::BindInteger(int index, int64_t n) {
  int rc = sqlite3_bind_int64(stmt_, index, n);
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

void Statement::BindText(int index, std::string_view s) {
  int rc = sqlite3_bind_text(stmt_, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  connection_.Raise(rc, place_);
}

void Statement::Run() {
  while (Step()) {
  }
}

Cell Statement::Column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return Cell::Integer(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return Cell::Real(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT: {
      // Read as stored, in UTF-8 or, in a database of version 0.1.0, code page 852: the
      // cursor converts them, knowing which.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return Cell::Text(std::string(text, size_t(sqlite3_column_bytes(stmt_, index))));
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
      Cell c;
      c.type = Cell::Type::kBlob;
      if (blob != nullptr) c.bytes.assign(blob, size_t(sqlite3_column_bytes(stmt_, index)));
      return c;
    }
    default:
      return Cell::Null();
  }
}

int64_t Statement::ColumnInteger(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::ColumnText(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return "";
  return std::string(text, size_t(sqlite3_column_bytes(stmt_, index)));
}

// ---- Connection ----

std::unique_ptr<Connection> Connection::Open(const std::string& path, bool create,
                                             std::chrono::milliseconds busy_wait) {
  const Place place{"open", "", ""};
  struct stat st;
  if (!create && ::stat(path.c_str(), &st) != 0) {
    Error e = StoreError(path, place, Failure{0, errno, "", ""});
    if (e.kind == ErrorKind::kNotFound) {
      e.description = "database " + Utf8ToCp852(path) + " does not exist";
    }
    fl::Raise(std::move(e));
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    RaiseStore(path, place, Failure{rc, 0, detail, ""});
  }
  std::unique_ptr<Connection> c(new Connection(db, path));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, int(busy_wait.count()));
  // A commit is reported done when COMMIT returns, so it must survive a power loss then. In
  // the rollback journal's mode a commit ends by removing the journal, and removing it is on
  // the disk only once its directory is synced: without that, a journal back after a power
  // loss rolls the commit back. EXTRA syncs the directory there, besides the journal and the
  // database that FULL syncs; in WAL mode it is as FULL, which is durable there.
  c->Execute("PRAGMA synchronous = EXTRA", place);
  // The file is read at the first statement: a file that is not a database, or a damaged
  // catalogue, shows here rather than in the middle of a selection.
  {
    Statement st = c->Prepare(
        "SELECT count(*), (SELECT application_id FROM pragma_application_id) FROM sqlite_master",
        place);
    if (st.Step()) c->marked_at_open_ = st.ColumnInteger(1) != 0;
  }
  return c;
}

Connection::~Connection() {
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db_);
}

Statement Connection::Prepare(const std::string& sql, const Place& place) {
  auto it = statements_.find(sql);
  if (it != statements_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(*this, it->second.stmt, &it->second.in_use, place);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc =
      sqlite3_prepare_v3(db_, sql.data(), int(sql.size()),
                         it == statements_.end() ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    Raise(rc, place);
  }
  // A text already in use (never by this store's own calls) gets a statement of its own.
  if (it != statements_.end()) return Statement(*this, stmt, nullptr, place);
  // Elements of the map keep their address when it grows, so the flag can be held.
  auto [added, inserted] = statements_.emplace(sql, Cached{stmt, true});
  return Statement(*this, stmt, &added->second.in_use, place);
}

void Connection::Execute(const std::string& sql, const Place& place) { Prepare(sql, place).Run(); }

int64_t Connection::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::Autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

int Connection::Changes() const { return sqlite3_changes(db_); }

void Connection::SetBusyWait(std::chrono::milliseconds wait) {
  sqlite3_busy_timeout(db_, int(std::max<int64_t>(1, wait.count())));
}

void Connection::Raise(int code, const Place& place) const {
  RaiseStore(path_, place, Failure{code, 0, sqlite3_errmsg(db_), ""});
}

int64_t Connection::Mark(const Place& place) {
  Statement st = Prepare("PRAGMA application_id", place);
  return st.Step() ? st.ColumnInteger(0) : 0;
}

const UnmarkedTexts& Connection::Unmarked(const Place& place) {
  if (!unmarked_) unmarked_ = ScanUnmarked(*this, place);
  return *unmarked_;
}

void Connection::MarkBeforeWrite(const Place& place) {
  if (marked_at_open_ || Mark(place) != 0) return;
  MarkTexts(*this, place);
}

// ---- Transaction ----

Transaction::Transaction(Connection& connection, const Place& place)
    : connection_(connection), place_(place), nested_(!connection.Autocommit()) {
  connection_.Execute(nested_ ? "SAVEPOINT fl_change" : "BEGIN IMMEDIATE", place_);
  ScopeExit abandon([&] { Abandon(); });
  connection_.MarkBeforeWrite(place_);
  abandon.Dismiss();
}

Transaction::~Transaction() {
  if (open_) Abandon();
}

void Transaction::Abandon() {
  open_ = false;
  // Nothing of the failed change stays; a rollback that fails leaves SQLite to roll back
  // from its journal at the next use.
  (void)RunSilently([&] {
    if (nested_) {
      connection_.Execute("ROLLBACK TO fl_change", place_);
      connection_.Execute("RELEASE fl_change", place_);
    } else {
      connection_.Execute("ROLLBACK", place_);
    }
  });
}

void Transaction::Commit() {
  connection_.Execute(nested_ ? "RELEASE fl_change" : "COMMIT", place_);
  open_ = false;
}

}  // namespace fl::host::sqlite
