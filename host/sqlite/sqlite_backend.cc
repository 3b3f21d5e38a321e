// The SQLite table store. What it holds:
// - Match: the SQL of a condition on one column's value, in SQLite's terms.
// - StoreState: the connection, and the write transaction that holds appended rows.
// - SqliteCursor: moving over rows one statement a move, record locks in the side file,
//   appends held in the write transaction, writes stored at unlock.
// - SqliteBackend: the catalogue (sqlite_master, read again when the schema changes), the
//   existence test, and the structure update with its DDL, a table rebuilt to widen a column
//   among them.
// The store rules both SQL stores share are in host/sql/sql_backend.h.
#include "host/sqlite/sqlite_backend.h"

#include <cassert>
#include <optional>
#include <thread>

#include "common/cp852.h"
#include "common/names.h"
#include "common/scope_exit.h"
#include "host/definitions.h"
#include "host/sql/sql_backend.h"
#include "host/sqlite/record_locks.h"
#include "host/sqlite/sqlite_connection.h"
#include "host/store_errors.h"

namespace fl::host {

std::string SqliteLockFilePath(const std::string& database) { return database + "-reclock"; }

namespace sqlite {
namespace {

using sql::kFirma;
using sql::kRok;

std::string Numbered(size_t n) { return "?" + std::to_string(n); }

using Condition = sql::Condition<Cell>;

struct SqliteSchema : sql::TableSchema {
  using TableSchema::TableSchema;
  std::string insert_sql;
};

// See sql::BackendBase::Match.
Condition Match(const ColumnDef& column, const Value& wanted, size_t first = 1) {
  Condition out("0", Numbered, first);
  if (wanted.IsNil() || wanted.IsArray() || wanted.IsObject() || !KindFits(column, wanted)) {
    return out;
  }
  const std::string c = QuoteName(column.name);
  const std::string or_null = " OR " + c + " IS NULL";
  switch (KindClass(column.kind)) {
    case 's': {
      // A range on the column, which its index serves, holds every value that differs from
      // the wanted one only by trailing blanks (a blank sorts below "!"); the exact test
      // then drops the rest of the range.
      std::string text(TrimTrailingBlanks(wanted.AsString()));
      const bool empty = text.empty();
      const std::string low = out.Bind(Cell::Text(text));
      const std::string high = out.Bind(Cell::Text(text + "!"));
      out.sql = "(" + c + " >= " + low + " AND " + c + " < " + high + " AND rtrim(" + c +
                ", ' ') = " + low + (empty ? or_null : "") + ")";
      return out;
    }
    case 'n': {
      const std::string p = out.Bind(wanted.IsWhole() ? Cell::Integer(wanted.AsWhole())
                                                      : Cell::Real(wanted.AsDecimal()));
      out.sql = "(" + c + " = " + p + (wanted.AsNumber() == 0.0 ? or_null : "") + ")";
      return out;
    }
    case 'l': {
      const std::string p = out.Bind(Cell::Integer(wanted.AsLogical() ? 1 : 0));
      out.sql = "(" + c + " = " + p + (wanted.AsLogical() ? "" : or_null) + ")";
      return out;
    }
    default:
      if (wanted.AsDate().empty()) {
        out.sql = "(" + c + " IS NULL OR " + c + " = '')";
        return out;
      }
      out.sql = "(" + c + " = " + out.Bind(Cell::Text(wanted.AsDate().ToIso())) + ")";
      return out;
  }
}

void BindAll(Statement& st, const std::vector<Cell>& values, int first = 1) {
  for (size_t i = 0; i < values.size(); ++i) st.Bind(first + int(i), values[i]);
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
      (void)RunSilently([&] { connection->Execute("ROLLBACK", place); });
      return;
    }
    if (std::optional<Error> failed = RunSilently([&] { connection->Execute("COMMIT", place); })) {
      (void)RunSilently([&] { connection->Execute("ROLLBACK", place); });
      Raise(std::move(*failed));
    }
  }
};

class SqliteCursor final : public sql::CursorBase<SqliteSchema, Cell> {
 public:
  SqliteCursor(StoreState& store, std::shared_ptr<const SqliteSchema> schema, Condition condition,
               std::string_view operation)
      : CursorBase(std::move(schema), std::move(condition), store.database(), EncodeValue),
        store_(store) {
    const std::string from = " FROM " + schema_->quoted;
    next_sql_ = "SELECT " + schema_->select_list + from + " WHERE (" + condition_.sql +
                ") AND rowid > " + condition_.Next() + " ORDER BY rowid LIMIT 1";
    row_sql_ = "SELECT " + schema_->select_list + from + " WHERE rowid = ?1";
    Fetch(INT64_MIN, operation);
  }

  // A failure to store the last changes cannot be raised from here; the changes are then
  // rolled back whole, and the lock goes as always.
  ~SqliteCursor() override {
    (void)RunSilently([&] { Unlock(); });
  }

  void Skip() override {
    if (!eof_) Fetch(key_, "DBSKIP");
  }

  Value Get(int column) override {
    assert(column >= 0 && column < int(schema_->columns.size()));
    const ColumnDef& def = schema_->columns[size_t(column)];
    if (eof_) return BlankValue(def);
    const Cell* cell = Pending(column);
    if (cell == nullptr) cell = &row_[size_t(column)];
    return DecodeCell(def, *cell, {store_.database(), "FIELD", schema_->name, key_});
  }

  bool Lock() override { return LockCurrent("RECLOCK"); }

  void LockWait(std::chrono::milliseconds bound) override { WaitForLock(bound, "FORCERECLOCK"); }

  void Unlock() override {
    if (!locked_) return;
    // The lock goes whatever happens to the write: an error never leaves a record locked, and
    // an appended row whose writes cannot be stored does not stay.
    ScopeExit release([&] {
      if (appended_) {
        (void)RunSilently([&] { Withdraw(); });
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

  // The new row is written inside the store's held transaction and stored at Unlock (or at
  // the end of SerializeAppends); until then no other user sees it. A Put refused on it
  // withdraws it, and the cursor is then at end of file.
  void Append() override {
    Unlock();
    const Place place{"RECAPPEND", schema_->name, ""};
    CheckYears(place.operation);
    Connection& db = *store_.connection;
    RecordLocks& locks = Locks();
    std::vector<Cell> row;
    row.reserve(schema_->columns.size());
    for (const ColumnDef& c : schema_->columns) row.push_back(BlankCell(c));

    std::optional<int64_t> existing;
    int64_t rowid = 0;
    store_.Hold(place, std::nullopt);
    bool held = true;
    ScopeExit let_go([&] {
      if (held) (void)RunSilently([&] { store_.LetGo(place); });
    });
    auto find_year = [&] {
      // One company row per year. Inside the write transaction the test and the insert are
      // one step for every process, so two selections of a new year append one row.
      Condition year = Match(schema_->columns[size_t(schema_->rok)], Int(store_.options.year));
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
      key_ = *existing;
      eof_ = false;
      WaitForLock(store_.options.lock_wait, place.operation);
      return;
    }
    locked_ = rowid;
    key_ = rowid;
    eof_ = false;
    row_ = std::move(row);
  }

 private:
  // The store's held transaction: no other user writes to the database meanwhile.
  class Immediate final : public Serialised {
   public:
    Immediate(StoreState& store, const Place& place, std::chrono::milliseconds bound)
        : store_(store), place_(place) {
      store_.Hold(place_, bound);
    }
    ~Immediate() override {
      if (held_) (void)RunSilently([&] { store_.LetGo(place_); });
    }
    void Commit() override {
      held_ = false;
      store_.LetGo(place_);
    }

   private:
    StoreState& store_;
    Place place_;
    bool held_ = true;
  };

  // An immediate transaction: the rows read inside it are every row other users committed.
  std::unique_ptr<Serialised> Serialise(const Place& place,
                                        std::chrono::milliseconds bound) override {
    return std::make_unique<Immediate>(store_, place, bound);
  }

  void KeepAppended(const Place& place) override {
    StorePending();
    appended_ = false;
    store_.LetGo(place);
  }

  void DeleteRow(int64_t rowid, const Place& place) {
    Statement del =
        store_.connection->Prepare("DELETE FROM " + schema_->quoted + " WHERE rowid = ?1", place);
    del.BindInteger(1, rowid);
    del.Run();
  }

  // The appended row is deleted inside the held transaction, so that nothing of it is ever
  // committed.
  void Withdraw() override {
    const Place place{"RECAPPEND", schema_->name, ""};
    const int64_t row = *locked_;
    appended_ = false;
    eof_ = true;
    // Should the delete fail, the whole transaction is rolled back instead.
    std::optional<Error> failed = RunSilently([&] { DeleteRow(row, place); });
    if (failed) store_.doomed = true;
    Release();
    store_.LetGo(place);
    if (failed) Raise(std::move(*failed));
  }

  RecordLocks& Locks() {
    if (!locks_) locks_ = std::make_unique<RecordLocks>(store_.lock_path, store_.options.database);
    return *locks_;
  }

  void ReadRow(const Statement& st) {
    key_ = st.ColumnInteger(0);
    row_.resize(schema_->columns.size());
    for (size_t i = 0; i < row_.size(); ++i) row_[i] = st.Column(int(i) + 1);
  }

  // Every move is a statement of its own, so the cursor holds no read lock of the database
  // between calls and sees what other users committed meanwhile.
  void Fetch(int64_t after, std::string_view operation) override {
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
    st.BindInteger(1, key_);
    if (!st.Step()) return false;
    ReadRow(st);
    return true;
  }

  bool LockCurrent(std::string_view operation) {
    if (eof_) RaiseRuntime(std::string(operation), schema_->name, "", "no current record to lock");
    if (HoldsCurrent()) return true;
    Unlock();
    if (!Locks().TryLock(schema_->name, key_)) return false;
    locked_ = key_;
    ScopeExit release([&] { Release(); });
    // Read again under the lock: another user may have changed the record since it was read.
    if (!Reread(operation)) RaiseRecordGone(operation, schema_->name, key_, store_.database());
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
      if (now >= deadline) RaiseRecordLocked(operation, schema_->name, key_);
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
    Transaction tx(db, place);
    {
      Statement update = db.Prepare(PendingUpdate(Numbered, "rowid"), place);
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
    if (!eof_ && key_ == *locked_) {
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
  std::string next_sql_;
  std::string row_sql_;
  std::vector<Cell> row_;
  std::unique_ptr<RecordLocks> locks_;  // opened at the first lock
};

// ---- Widening by rebuilding the table ----

bool OpensQuoted(char c) { return c == '"' || c == '\'' || c == '`' || c == '['; }

// The index after the quoted name or literal that starts at `at`.
size_t SkipQuoted(std::string_view s, size_t at) {
  const char close = s[at] == '[' ? ']' : s[at];
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != close) continue;
    if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
      ++i;  // a doubled quote stands for itself
      continue;
    }
    return i + 1;
  }
  return s.size();
}

// The index after the comment that starts at `at`; `at` itself when none does.
size_t SkipComment(std::string_view s, size_t at) {
  if (s.substr(at, 2) == "--") {
    size_t end = s.find('\n', at);
    return end == std::string_view::npos ? s.size() : end + 1;
  }
  if (s.substr(at, 2) == "/*") {
    size_t end = s.find("*/", at + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  return at;
}

size_t SkipSpace(std::string_view s, size_t at) {
  while (at < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[at]))) {
      ++at;
    } else if (size_t after = SkipComment(s, at); after != at) {
      at = after;
    } else {
      break;
    }
  }
  return at;
}

bool NameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The name at `at` (unquoted), and the index after it.
std::pair<std::string, size_t> NameAt(std::string_view s, size_t at) {
  if (at < s.size() && OpensQuoted(s[at])) {
    const size_t end = SkipQuoted(s, at);
    const char close = s[at] == '[' ? ']' : s[at];
    std::string name;
    for (size_t i = at + 1; i + 1 < end; ++i) {
      name += s[i];
      if (s[i] == close && close != ']') ++i;
    }
    return {name, end};
  }
  size_t end = at;
  while (end < s.size() && NameByte(s[end])) ++end;
  return {std::string(s.substr(at, end - at)), end};
}

bool OneOfWords(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (EqualsIgnoreCase(word, w)) return true;
  }
  return false;
}

// Where the declared type of the column definition after its name at `at` ends: its words up
// to the first constraint, and their numbers in parentheses.
size_t TypeEnd(std::string_view s, size_t at) {
  size_t end = at;
  for (size_t i = SkipSpace(s, at); i < s.size();) {
    if (s[i] == '(') {
      int depth = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i + 1;
      }
      return s.size();
    }
    auto [word, after] = NameAt(s, i);
    if (word.empty() || OpensQuoted(s[i]) ||
        OneOfWords(word, {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT",
                          "COLLATE", "REFERENCES", "GENERATED", "AS"})) {
      return end;
    }
    end = after;
    i = SkipSpace(s, after);
  }
  return end;
}

// The CREATE TABLE statement of the table as `table`, its columns widened as the plan says
// and everything else -- constraints, defaults, collations -- as it was written.
std::string WidenedCreate(std::string_view create, std::string_view table,
                          const std::vector<sql::Widening>& widened) {
  size_t i = 0;
  while (i < create.size() && create[i] != '(') {
    i = OpensQuoted(create[i]) ? SkipQuoted(create, i) : i + 1;
  }
  std::string out = "CREATE TABLE " + QuoteName(table) + " ";
  size_t copied = i;
  int depth = 0;
  bool item = false;  // at the start of a column definition or table constraint
  while (i < create.size()) {
    if (item) {
      item = false;
      i = SkipSpace(create, i);
      auto [name, after] = NameAt(create, i);
      for (const sql::Widening& w : widened) {
        if (!EqualsIgnoreCase(name, w.column.name)) continue;
        const size_t type_at = SkipSpace(create, after);
        const size_t type_end = TypeEnd(create, after);
        std::string type = sql::Resized(create.substr(type_at, type_end - type_at), w.column.width);
        if (type.empty()) type = DeclaredType(w.column);
        out += std::string(create.substr(copied, type_at - copied)) + type;
        copied = type_end;
        i = type_end;
        break;
      }
      continue;
    }
    const char c = create[i];
    if (OpensQuoted(c)) {
      i = SkipQuoted(create, i);
    } else if (size_t after = SkipComment(create, i); after != i) {
      i = after;
    } else {
      if (c == '(' && ++depth == 1) item = true;
      if (c == ')') --depth;
      if (c == ',' && depth == 1) item = true;
      ++i;
    }
  }
  return out + std::string(create.substr(copied));
}

class SqliteBackend final : public sql::BackendBase<Backend, SqliteSchema, Cell> {
 public:
  explicit SqliteBackend(const SqliteOptions& options) {
    state_.options = options;
    state_.name = Utf8ToCp852(options.database);
    state_.connection = Connection::Open(options.database, options.create, options.lock_wait);
    state_.lock_path = SqliteLockFilePath(options.database);
  }

  bool Exists(std::string_view statement) override {
    const Place place{"XQLEXISTS", "", ""};
    ReadScope read(*state_.connection, place);
    Parsed p = ParseLibraryStatement(statement, place.operation);
    Statement st = state_.connection->Prepare(
        "SELECT 1 FROM " + p.schema->quoted + " WHERE " + p.condition.sql + " LIMIT 1",
        Place{place.operation, p.schema->name, ""});
    BindAll(st, p.condition.values);
    return st.Step();
  }

 private:
  // The calls of one operation run in one read transaction, so that they see one state of the
  // database and take its lock once. Inside a transaction already open it does nothing.
  class ReadScope final : public ReadGuard {
   public:
    ReadScope(Connection& connection, const Place& place) : connection_(connection) {
      if (connection_.Autocommit()) {
        connection_.Execute("BEGIN", place);
        open_ = true;
      }
    }
    ~ReadScope() override {
      if (open_) (void)RunSilently([&] { connection_.Execute("COMMIT", Place{}); });
    }

   private:
    Connection& connection_;
    bool open_ = false;
  };

  const std::string& database() const override { return state_.database(); }
  int64_t year() const override { return state_.options.year; }

  std::unique_ptr<ReadGuard> Read(const Place& place) override {
    return std::make_unique<ReadScope>(*state_.connection, place);
  }

  Condition Always() const override { return Condition("1", Numbered); }

  Condition Match(const SqliteSchema& schema, int column, const Value& wanted,
                  size_t first) const override {
    return sqlite::Match(schema.columns[size_t(column)], wanted, first);
  }

  std::unique_ptr<Cursor> NewCursor(std::shared_ptr<const SqliteSchema> schema, Condition condition,
                                    std::string_view operation) override {
    return std::make_unique<SqliteCursor>(state_, std::move(schema), std::move(condition),
                                          operation);
  }

  // The table's columns as the database has them now; nullptr when it has no such table.
  std::shared_ptr<const SqliteSchema> LoadSchema(std::string_view name, const Place& place) {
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
    auto schema = std::make_shared<SqliteSchema>(table, "rowid");
    std::string names, params;
    Statement st = db.Prepare("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", place);
    st.BindText(1, table);
    while (st.Step()) {
      std::string column = st.ColumnText(0);
      std::string declared = st.ColumnText(1);
      const size_t i = schema->columns.size();
      names += (i ? ", " : "") + QuoteName(column);
      params += (i ? ", " : "") + Numbered(i + 1);
      ColumnDef def = ColumnFromDeclared(column, declared);
      schema->AddColumn(std::move(def), std::move(declared));
    }
    schema->insert_sql =
        "INSERT INTO " + schema->quoted + " (" + names + ") VALUES (" + params + ")";
    return schema;
  }

  // The table's columns, read once and again only after the database's schema changed (as
  // another user's structure update changes it); nullptr when there is no such table.
  std::shared_ptr<const SqliteSchema> FindSchema(std::string_view name,
                                                 const Place& place) override {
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
    std::shared_ptr<const SqliteSchema> schema = LoadSchema(name, place);
    if (schema) schemas_.emplace(std::string(name), schema);
    return schema;
  }

  static std::string IndexName(const TableDef& def, std::string_view column) {
    return std::string(def.name) + "_" + std::string(column);
  }

  bool NeedsIndex(const TableDef& def, const SqliteSchema* table, std::string_view column,
                  const Place& place) override {
    if (table == nullptr) return true;
    Statement q = state_.connection->Prepare(
        "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1 COLLATE NOCASE", place);
    q.BindText(1, IndexName(def, column));
    return !q.Step();
  }

  StructureChange Update(const TableDef& def, const Place& place) override {
    schemas_.clear();
    Transaction tx(*state_.connection, place);
    std::shared_ptr<const SqliteSchema> current = LoadSchema(def.name, place);
    sql::Plan plan = PlanUpdate(def, current.get(), place);
    if (plan.create) {
      std::string sql = "CREATE TABLE " + QuoteName(def.name) + " (";
      for (size_t i = 0; i < def.columns.size(); ++i) {
        sql += (i ? ", " : "") + ColumnClause(def.columns[i]);
      }
      state_.connection->Execute(sql + ")", place);
    }
    if (!plan.widened.empty()) Rebuild(*current, plan.widened, place);
    for (const ColumnDef* c : plan.missing) {
      state_.connection->Execute(
          "ALTER TABLE " + current->quoted + " ADD COLUMN " + ColumnClause(*c), place);
    }
    for (std::string_view column : plan.indexes) {
      // A new company table keeps one row a year by its index too.
      const bool unique =
          plan.create && EqualsIgnoreCase(def.name, kFirma) && EqualsIgnoreCase(column, kRok);
      state_.connection->Execute(std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") +
                                     " IF NOT EXISTS " + QuoteName(IndexName(def, column)) +
                                     " ON " + QuoteName(def.name) + " (" +
                                     QuoteName(std::string(column)) + ")",
                                 place);
    }
    tx.Commit();
    StructureChange change(def.name);
    sql::Describe(plan, &change);
    return change;
  }

  // SQLite cannot change a column's type in place: the table is made again with the columns
  // widened, inside the update's transaction, keeping its constraints as written, its rows
  // with their row keys, and its indexes and triggers.
  void Rebuild(const SqliteSchema& table, const std::vector<sql::Widening>& widened,
               const Place& place) {
    Connection& db = *state_.connection;
    std::string create;
    {
      Statement st =
          db.Prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", place);
      st.BindText(1, table.name);
      if (st.Step()) create = st.ColumnText(0);
    }
    std::vector<std::string> dependents;  // indexes first, then triggers
    {
      Statement st = db.Prepare(
          "SELECT sql FROM sqlite_master WHERE tbl_name = ?1 AND type IN ('index', 'trigger') "
          "AND sql IS NOT NULL ORDER BY type",
          place);
      st.BindText(1, table.name);
      while (st.Step()) dependents.push_back(st.ColumnText(0));
    }
    // A column that is the row key under another name carries the row keys itself.
    bool aliased = false;
    {
      Statement st = db.Prepare(
          "SELECT count(*) = 1 AND max(pk = 1 AND upper(type) = 'INTEGER') FROM "
          "pragma_table_info(?1) WHERE pk > 0",
          place);
      st.BindText(1, table.name);
      aliased = st.Step() && st.ColumnInteger(0) != 0;
    }
    std::string names = aliased ? "" : "rowid";
    for (const ColumnDef& c : table.columns) {
      names += (names.empty() ? "" : ", ") + QuoteName(c.name);
    }
    const std::string temp = "fl_widened_" + table.name;
    db.Execute(WidenedCreate(create, temp, widened), place);
    db.Execute("INSERT INTO " + QuoteName(temp) + " (" + names + ") SELECT " + names + " FROM " +
                   table.quoted,
               place);
    db.Execute("DROP TABLE " + table.quoted, place);
    // Views naming the table would otherwise refuse the rename while it is gone.
    db.Execute("PRAGMA legacy_alter_table = ON", place);
    ScopeExit modern(
        [&] { (void)RunSilently([&] { db.Execute("PRAGMA legacy_alter_table = OFF", place); }); });
    db.Execute("ALTER TABLE " + QuoteName(temp) + " RENAME TO " + table.quoted, place);
    for (const std::string& sql : dependents) db.Execute(sql, place);
  }

  StoreState state_;
  NameMap<std::shared_ptr<const SqliteSchema>> schemas_;
  int64_t schema_version_ = -1;
};

}  // namespace
}  // namespace sqlite

std::unique_ptr<Backend> NewSqliteBackend(const SqliteOptions& options) {
  return std::make_unique<sqlite::SqliteBackend>(options);
}

}  // namespace fl::host
