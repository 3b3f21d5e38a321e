// Internal to the PostgreSQL store: the schema of a table as the store keeps it, what the
// store's cursors share with it, the match SQL, and the cursor (see postgres_backend.h for the
// conventions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "firma/common/names.h"
#include "firma/host/backend.h"
#include "firma/host/postgres/pg_connection.h"
#include "firma/host/postgres/pg_values.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/sql/sql_table.h"

namespace fl::host::pg {

// The row key of every table; not one of the table's columns.
inline constexpr std::string_view kRowKey = "rowid";
inline constexpr const char* kRowKeyQuoted = "\"rowid\"";
// A cursor's first batch holds a whole small table; later ones grow for long scans.
inline constexpr int kFirstBatch = 128;
// The condition every row meets.
inline constexpr std::string_view kAlways = "true";

// "$n".
std::string Numbered(size_t n);

using Condition = sql::Condition<Cell>;

struct PgSchema : sql::TableSchema {
  using TableSchema::TableSchema;
  bool YearUnique() const {
    return year_column >= 0 && unique.count(columns[size_t(year_column)].name) > 0;
  }

  std::vector<StringType> strings;
  bool has_row_key = false;
  std::string row_key_type;       // as the catalogue spells it
  std::set<std::string> unique;   // columns with a unique index of their own
  std::set<std::string> indexed;  // columns that lead an index
  int32_t lock_key = 0;           // the first half of the advisory-lock keys of its records
  // Other tables of the schema whose names differ from this one's only in letter case: the
  // name is then ambiguous, and none of them is taken for it.
  std::vector<std::string> namesakes;
};

using Catalogue = NameMap<std::shared_ptr<PgSchema>>;

// The advisory-lock key of record `row` (an expression) of the table whose key is `table`.
// Distinct records whose keys collide merely exclude each other.
std::string LockKeySql(std::string_view table, std::string_view row);

// See sql::BackendBase::Match.
Condition Match(const PgSchema& schema, int index, const Value& wanted, size_t first = 1);

// The rows of one answer that a cursor walks: all of them, or those picked out of it.
class Batch {
 public:
  Batch() = default;
  explicit Batch(Result result) : result_(std::move(result)) {}
  Batch(Result result, std::vector<int> picked)
      : result_(std::move(result)), picked_(std::move(picked)) {}

  int rows() const { return picked_ ? int(picked_->size()) : result_.rows(); }
  // The row of the answer that is row `i` of the batch.
  int Row(int i) const { return picked_ ? (*picked_)[size_t(i)] : i; }
  const Result& result() const { return result_; }

 private:
  Result result_;
  std::optional<std::vector<int>> picked_;
};

// What the store's cursors share with it. The store outlives its cursors.
struct StoreState {
  PostgresOptions options;
  std::unique_ptr<Connection> connection;
  std::string schema;  // the connection's current schema
  Catalogue catalogue;
  bool catalogue_stale = false;
  // Record locks held by the cursors of this store: the server's advisory locks are the
  // session's, so cursors sharing the session exclude each other here.
  std::set<std::pair<int32_t, int64_t>> held;
  // Rows read under no lock that cursors opened later on the same rows get instead of asking
  // the server again: the tables read with the catalogue (PostgresOptions::read_ahead), and
  // what an existence test read for the cursor the library opens next. A write, an append or
  // a lock of this store, a structure update, a catalogue read again and a new session drop
  // them all: from then on rows come from the server, and a locked record is always read
  // again under its lock.
  struct Read {
    std::shared_ptr<const PgSchema> schema;
    std::string condition;
    std::vector<Cell> values;
    Result rows;  // the first batch (kFirstBatch rows at most), in key order
    uint64_t epoch = 0;
  };
  std::vector<Read> reads;
  // A cursor serialises its table's appends in a transaction of the session: statements run
  // inside it, and none of them may begin or commit one of its own meanwhile.
  bool in_transaction = false;

  const std::string& server() const { return connection->server(); }

  // Keeps the first batch of the rows of `schema` that meet the condition.
  void Keep(std::shared_ptr<const PgSchema> schema, const Condition& condition, Result rows);
  // The first batch of the rows that meet the condition, from the rows kept: the rows kept
  // for the same condition, or those of a whole table kept (when it fitted in its batch) that
  // hold the number a condition on a numeric column wants. Nothing when no rows kept serve.
  std::optional<Batch> Reuse(const PgSchema& schema, const Condition& condition) const;
  void Forget() { reads.clear(); }

  // What statements do to the rows kept: statements that change nothing and take no lock
  // leave them; any other drops them.
  enum class Effect { kReads, kChanges };
  // Runs the statements; a statement that found the catalogue out of date has it read again
  // at the next use.
  std::vector<Result> Run(const std::vector<Step>& steps, const Place& place,
                          bool repeatable = false, Effect effect = Effect::kChanges);
  // Runs one statement; raises when it fails.
  Result Exec(const std::string& sql, std::vector<Param> params, const Place& place,
              bool repeatable = false, Effect effect = Effect::kChanges);
  [[noreturn]] void Raise(const Result& r, const Place& place) {
    connection->Raise(r.failure(), place);
  }
};

// The rows that meet the condition after the key given as the parameter after the condition's,
// in key order; the batch's size follows.
std::string NextSql(const PgSchema& schema, const Condition& condition);

// A cursor over the rows of the table that meet the condition, on the first of them.
std::unique_ptr<Cursor> NewCursor(StoreState& store, std::shared_ptr<const PgSchema> schema,
                                  Condition condition, std::string_view operation);

}  // namespace fl::host::pg
