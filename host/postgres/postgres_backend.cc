#include "host/postgres/postgres_backend.h"

#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "common/cp852.h"
#include "common/names.h"
#include "common/scope_exit.h"
#include "host/definitions.h"
#include "host/postgres/pg_connection.h"
#include "host/postgres/pg_values.h"
#include "host/query.h"
#include "host/store_errors.h"

namespace fl::host {

namespace {

using pg::Cell;
using pg::Connection;
using pg::Param;
using pg::Place;
using pg::Result;
using pg::Step;

constexpr std::string_view kFirma = "FIRMA";
constexpr std::string_view kRok = "ROK";
// The row key of every table; not one of the table's columns.
constexpr std::string_view kRowKey = "rowid";
constexpr const char* kRowKeyQuoted = "\"rowid\"";
// A cursor's first batch holds a whole small table; later ones grow for long scans.
constexpr int kFirstBatch = 128;
constexpr int kLargestBatch = 8192;

// The first half of a record's advisory-lock key: the table, by schema and folded name, so
// that every workstation computes the same key and tables of other schemas do not collide.
int32_t TableLockKey(std::string_view schema, std::string_view table) {
  uint32_t h = 2166136261u;
  auto add = [&h](unsigned char byte) {
    h ^= byte;
    h *= 16777619u;
  };
  for (char c : schema) add(static_cast<unsigned char>(c));
  add(0);
  for (char c : table) add(static_cast<unsigned char>(FoldCase(c)));
  return static_cast<int32_t>(h);
}

// The advisory-lock key of record `row` (an expression) of the table whose key is `table`.
// Distinct records whose keys collide merely exclude each other.
std::string LockKeySql(std::string_view table, std::string_view row) {
  return "((" + std::string(table) + "::bigint << 32) | (" + std::string(row) +
         "::bigint & 4294967295))";
}

struct TableSchema {
  std::string name;  // as the catalogue spells it
  std::string quoted;
  std::vector<ColumnDef> columns;
  std::vector<pg::StringType> strings;
  std::vector<std::string> types;  // as format_type gives them
  NameIndex index;
  std::string select_list;  // row key first, then every column by name
  bool has_row_key = false;
  std::set<std::string> unique;   // columns with a unique index of their own
  std::set<std::string> indexed;  // columns that lead an index
  int32_t lock_key = 0;
  int rok = -1;  // the year column of the company table; -1 elsewhere
  bool company = false;

  int Find(std::string_view column) const {
    auto it = index.find(column);
    return it == index.end() ? -1 : it->second;
  }
  bool RokUnique() const { return rok >= 0 && unique.count(columns[size_t(rok)].name) > 0; }
};

using Catalogue = NameMap<std::shared_ptr<TableSchema>>;

bool FindColumn(const TableDef& def, std::string_view name) {
  for (const ColumnDef& c : def.columns) {
    if (EqualsIgnoreCase(c.name, name)) return true;
  }
  return false;
}

// A condition on rows: SQL whose values are bound to $1..$n, never spliced into the text.
struct Condition {
  std::string sql = "true";
  std::vector<Cell> values;
};

std::string NumberParam(const Value& v) {
  if (v.IsWhole()) return std::to_string(v.AsWhole());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v.AsDecimal());
  return buf;
}

// Rows whose column holds the wanted value, compared as the library compares query values:
// numbers by value, strings without regard to trailing blanks. A value the column cannot hold
// matches nothing. NULL, which reads as the blank value, matches the blank value.
Condition Match(const TableSchema& schema, int index, const Value& wanted) {
  const ColumnDef& column = schema.columns[size_t(index)];
  if (wanted.IsNil() || wanted.IsArray() || wanted.IsObject() || !KindFits(column, wanted)) {
    return {"false", {}};
  }
  const std::string c = pg::QuoteName(column.name);
  const std::string or_null = " OR " + c + " IS NULL";
  Condition out;
  switch (KindClass(column.kind)) {
    case 's': {
      std::string text = Cp852ToUtf8(TrimTrailingBlanks(wanted.AsString()));
      bool empty = text.empty();
      // character(w) ignores trailing blanks itself, and its index serves the comparison.
      out.sql = schema.strings[size_t(index)] == pg::StringType::kPadded
                    ? "(" + c + " = $1::bpchar"
                    : "(rtrim(" + c + ", ' ') = $1::text";
      out.sql += (empty ? or_null : "") + ")";
      out.values = {std::move(text)};
      return out;
    }
    case 'n': {
      double d = wanted.AsNumber();
      if (!std::isfinite(d)) return {"false", {}};
      bool whole_column = column.kind == 'N' && column.decimals == 0;
      if (whole_column && d != std::floor(d)) return {"false", {}};
      // The parameter takes the column's own type, so an index on it serves.
      out.sql = "(" + c + " = $1" + (d == 0.0 ? or_null : "") + ")";
      // A whole number wanted as a decimal is given as one; past the 64-bit range as the
      // decimal it is, which the column's type reads all the same.
      std::optional<int64_t> whole;
      if (whole_column && !wanted.IsWhole()) {
        const double r = std::round(d);
        if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) whole = int64_t(r);
      }
      out.values = {whole ? std::to_string(*whole) : NumberParam(wanted)};
      return out;
    }
    case 'l':
      out.sql = "(" + c + " = $1" + (wanted.AsLogical() ? "" : or_null) + ")";
      out.values = {std::string(wanted.AsLogical() ? "t" : "f")};
      return out;
    default:
      if (wanted.AsDate().empty()) return {"(" + c + " IS NULL)", {}};
      out.sql = "(" + c + " = $1)";
      out.values = {wanted.AsDate().ToIso()};
      return out;
  }
}

std::string Placeholder(size_t n) { return "$" + std::to_string(n); }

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
  // The rows an existence test read, for the cursor opened next over the same table and
  // condition: the library tests for a row and then opens it, and this spares the second
  // round trip. Anything else sent to the server first drops them.
  struct Prefetched {
    const TableSchema* schema = nullptr;
    std::string condition;
    std::vector<Cell> values;
    Result rows;
  };
  std::optional<Prefetched> prefetched;
  // A cursor serialises its table's appends in a transaction of the session: statements run
  // inside it, and none of them may begin or commit one of its own meanwhile.
  bool in_transaction = false;

  const std::string& server() const { return connection->server(); }

  // Runs the statements; a statement that found the catalogue out of date has it read again
  // at the next use.
  std::vector<Result> Run(const std::vector<Step>& steps, const Place& place,
                          bool repeatable = false) {
    prefetched.reset();
    std::vector<Result> results = connection->Pipeline(steps, place, repeatable);
    for (const Result& r : results) {
      if (r.ok()) continue;
      pg::Failure f = r.failure();
      if (f.sqlstate == "42P01" || f.sqlstate == "42703" || f.sqlstate == "0A000") {
        catalogue_stale = true;
      }
    }
    return results;
  }
  Result Exec(const std::string& sql, std::vector<Param> params, const Place& place,
              bool repeatable = false) {
    std::vector<Result> results = Run({Step{sql, std::move(params), false}}, place, repeatable);
    connection->RaiseFirstFailure(results, place);
    return results.front();
  }
  [[noreturn]] void Raise(const Result& r, const Place& place) {
    connection->Raise(r.failure(), place);
  }
};

class PgCursor final : public Cursor {
 public:
  PgCursor(StoreState& store, std::shared_ptr<const TableSchema> schema, Condition condition,
           std::string_view operation)
      : store_(store), schema_(std::move(schema)), condition_(std::move(condition)) {
    next_sql_ = NextSql(*schema_, condition_);
    row_sql_ = "SELECT " + schema_->select_list + " FROM " + schema_->quoted + " WHERE " +
               kRowKeyQuoted + " = $1";
    Fetch(INT64_MIN, operation);
  }

  // A failure to store the last changes cannot be raised from here; they are then lost whole,
  // and the lock goes as always.
  ~PgCursor() override {
    pg::Capture([&] { Unlock(); });
  }

  // The rows that meet the condition after the key given as the last parameter, in key
  // order; the batch's size follows.
  static std::string NextSql(const TableSchema& schema, const Condition& condition) {
    return "SELECT " + schema.select_list + " FROM " + schema.quoted + " WHERE (" + condition.sql +
           ") AND " + kRowKeyQuoted + " > " + Placeholder(condition.values.size() + 1) +
           " ORDER BY " + kRowKeyQuoted + " LIMIT ";
  }
  static constexpr int kFirstLimit = kFirstBatch;

  const std::string& table() const override { return schema_->name; }
  const std::vector<ColumnDef>& columns() const override { return schema_->columns; }
  int ColumnIndex(std::string_view name) const override { return schema_->Find(name); }

  bool Eof() override { return eof_; }

  void Skip() override {
    if (eof_) return;
    row_.reset();
    if (in_batch_ && pos_ + 1 < batch_.rows()) {
      ++pos_;
      key_ = batch_.Integer(pos_, 0);
      return;
    }
    if (in_batch_ && !more_) {
      eof_ = true;
      return;
    }
    Fetch(key_, "DBSKIP");
  }

  Value Get(int column) override {
    assert(column >= 0 && column < int(schema_->columns.size()));
    const ColumnDef& def = schema_->columns[size_t(column)];
    if (eof_) return BlankValue(def);
    const RecordPlace place{store_.server(), "FIELD", schema_->name, key_};
    const Cell* cell = nullptr;
    if (HoldsCurrent()) {
      auto it = pending_.find(column);
      if (it != pending_.end()) cell = &it->second;
    }
    if (cell == nullptr && row_) cell = &(*row_)[size_t(column)];
    if (cell != nullptr) {
      return pg::DecodeCell(def, cell->has_value() ? (*cell)->data() : nullptr,
                            cell->has_value() ? (*cell)->size() : 0, !cell->has_value(), place);
    }
    std::string_view text = batch_.Text(pos_, column + 1);
    return pg::DecodeCell(def, text.data(), text.size(), batch_.IsNull(pos_, column + 1), place);
  }

  void Put(int column, const Value& value) override {
    assert(column >= 0 && column < int(schema_->columns.size()));
    const ColumnDef& def = schema_->columns[size_t(column)];
    if (eof_) RaiseRuntime("REPLACE", schema_->name, def.name, "no current record");
    if (!HoldsCurrent()) {
      RaiseRuntime("REPLACE", schema_->name, def.name,
                   "record " + std::to_string(key_) + " is not locked");
    }
    // A refused write on a row appended and not yet stored withdraws the append: no blank
    // row is left behind.
    ScopeExit withdraw([&] {
      if (appended_) pg::Capture([&] { Withdraw(); });
    });
    Cell cell = pg::EncodeValue(def, value, {store_.server(), "REPLACE", schema_->name, key_});
    withdraw.Dismiss();
    pending_[column] = std::move(cell);
  }

  bool Lock() override { return LockCurrent("RECLOCK", std::nullopt); }

  void LockWait(std::chrono::milliseconds bound) override {
    if (!LockCurrent("FORCERECLOCK", bound)) RaiseRecordLocked("FORCERECLOCK", schema_->name, key_);
  }

  void Unlock() override {
    if (!locked_) return;
    const Place place{"RECUNLOCK", schema_->name, ""};
    const int64_t row = *locked_;
    if (lock_epoch_ != store_.connection->epoch()) {
      // The session that held the lock is gone, and the lock with it.
      bool lost = !pending_.empty() || (appended_ && !appended_stored_);
      appended_ = false;
      Forget();
      if (lost) {
        Error e = pg::ServerError(store_.server(), place, pg::Failure{"", "", true});
        e.description += "; the changes to record " + std::to_string(row) + " were not stored";
        Raise(std::move(e));
      }
      return;
    }
    if (appended_) {
      StoreAppended(place, true);
      return;
    }
    if (pending_.empty()) {
      Release();
      return;
    }
    // The writes are committed before the lock goes, so whoever takes it next reads them;
    // the sync between them runs the unlock whatever became of the write.
    std::string sql = "UPDATE " + schema_->quoted + " SET ";
    std::vector<Param> params;
    for (const auto& [column, cell] : pending_) {
      sql += (params.empty() ? "" : ", ") + pg::QuoteName(schema_->columns[size_t(column)].name) +
             " = " + Placeholder(params.size() + 1);
      params.push_back(cell);
    }
    params.push_back(std::to_string(row));
    sql += std::string(" WHERE ") + kRowKeyQuoted + " = " + Placeholder(params.size());
    std::map<int, Cell> written = std::move(pending_);
    ScopeExit forget([&] { Forget(); });
    std::vector<Result> results =
        store_.Run({Step{sql, std::move(params), true}, UnlockStep(row)}, place);
    forget.Dismiss();
    Forget();
    if (!results[0].ok()) store_.Raise(results[0], place);
    if (results[0].Affected() != 1) {
      RaiseRecordGone(place.operation, schema_->name, row, store_.server(),
                      "; the changes were not stored");
    }
    if (!eof_ && key_ == row) {
      Materialize();
      for (auto& [column, cell] : written) (*row_)[size_t(column)] = std::move(cell);
    }
  }

  // A transaction holding an advisory lock of the table (the one the company table's appends
  // take), waited for at most `bound`: the appends of every workstation to the table wait for
  // each other. The rows are read again inside it, each statement seeing what others
  // committed, and what body appends is committed when it ends (the appended row stays locked
  // by this cursor).
  void SerializeAppends(std::chrono::milliseconds bound,
                        const std::function<void()>& body) override {
    Unlock();
    const Place place{"RECAPPEND", schema_->name, ""};
    if (store_.in_transaction) {
      // Inside another cursor's serialisation of this session: the lock is the session's.
      store_.prefetched.reset();
      Fetch(INT64_MIN, place.operation);
      body();
      return;
    }
    std::vector<Result> begun = store_.Run(
        {Step{"BEGIN", {}, false},
         Step{"SELECT pg_catalog.set_config('lock_timeout', $1, true)",
              {std::to_string(std::max<int64_t>(1, bound.count())) + "ms"},
              false},
         Step{"SELECT pg_catalog.pg_advisory_xact_lock(" + LockKeySql("$1::integer", "0") + ")",
              {std::to_string(schema_->lock_key)},
              false}},
        place);
    store_.in_transaction = true;
    bool open = true;
    ScopeExit end([&] {
      if (appended_) pg::Capture([&] { Withdraw(); });
      store_.in_transaction = false;
      if (open) pg::Capture([&] { store_.Run({Step{"ROLLBACK", {}, false}}, place); });
    });
    store_.connection->RaiseFirstFailure(begun, place);
    // Another user's lock waits end at the bound of this wait too; the session's own is put
    // back when the transaction ends.
    store_.Exec("SELECT pg_catalog.set_config('lock_timeout', '0', true)", {}, place);
    Fetch(INT64_MIN, place.operation);
    body();
    if (appended_) StoreAppended(place, false);
    open = false;
    store_.in_transaction = false;
    store_.Exec("COMMIT", {}, place);
  }

  // A row of another table than the company table is held by this cursor until Unlock (or
  // the end of SerializeAppends): its row key is reserved and locked now, the row is written
  // then, so that no other user sees it before. A Put refused on it withdraws it, and the
  // cursor is then at end of file. A company row is written at once (one a year, which
  // every workstation must see); a refused Put deletes it again.
  void Append() override {
    Unlock();
    const Place place{"RECAPPEND", schema_->name, ""};
    // Without ROK no row can belong to the accounting year.
    if (schema_->company && schema_->rok < 0) {
      RaiseNoYears(place.operation, schema_->name, store_.server());
    }
    std::vector<Cell> row;
    row.reserve(schema_->columns.size());
    for (const ColumnDef& c : schema_->columns) row.push_back(pg::BlankCell(c));
    if (schema_->company) row[size_t(schema_->rok)] = std::to_string(store_.options.year);

    std::string names;
    std::vector<Param> params;
    std::string values;
    for (size_t i = 0; i < row.size(); ++i) {
      names += (i ? ", " : "") + pg::QuoteName(schema_->columns[i].name);
      params.push_back(row[i]);
      values += (i ? ", " : "") + Placeholder(i + 1) + "::" + schema_->types[i];
    }
    params.push_back(std::to_string(schema_->lock_key));
    const std::string table_key = Placeholder(params.size()) + "::integer";
    // The lock of the new row is taken before the row is committed, so that no other user
    // can lock it first.
    const std::string returning = std::string(" RETURNING ") + kRowKeyQuoted + ", " +
                                  "pg_catalog.pg_try_advisory_lock(" +
                                  LockKeySql(table_key, kRowKeyQuoted) + ")";
    std::optional<int64_t> added;
    std::optional<int64_t> existing;
    if (!schema_->company) {
      Result r = store_.Exec(
          "SELECT k, pg_catalog.pg_try_advisory_lock(" + LockKeySql("$2::integer", "k") +
              ") FROM (SELECT pg_catalog.nextval(pg_catalog.pg_get_serial_sequence($1, $3)) AS k) "
              "AS reserved",
          {schema_->quoted, std::to_string(schema_->lock_key), std::string(kRowKey)}, place);
      if (r.IsNull(0, 0)) {
        RaiseFor(ErrorKind::kCorrupt, place.operation, schema_->name, "",
                 "table " + schema_->name + " of database " + store_.server() +
                     " has a row key (column rowid) that gives no new keys");
      }
      added = r.Integer(0, 0);
      if (!r.Logical(0, 1)) RaiseRecordLocked(place.operation, schema_->name, *added);
      Detach();
      eof_ = false;
      key_ = *added;
      row_ = std::move(row);
      Hold(*added);
      appended_ = true;
      appended_stored_ = false;
      return;
    } else {
      // One company row per year. The appends of a table wait for each other on a lock of
      // the transaction, so that the test and the insert are one step for every workstation
      // even where no unique index backs them; the index, where there is one, holds as well.
      Condition year = Match(*schema_, schema_->rok, Int(store_.options.year));
      std::string year_sql = year.sql;
      for (size_t i = 0; i < year.values.size(); ++i) {
        const std::string from = "$" + std::to_string(i + 1);
        params.push_back(year.values[i]);
        size_t at = year_sql.find(from);
        if (at != std::string::npos) year_sql.replace(at, from.size(), Placeholder(params.size()));
      }
      std::vector<Step> steps;
      const bool own = !store_.in_transaction;
      steps.push_back(own ? Step{"BEGIN", {}, false} : Step{"SELECT 1", {}, false});
      steps.push_back(
          {"SELECT pg_catalog.pg_advisory_xact_lock(" + LockKeySql("$1::integer", "0") + ")",
           {std::to_string(schema_->lock_key)},
           false});
      steps.push_back({"INSERT INTO " + schema_->quoted + " (" + names + ") SELECT " + values +
                           " WHERE NOT EXISTS (SELECT 1 FROM " + schema_->quoted + " WHERE " +
                           year_sql + ") ON CONFLICT DO NOTHING" + returning,
                       params, false});
      steps.push_back({std::string("SELECT ") + kRowKeyQuoted + " FROM " + schema_->quoted +
                           " WHERE " + year.sql + " ORDER BY " + kRowKeyQuoted + " LIMIT 1",
                       year.values, false});
      steps.push_back(own ? Step{"COMMIT", {}, true} : Step{"SELECT 1", {}, true});
      std::vector<Result> results = store_.Run(steps, place);
      const Result& insert = results[2];
      bool locked_new = insert.ok() && insert.rows() == 1 && insert.Logical(0, 1);
      bool committed = true;
      for (const Result& r : results) committed = committed && r.ok();
      if (!committed) {
        if (locked_new) {
          pg::Capture([&] { store_.Run({UnlockStep(insert.Integer(0, 0))}, place); });
        }
        if (own) pg::Capture([&] { store_.Run({Step{"ROLLBACK", {}, false}}, place); });
        store_.connection->RaiseFirstFailure(results, place);
      }
      if (insert.rows() == 1) {
        added = insert.Integer(0, 0);
        if (!locked_new) RaiseRecordLocked(place.operation, schema_->name, *added);
      } else if (results[3].rows() == 1) {
        existing = results[3].Integer(0, 0);
      } else {
        RaiseFor(ErrorKind::kInternal, place.operation, schema_->name, "",
                 "database " + store_.server() + " neither added nor kept the row of " +
                     std::to_string(store_.options.year));
      }
    }
    Detach();
    eof_ = false;
    if (existing) {
      // The year's row exists (another user appended it first): it becomes the current and
      // locked record, as the appended one would have.
      key_ = *existing;
      if (!LockCurrent(place.operation, store_.options.lock_wait)) {
        RaiseRecordLocked(place.operation, schema_->name, key_);
      }
      return;
    }
    key_ = *added;
    row_ = std::move(row);
    Hold(*added);
    appended_ = true;
    appended_stored_ = true;
  }

  int64_t RecordNumber() override { return eof_ ? 0 : key_; }

 private:
  bool HoldsCurrent() const { return !eof_ && locked_ && *locked_ == key_; }

  // Writes the appended row with what was written to it; the lock goes too when `release`.
  // When the row cannot be written nothing of it stays, and the lock goes all the same.
  void StoreAppended(const Place& place, bool release) {
    const int64_t row = *locked_;
    std::vector<Step> steps;
    if (!appended_stored_) {
      Materialize();
      for (auto& [column, cell] : pending_) (*row_)[size_t(column)] = cell;
      std::string names = kRowKeyQuoted;
      std::string values = "$1";
      std::vector<Param> params = {std::to_string(row)};
      for (size_t i = 0; i < schema_->columns.size(); ++i) {
        names += ", " + pg::QuoteName(schema_->columns[i].name);
        params.push_back((*row_)[i]);
        values += ", " + Placeholder(params.size()) + "::" + schema_->types[i];
      }
      steps.push_back({"INSERT INTO " + schema_->quoted + " (" + names +
                           ") OVERRIDING SYSTEM VALUE VALUES (" + values + ")",
                       std::move(params), true});
      pending_.clear();
    } else if (!pending_.empty()) {
      std::string sql = "UPDATE " + schema_->quoted + " SET ";
      std::vector<Param> params;
      for (const auto& [column, cell] : pending_) {
        sql += (params.empty() ? "" : ", ") + pg::QuoteName(schema_->columns[size_t(column)].name) +
               " = " + Placeholder(params.size() + 1);
        params.push_back(cell);
        (*row_)[size_t(column)] = cell;
      }
      params.push_back(std::to_string(row));
      sql += std::string(" WHERE ") + kRowKeyQuoted + " = " + Placeholder(params.size());
      steps.push_back({sql, std::move(params), true});
      pending_.clear();
    }
    appended_ = false;
    if (release) steps.push_back(UnlockStep(row));
    if (steps.empty()) return;
    if (release) Forget();
    std::vector<Result> results = store_.Run(steps, place);
    if (!results.front().ok()) {
      if (!release) Release();
      eof_ = true;
      store_.Raise(results.front(), place);
    }
  }

  // Takes back the appended row: nothing of it stays, the lock goes, and the cursor is at end
  // of file.
  void Withdraw() {
    const Place place{"RECAPPEND", schema_->name, ""};
    const int64_t row = *locked_;
    const bool stored = appended_stored_;
    appended_ = false;
    eof_ = true;
    Forget();
    std::vector<Step> steps;
    if (stored) {
      steps.push_back({"DELETE FROM " + schema_->quoted + " WHERE " + kRowKeyQuoted + " = $1",
                       {std::to_string(row)},
                       true});
    }
    steps.push_back(UnlockStep(row));
    std::vector<Result> results = store_.Run(steps, place);
    store_.connection->RaiseFirstFailure(results, place);
  }

  Step UnlockStep(int64_t row) const {
    return Step{"SELECT pg_catalog.pg_advisory_unlock(" + LockKeySql("$1::integer", "$2") + ")",
                {std::to_string(schema_->lock_key), std::to_string(row)},
                true};
  }

  // The current row leaves the batch: later moves read on from its key.
  void Detach() {
    batch_ = Result();
    pos_ = 0;
    in_batch_ = false;
    row_.reset();
  }

  // The current row's cells, copied out of the batch so that they can change.
  void Materialize() {
    if (row_) return;
    std::vector<Cell> cells;
    cells.reserve(schema_->columns.size());
    for (size_t i = 0; i < schema_->columns.size(); ++i) {
      if (batch_.IsNull(pos_, int(i) + 1)) {
        cells.emplace_back();
      } else {
        cells.emplace_back(std::string(batch_.Text(pos_, int(i) + 1)));
      }
    }
    row_ = std::move(cells);
  }

  void ReadRow(const Result& r, int row) {
    std::vector<Cell> cells;
    cells.reserve(schema_->columns.size());
    for (size_t i = 0; i < schema_->columns.size(); ++i) {
      if (r.IsNull(row, int(i) + 1)) {
        cells.emplace_back();
      } else {
        cells.emplace_back(std::string(r.Text(row, int(i) + 1)));
      }
    }
    row_ = std::move(cells);
  }

  // Reads the next batch of rows after `after` that meet the condition, one round trip.
  void Fetch(int64_t after, std::string_view operation) {
    auto& ahead = store_.prefetched;
    if (after == INT64_MIN && ahead && ahead->schema == schema_.get() &&
        ahead->condition == condition_.sql && ahead->values == condition_.values) {
      batch_ = std::move(ahead->rows);
      ahead.reset();
    } else {
      std::vector<Param> params(condition_.values.begin(), condition_.values.end());
      params.push_back(std::to_string(after));
      batch_ = store_.Exec(next_sql_ + std::to_string(limit_), std::move(params),
                           Place{operation, schema_->name, ""}, true);
    }
    more_ = batch_.rows() == limit_;
    limit_ = std::min(limit_ * 8, kLargestBatch);
    pos_ = 0;
    in_batch_ = true;
    row_.reset();
    eof_ = batch_.rows() == 0;
    if (!eof_) key_ = batch_.Integer(0, 0);
  }

  // Takes the current record's lock, waiting up to `wait` when given; false when another
  // user holds it.
  bool LockCurrent(std::string_view operation, std::optional<std::chrono::milliseconds> wait) {
    if (eof_) RaiseRuntime(std::string(operation), schema_->name, "", "no current record to lock");
    if (HoldsCurrent()) return true;
    Unlock();
    // Another cursor of this store: the session is the same, so the server would grant it,
    // and nothing can release it while this one waits.
    if (store_.held.count({schema_->lock_key, key_})) return false;
    const Place place{operation, schema_->name, ""};
    const std::vector<Param> key = {std::to_string(schema_->lock_key), std::to_string(key_)};
    const std::string lock_key = LockKeySql("$1::integer", "$2");
    std::vector<Step> steps;
    if (wait) {
      // The server waits, bounded by lock_timeout, which is set for this one statement.
      steps.push_back({"SELECT pg_catalog.set_config('lock_timeout', $1, false)",
                       {std::to_string(std::max<int64_t>(1, wait->count())) + "ms"},
                       true});
      steps.push_back({"SELECT pg_catalog.pg_advisory_lock(" + lock_key + "), true", key, true});
      steps.push_back({"RESET lock_timeout", {}, true});
    } else {
      steps.push_back({"SELECT pg_catalog.pg_try_advisory_lock(" + lock_key + ")", key, true});
    }
    // Read again under the lock, in a statement of its own so that it sees every change
    // committed before the lock was granted.
    steps.push_back({row_sql_, {std::to_string(key_)}, true});
    std::vector<Result> results = store_.Run(steps, place, true);
    const Result& lock = results[wait ? 1 : 0];
    const Result& reread = results.back();
    if (!lock.ok()) {
      if (lock.failure().sqlstate == "55P03") return false;
      store_.Raise(lock, place);
    }
    if (!lock.Logical(0, wait ? 1 : 0)) return false;
    Hold(key_);
    ScopeExit release([&] { Release(); });
    if (!reread.ok()) store_.Raise(reread, place);
    if (reread.rows() == 0) RaiseRecordGone(operation, schema_->name, key_, store_.server());
    release.Dismiss();
    ReadRow(reread, 0);
    return true;
  }

  void Hold(int64_t row) {
    locked_ = row;
    lock_epoch_ = store_.connection->epoch();
    store_.held.insert({schema_->lock_key, row});
  }

  void Forget() {
    if (!locked_) return;
    store_.held.erase({schema_->lock_key, *locked_});
    locked_.reset();
    pending_.clear();
  }

  // Gives the lock back to the server. A refusal would mean a broken connection, and the lock
  // goes with the connection anyway.
  void Release() {
    if (!locked_) return;
    int64_t row = *locked_;
    bool live = lock_epoch_ == store_.connection->epoch();
    Forget();
    if (live) {
      pg::Capture([&] { store_.Run({UnlockStep(row)}, Place{"RECUNLOCK", schema_->name, ""}); });
    }
  }

  StoreState& store_;
  std::shared_ptr<const TableSchema> schema_;
  Condition condition_;
  std::string next_sql_;
  std::string row_sql_;
  int limit_ = kFirstBatch;
  Result batch_;
  int pos_ = 0;
  bool in_batch_ = false;
  bool more_ = false;
  bool eof_ = true;
  int64_t key_ = 0;
  std::optional<std::vector<Cell>> row_;  // the current row, when it is not the batch's
  std::optional<int64_t> locked_;
  bool appended_ = false;         // the locked record is an appended row not yet stored
  bool appended_stored_ = false;  // ... but written already (a company row)
  uint64_t lock_epoch_ = 0;
  std::map<int, Cell> pending_;  // writes to the locked record, stored when it is unlocked
};

// The catalogue of the connection's current schema: one row per column of every table, and
// the columns that have a unique index of their own. $1 chooses one table, or NULL for all.
constexpr const char* kColumnsSql =
    "SELECT c.relname, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod)"
    " FROM pg_catalog.pg_class c"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " LEFT JOIN pg_catalog.pg_attribute a"
    "   ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped"
    " WHERE n.nspname = pg_catalog.current_schema() AND c.relkind IN ('r', 'p')"
    "   AND ($1::text IS NULL OR lower(c.relname) = lower($1::text))"
    " ORDER BY c.relname, a.attnum";
constexpr const char* kIndexSql =
    "SELECT c.relname, a.attname, i.indisunique AND i.indnatts = 1"
    " FROM pg_catalog.pg_index i"
    " JOIN pg_catalog.pg_class c ON c.oid = i.indrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = i.indkey[0]"
    " WHERE n.nspname = pg_catalog.current_schema() AND i.indpred IS NULL"
    "   AND i.indexprs IS NULL"
    "   AND ($1::text IS NULL OR lower(c.relname) = lower($1::text))";

class PgBackend final : public PostgresBackend {
 public:
  explicit PgBackend(const PostgresOptions& options) {
    state_.options = options;
    state_.connection = Connection::Open(options.conninfo);
    LoadCatalogue(Place{"open", "", ""});
  }

  int64_t round_trips() const override { return state_.connection->round_trips(); }
  const std::string& server() const override { return state_.server(); }

  // Only a table the database does not hold is answered with nullptr; every other failure
  // (a database that cannot be read or stays locked, a damaged catalogue) is raised, naming
  // the table, so that it is never taken for a missing table.
  std::unique_ptr<Cursor> Open(std::string_view table, Error* why) override {
    return OpenTable(table, why);
  }

  // The database keeps no files; a store that also keeps files answers for them.
  bool FileExists(std::string_view) override { return false; }

  bool IsSqlTable(std::string_view table) override {
    std::string_view name = TableOfPath(table);
    return FindSchema(name, Place{"XDLISSQLTABLE", name, ""}) != nullptr;
  }

  // Reads the rows a cursor would read first, so that a cursor opened next on them needs no
  // round trip of its own.
  bool Exists(std::string_view statement) override {
    Parsed p = ParseLibraryStatement(statement, "XQLEXISTS");
    std::vector<Param> params(p.condition.values.begin(), p.condition.values.end());
    params.push_back(std::to_string(INT64_MIN));
    Result r = state_.Exec(
        PgCursor::NextSql(*p.schema, p.condition) + std::to_string(PgCursor::kFirstLimit),
        std::move(params), Place{"XQLEXISTS", p.schema->name, ""}, true);
    const bool any = r.rows() > 0;
    state_.prefetched = StoreState::Prefetched{p.schema.get(), p.condition.sql,
                                               std::move(p.condition.values), std::move(r)};
    return any;
  }

  std::unique_ptr<Cursor> Query(std::string_view statement) override {
    Parsed p = ParseLibraryStatement(statement, "XQL");
    return std::make_unique<PgCursor>(state_, p.schema, std::move(p.condition), "XQL");
  }

  std::unique_ptr<Cursor> Query(std::string_view query_template, const Value& value) override {
    std::optional<ParsedQuery> q = ParseTemplate(query_template);
    if (!q) RaiseUnknownShape("XQL", query_template);
    const Place place{"XQL", q->table, q->column};
    std::shared_ptr<const TableSchema> schema = Schema(q->table, place);
    int column = ColumnOf(*schema, q->column, place.operation);
    auto cursor =
        std::make_unique<PgCursor>(state_, schema, Match(*schema, column, value), place.operation);
    if (cursor->Eof()) return nullptr;
    return cursor;
  }

  StructureChange UpdateStructure(std::string_view path) override {
    std::string name(TableOfPath(path));
    const Place place{"XDLSTRUCTUREUPDATE", name, ""};
    const TableDef* def = FindDefinition(name);
    if (def == nullptr) RaiseUndefinedTable(place.operation, name, state_.server());
    StructureChange change(def->name);
    // Planned on the catalogue read before, so that a table already current costs nothing.
    if (PlanUpdate(*def, FindSchema(def->name, place).get(), place).Empty()) return change;

    // Planned again inside the transaction, under a lock that keeps out the same update by
    // another workstation: that one may have brought the table up to date meanwhile.
    Connection& db = *state_.connection;
    const int32_t table_key = TableLockKey(state_.schema, def->name);
    std::vector<Result> first = state_.Run(
        {Step{"BEGIN", {}, false},
         Step{"SELECT pg_catalog.set_config('lock_timeout', $1, true)",
              {std::to_string(std::max<int64_t>(1, state_.options.lock_wait.count())) + "ms"},
              false},
         Step{"SELECT pg_catalog.pg_advisory_xact_lock(" + LockKeySql("$1::integer", "-1") + ")",
              {std::to_string(table_key)},
              false},
         Step{kColumnsSql, {std::string(def->name)}, false},
         Step{kIndexSql, {std::string(def->name)}, false}},
        place);
    bool open = true;
    ScopeExit rollback([&] {
      if (open) pg::Capture([&] { state_.Run({Step{"ROLLBACK", {}, false}}, place); });
    });
    db.RaiseFirstFailure(first, place);
    Catalogue fresh = BuildCatalogue(first[3], first[4]);
    std::shared_ptr<TableSchema> current;
    if (auto it = fresh.find(def->name); it != fresh.end()) current = it->second;
    Plan plan = PlanUpdate(*def, current.get(), place);
    state_.catalogue_stale = true;
    if (plan.Empty()) return change;

    std::vector<Step> steps;
    std::string table = current ? current->quoted : pg::QuoteName(def->name);
    if (plan.create) {
      std::string sql = "CREATE TABLE " + table + " (" + kRowKeyQuoted +
                        " bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
      for (const ColumnDef& c : def->columns) sql += ", " + pg::ColumnClause(c);
      if (EqualsIgnoreCase(def->name, kFirma) && FindColumn(*def, kRok)) {
        sql += ", UNIQUE (" + pg::QuoteName(kRok) + ")";
      }
      steps.push_back({sql + ")", {}, false});
    } else if (plan.row_key || !plan.missing.empty()) {
      std::string sql = "ALTER TABLE " + table;
      int n = 0;
      if (plan.row_key) {
        sql += std::string(" ADD COLUMN ") + kRowKeyQuoted +
               " bigint GENERATED BY DEFAULT AS IDENTITY UNIQUE";
        ++n;
      }
      for (const ColumnDef* c : plan.missing) {
        sql += std::string(n++ ? "," : "") + " ADD COLUMN " + pg::ColumnClause(*c);
      }
      steps.push_back({sql, {}, false});
    }
    if (plan.unique_rok) {
      // Rows that already share a year keep the table from having the index; appends stay
      // one per year through their lock all the same.
      const std::string rok = pg::QuoteName(current->columns[size_t(current->rok)].name);
      steps.push_back({"DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM " + table + " GROUP BY " + rok +
                           " HAVING count(*) > 1) THEN CREATE UNIQUE INDEX ON " + table + " (" +
                           rok + "); END IF; END$$",
                       {},
                       false});
    }
    for (std::string_view column : plan.indexes) {
      steps.push_back({"CREATE INDEX ON " + table + " (" +
                           pg::QuoteName(ColumnName(*def, current.get(), column)) + ")",
                       {},
                       false});
    }
    steps.push_back({"COMMIT", {}, false});
    std::vector<Result> second = state_.Run(steps, place);
    open = !second.back().ok();
    db.RaiseFirstFailure(second, place);
    change.created = plan.create;
    if (plan.row_key) change.added.push_back(std::string(kRowKey));
    for (const ColumnDef* c : plan.missing) change.added.push_back(c->name);
    return change;
  }

 private:
  // A column of the definition as the table spells it, once the update has made it.
  static std::string ColumnName(const TableDef& def, const TableSchema* table,
                                std::string_view column) {
    int stored = table ? table->Find(column) : -1;
    if (stored >= 0) return table->columns[size_t(stored)].name;
    for (const ColumnDef& c : def.columns) {
      if (EqualsIgnoreCase(c.name, column)) return c.name;
    }
    return std::string(column);
  }

  struct Parsed {
    std::shared_ptr<const TableSchema> schema;
    Condition condition;
  };

  struct Plan {
    bool create = false;
    bool row_key = false;
    bool unique_rok = false;
    std::vector<const ColumnDef*> missing;
    std::vector<std::string_view> indexes;  // lookup columns without an index
    bool Empty() const {
      return !create && !row_key && !unique_rok && missing.empty() && indexes.empty();
    }
  };

  std::unique_ptr<Cursor> OpenTable(std::string_view table, Error* why) {
    std::string_view name = TableOfPath(table);
    const Place place{"OTWORZZBIOR", name, ""};
    if (!FindSchema(name, place)) {
      *why = *pg::Capture([&] { RaiseNoSuchTable(place.operation, name, state_.server()); });
      return nullptr;
    }
    std::shared_ptr<const TableSchema> schema = Schema(name, place);
    Condition condition;
    if (schema->company) {
      if (schema->rok < 0) RaiseNoYears(place.operation, schema->name, state_.server());
      // The company record is the row of the accounting year.
      condition = Match(*schema, schema->rok, Int(state_.options.year));
    }
    return std::make_unique<PgCursor>(state_, schema, std::move(condition), place.operation);
  }

  // The library's own statements, of the shapes it sends. Anything else is refused rather
  // than run: the text would otherwise be free to change or drop data.
  Parsed ParseLibraryStatement(std::string_view text, std::string_view operation) {
    std::optional<ParsedQuery> q = ParseStatement(text);
    if (!q) RaiseUnknownShape(operation, text);
    const Place place{operation, q->table, q->column};
    Parsed p{Schema(q->table, place), {}};
    if (!q->column.empty()) {
      int column = ColumnOf(*p.schema, q->column, operation);
      p.condition = Match(*p.schema, column, *q->literal);
    }
    return p;
  }

  int ColumnOf(const TableSchema& schema, std::string_view column, std::string_view operation) {
    int index = schema.Find(column);
    if (index < 0) RaiseNoSuchColumn(operation, schema.name, column, state_.server());
    return index;
  }

  Catalogue BuildCatalogue(const Result& columns, const Result& indexes) {
    Catalogue out;
    std::shared_ptr<TableSchema> t;
    for (int r = 0; r < columns.rows(); ++r) {
      std::string table(columns.Text(r, 0));
      if (!t || t->name != table) {
        t = std::make_shared<TableSchema>();
        t->name = table;
        t->quoted = pg::QuoteName(table);
        t->company = EqualsIgnoreCase(table, kFirma);
        t->lock_key = TableLockKey(state_.schema, table);
        t->select_list = kRowKeyQuoted;
        out.emplace(table, t);
      }
      if (columns.IsNull(r, 1)) continue;
      std::string column(columns.Text(r, 1));
      if (column == kRowKey) {
        t->has_row_key = true;
        continue;
      }
      pg::ColumnType type = pg::ColumnFromType(column, columns.Text(r, 2));
      int i = int(t->columns.size());
      t->index.emplace(column, i);
      t->select_list += ", " + pg::QuoteName(column);
      if (t->company && EqualsIgnoreCase(column, kRok)) t->rok = i;
      t->columns.push_back(std::move(type.column));
      t->strings.push_back(type.strings);
      t->types.emplace_back(columns.Text(r, 2));
    }
    for (int r = 0; r < indexes.rows(); ++r) {
      auto it = out.find(indexes.Text(r, 0));
      if (it == out.end()) continue;
      it->second->indexed.emplace(indexes.Text(r, 1));
      if (indexes.Logical(r, 2)) it->second->unique.emplace(indexes.Text(r, 1));
    }
    return out;
  }

  // Reads the whole catalogue of the schema in one round trip.
  void LoadCatalogue(const Place& place) {
    std::vector<Result> results = state_.Run(
        {Step{"SELECT pg_catalog.current_schema()", {}, false},
         Step{kColumnsSql, {std::nullopt}, false}, Step{kIndexSql, {std::nullopt}, false}},
        place, true);
    state_.connection->RaiseFirstFailure(results, place);
    state_.schema = results[0].IsNull(0, 0) ? "" : std::string(results[0].Text(0, 0));
    state_.catalogue = BuildCatalogue(results[1], results[2]);
    state_.catalogue_stale = false;
  }

  // The table's columns as the catalogue read last gave them; nullptr when there is no such
  // table.
  std::shared_ptr<const TableSchema> FindSchema(std::string_view name, const Place& place) {
    if (state_.catalogue_stale) LoadCatalogue(place);
    auto it = state_.catalogue.find(name);
    return it == state_.catalogue.end() ? nullptr : it->second;
  }

  std::shared_ptr<const TableSchema> Schema(std::string_view name, const Place& place) {
    std::shared_ptr<const TableSchema> schema = FindSchema(name, place);
    if (!schema) RaiseNoSuchTable(place.operation, name, state_.server());
    if (!schema->has_row_key) {
      RaiseFor(ErrorKind::kCorrupt, place.operation, schema->name, "",
               "table " + schema->name + " of database " + state_.server() +
                   " has no row key (column rowid); a structure update adds it");
    }
    return schema;
  }

  // What the structure update of the table (nullptr: missing) would change. Raises, changing
  // nothing, when a column of the table holds another kind of value than the definition
  // gives it.
  Plan PlanUpdate(const TableDef& def, const TableSchema* table, const Place& place) {
    Plan plan;
    // Lookups by value ("FROM MAGAZYN WHERE MAGAZYN={1}") are served by an index.
    for (std::string_view column : def.lookups) {
      bool company_year = EqualsIgnoreCase(def.name, kFirma) && EqualsIgnoreCase(column, kRok);
      if (table == nullptr) {
        if (!company_year) plan.indexes.push_back(column);
        continue;
      }
      int stored = table->Find(column);
      if (stored >= 0 && table->indexed.count(table->columns[size_t(stored)].name)) continue;
      if (company_year && stored >= 0) continue;  // the unique index of the years serves
      plan.indexes.push_back(column);
    }
    if (table == nullptr) {
      plan.create = true;
      return plan;
    }
    plan.row_key = !table->has_row_key;
    for (const ColumnDef& wanted : def.columns) {
      int stored = table->Find(wanted.name);
      if (stored < 0) {
        plan.missing.push_back(&wanted);
        continue;
      }
      CheckStoredKind(table->columns[size_t(stored)], table->types[size_t(stored)], wanted,
                      place.operation, table->name, state_.server());
    }
    // A year column added now is blank in every row, so it cannot be unique yet; it gets its
    // index at the next update.
    plan.unique_rok = table->company && table->rok >= 0 && !table->RokUnique();
    return plan;
  }

  StoreState state_;
};

}  // namespace

std::unique_ptr<PostgresBackend> NewPostgresBackend(const PostgresOptions& options) {
  return std::make_unique<PgBackend>(options);
}

}  // namespace fl::host
