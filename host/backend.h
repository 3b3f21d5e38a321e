// Table stores behind the host's work areas. A Backend opens tables and runs queries; each
// open table or query result is a Cursor with a current record. The work-area layer
// (host/work_areas.h) turns them into the host operations (SELECT, OTWORZZBIOR, RECLOCK, ...),
// so every store (in memory, DBF files, SQLite, PostgreSQL) shares one set of work-area rules.
//
// Errors are raised through the current error handler (common/error.h), never returned,
// except where a result says otherwise (Lock, Open, the two-argument Query).
//
// A store knows no business rule: it opens, reads, locks and writes tables, and what is special
// about a table (its key, its single record, the year column that tells its rows apart) is
// declared in its definition (host/definitions.h).
//
// Thread safety: a Backend and the cursors it opened are used by one thread at a time; backends
// of their own may run in different threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/error.h"
#include "firma/common/value.h"
#include "firma/host/columns.h"

namespace fl::host {

inline constexpr int kAmbiguousColumn = -2;

// An open table or query result. Not shared between threads.
class Cursor {
 public:
  Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  // Closing releases the cursor's record lock; changes made under it are stored. A destructor
  // cannot raise, so the work areas unlock before they close a cursor: a failure to store the
  // changes is then raised, not lost.
  virtual ~Cursor() = default;

  // Table name for messages and the change journal: "FIRMA".
  virtual const std::string& table() const = 0;
  virtual const std::vector<ColumnDef>& columns() const = 0;
  // Index of the column, matched without regard to letter case; -1 when there is none, and
  // kAmbiguousColumn when the table has more than one column of the name (a file another
  // program wrote may), which a name does not tell apart: callers refuse the lookup
  // (RaiseAmbiguousColumn) and such columns are read by position.
  virtual int ColumnIndex(std::string_view name) const = 0;

  // True when there is no current record (no records, or moved past the last).
  virtual bool Eof() = 0;
  // Moves to the next live record; at end of file nothing happens.
  virtual void Skip() = 0;
  // The column's value in the current record; the column's blank value at end of file.
  virtual Value Get(int column) = 0;
  // Stores the value in the current record. Raises when there is no current record, when
  // this cursor does not hold the record's lock, or when the value does not fit the column
  // (wrong kind, string too long, number too wide), naming table, column and record; nothing
  // is stored then.
  virtual void Put(int column, const Value& value) = 0;
  // Raises as Put would, naming `record`, when the column refuses the value; stores nothing
  // and needs neither a current record nor a lock. A layer that keeps writes of its own (a
  // read-only run's) asks the store below, so that it refuses what the store would.
  virtual void CheckFits(int column, const Value& value, int64_t record) = 0;

  // Asks once for the current record's lock; true when this cursor now holds it. A cursor
  // holds at most one record lock: taking another releases the first. After the lock is
  // taken the record is read again, so decisions are made on current data.
  [[nodiscard]] virtual bool Lock() = 0;
  // Waits for the lock up to `bound`; then raises an error of kind locked:
  // "record N of table T is locked by another user".
  virtual void LockWait(std::chrono::milliseconds bound) = 0;
  // Releases the record lock; the changes made under it are stored. An appended record of a
  // table whose rows are told apart by a key (TableDef::key) is stored only when no live record
  // of the table holds its key; otherwise the record is listed already, and the append is
  // withdrawn as a refused write withdraws it: nothing of it is stored, the cursor is at end of
  // file, ListedAlready answers true, and nothing is raised. The test and the store are
  // one step under the table's append serialisation, so that users appending the same key at
  // once store it once.
  virtual void Unlock() = 0;
  // True when another user holds the current record's lock. Asks without waiting, so nobody
  // waits for the question, and without taking anything where the system can test a lock
  // (elsewhere the lock is taken and let go at once); false at end of file and for a record
  // this cursor holds.
  [[nodiscard]] virtual bool HeldByOther() = 0;
  // Appends a blank record, makes it current and locked. On a query result over a table whose
  // rows are told apart by a year column (TableDef::year_column) the new row belongs to the
  // year the store serves, and a year has one row: when the year has its row already (another
  // user appended it first), no row is added, and that row is made current and locked instead
  // (ListedAlready answers true). The record is held until
  // Unlock (or the end of SerializeAppends) stores it, or withdraws it when its key is listed
  // already; a Put refused on it withdraws the append, so a refused write never leaves a
  // blank record behind.
  virtual void Append() = 0;
  // True when the last Append added no record because the table listed its key already: the
  // row of a year that has its row, made current instead (see Append), or a record
  // withdrawn at its store because a live record held its key (see Unlock). False while the
  // record is held, once it is stored, and again from the next Append.
  [[nodiscard]] virtual bool ListedAlready() = 0;
  // Runs `body` with this table's appends serialised against every other user, in this
  // process and in others: the table is read again and the cursor stands on its first live
  // record when `body` starts, and what `body` appends is stored (or withdrawn as listed
  // already, as Unlock says) before any other user can append. A find-or-create (look for a
  // record, append it when there is none, choose the next number) is atomic inside it. Raises an
  // error of kind locked when the serialisation cannot be had within `bound`.
  virtual void SerializeAppends(std::chrono::milliseconds bound,
                                const std::function<void()>& body) = 0;

  // Number of the current record counted from 1 (a file's record number or an SQL row key),
  // 0 at end of file.
  virtual int64_t RecordNumber() = 0;

  // Looks for damage that opening did not look for and a later read or write would meet (a
  // DBF table's memo file and its header), without reading the records and without taking a
  // lock; raises as that read would. A store that keeps nothing beside its records has
  // nothing more to look at.
  virtual void CheckStorage() {}
};

// A record another user held when a lock of it was asked for.
struct HeldRecord {
  std::string table;   // as the errors name it, code page 852
  int64_t record = 0;  // record number or SQL row key
  // "RECLOCK": the lock was refused and the write under it skipped; "FORCERECLOCK": the wait
  // ran out with the locked error (a read-only run raises that error at once).
  std::string operation;
  bool operator==(const HeldRecord&) const = default;
};

// What a structure update changed; nothing when the table was already current.
struct StructureChange {
  explicit StructureChange(std::string_view table) : table(table) {}
  std::string table;
  bool created = false;
  std::vector<std::string> added;    // columns added, blank in every record
  std::vector<std::string> widened;  // columns made wider, their values kept
  bool Empty() const { return !created && added.empty() && widened.empty(); }
};

// What Backend::Open gives: the open table, or why there is none.
struct Opened {
  // nullptr only when the table does not exist.
  std::unique_ptr<Cursor> cursor;
  // Then the error a caller that needs the table raises: of kind not found, naming the
  // operation, the table and where it was looked for.
  Error absent = {};
};

class Backend {
 public:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend() = default;

  // Opens a table by bare name ("FIRMA") or by path without extension, positioned on its
  // first live record. A table that does not exist is no error: its cursor is nullptr and
  // `absent` says why (TableAbsent). A table that exists but cannot be read (a damaged header,
  // a short file, an I/O error, a lock not had in time) raises, naming the table.
  virtual Opened Open(std::string_view table) = 0;
  // True when the file exists (full path with extension).
  virtual bool FileExists(std::string_view path) = 0;
  // True when the table lives in the SQL database.
  virtual bool IsSqlTable(std::string_view table) = 0;
  // True when the statement ("#SELECT ...") yields at least one row.
  virtual bool Exists(std::string_view statement) = 0;
  // The rows of the statement as a cursor (for appending).
  virtual std::unique_ptr<Cursor> Query(std::string_view statement) = 0;
  // The first row matching the template ("FROM T WHERE C={1}") with the value bound, or
  // nullptr when no row matches. Raises for a shape the backend does not know.
  virtual std::unique_ptr<Cursor> Query(std::string_view query_template, const Value& value) = 0;
  // Brings the table at the path (without extension) to the application's definition, and
  // says what that changed.
  virtual StructureChange UpdateStructure(std::string_view path) = 0;
  // What UpdateStructure(path) would change now, changing nothing and taking no lock. Raises
  // as UpdateStructure does for a table it would refuse to update (one the application does
  // not define, a company table it would not create, a column of another kind).
  virtual StructureChange PlanStructure(std::string_view path) = 0;
  // Looks for damage in the table (a bare name or a path without extension), changing
  // nothing and taking no lock: raises, naming the table, for one that exists and that an
  // open, a read or a write would find damaged; nothing for one that does not exist. By
  // default the table is opened and its cursor asked (Cursor::CheckStorage); a store that can
  // look further does (SQLite runs its integrity check on the table and its indexes).
  virtual void CheckTable(std::string_view table) {
    if (std::unique_ptr<Cursor> cursor = Open(table).cursor) cursor->CheckStorage();
  }
};

}  // namespace fl::host
