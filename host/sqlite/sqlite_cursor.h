// Internal to the SQLite store: the schema of a table as the store keeps it, what the store's
// cursors share with it, the match SQL, and the cursor (see sqlite_backend.h for the
// conventions).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/backend.h"
#include "firma/host/sql/sql_table.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/host/sqlite/sqlite_connection.h"

namespace fl::host::sqlite {

// "?n".
std::string Numbered(size_t n);

using Condition = sql::Condition<Cell>;

struct SqliteSchema : sql::TableSchema {
  using TableSchema::TableSchema;
  std::string insert_sql;  // a row of every column, bound in column order
};

// See sql::BackendBase::Match. Texts are matched in their UTF-8 form and, with `either` (a
// database that had no mark when it was opened), in their code page 852 form too.
Condition Match(const ColumnDef& column, const Value& wanted, size_t first = 1,
                bool either = false);

// Binds the values to the statement's parameters from `first` on.
void BindAll(Statement& st, const std::vector<Cell>& values, int first = 1);

// What the store's cursors share with it. The store outlives its cursors.
struct StoreState {
  SqliteOptions options;
  std::unique_ptr<Connection> connection;
  std::string lock_path;  // for messages
  std::string lock_name;  // in the database's directory
  std::string name;       // the database's path as messages name it, in code page 852

  const std::string& database() const { return name; }

  // The write transaction that holds appended rows until they are stored and serialises a
  // table's appends: begun by the first holder, committed when the last one lets go. Nobody
  // else can write, nor see the held rows, before then.
  int holders = 0;
  bool began = false;
  bool doomed = false;  // a held row could not be taken back: roll everything back

  // Takes part in the transaction, beginning it when there is none; the wait for another
  // user's write lock is `bound` when given.
  void Hold(const Place& place, std::optional<std::chrono::milliseconds> bound);
  // The last holder commits; a commit that fails is rolled back whole and raised.
  void LetGo(const Place& place);
};

// A cursor over the rows of the table that meet the condition, on the first of them.
std::unique_ptr<Cursor> NewCursor(StoreState& store, std::shared_ptr<const SqliteSchema> schema,
                                  Condition condition, std::string_view operation);

}  // namespace fl::host::sqlite
