// Internal to the SQL stores: the backend and the cursor both stores build on. They hold the
// store rules -- opening a table (one whose rows a year column tells apart on the year's), the
// library's statements and templates, column lookup, writes held under a record lock and
// stored as one UPDATE, appends serialised against other users, the structure-update plan --
// and leave to each store only its dialect: connection, locks, catalogue, match SQL, value
// codec and DDL. `Schema` is the store's table schema (derived from TableSchema), `Cell` its
// stored form of a value.
#pragma once

#include <cassert>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "firma/common/error.h"
#include "firma/common/scope_exit.h"
#include "firma/host/backend.h"
#include "firma/host/definitions.h"
#include "firma/host/query.h"
#include "firma/host/sql/sql_table.h"
#include "firma/host/store_errors.h"

namespace fl::host::sql {

template <class Schema, class Cell>
class CursorBase : public Cursor {
 public:
  const std::string& table() const override { return schema_->name; }
  const std::vector<ColumnDef>& columns() const override { return schema_->columns; }
  int ColumnIndex(std::string_view name) const override { return schema_->Find(name); }
  bool Eof() override { return eof_; }
  int64_t RecordNumber() override { return eof_ ? 0 : key_; }
  bool HeldByOther() override { return !eof_ && !HoldsCurrent() && HeldElsewhere(key_); }
  bool ListedAlready() override { return listed_; }

  // The write waits in the cursor until the record is unlocked.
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
      if (appended_) (void)RunSilently([&] { Withdraw(); });
    });
    Cell cell = encode_(def, value, {database_, "REPLACE", schema_->name, key_});
    withdraw.Dismiss();
    pending_[column] = std::move(cell);
  }

  void CheckFits(int column, const Value& value, int64_t record) override {
    assert(column >= 0 && column < int(schema_->columns.size()));
    (void)encode_(schema_->columns[size_t(column)], value,
                  {database_, "REPLACE", schema_->name, record});
  }

  // Body runs inside the store's serialisation of the table's appends, on the rows read again
  // inside it; what it appends is stored before the serialisation ends (the appended row
  // stays locked by this cursor). An error ends it with nothing of the append stored.
  void SerializeAppends(std::chrono::milliseconds bound,
                        const std::function<void()>& body) override {
    Unlock();
    const Place place{"RECAPPEND", schema_->name, ""};
    std::unique_ptr<Serialised> serialised = Serialise(place, bound);
    ScopeExit withdraw([&] {
      if (appended_) (void)RunSilently([&] { Withdraw(); });
    });
    Fetch(INT64_MIN, place.operation);
    body();
    if (appended_) KeepAppended(place);
    serialised->Commit();
  }

 protected:
  // The serialisation of a table's appends: ended by Commit, and abandoned (nothing of it
  // stored) when destroyed without.
  class Serialised {
   public:
    Serialised() = default;
    Serialised(const Serialised&) = delete;
    Serialised& operator=(const Serialised&) = delete;
    virtual ~Serialised() = default;
    virtual void Commit() = 0;
  };

  // The stored form of a value written to the column; raises when the column refuses it.
  using Encoder = Cell (*)(const ColumnDef& column, const Value& value, const RecordPlace& place);

  // `database` names the database in messages, and outlives the cursor.
  CursorBase(std::shared_ptr<const Schema> schema, Condition<Cell> condition,
             const std::string& database, Encoder encode)
      : schema_(std::move(schema)),
        condition_(std::move(condition)),
        key_column_(KeyColumn(schema_->name, schema_->columns)),
        database_(database),
        encode_(encode) {}

  const std::string& database() const { return database_; }
  // Moves to the first row after the key `after` that meets the condition.
  virtual void Fetch(int64_t after, std::string_view operation) = 0;
  // Takes back the appended row not yet stored: nothing of it stays, its lock goes, and the
  // cursor is at end of file.
  virtual void Withdraw() = 0;
  // Whether another user holds the lock of the row `key`, asked without taking it.
  virtual bool HeldElsewhere(int64_t key) = 0;
  // Begins serialising the table's appends, waiting at most `bound` for another user's.
  virtual std::unique_ptr<Serialised> Serialise(const Place& place,
                                                std::chrono::milliseconds bound) = 0;
  // Stores the appended row with what was written to it, inside the serialisation; the row
  // stays locked.
  virtual void KeepAppended(const Place& place) = 0;

  bool HoldsCurrent() const { return !eof_ && locked_ && *locked_ == key_; }

  // The write waiting for the column of the current record; nullptr when there is none.
  const Cell* Pending(int column) const {
    if (!HoldsCurrent()) return nullptr;
    auto it = pending_.find(column);
    return it == pending_.end() ? nullptr : &it->second;
  }

  // The UPDATE that stores the pending writes: their cells bind to the first placeholders in
  // column order, the locked row's key to the one after them.
  std::string PendingUpdate(Placeholder placeholder, std::string_view row_key) const {
    std::string sql = "UPDATE " + schema_->quoted + " SET ";
    size_t n = 0;
    for (const auto& entry : pending_) {
      sql += (n ? ", " : "") + QuoteName(schema_->columns[size_t(entry.first)].name) + " = " +
             placeholder(n + 1);
      ++n;
    }
    return sql + " WHERE " + std::string(row_key) + " = " + placeholder(n + 1);
  }

  // Rows are walked by asking for the first one after the current key: a row given after
  // `after` whose key is not greater is a damaged table, which would otherwise be walked
  // forever. Raises (kind corrupt, naming the database and the table), leaving the cursor at
  // end of file.
  void CheckRising(int64_t after, int64_t key, std::string_view operation) {
    if (key > after) return;
    eof_ = true;
    RaiseFor(ErrorKind::kCorrupt, operation, schema_->name, "",
             "database " + database() + " is damaged: table " + schema_->name + " gives record " +
                 std::to_string(key) + " after record " + std::to_string(after));
  }

  // The key of the appended row (the current record), when the table's rows are told apart by
  // one and the row holds one: a live row that lists it withdraws the append at its store.
  std::optional<Value> AppendedKey() {
    if (key_column_ < 0) return std::nullopt;
    Value key = Get(key_column_);
    if (!IsKey(key)) return std::nullopt;
    return key;
  }

  // A table whose rows a year column tells apart, stored without it, has no row of the year
  // to append.
  void CheckYears(std::string_view operation) const {
    if (schema_->by_year && schema_->year_column < 0) {
      RaiseNoYears(operation, schema_->name, YearColumn(schema_->name), database());
    }
  }

  std::shared_ptr<const Schema> schema_;
  Condition<Cell> condition_;
  bool eof_ = true;
  int64_t key_ = 0;  // the current row's key, its record number
  std::optional<int64_t> locked_;
  bool appended_ = false;        // the locked record is an appended row, held until it is stored
  std::map<int, Cell> pending_;  // writes to the locked record, stored when it is unlocked
  const int key_column_;         // the column that tells the rows apart; -1: none
  bool listed_ = false;          // the last append added nothing: its key was listed already

 private:
  const std::string& database_;
  Encoder encode_;
};

// `Base` is Backend, or the store's own interface derived from it.
template <class Base, class Schema, class Cell>
class BackendBase : public Base {
 public:
  // Only a table the database does not hold is answered without a cursor; every other
  // failure (a database that cannot be read or stays locked, a damaged catalogue) is raised,
  // naming the table, so that it is never taken for a missing table.
  Opened Open(std::string_view table) override {
    std::string_view name = TableOfPath(table);
    const Place place{"OTWORZZBIOR", name, ""};
    std::unique_ptr<ReadGuard> read = Read(place);
    std::shared_ptr<const Schema> schema = FindSchema(name, place);
    if (!schema) return {nullptr, NoSuchTable(place.operation, name, database())};
    CheckUsable(*schema, place);
    Condition<Cell> condition = Always();
    if (schema->by_year) {
      if (schema->year_column < 0) {
        RaiseNoYears(place.operation, schema->name, YearColumn(schema->name), database());
      }
      // The table opens on the rows of the year served.
      condition = Match(*schema, schema->year_column, Int(year()));
    }
    return {NewCursor(schema, std::move(condition), place.operation)};
  }

  // The database keeps no files; a store that also keeps files answers for them.
  bool FileExists(std::string_view) override { return false; }

  bool IsSqlTable(std::string_view table) override {
    std::string_view name = TableOfPath(table);
    const Place place{"XDLISSQLTABLE", name, ""};
    std::unique_ptr<ReadGuard> read = Read(place);
    return FindSchema(name, place) != nullptr;
  }

  std::unique_ptr<Cursor> Query(std::string_view statement) override {
    const Place place{"XQL", "", ""};
    std::unique_ptr<ReadGuard> read = Read(place);
    Parsed p = ParseLibraryStatement(statement, place.operation);
    return NewCursor(p.schema, std::move(p.condition), place.operation);
  }

  std::unique_ptr<Cursor> Query(std::string_view query_template, const Value& value) override {
    std::optional<ParsedQuery> q = ParseTemplate(query_template);
    if (!q) RaiseUnknownShape("XQL", query_template);
    const Place place{"XQL", q->table, q->column};
    std::unique_ptr<ReadGuard> read = Read(place);
    std::shared_ptr<const Schema> schema = SchemaOf(q->table, place);
    const int column = ColumnOf(*schema, q->column, place.operation);
    std::unique_ptr<Cursor> cursor =
        NewCursor(schema, Match(*schema, column, value), place.operation);
    if (cursor->Eof()) return nullptr;
    return cursor;
  }

  StructureChange UpdateStructure(std::string_view path) override {
    std::string name(TableOfPath(path));
    const Place place{"XDLSTRUCTUREUPDATE", name, ""};
    const TableDef* def = FindDefinition(name);
    if (def == nullptr) RaiseUndefinedTable(place.operation, name, database());
    {
      // Planned on what the store knows, without the store's lock, so that a table already
      // current is not touched.
      std::unique_ptr<ReadGuard> read = Read(place);
      if (PlanUpdate(*def, FindSchema(def->name, place).get(), place).Empty()) {
        return StructureChange(def->name);
      }
    }
    return Update(*def, place);
  }

  StructureChange PlanStructure(std::string_view path) override {
    std::string name(TableOfPath(path));
    const Place place{"XDLSTRUCTUREUPDATE", name, ""};
    const TableDef* def = FindDefinition(name);
    if (def == nullptr) RaiseUndefinedTable(place.operation, name, database());
    std::unique_ptr<ReadGuard> read = Read(place);
    StructureChange change(def->name);
    Describe(PlanUpdate(*def, FindSchema(def->name, place).get(), place), &change);
    return change;
  }

 protected:
  // What the calls of one operation hold while they read; nothing when the store needs
  // nothing held.
  class ReadGuard {
   public:
    ReadGuard() = default;
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    virtual ~ReadGuard() = default;
  };

  struct Parsed {
    std::shared_ptr<const Schema> schema;
    Condition<Cell> condition;
  };

  // The database as messages name it.
  virtual const std::string& database() const = 0;
  // The year the store serves: the rows a table with a year column opens on.
  virtual int64_t year() const = 0;
  // Holds what the reads of one operation need, for as long as the guard lives.
  virtual std::unique_ptr<ReadGuard> Read(const Place&) { return nullptr; }
  // The table's schema as the store knows it; nullptr when the database has no such table.
  virtual std::shared_ptr<const Schema> FindSchema(std::string_view name, const Place& place) = 0;
  // Raises when the table exists but the store cannot work on it.
  virtual void CheckUsable(const Schema&, const Place&) {}
  // The condition every row meets.
  virtual Condition<Cell> Always() const = 0;
  // Rows whose column holds the wanted value, compared as the library compares query values:
  // numbers by value, strings without regard to trailing blanks. A value the column cannot
  // hold matches nothing. NULL, which reads as the blank value, matches the blank value. The
  // placeholders are numbered from `first`.
  virtual Condition<Cell> Match(const Schema& schema, int column, const Value& wanted,
                                size_t first = 1) const = 0;
  virtual std::unique_ptr<Cursor> NewCursor(std::shared_ptr<const Schema> schema,
                                            Condition<Cell> condition,
                                            std::string_view operation) = 0;
  // Whether the lookup column of the table (nullptr: to be created) still needs its index.
  virtual bool NeedsIndex(const TableDef& def, const Schema* table, std::string_view column,
                          const Place& place) = 0;
  // Adds to the plan of an existing table what the store keeps of its own.
  virtual void PlanOwn(const TableDef&, const Schema&, Plan*) {}
  // Brings the table to its definition under the store's lock, planning again under it: another
  // user may have updated the table meanwhile.
  virtual StructureChange Update(const TableDef& def, const Place& place) = 0;

  // What the structure update of the table (nullptr: missing) would change. Raises, changing
  // nothing, when a column of the table holds another kind of value than the definition
  // gives it.
  Plan PlanUpdate(const TableDef& def, const Schema* table, const Place& place) {
    Plan plan;
    // Lookups by value ("FROM MAGAZYN WHERE MAGAZYN={1}") are served by an index.
    for (std::string_view column : def.lookups) {
      if (NeedsIndex(def, table, column, place)) plan.indexes.push_back(column);
    }
    if (table == nullptr) {
      plan.create = true;
      return plan;
    }
    PlanColumns(def, *table, place.operation, database(), &plan);
    PlanOwn(def, *table, &plan);
    return plan;
  }

  // The library's own statements, of the shapes it sends. Anything else is refused rather
  // than run: the text would otherwise be free to change or drop data.
  Parsed ParseLibraryStatement(std::string_view text, std::string_view operation) {
    std::optional<ParsedQuery> q = ParseStatement(text);
    if (!q) RaiseUnknownShape(operation, text);
    const Place place{operation, q->table, q->column};
    Parsed p{SchemaOf(q->table, place), Always()};
    if (!q->column.empty()) {
      const int column = ColumnOf(*p.schema, q->column, operation);
      p.condition = Match(*p.schema, column, *q->literal);
    }
    return p;
  }

  int ColumnOf(const Schema& schema, std::string_view column, std::string_view operation) {
    const int index = schema.Find(column);
    if (index < 0) RaiseNoSuchColumn(operation, schema.name, column, database());
    return index;
  }

  // The table's schema; raises when the database has no such table, or the store cannot
  // work on it.
  std::shared_ptr<const Schema> SchemaOf(std::string_view name, const Place& place) {
    std::shared_ptr<const Schema> schema = FindSchema(name, place);
    if (!schema) RaiseNoSuchTable(place.operation, name, database());
    CheckUsable(*schema, place);
    return schema;
  }
};

}  // namespace fl::host::sql
