#include "host/sqlite/sqlite_backend.h"

#include <cassert>
#include <map>
#include <optional>
#include <thread>

#include "common/cp852.h"
#include "common/names.h"
#include "common/scope_exit.h"
#include "host/definitions.h"
#include "host/query.h"
#include "host/sqlite/record_locks.h"
#include "host/sqlite/sqlite_store.h"
#include "host/store_errors.h"

namespace fl::host {

std::string SqliteLockFilePath(const std::string& database) { return database + "-reclock"; }

namespace {

using sqlite::Cell;
using sqlite::Connection;
using sqlite::Place;
using sqlite::RecordLocks;
using sqlite::Statement;
using sqlite::Transaction;

constexpr std::string_view kFirma = "FIRMA";
constexpr std::string_view kRok = "ROK";

struct TableSchema {
  std::string name;  // as the catalogue spells it
  std::string quoted;
  std::vector<ColumnDef> columns;
  std::vector<std::string> declared;
  NameIndex index;
  std::string select_list;  // rowid first, then every column by name
  std::string insert_sql;
  int rok = -1;  // the year column of the company table; -1 elsewhere
  bool company = false;

  int Find(std::string_view column) const {
    auto it = index.find(column);
    return it == index.end() ? -1 : it->second;
  }
};

// A condition on rows: SQL whose values are bound to ?1..?n, never spliced into the text.
struct Condition {
  std::string sql = "1";
  std::vector<Cell> values;
};

// Rows whose column holds the wanted value, compared as the library compares query values:
// numbers by value, strings without regard to trailing blanks. A value the column cannot hold
// matches nothing. NULL, which reads as the blank value, matches the blank value.
Condition Match(const ColumnDef& column, const Value& wanted) {
  if (wanted.IsNil() || wanted.IsArray() || wanted.IsObject() || !KindFits(column, wanted)) {
    return {"0", {}};
  }
  const std::string c = sqlite::QuoteName(column.name);
  const std::string or_null = " OR " + c + " IS NULL";
  Condition out;
  switch (KindClass(column.kind)) {
    case 's': {
      // A range on the column, which its index serves, holds every value that differs from
      // the wanted one only by trailing blanks (a blank sorts below "!"); the exact test
      // then drops the rest of the range.
      std::string text(TrimTrailingBlanks(wanted.AsString()));
      out.sql = "(" + c + " >= ?1 AND " + c + " < ?2 AND rtrim(" + c + ", ' ') = ?1" +
                (text.empty() ? or_null : "") + ")";
      out.values = {Cell::Text(text), Cell::Text(text + "!")};
      return out;
    }
    case 'n':
      out.sql = "(" + c + " = ?1" + (wanted.AsNumber() == 0.0 ? or_null : "") + ")";
      out.values = {wanted.IsWhole() ? Cell::Integer(wanted.AsWhole())
                                     : Cell::Real(wanted.AsDecimal())};
      return out;
    case 'l':
      out.sql = "(" + c + " = ?1" + (wanted.AsLogical() ? "" : or_null) + ")";
      out.values = {Cell::Integer(wanted.AsLogical() ? 1 : 0)};
      return out;
    default:
      if (wanted.AsDate().empty()) return {"(" + c + " IS NULL OR " + c + " = '')", {}};
      out.sql = "(" + c + " = ?1)";
      out.values = {Cell::Text(wanted.AsDate().ToIso())};
      return out;
  }
}

// What the store's cursors share with it. The store outlives its cursors.
struct StoreState {
  SqliteOptions options;
  std::unique_ptr<Connection> connection;
  std::string lock_path;
  std::string name;  // the database's path as messages name it, in code page 852

  const std::string& database() const { return name; }

  // The write transaction that holds appended rows until they are stored and serialises a
  // table's appends: begun by the first holder, committed when the last one lets go. Nobody
  // else can write, nor see the held rows, before then.
  int holders = 0;
  bool began = false;
  bool doomed = false;  // a held row could not be taken back: roll everything back

  // Takes part in the transaction, beginning it when there is none; the wait for another
  // user's write lock is `bound` when given.
  void Hold(const Place& place, std::optional<std::chrono::milliseconds> bound) {
    if (holders == 0 && connection->Autocommit()) {
      if (bound) connection->SetBusyWait(*bound);
      ScopeExit restore([&] {
        if (bound) connection->SetBusyWait(options.lock_wait);
      });
      connection->Execute("BEGIN IMMEDIATE", place);
      began = true;
    }
    ++holders;
  }

  // The last holder commits; a commit that fails is rolled back whole and raised.
  void LetGo(const Place& place) {
    assert(holders > 0);
    if (--holders > 0 || !began) return;
    began = false;
    if (std::exchange(doomed, false)) {
      sqlite::Capture([&] { connection->Execute("ROLLBACK", place); });
      return;
    }
    if (std::optional<Error> failed =
            sqlite::Capture([&] { connection->Execute("COMMIT", place); })) {
      sqlite::Capture([&] { connection->Execute("ROLLBACK", place); });
      Raise(std::move(*failed));
    }
  }
};

class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(StoreState& store, std::shared_ptr<const TableSchema> schema, Condition condition,
               std::string_view operation)
      : store_(store), schema_(std::move(schema)), condition_(std::move(condition)) {
    const std::string from = " FROM " + schema_->quoted;
    next_sql_ = "SELECT " + schema_->select_list + from + " WHERE (" + condition_.sql +
                ") AND rowid > ?" + std::to_string(condition_.values.size() + 1) +
                " ORDER BY rowid LIMIT 1";
    row_sql_ = "SELECT " + schema_->select_list + from + " WHERE rowid = ?1";
    Fetch(INT64_MIN, operation);
  }

  // A failure to store the last changes cannot be raised from here; the changes are then
  // rolled back whole, and the lock goes as always.
  ~SqliteCursor() override {
    sqlite::Capture([&] { Unlock(); });
  }

  const std::string& table() const override { return schema_->name; }
  const std::vector<ColumnDef>& columns() const override { return schema_->columns; }
  int ColumnIndex(std::string_view name) const override { return schema_->Find(name); }

  bool Eof() override { return eof_; }

  void Skip() override {
    if (!eof_) Fetch(rowid_, "DBSKIP");
  }

  Value Get(int column) override {
    assert(column >= 0 && column < int(schema_->columns.size()));
    const ColumnDef& def = schema_->columns[size_t(column)];
    if (eof_) return BlankValue(def);
    const Cell* cell = &row_[size_t(column)];
    if (HoldsCurrent()) {
      auto it = pending_.find(column);
      if (it != pending_.end()) cell = &it->second;
    }
    return sqlite::DecodeCell(def, *cell, {store_.database(), "FIELD", schema_->name, rowid_});
  }

  void Put(int column, const Value& value) override {
    assert(column >= 0 && column < int(schema_->columns.size()));
    const ColumnDef& def = schema_->columns[size_t(column)];
    if (eof_) RaiseRuntime("REPLACE", schema_->name, def.name, "no current record");
    if (!HoldsCurrent()) {
      RaiseRuntime("REPLACE", schema_->name, def.name,
                   "record " + std::to_string(rowid_) + " is not locked");
    }
    // A refused write on a row appended and not yet stored withdraws the append: no blank
    // row is left behind.
    ScopeExit withdraw([&] {
      if (appended_) sqlite::Capture([&] { Withdraw(); });
    });
    Cell cell =
        sqlite::EncodeValue(def, value, {store_.database(), "REPLACE", schema_->name, rowid_});
    withdraw.Dismiss();
    pending_[column] = std::move(cell);
  }

  bool Lock() override { return LockCurrent("RECLOCK"); }

  void LockWait(std::chrono::milliseconds bound) override { WaitForLock(bound, "FORCERECLOCK"); }

  void Unlock() override {
    if (!locked_) return;
    // The lock goes whatever happens to the write: an error never leaves a record locked, and
    // an appended row whose writes cannot be stored does not stay.
    ScopeExit release([&] {
      if (appended_) {
        sqlite::Capture([&] { Withdraw(); });
      } else {
        Release();
      }
    });
    StorePending();
    if (appended_) {
      // The appended row is stored now, with what was written to it.
      appended_ = false;
      store_.LetGo(Place{"RECUNLOCK", schema_->name, ""});
    }
  }

  // An immediate transaction: no other user writes to the database while body runs, and what
  // body appends is committed when it ends (the appended row stays locked by this cursor).
  // The rows are read again inside it, so body sees every row other users committed.
  void SerializeAppends(std::chrono::milliseconds bound,
                        const std::function<void()>& body) override {
    Unlock();
    const Place place{"RECAPPEND", schema_->name, ""};
    store_.Hold(place, bound);
    bool held = true;
    ScopeExit let_go([&] {
      if (appended_) sqlite::Capture([&] { Withdraw(); });
      if (held) sqlite::Capture([&] { store_.LetGo(place); });
    });
    Fetch(INT64_MIN, place.operation);
    body();
    if (appended_) {
      StorePending();
      appended_ = false;
      store_.LetGo(place);
    }
    held = false;
    store_.LetGo(place);
  }

  // The new row is written inside the store's held transaction and stored at Unlock (or at
  // the end of SerializeAppends); until then no other user sees it. A Put refused on it
  // withdraws it, and the cursor is then at end of file.
  void Append() override {
    Unlock();
    const Place place{"RECAPPEND", schema_->name, ""};
    if (schema_->company && schema_->rok < 0) {
      RaiseNoYears(place.operation, schema_->name, store_.database());
    }
    Connection& db = *store_.connection;
    RecordLocks& locks = Locks();
    std::vector<Cell> row;
    row.reserve(schema_->columns.size());
    for (const ColumnDef& c : schema_->columns) row.push_back(sqlite::BlankCell(c));

    std::optional<int64_t> existing;
    int64_t rowid = 0;
    store_.Hold(place, std::nullopt);
    bool held = true;
    ScopeExit let_go([&] {
      if (held) sqlite::Capture([&] { store_.LetGo(place); });
    });
    auto find_year = [&] {
      // One company row per year. Inside the write transaction the test and the insert are
      // one step for every process, so two selections of a new year append one row.
      Condition year = YearCondition();
      Statement find = db.Prepare(
          "SELECT rowid FROM " + schema_->quoted + " WHERE " + year.sql + " ORDER BY rowid LIMIT 1",
          place);
      BindAll(find, year.values);
      if (find.Step()) existing = find.ColumnInteger(0);
    };
    if (schema_->company) {
      find_year();
      row[size_t(schema_->rok)] = Cell::Integer(store_.options.year);
    }
    if (!existing) {
      {
        // A unique index on the year, where there is one, turns a second row of the year
        // into no row: the year's row is then made current below.
        Statement insert =
            db.Prepare(schema_->company ? schema_->insert_sql + " ON CONFLICT DO NOTHING"
                                        : schema_->insert_sql,
                       place);
        BindAll(insert, row);
        insert.Run();
      }
      if (db.Changes() == 1) {
        rowid = db.LastInsertRowid();
      } else {
        find_year();
        if (!existing) {
          RaiseFor(ErrorKind::kInternal, place.operation, schema_->name, "",
                   "database " + store_.database() + " neither added nor kept the row of " +
                       std::to_string(store_.options.year));
        }
      }
    }
    if (!existing) {
      // Taken before the row is stored, so that no other user can lock it first.
      if (!locks.TryLock(schema_->name, rowid)) {
        DeleteRow(rowid, place);
        RaiseRecordLocked(place.operation, schema_->name, rowid);
      }
      held = false;
      appended_ = true;
    } else {
      held = false;
      store_.LetGo(place);
    }
    if (existing) {
      // The year's row exists (another user appended it first): it becomes the current and
      // locked record, as the appended one would have.
      rowid_ = *existing;
      eof_ = false;
      WaitForLock(store_.options.lock_wait, place.operation);
      return;
    }
    locked_ = rowid;
    rowid_ = rowid;
    eof_ = false;
    row_ = std::move(row);
  }

  int64_t RecordNumber() override { return eof_ ? 0 : rowid_; }

 private:
  bool HoldsCurrent() const { return !eof_ && locked_ && *locked_ == rowid_; }

  void DeleteRow(int64_t rowid, const Place& place) {
    Statement del =
        store_.connection->Prepare("DELETE FROM " + schema_->quoted + " WHERE rowid = ?1", place);
    del.BindInteger(1, rowid);
    del.Run();
  }

  // Takes back the appended row that is not yet stored: it is deleted inside the held
  // transaction, so that nothing of it is ever committed, and the cursor is at end of file.
  void Withdraw() {
    const Place place{"RECAPPEND", schema_->name, ""};
    const int64_t row = *locked_;
    appended_ = false;
    eof_ = true;
    // Should the delete fail, the whole transaction is rolled back instead.
    std::optional<Error> failed = sqlite::Capture([&] { DeleteRow(row, place); });
    if (failed) store_.doomed = true;
    Release();
    store_.LetGo(place);
    if (failed) Raise(std::move(*failed));
  }

  RecordLocks& Locks() {
    if (!locks_) locks_ = std::make_unique<RecordLocks>(store_.lock_path, store_.options.database);
    return *locks_;
  }

  Condition YearCondition() const {
    return Match(schema_->columns[size_t(schema_->rok)], Int(store_.options.year));
  }

  void BindAll(Statement& st, const std::vector<Cell>& values, int first = 1) {
    for (size_t i = 0; i < values.size(); ++i) st.Bind(first + int(i), values[i]);
  }

  void ReadRow(const Statement& st) {
    rowid_ = st.ColumnInteger(0);
    row_.resize(schema_->columns.size());
    for (size_t i = 0; i < row_.size(); ++i) row_[i] = st.Column(int(i) + 1);
  }

  // Moves to the first row after `after` that meets the condition. Every move is a statement
  // of its own, so the cursor holds no read lock of the database between calls and sees
  // what other users committed meanwhile.
  void Fetch(int64_t after, std::string_view operation) {
    Statement st = store_.connection->Prepare(next_sql_, Place{operation, schema_->name, ""});
    BindAll(st, condition_.values);
    st.BindInteger(int(condition_.values.size()) + 1, after);
    if (st.Step()) {
      ReadRow(st);
      eof_ = false;
    } else {
      eof_ = true;
    }
  }

  // Reads the current row again; false when it no longer exists.
  bool Reread(std::string_view operation) {
    Statement st = store_.connection->Prepare(row_sql_, Place{operation, schema_->name, ""});
    st.BindInteger(1, rowid_);
    if (!st.Step()) return false;
    ReadRow(st);
    return true;
  }

  bool LockCurrent(std::string_view operation) {
    if (eof_) RaiseRuntime(std::string(operation), schema_->name, "", "no current record to lock");
    if (HoldsCurrent()) return true;
    Unlock();
    if (!Locks().TryLock(schema_->name, rowid_)) return false;
    locked_ = rowid_;
    ScopeExit release([&] { Release(); });
    // Read again under the lock: another user may have changed the record since it was read.
    if (!Reread(operation)) RaiseRecordGone(operation, schema_->name, rowid_, store_.database());
    release.Dismiss();
    return true;
  }

  // Tries until the bound has passed. A loop of tries rather than a blocking request, so that
  // the wait has a bound and holds nothing else meanwhile.
  void WaitForLock(std::chrono::milliseconds bound, std::string_view operation) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    std::chrono::milliseconds pause(1);
    while (!LockCurrent(operation)) {
      Clock::time_point now = Clock::now();
      if (now >= deadline) RaiseRecordLocked(operation, schema_->name, rowid_);
      std::this_thread::sleep_for(
          std::min<Clock::duration>(pause, std::chrono::ceil<Clock::duration>(deadline - now)));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  // The writes made under the lock, in one transaction: all of them are stored or none.
  void StorePending() {
    if (pending_.empty()) return;
    const Place place{"RECUNLOCK", schema_->name, ""};
    Connection& db = *store_.connection;
    std::string sql = "UPDATE " + schema_->quoted + " SET ";
    int n = 0;
    for (const auto& [column, cell] : pending_) {
      sql += (n ? ", " : "") + sqlite::QuoteName(schema_->columns[size_t(column)].name) + " = ?" +
             std::to_string(n + 1);
      ++n;
    }
    sql += " WHERE rowid = ?" + std::to_string(n + 1);
    Transaction tx(db, place);
    {
      Statement update = db.Prepare(sql, place);
      int i = 1;
      for (const auto& [column, cell] : pending_) update.Bind(i++, cell);
      update.BindInteger(i, *locked_);
      update.Run();
    }
    if (db.Changes() != 1) {
      RaiseRecordGone(place.operation, schema_->name, *locked_, store_.database(),
                      "; the changes were not stored");
    }
    tx.Commit();
    if (!eof_ && rowid_ == *locked_) {
      for (auto& [column, cell] : pending_) row_[size_t(column)] = std::move(cell);
    }
    pending_.clear();
  }

  void Release() {
    if (!locked_) return;
    locks_->Unlock(schema_->name, *locked_);
    locked_.reset();
    pending_.clear();
  }

  StoreState& store_;
  std::shared_ptr<const TableSchema> schema_;
  Condition condition_;
  std::string next_sql_;
  std::string row_sql_;
  bool eof_ = true;
  int64_t rowid_ = 0;
  std::vector<Cell> row_;
  std::unique_ptr<RecordLocks> locks_;  // opened at the first lock
  std::optional<int64_t> locked_;
  bool appended_ = false;        // the locked record is an appended row, held until it is stored
  std::map<int, Cell> pending_;  // writes to the locked record, stored when it is unlocked
};

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(const SqliteOptions& options) {
    state_.options = options;
    state_.name = Utf8ToCp852(options.database);
    state_.connection = Connection::Open(options.database, options.create, options.lock_wait);
    state_.lock_path = SqliteLockFilePath(options.database);
  }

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
    const Place place{"XDLISSQLTABLE", name, ""};
    ReadScope read(*state_.connection, place);
    return FindSchema(name, place) != nullptr;
  }

  bool Exists(std::string_view statement) override {
    const Place place{"XQLEXISTS", "", ""};
    ReadScope read(*state_.connection, place);
    Parsed p = ParseLibraryStatement(statement, place.operation);
    Statement st = state_.connection->Prepare(
        "SELECT 1 FROM " + p.schema->quoted + " WHERE " + p.condition.sql + " LIMIT 1",
        Place{place.operation, p.schema->name, ""});
    for (size_t i = 0; i < p.condition.values.size(); ++i) {
      st.Bind(int(i) + 1, p.condition.values[i]);
    }
    return st.Step();
  }

  std::unique_ptr<Cursor> Query(std::string_view statement) override {
    const Place place{"XQL", "", ""};
    ReadScope read(*state_.connection, place);
    Parsed p = ParseLibraryStatement(statement, place.operation);
    return std::make_unique<SqliteCursor>(state_, p.schema, std::move(p.condition),
                                          place.operation);
  }

  std::unique_ptr<Cursor> Query(std::string_view query_template, const Value& value) override {
    std::optional<ParsedQuery> q = ParseTemplate(query_template);
    if (!q) RaiseUnknownShape("XQL", query_template);
    const Place place{"XQL", q->table, q->column};
    ReadScope read(*state_.connection, place);
    std::shared_ptr<const TableSchema> schema = Schema(q->table, place);
    int column = ColumnOf(*schema, q->column, place.operation);
    auto cursor = std::make_unique<SqliteCursor>(
        state_, schema, Match(schema->columns[size_t(column)], value), place.operation);
    if (cursor->Eof()) return nullptr;
    return cursor;
  }

  StructureChange UpdateStructure(std::string_view path) override {
    std::string name(TableOfPath(path));
    const Place place{"XDLSTRUCTUREUPDATE", name, ""};
    const TableDef* def = FindDefinition(name);
    if (def == nullptr) RaiseUndefinedTable(place.operation, name, state_.database());
    StructureChange change(def->name);
    // Planned without the write lock first, so that a table already current is not touched.
    {
      ReadScope read(*state_.connection, place);
      if (PlanUpdate(*def, FindSchema(def->name, place).get(), place).Empty()) return change;
    }
    schemas_.clear();
    Transaction tx(*state_.connection, place);
    // Planned again under the write lock: another user may have updated the table meanwhile.
    std::shared_ptr<const TableSchema> current = LoadSchema(def->name, place);
    Plan plan = PlanUpdate(*def, current.get(), place);
    if (plan.create) {
      std::string sql = "CREATE TABLE " + sqlite::QuoteName(def->name) + " (";
      for (size_t i = 0; i < def->columns.size(); ++i) {
        sql += (i ? ", " : "") + sqlite::ColumnClause(def->columns[i]);
      }
      state_.connection->Execute(sql + ")", place);
    }
    for (const ColumnDef* c : plan.missing) {
      state_.connection->Execute(
          "ALTER TABLE " + current->quoted + " ADD COLUMN " + sqlite::ColumnClause(*c), place);
    }
    for (std::string_view column : plan.indexes) {
      // A new company table keeps one row a year by its index too.
      const bool unique =
          plan.create && EqualsIgnoreCase(def->name, kFirma) && EqualsIgnoreCase(column, kRok);
      state_.connection->Execute(
          std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS " +
              sqlite::QuoteName(IndexName(*def, column)) + " ON " + sqlite::QuoteName(def->name) +
              " (" + sqlite::QuoteName(std::string(column)) + ")",
          place);
    }
    tx.Commit();
    change.created = plan.create;
    for (const ColumnDef* c : plan.missing) change.added.push_back(c->name);
    return change;
  }

 private:
  // The calls of one operation run in one read transaction, so that they see one state of the
  // database and take its lock once. Inside a transaction already open it does nothing.
  class ReadScope {
   public:
    ReadScope(Connection& connection, const Place& place) : connection_(connection) {
      if (connection_.Autocommit()) {
        connection_.Execute("BEGIN", place);
        open_ = true;
      }
    }
    ~ReadScope() {
      if (open_) sqlite::Capture([&] { connection_.Execute("COMMIT", Place{}); });
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    Connection& connection_;
    bool open_ = false;
  };

  struct Parsed {
    std::shared_ptr<const TableSchema> schema;
    Condition condition;
  };

  struct Plan {
    bool create = false;
    std::vector<const ColumnDef*> missing;
    std::vector<std::string_view> indexes;  // lookup columns without their index
    bool Empty() const { return !create && missing.empty() && indexes.empty(); }
  };

  std::unique_ptr<Cursor> OpenTable(std::string_view table, Error* why) {
    std::string_view name = TableOfPath(table);
    const Place place{"OTWORZZBIOR", name, ""};
    ReadScope read(*state_.connection, place);
    std::shared_ptr<const TableSchema> schema = FindSchema(name, place);
    if (!schema) {
      *why = *sqlite::Capture([&] { RaiseNoSuchTable(place.operation, name, state_.database()); });
      return nullptr;
    }
    Condition condition;
    if (schema->company) {
      if (schema->rok < 0) RaiseNoYears(place.operation, schema->name, state_.database());
      // The company record is the row of the accounting year.
      condition = Match(schema->columns[size_t(schema->rok)], Int(state_.options.year));
    }
    return std::make_unique<SqliteCursor>(state_, schema, std::move(condition), place.operation);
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
      p.condition = Match(p.schema->columns[size_t(column)], *q->literal);
    }
    return p;
  }

  int ColumnOf(const TableSchema& schema, std::string_view column, std::string_view operation) {
    int index = schema.Find(column);
    if (index < 0) RaiseNoSuchColumn(operation, schema.name, column, state_.database());
    return index;
  }

  // The table's columns as the database has them now; nullptr when it has no such table.
  std::shared_ptr<const TableSchema> LoadSchema(std::string_view name, const Place& place) {
    Connection& db = *state_.connection;
    std::string table;
    {
      Statement st = db.Prepare(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE "
          "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
          place);
      st.BindText(1, name);
      if (!st.Step()) return nullptr;
      table = st.ColumnText(0);
    }
    auto schema = std::make_shared<TableSchema>();
    schema->name = table;
    schema->quoted = sqlite::QuoteName(table);
    schema->company = EqualsIgnoreCase(table, kFirma);
    schema->select_list = "rowid";
    std::string names, params;
    Statement st = db.Prepare("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", place);
    st.BindText(1, table);
    while (st.Step()) {
      std::string column = st.ColumnText(0);
      int i = int(schema->columns.size());
      schema->index.emplace(column, i);
      schema->select_list += ", " + sqlite::QuoteName(column);
      names += (i ? ", " : "") + sqlite::QuoteName(column);
      params += (i ? ", ?" : "?") + std::to_string(i + 1);
      if (schema->company && EqualsIgnoreCase(column, kRok)) schema->rok = i;
      schema->declared.push_back(st.ColumnText(1));
      schema->columns.push_back(sqlite::ColumnFromDeclared(column, schema->declared.back()));
    }
    schema->insert_sql =
        "INSERT INTO " + schema->quoted + " (" + names + ") VALUES (" + params + ")";
    return schema;
  }

  // The table's columns, read once and again only after the database's schema changed (as
  // another user's structure update changes it); nullptr when there is no such table.
  std::shared_ptr<const TableSchema> FindSchema(std::string_view name, const Place& place) {
    int64_t version = 0;
    {
      Statement st = state_.connection->Prepare("PRAGMA schema_version", place);
      if (st.Step()) version = st.ColumnInteger(0);
    }
    if (version != schema_version_) {
      schemas_.clear();
      schema_version_ = version;
    }
    if (auto it = schemas_.find(name); it != schemas_.end()) return it->second;
    std::shared_ptr<const TableSchema> schema = LoadSchema(name, place);
    if (schema) schemas_.emplace(std::string(name), schema);
    return schema;
  }

  std::shared_ptr<const TableSchema> Schema(std::string_view name, const Place& place) {
    std::shared_ptr<const TableSchema> schema = FindSchema(name, place);
    if (!schema) RaiseNoSuchTable(place.operation, name, state_.database());
    return schema;
  }

  // What the structure update of the table (nullptr: missing) would change. Raises, changing
  // nothing, when a column of the table holds another kind of value than the definition
  // gives it.
  static std::string IndexName(const TableDef& def, std::string_view column) {
    return std::string(def.name) + "_" + std::string(column);
  }

  bool IndexExists(const std::string& name, const Place& place) {
    Statement q = state_.connection->Prepare(
        "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1 COLLATE NOCASE", place);
    q.BindText(1, name);
    return q.Step();
  }

  Plan PlanUpdate(const TableDef& def, const TableSchema* table, const Place& place) {
    Plan plan;
    // Lookups by value ("FROM MAGAZYN WHERE MAGAZYN={1}") are served by an index.
    for (std::string_view column : def.lookups) {
      if (table == nullptr || !IndexExists(IndexName(def, column), place)) {
        plan.indexes.push_back(column);
      }
    }
    if (table == nullptr) {
      plan.create = true;
      return plan;
    }
    for (const ColumnDef& wanted : def.columns) {
      int stored = table->Find(wanted.name);
      if (stored < 0) {
        plan.missing.push_back(&wanted);
        continue;
      }
      CheckStoredKind(table->columns[size_t(stored)], table->declared[size_t(stored)], wanted,
                      place.operation, table->name, state_.database());
    }
    return plan;
  }

  StoreState state_;
  NameMap<std::shared_ptr<const TableSchema>> schemas_;
  int64_t schema_version_ = -1;
};

}  // namespace

std::unique_ptr<Backend> NewSqliteBackend(const SqliteOptions& options) {
  return std::make_unique<SqliteBackend>(options);
}

}  // namespace fl::host
