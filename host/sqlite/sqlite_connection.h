// Internal to the SQLite store: the connection with its cached statements, transactions, the
// cell a statement binds and reads, the one translation of SQLite and system failures into
// errors, and how the database holds its texts (see sqlite_texts.h).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "firma/common/error.h"
#include "firma/common/value.h"
#include "firma/host/columns.h"
#include "firma/host/env/env.h"
#include "firma/host/sql/sql_table.h"
#include "firma/host/sqlite/sqlite_texts.h"
#include "firma/host/store_errors.h"

namespace fl::host::sqlite {

using sql::Place;
using sql::QuoteName;

// What failed: an SQLite result code or an errno value, with the message that came with it.
struct Failure {
  int sqlite_code = 0;
  int os_error = 0;
  std::string detail;
  // The side file involved, for a failure of the system rather than of the database.
  std::string file;
};

// The one translation of SQLite result codes (extended ones included) and errno values into the
// host's errors. The error names the operation, the table and the database; SQLite's codes of
// damage are kind corrupt.
Error StoreError(const std::string& database, const Place& place, const Failure& failure);
[[noreturn]] void RaiseStore(const std::string& database, const Place& place,
                             const Failure& failure);

// A value as the database stores it; texts in UTF-8.
struct Cell {
  enum class Type : uint8_t { kNull, kInteger, kReal, kText, kBlob };
  Type type = Type::kNull;
  int64_t integer = 0;
  double real = 0.0;
  std::string bytes;

  static Cell Null() { return Cell(); }
  static Cell Integer(int64_t n) { return Cell{Type::kInteger, n, 0.0, {}}; }
  static Cell Real(double d) { return Cell{Type::kReal, 0, d, {}}; }
  static Cell Text(std::string s) { return Cell{Type::kText, 0, 0.0, std::move(s)}; }
};

class Connection;

// One use of a prepared statement: binds, steps and reads; resets the statement when the use
// ends, so that it holds no lock of the database afterwards.
class Statement {
 public:
  // `in_use` marks a statement kept by the connection; nullptr for one of its own.
  Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use, const Place& place);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, const Cell& cell);
  void BindInteger(int index, int64_t n);
  void BindText(int index, std::string_view s);
  // True when a row is ready; false when the statement is done. Raises on failure.
  bool Step();
  // Runs a statement that yields no rows.
  void Run();
  Cell Column(int index) const;
  int64_t ColumnInteger(int index) const;
  std::string ColumnText(int index) const;

 private:
  Connection& connection_;
  sqlite3_stmt* stmt_;
  bool* in_use_;
  Place place_;
};

// An open database. Statements are prepared once per text and kept for the connection's
// lifetime; the database holds no lock between calls, as every statement is reset after use.
class Connection {
 public:
  // Opens the database at `path` (its name, for messages) in the directory `open_directory`
  // gives, or, when it is empty, in the directory of `path` opened by its path. Raises
  // (operation "open") when it is missing and `create` is false, is a symbolic link or no
  // regular file (never waited on), cannot be opened, or is not an SQLite database. A new
  // database gets its mark with its first write.
  static std::unique_ptr<Connection> Open(const std::string& path,
                                          const std::function<int(Handle*)>& open_directory,
                                          bool create, std::chrono::milliseconds busy_wait);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement Prepare(const std::string& sql, const Place& place);
  // Runs statements that yield no rows (BEGIN, COMMIT, ALTER TABLE).
  void Execute(const std::string& sql, const Place& place);
  int64_t LastInsertRowid() const;
  // True when no transaction is open.
  bool Autocommit() const;
  int Changes() const;
  // How long a statement waits for another user's lock of the database before it fails.
  void SetBusyWait(std::chrono::milliseconds wait);
  [[noreturn]] void Raise(int code, const Place& place) const;
  // The database's path, as the system names it.
  const std::string& path() const { return path_; }
  // The database's directory, held open while the connection lives, and the database's name
  // in it: the database and its journal are reached through the directory's handle, and so
  // are its side files.
  Handle directory() const { return directory_.get(); }
  const std::string& name() const { return name_; }

  // Whether the database carried a mark when it was opened: its texts are UTF-8 then, for as
  // long as it is open. Without one, each read says whether it has one by now.
  bool marked_at_open() const { return marked_at_open_; }
  // The database's mark, read now: 0 when it has none.
  int64_t Mark(const Place& place);
  // How the unmarked database holds its texts, decided at the first call (ScanUnmarked).
  const UnmarkedTexts& Unmarked(const Place& place);
  // Called inside a write transaction before its first write: an unmarked database is
  // converted and marked there (MarkTexts). Raises as MarkTexts.
  void MarkBeforeWrite(const Place& place);

 private:
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  Connection(sqlite3* db, std::string path, OwnedHandle directory, std::string name)
      : db_(db), path_(std::move(path)), directory_(std::move(directory)), name_(std::move(name)) {}

  sqlite3* db_;
  std::string path_;
  OwnedHandle directory_;  // closed after the database
  std::string name_;
  std::unordered_map<std::string, Cached> statements_;
  bool marked_at_open_ = false;
  std::optional<UnmarkedTexts> unmarked_;
};

// A write transaction that takes the database's write lock at once (BEGIN IMMEDIATE), so that
// a check made inside it still holds when its change is written. Rolled back unless committed.
// Inside a transaction already open (one that holds appended rows) it is a savepoint of it. An
// unmarked database is converted and marked in it first (Connection::MarkBeforeWrite).
class Transaction {
 public:
  Transaction(Connection& connection, const Place& place);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  void Abandon();

  Connection& connection_;
  Place place_;
  bool open_ = true;
  bool nested_ = false;
};

}  // namespace fl::host::sqlite
