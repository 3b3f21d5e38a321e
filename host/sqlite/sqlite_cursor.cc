// The SQLite store's cursor. What it holds:
// - Match: the SQL of a condition on one column's value, in SQLite's terms.
// - StoreState: the write transaction that holds appended rows, shared by the cursors.
// - SqliteCursor: moving over rows one statement a move, record locks in the side file,
//   appends held in the write transaction, writes stored at unlock, an appended row whose key
//   is listed already withdrawn there, appends serialised by an immediate transaction.
// The store rules both SQL stores share are in host/sql/sql_backend.h.
#include "firma/host/sqlite/sqlite_cursor.h"

#include <cassert>
#include <thread>
#include <utility>

#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/sql/sql_backend.h"
#include "firma/host/sqlite/record_locks.h"
#include "firma/host/sqlite/sqlite_values.h"
#include "firma/host/store_errors.h"

namespace fl::host::sqlite {

std::string Numbered(size_t n) { return "?" + std::to_string(n); }

Condition Match(const ColumnDef& column, const Value& wanted, size_t first, bool either) {
  Condition out("0", Numbered, first);
  if (!sql::CanMatch(column, wanted)) return out;
  const std::string c = QuoteName(column.name);
  const std::string or_null = " OR " + c + " IS NULL";
  switch (KindClass(column.kind)) {
    case 's': {
      // A range on the column, which its index serves, holds every value that differs from
      // the wanted one only by trailing blanks (a blank sorts below "!"); the exact test
      // then drops the rest of the range.
      const std::string_view library = TrimTrailingBlanks(wanted.AsString());
      auto range = [&](const std::string& text) {
        const std::string low = out.Bind(Cell::Text(text));
        const std::string high = out.Bind(Cell::Text(text + "!"));
        return c + " >= " + low + " AND " + c + " < " + high + " AND rtrim(" + c +
               ", ' ') = " + low;
      };
      const std::string text = Cp852ToUtf8(library);
      std::string sql = range(text) + (library.empty() ? or_null : "");
      // The code page 852 form too, for rows not yet converted.
      if (either && text != library) sql = "(" + sql + ") OR (" + range(std::string(library)) + ")";
      out.sql = "(" + sql + ")";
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

void BindAll(Statement& st, const std::vector<Cell>& values, int first) {
  for (size_t i = 0; i < values.size(); ++i) st.Bind(first + int(i), values[i]);
}

void StoreState::Hold(const Place& place, std::optional<std::chrono::milliseconds> bound) {
  if (holders == 0 && connection->Autocommit()) {
    if (bound) connection->SetBusyWait(*bound);
    ScopeExit restore([&] {
      if (bound) connection->SetBusyWait(options.lock_wait);
    });
    connection->Execute("BEGIN IMMEDIATE", place);
    began = true;
    ScopeExit abandon([&] {
      began = false;
      (void)RunSilently([&] { connection->Execute("ROLLBACK", place); });
    });
    connection->MarkBeforeWrite(place);
    abandon.Dismiss();
  } else if (holders == 0) {
    // Inside another transaction of this connection, which then takes the write lock.
    connection->MarkBeforeWrite(place);
  }
  ++holders;
}

void StoreState::LetGo(const Place& place) {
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

namespace {

class SqliteCursor final : public sql::CursorBase<SqliteSchema, Cell> {
 public:
  SqliteCursor(StoreState& store, std::shared_ptr<const SqliteSchema> schema, Condition condition,
               std::string_view operation)
      : CursorBase(std::move(schema), std::move(condition), store.database(), EncodeValue),
        store_(store),
        marks_(!store.connection->marked_at_open()) {
    // Without a mark when opened, the database may be converted and marked by any user's
    // write: each row is read with the mark of the moment, which says how its texts are held.
    const std::string select =
        std::string("SELECT ") +
        (marks_ ? "(SELECT application_id FROM pragma_application_id), " : "") +
        schema_->select_list + " FROM " + schema_->quoted;
    next_sql_ = select + " WHERE (" + condition_.sql + ") AND rowid > " + condition_.Next() +
                " ORDER BY rowid LIMIT 1";
    row_sql_ = select + " WHERE rowid = ?1";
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
    const RecordPlace place{store_.database(), "FIELD", schema_->name, key_};
    // Written values are held as they will be stored.
    if (const Cell* pending = Pending(column)) {
      return DecodeCell(def, LibraryCell(*pending, def.kind, def.name, place, nullptr), place);
    }
    return DecodeCell(def, LibraryCell(row_[size_t(column)], def.kind, def.name, place, mixed_),
                      place);
  }

  bool Lock() override { return LockCurrent("RECLOCK"); }

  bool HeldElsewhere(int64_t key) override {
    // A cursor of this process holds its lock through a description of its own, which the
    // test sees as any other user's.
    return RecordHeldElsewhere(LockEnv(), store_.connection->directory(), store_.lock_name,
                               store_.lock_path, store_.options.database, schema_->name, key);
  }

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
      // A row whose key is listed already goes again, as the lock does, when this returns.
      if (Listed()) return;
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
    listed_ = false;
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
      // one step for every process, so two selections of a new year append one row. The test
      // reads the rows themselves, never the index of years: a damaged index that lost the
      // year's entry must not make room for a second row of it.
      Condition year =
          Match(schema_->columns[size_t(schema_->year_column)], Int(store_.options.year));
      Statement find = db.Prepare("SELECT rowid FROM " + schema_->quoted + " NOT INDEXED WHERE " +
                                      year.sql + " ORDER BY rowid LIMIT 1",
                                  place);
      BindAll(find, year.values);
      if (find.Step()) existing = find.ColumnInteger(0);
    };
    if (schema_->by_year) {
      find_year();
      row[size_t(schema_->year_column)] = Cell::Integer(store_.options.year);
    }
    if (!existing) {
      {
        // A unique index on the year, where there is one, turns a second row of the year
        // into no row: the year's row is then made current below.
        Statement insert =
            db.Prepare(schema_->by_year ? schema_->insert_sql + " ON CONFLICT DO NOTHING"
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
      listed_ = true;
      WaitForLock(store_.options.lock_wait, place.operation);
      return;
    }
    locked_ = rowid;
    key_ = rowid;
    eof_ = false;
    row_ = std::move(row);
    mixed_ = nullptr;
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
    if (Listed()) {
      Withdraw();
      return;
    }
    appended_ = false;
    store_.LetGo(place);
  }

  // Whether a live row other than the appended one lists its key; notes the append withdrawn
  // then. Asked inside the held write transaction, which every appender holds from its append
  // to its store: no other user can add or change a row meanwhile, and every row they
  // committed is seen.
  bool Listed() {
    std::optional<Value> key = AppendedKey();
    if (!key) return false;
    const Place place{"RECAPPEND", schema_->name, ""};
    Condition listed = Match(schema_->columns[size_t(key_column_)], *key);
    Statement find =
        store_.connection->Prepare("SELECT 1 FROM " + schema_->quoted + " WHERE " + listed.sql +
                                       " AND rowid <> " + listed.Next() + " LIMIT 1",
                                   place);
    BindAll(find, listed.values);
    find.BindInteger(int(listed.values.size()) + 1, *locked_);
    listed_ = find.Step();
    return listed_;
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

  Env& LockEnv() const { return store_.options.os ? *store_.options.os : Env::Default(); }

  RecordLocks& Locks() {
    if (!locks_) {
      locks_ =
          std::make_unique<RecordLocks>(LockEnv(), store_.connection->directory(), store_.lock_name,
                                        store_.lock_path, store_.options.database);
    }
    return *locks_;
  }

  // The row in its stored form, its texts in UTF-8: a row of a code page 852 database is
  // converted as it is read, and one of a database of mixed texts is kept as it is, its texts
  // refused when they are read.
  void ReadRow(const Statement& st, std::string_view operation) {
    const int first = marks_ ? 1 : 0;
    key_ = st.ColumnInteger(first);
    row_.resize(schema_->columns.size());
    for (size_t i = 0; i < row_.size(); ++i) row_[i] = st.Column(first + int(i) + 1);
    mixed_ = nullptr;
    if (!marks_ || st.ColumnInteger(0) != 0) return;
    const UnmarkedTexts& texts = store_.connection->Unmarked(Place{operation, schema_->name, ""});
    if (texts.form == UnmarkedTexts::Form::kMixed) {
      mixed_ = &texts;
    } else if (texts.form == UnmarkedTexts::Form::kCp852) {
      for (Cell& cell : row_) {
        if (cell.type == Cell::Type::kText) cell.bytes = Cp852ToUtf8(cell.bytes);
      }
    }
  }

  // Every move is a statement of its own, so the cursor holds no read lock of the database
  // between calls and sees what other users committed meanwhile.
  void Fetch(int64_t after, std::string_view operation) override {
    Statement st = store_.connection->Prepare(next_sql_, Place{operation, schema_->name, ""});
    BindAll(st, condition_.values);
    st.BindInteger(int(condition_.values.size()) + 1, after);
    if (st.Step()) {
      CheckRising(after, st.ColumnInteger(marks_ ? 1 : 0), operation);
      ReadRow(st, operation);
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
    ReadRow(st, operation);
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
  const bool marks_;  // rows are read with the database's mark
  std::string next_sql_;
  std::string row_sql_;
  std::vector<Cell> row_;
  const UnmarkedTexts* mixed_ = nullptr;  // the current row's texts cannot be told apart
  std::unique_ptr<RecordLocks> locks_;    // opened at the first lock
};

}  // namespace

std::unique_ptr<Cursor> NewCursor(StoreState& store, std::shared_ptr<const SqliteSchema> schema,
                                  Condition condition, std::string_view operation) {
  return std::make_unique<SqliteCursor>(store, std::move(schema), std::move(condition), operation);
}

}  // namespace fl::host::sqlite
