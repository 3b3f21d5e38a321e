// The PostgreSQL store's cursor. What it holds:
// - Match: the SQL of a condition on one column's value, in the server's terms.
// - StoreState: statements run on the store's connection, marking the catalogue stale when
//   the server found it out of date; the rows kept for later cursors, dropped by any
//   statement that changes something or takes a lock, and the company row of a year picked
//   out of every year's rows.
// - PgCursor: rows read in growing batches, record locks as the session's advisory locks,
//   appends (a company row written at once, any other row held until it is stored, a row
//   whose key is listed already not written at all), writes stored at unlock in one round
//   trip, appends serialised by an advisory lock of the table.
// The store rules both SQL stores share are in host/sql/sql_backend.h.
#include "firma/host/postgres/pg_cursor.h"

#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>

#include "firma/common/cp852.h"
#include "firma/common/scope_exit.h"
#include "firma/host/sql/sql_backend.h"
#include "firma/host/sql/sql_values.h"
#include "firma/host/store_errors.h"

namespace fl::host::pg {

namespace {

// Later batches grow for long scans, up to this.
constexpr int kLargestBatch = 8192;

std::string NumberParam(const Value& v) {
  if (v.IsWhole()) return std::to_string(v.AsWhole());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v.AsDecimal());
  return buf;
}

}  // namespace

std::string Numbered(size_t n) { return "$" + std::to_string(n); }

std::string LockKeySql(std::string_view table, std::string_view row) {
  return "((" + std::string(table) + "::bigint << 32) | (" + std::string(row) +
         "::bigint & 4294967295))";
}

Condition Match(const PgSchema& schema, int index, const Value& wanted, size_t first) {
  const ColumnDef& column = schema.columns[size_t(index)];
  Condition out("false", Numbered, first);
  if (!sql::CanMatch(column, wanted)) return out;
  out.column = index;
  out.wanted = wanted;
  const std::string c = QuoteName(column.name);
  const std::string or_null = " OR " + c + " IS NULL";
  switch (KindClass(column.kind)) {
    case 's': {
      std::string text = Cp852ToUtf8(TrimTrailingBlanks(wanted.AsString()));
      bool empty = text.empty();
      // character(w) ignores trailing blanks itself, and its index serves the comparison.
      const std::string p = out.Bind(std::move(text));
      out.sql = schema.strings[size_t(index)] == StringType::kPadded
                    ? "(" + c + " = " + p + "::bpchar"
                    : "(rtrim(" + c + ", ' ') = " + p + "::text";
      out.sql += (empty ? or_null : "") + ")";
      return out;
    }
    case 'n': {
      double d = wanted.AsNumber();
      if (!std::isfinite(d)) return out;
      bool whole_column = column.kind == 'N' && column.decimals == 0;
      if (whole_column && d != std::floor(d)) return out;
      // A whole number wanted as a decimal is given as one; past the 64-bit range as the
      // decimal it is, which the column's type reads all the same.
      std::optional<int64_t> whole;
      if (whole_column && !wanted.IsWhole()) whole = sql::RoundedWhole(d);
      // The parameter takes the column's own type, so an index on it serves.
      const std::string p = out.Bind(whole ? std::to_string(*whole) : NumberParam(wanted));
      out.sql = "(" + c + " = " + p + (d == 0.0 ? or_null : "") + ")";
      return out;
    }
    case 'l': {
      const std::string p = out.Bind(std::string(wanted.AsLogical() ? "t" : "f"));
      out.sql = "(" + c + " = " + p + (wanted.AsLogical() ? "" : or_null) + ")";
      return out;
    }
    default:
      if (wanted.AsDate().empty()) {
        out.sql = "(" + c + " IS NULL)";
        return out;
      }
      out.sql = "(" + c + " = " + out.Bind(wanted.AsDate().ToIso()) + ")";
      return out;
  }
}

namespace {

// Whether the number a cell holds in the server's text form is `wanted`; nothing for a text
// of another form (an exponent, NaN), which only the server compares.
std::optional<bool> WholeNumberIs(std::string_view text, int64_t wanted) {
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return std::nullopt;
  std::string_view whole = text.substr(digits, i - digits);
  bool fraction = false;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      fraction = fraction || text[i] != '0';
    }
  }
  if (i != text.size()) return std::nullopt;
  if (fraction) return false;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // Past 18 digits a number is no wanted one (those are below 2^53).
  if (whole.size() > 18) return false;
  int64_t n = 0;
  std::from_chars(whole.data(), whole.data() + whole.size(), n);
  return (negative ? -n : n) == wanted;
}

}  // namespace

void StoreState::Keep(std::shared_ptr<const PgSchema> schema, const Condition& condition,
                      Result rows) {
  std::erase_if(reads, [&](const Read& r) {
    return r.schema == schema && r.condition == condition.sql && r.values == condition.values;
  });
  reads.push_back(
      {std::move(schema), condition.sql, condition.values, std::move(rows), connection->epoch()});
}

std::optional<Batch> StoreState::Reuse(const PgSchema& schema, const Condition& condition) const {
  const uint64_t epoch = connection->epoch();
  for (const Read& r : reads) {
    if (r.epoch == epoch && r.schema.get() == &schema && r.condition == condition.sql &&
        r.values == condition.values) {
      return Batch(r.rows);
    }
  }
  // A number wanted in a numeric column (the company row of a year, among every year's) is
  // picked out of the whole table's rows, when the table fitted in its batch.
  if (condition.column < 0 || KindClass(schema.columns[size_t(condition.column)].kind) != 'n' ||
      !condition.wanted.IsNumber()) {
    return std::nullopt;
  }
  const double d = condition.wanted.AsNumber();
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0) {
    return std::nullopt;
  }
  const auto wanted = int64_t(d);
  const int field = condition.column + 1;
  for (const Read& r : reads) {
    if (r.epoch != epoch || r.schema.get() != &schema || r.condition != kAlways ||
        !r.values.empty() || r.rows.rows() >= kFirstBatch) {
      continue;
    }
    std::vector<int> picked;
    for (int row = 0; row < r.rows.rows(); ++row) {
      // NULL reads as the blank value, 0 (as Match compares it).
      std::optional<bool> is =
          r.rows.IsNull(row, field) ? wanted == 0 : WholeNumberIs(r.rows.Text(row, field), wanted);
      if (!is) return std::nullopt;
      if (*is) picked.push_back(row);
    }
    return Batch(r.rows, std::move(picked));
  }
  return std::nullopt;
}

std::vector<Result> StoreState::Run(const std::vector<Step>& steps, const Place& place,
                                    bool repeatable, Effect effect) {
  if (effect == Effect::kChanges) Forget();
  std::vector<Result> results = connection->Pipeline(steps, place, repeatable);
  for (const Result& r : results) {
    if (r.ok()) continue;
    Failure f = r.failure();
    if (f.sqlstate == "42P01" || f.sqlstate == "42703" || f.sqlstate == "0A000") {
      catalogue_stale = true;
    }
  }
  return results;
}
Result StoreState::Exec(const std::string& sql, std::vector<Param> params, const Place& place,
                        bool repeatable, Effect effect) {
  std::vector<Result> results =
      Run({Step{sql, std::move(params), false}}, place, repeatable, effect);
  connection->RaiseFirstFailure(results, place);
  return results.front();
}
std::string NextSql(const PgSchema& schema, const Condition& condition) {
  return "SELECT " + schema.select_list + " FROM " + schema.quoted + " WHERE (" + condition.sql +
         ") AND " + kRowKeyQuoted + " > " + condition.Next() + " ORDER BY " + kRowKeyQuoted +
         " LIMIT ";
}

namespace {

class PgCursor final : public sql::CursorBase<PgSchema, Cell> {
 public:
  PgCursor(StoreState& store, std::shared_ptr<const PgSchema> schema, Condition condition,
           std::string_view operation)
      : CursorBase(std::move(schema), std::move(condition), store.server(), EncodeValue),
        store_(store) {
    next_sql_ = NextSql(*schema_, condition_);
    row_sql_ = "SELECT " + schema_->select_list + " FROM " + schema_->quoted + " WHERE " +
               kRowKeyQuoted + " = $1";
    Fetch(INT64_MIN, operation);
  }

  // A failure to store the last changes cannot be raised from here; they are then lost whole,
  // and the lock goes as always.
  ~PgCursor() override {
    (void)RunSilently([&] { Unlock(); });
  }

  void Skip() override {
    if (eof_) return;
    row_.reset();
    if (in_batch_ && pos_ + 1 < batch_.rows()) {
      ++pos_;
      CheckRising(key_, KeyAt(pos_), "DBSKIP");
      key_ = KeyAt(pos_);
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
    const Cell* cell = Pending(column);
    if (cell == nullptr && row_) cell = &(*row_)[size_t(column)];
    if (cell != nullptr) {
      return DecodeCell(def, cell->has_value() ? (*cell)->data() : nullptr,
                        cell->has_value() ? (*cell)->size() : 0, !cell->has_value(), place);
    }
    const Result& rows = batch_.result();
    const int row = batch_.Row(pos_);
    std::string_view text = rows.Text(row, column + 1);
    return DecodeCell(def, text.data(), text.size(), rows.IsNull(row, column + 1), place);
  }

  bool Lock() override { return LockCurrent("RECLOCK", std::nullopt); }

  // Read from pg_locks, so that nothing is taken even for an instant: a try-lock released at
  // once could still refuse another user who asks in between. A bigint advisory key shows
  // there as its high half in classid, its low half in objid, and objsubid 1.
  bool HeldElsewhere(int64_t key) override {
    if (store_.held.count({schema_->lock_key, key})) return true;
    const std::string k = LockKeySql("$1::integer", "$2");
    Result r = store_.Exec(
        "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_locks WHERE locktype = 'advisory' AND "
        "granted AND objsubid = 1 AND database = (SELECT oid FROM pg_catalog.pg_database WHERE "
        "datname = pg_catalog.current_database()) AND classid = ((" +
            k + " >> 32) & 4294967295)::oid AND objid = (" + k + " & 4294967295)::oid)",
        {std::to_string(schema_->lock_key), std::to_string(key)},
        Place{"RECLOCK", schema_->name, ""}, false, StoreState::Effect::kReads);
    return r.Logical(0, 0);
  }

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
        Error e = ServerError(store_.server(), place, Failure{"", "", true});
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
    const std::string sql = PendingUpdate(Numbered, kRowKeyQuoted);
    std::vector<Param> params;
    for (const auto& [column, cell] : pending_) params.push_back(cell);
    params.push_back(std::to_string(row));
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

  // A row of a table of one year is held by this cursor until Unlock (or the end of
  // SerializeAppends): its row key is reserved and locked now, the row is written then, so that
  // no other user sees it before. A Put refused on it withdraws it, and the cursor is then at
  // end of file. The row of a table whose rows a year column tells apart (the company table) is
  // written at once (one a year, which every workstation must see); a refused Put deletes it
  // again.
  void Append() override {
    Unlock();
    listed_ = false;
    const Place place{"RECAPPEND", schema_->name, ""};
    // Without its year column no row can belong to the year served.
    CheckYears(place.operation);
    std::vector<Cell> row;
    row.reserve(schema_->columns.size());
    for (const ColumnDef& c : schema_->columns) row.push_back(BlankCell(c));
    if (schema_->by_year) {
      row[size_t(schema_->year_column)] = std::to_string(store_.options.year);
      AppendRowOfYear(std::move(row), place);
    } else {
      AppendHeld(std::move(row), place);
    }
  }

 private:
  // The row key reserved and locked for a row held until it is stored.
  void AppendHeld(std::vector<Cell> row, const Place& place) {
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
    const int64_t added = r.Integer(0, 0);
    if (!r.Logical(0, 1)) RaiseRecordLocked(place.operation, schema_->name, added);
    Detach();
    eof_ = false;
    key_ = added;
    row_ = std::move(row);
    Hold(added);
    appended_ = true;
    appended_stored_ = false;
  }

  // The steps that add the year's row unless the year has one, and find the year's row: the
  // insert (its new row key, and whether its lock was taken) is the third, the row of the year
  // the fourth. The appends of a table wait for each other on a lock of the transaction, so that
  // the test and the insert are one step for every workstation even where no unique index backs
  // them; the index, where there is one, holds as well.
  std::vector<Step> RowOfYearSteps(const std::vector<Cell>& row, bool own) const {
    std::string names;
    std::vector<Param> params;
    std::string values;
    for (size_t i = 0; i < row.size(); ++i) {
      names += (i ? ", " : "") + QuoteName(schema_->columns[i].name);
      params.push_back(row[i]);
      values += (i ? ", " : "") + Numbered(i + 1) + "::" + schema_->types[i];
    }
    params.push_back(std::to_string(schema_->lock_key));
    const std::string table_key = Numbered(params.size()) + "::integer";
    // The lock of the new row is taken before the row is committed, so that no other user
    // can lock it first.
    const std::string returning = std::string(" RETURNING ") + kRowKeyQuoted + ", " +
                                  "pg_catalog.pg_try_advisory_lock(" +
                                  LockKeySql(table_key, kRowKeyQuoted) + ")";
    // Inside the insert the year's condition binds after the insert's own parameters.
    const Value year_value = Int(store_.options.year);
    const Condition inside = Match(*schema_, schema_->year_column, year_value, params.size() + 1);
    params.insert(params.end(), inside.values.begin(), inside.values.end());
    const Condition year = Match(*schema_, schema_->year_column, year_value);
    std::vector<Step> steps;
    steps.push_back(own ? Step{"BEGIN", {}, false} : Step{"SELECT 1", {}, false});
    steps.push_back(
        {"SELECT pg_catalog.pg_advisory_xact_lock(" + LockKeySql("$1::integer", "0") + ")",
         {std::to_string(schema_->lock_key)},
         false});
    steps.push_back({"INSERT INTO " + schema_->quoted + " (" + names + ") SELECT " + values +
                         " WHERE NOT EXISTS (SELECT 1 FROM " + schema_->quoted + " WHERE " +
                         inside.sql + ") ON CONFLICT DO NOTHING" + returning,
                     params, false});
    steps.push_back({std::string("SELECT ") + kRowKeyQuoted + " FROM " + schema_->quoted +
                         " WHERE " + year.sql + " ORDER BY " + kRowKeyQuoted + " LIMIT 1",
                     year.values, false});
    steps.push_back(own ? Step{"COMMIT", {}, true} : Step{"SELECT 1", {}, true});
    return steps;
  }

  // One row a year: the year's row added, or, when another user appended it first, made the
  // current and locked record.
  void AppendRowOfYear(std::vector<Cell> row, const Place& place) {
    const bool own = !store_.in_transaction;
    std::vector<Result> results = store_.Run(RowOfYearSteps(row, own), place);
    const Result& insert = results[2];
    bool locked_new = insert.ok() && insert.rows() == 1 && insert.Logical(0, 1);
    bool committed = true;
    for (const Result& r : results) committed = committed && r.ok();
    if (!committed) {
      if (locked_new) {
        (void)RunSilently([&] { store_.Run({UnlockStep(insert.Integer(0, 0))}, place); });
      }
      if (own) (void)RunSilently([&] { store_.Run({Step{"ROLLBACK", {}, false}}, place); });
      store_.connection->RaiseFirstFailure(results, place);
    }
    if (insert.rows() != 1 && results[3].rows() != 1) {
      RaiseFor(ErrorKind::kInternal, place.operation, schema_->name, "",
               "database " + store_.server() + " neither added nor kept the row of " +
                   std::to_string(store_.options.year));
    }
    if (insert.rows() == 1 && !locked_new) {
      RaiseRecordLocked(place.operation, schema_->name, insert.Integer(0, 0));
    }
    Detach();
    eof_ = false;
    if (insert.rows() != 1) {
      // The year's row exists (another user appended it first): it becomes the current and
      // locked record, as the appended one would have.
      key_ = results[3].Integer(0, 0);
      listed_ = true;
      if (!LockCurrent(place.operation, store_.options.lock_wait)) {
        RaiseRecordLocked(place.operation, schema_->name, key_);
      }
      return;
    }
    key_ = insert.Integer(0, 0);
    row_ = std::move(row);
    Hold(key_);
    appended_ = true;
    appended_stored_ = true;
  }

  // The table's advisory lock, taken in a transaction and waited for at most the bound: the
  // appends of every workstation to the table wait for each other. Each statement inside it
  // sees what others committed. Inside another cursor's serialisation of this session the
  // lock is the session's already, and it does nothing.
  class Locked final : public Serialised {
   public:
    Locked(StoreState& store, const PgSchema& schema, const Place& place,
           std::chrono::milliseconds bound)
        : store_(store), place_(place) {
      // The table is read again inside: nothing kept from before serves.
      store_.Forget();
      if (store_.in_transaction) return;
      std::vector<Result> begun = store_.Run(
          {Step{"BEGIN", {}, false},
           Step{"SELECT pg_catalog.set_config('lock_timeout', $1, true)",
                {std::to_string(std::max<int64_t>(1, bound.count())) + "ms"},
                false},
           Step{"SELECT pg_catalog.pg_advisory_xact_lock(" + LockKeySql("$1::integer", "0") + ")",
                {std::to_string(schema.lock_key)},
                false}},
          place_);
      store_.in_transaction = true;
      // A constructor that raises runs no destructor: the rollback is its own here.
      ScopeExit abandon([&] { Abandon(); });
      store_.connection->RaiseFirstFailure(begun, place_);
      // Another user's lock waits end at the bound of this wait too; the session's own is
      // put back when the transaction ends.
      store_.Exec("SELECT pg_catalog.set_config('lock_timeout', '0', true)", {}, place_);
      abandon.Dismiss();
      open_ = true;
    }
    ~Locked() override {
      if (open_) Abandon();
    }
    void Commit() override {
      if (!open_) return;
      open_ = false;
      store_.in_transaction = false;
      store_.Exec("COMMIT", {}, place_);
    }

   private:
    void Abandon() {
      store_.in_transaction = false;
      (void)RunSilently([&] { store_.Run({Step{"ROLLBACK", {}, false}}, place_); });
    }

    StoreState& store_;
    Place place_;
    bool open_ = false;
  };

  std::unique_ptr<Serialised> Serialise(const Place& place,
                                        std::chrono::milliseconds bound) override {
    return std::make_unique<Locked>(store_, *schema_, place, bound);
  }

  void KeepAppended(const Place& place) override { StoreAppended(place, false); }

  // Writes the appended row with what was written to it; the lock goes too when `release`.
  // When the row cannot be written nothing of it stays, and the lock goes all the same.
  void StoreAppended(const Place& place, bool release) {
    if (!appended_stored_) {
      if (std::optional<Value> key = AppendedKey()) {
        StoreKeyed(place, *key, release);
        return;
      }
    }
    const int64_t row = *locked_;
    std::vector<Step> steps;
    if (!appended_stored_) {
      Materialize();
      for (auto& [column, cell] : pending_) (*row_)[size_t(column)] = cell;
      RowInsert insert = InsertOfRow(row);
      steps.push_back({"INSERT INTO " + schema_->quoted + " (" + insert.names +
                           ") OVERRIDING SYSTEM VALUE VALUES (" + insert.values + ")",
                       std::move(insert.params), true});
      pending_.clear();
    } else if (!pending_.empty()) {
      std::vector<Param> params;
      for (const auto& [column, cell] : pending_) {
        params.push_back(cell);
        (*row_)[size_t(column)] = cell;
      }
      params.push_back(std::to_string(row));
      steps.push_back({PendingUpdate(Numbered, kRowKeyQuoted), std::move(params), true});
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

  // The appended row of a table whose rows are told apart by `key`, written only when no row
  // lists its key yet; otherwise the append is withdrawn, without an error. The test and the
  // insert are one statement under the table's transaction lock, which every appender of the
  // table waits for (the append serialisation's, held already inside SerializeAppends), and the
  // statement sees every row committed before the lock was granted.
  void StoreKeyed(const Place& place, const Value& key, bool release) {
    const int64_t row = *locked_;
    Materialize();
    for (auto& [column, cell] : pending_) (*row_)[size_t(column)] = cell;
    pending_.clear();
    appended_ = false;
    auto [names, values, params] = InsertOfRow(row);
    const Condition listed = Match(*schema_, key_column_, key, params.size() + 1);
    params.insert(params.end(), listed.values.begin(), listed.values.end());
    const bool own = !store_.in_transaction;
    const std::string bound =
        std::to_string(std::max<int64_t>(1, store_.options.lock_wait.count())) + "ms";
    std::vector<Step> steps;
    steps.push_back(own ? Step{"BEGIN", {}, false} : Step{"SELECT 1", {}, false});
    steps.push_back({"SELECT pg_catalog.set_config('lock_timeout', $1, true)", {bound}, false});
    steps.push_back(
        {"SELECT pg_catalog.pg_advisory_xact_lock(" + LockKeySql("$1::integer", "0") + ")",
         {std::to_string(schema_->lock_key)},
         false});
    steps.push_back({"SELECT pg_catalog.set_config('lock_timeout', '0', true)", {}, false});
    steps.push_back({"INSERT INTO " + schema_->quoted + " (" + names +
                         ") OVERRIDING SYSTEM VALUE SELECT " + values +
                         " WHERE NOT EXISTS (SELECT 1 FROM " + schema_->quoted + " WHERE " +
                         listed.sql + ")",
                     std::move(params), false});
    steps.push_back(own ? Step{"COMMIT", {}, true} : Step{"SELECT 1", {}, true});
    const size_t insert = 4;
    const size_t ran_steps = steps.size();
    // The lock goes after the commit, so that whoever takes it next reads the row.
    if (release) steps.push_back(UnlockStep(row));
    std::vector<Result> results = store_.Run(steps, place);
    bool ran = true;
    for (size_t i = 0; i < ran_steps; ++i) ran = ran && results[i].ok();
    const bool stored = ran && results[insert].Affected() == 1;
    if (!ran && own) {
      (void)RunSilently([&] { store_.Run({Step{"ROLLBACK", {}, true}}, place); });
    }
    // The lock goes when the row was not written, or when asked; a written row stays current
    // and locked otherwise.
    if (ran && release) {
      Forget();
    } else if (!stored || release) {
      Release();
    }
    if (!ran) {
      eof_ = true;
      store_.connection->RaiseFirstFailure(results, place);
    }
    if (!stored) {
      listed_ = true;
      eof_ = true;
    }
  }

  // A company row already written is deleted again.
  void Withdraw() override {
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
    batch_ = Batch();
    pos_ = 0;
    in_batch_ = false;
    row_.reset();
  }

  // The current row as an INSERT names it under the key `row`: the columns after the row key,
  // the numbered parameters with their types, and the parameters, the key first.
  struct RowInsert {
    std::string names;
    std::string values;
    std::vector<Param> params;
  };
  RowInsert InsertOfRow(int64_t row) const {
    RowInsert insert{std::string(kRowKeyQuoted), "$1", {std::to_string(row)}};
    for (size_t i = 0; i < schema_->columns.size(); ++i) {
      insert.names += ", " + QuoteName(schema_->columns[i].name);
      insert.params.push_back((*row_)[i]);
      insert.values += ", " + Numbered(insert.params.size()) + "::" + schema_->types[i];
    }
    return insert;
  }

  // The current row's cells, copied out of the batch so that they can change.
  void Materialize() {
    if (!row_) ReadRow(batch_.result(), batch_.Row(pos_));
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

  // The row key of row `pos` of the batch.
  int64_t KeyAt(int pos) const { return batch_.result().Integer(batch_.Row(pos), 0); }

  // Reads the next batch of rows after `after` that meet the condition: one round trip, or
  // none when the first batch is one the store kept.
  void Fetch(int64_t after, std::string_view operation) override {
    std::optional<Batch> kept;
    if (after == INT64_MIN) kept = store_.Reuse(*schema_, condition_);
    if (kept) {
      batch_ = std::move(*kept);
    } else {
      std::vector<Param> params(condition_.values.begin(), condition_.values.end());
      params.push_back(std::to_string(after));
      batch_ =
          Batch(store_.Exec(next_sql_ + std::to_string(limit_), std::move(params),
                            Place{operation, schema_->name, ""}, true, StoreState::Effect::kReads));
    }
    more_ = batch_.rows() == limit_;
    limit_ = std::min(limit_ * 8, kLargestBatch);
    pos_ = 0;
    in_batch_ = true;
    row_.reset();
    eof_ = batch_.rows() == 0;
    if (eof_) return;
    CheckRising(after, KeyAt(0), operation);
    key_ = KeyAt(0);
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
      (void)RunSilently([&] {
        store_.Run({UnlockStep(row)}, Place{"RECUNLOCK", schema_->name, ""});
      });
    }
  }

  StoreState& store_;
  std::string next_sql_;
  std::string row_sql_;
  int limit_ = kFirstBatch;
  Batch batch_;
  int pos_ = 0;
  bool in_batch_ = false;
  bool more_ = false;
  std::optional<std::vector<Cell>> row_;  // the current row, when it is not the batch's
  bool appended_stored_ = false;          // the appended row is written already (a company row)
  uint64_t lock_epoch_ = 0;
};

}  // namespace

std::unique_ptr<Cursor> NewCursor(StoreState& store, std::shared_ptr<const PgSchema> schema,
                                  Condition condition, std::string_view operation) {
  return std::make_unique<PgCursor>(store, std::move(schema), std::move(condition), operation);
}

}  // namespace fl::host::pg
