// The table store of a data set's SQLite database. The tables it holds are the database's
// own: a table that exists in the database lives there (IsSqlTable), anything else does not.
//
// Conventions of the database:
// - Column kinds are declared types: CHAR(w) is C, NUMERIC(w) and NUMERIC(w,d) are N,
//   FLOAT(w,d) is F, BOOLEAN is L, DATE is D, TEXT is M; INTEGER reads as N(20) and any other
//   declared type as raw text (M).
// - Strings are stored as UTF-8 TEXT values, as SQLite and every other program reading the
//   database expect, without their trailing blanks; they are read back in the library's code
//   page 852, padded to the column's width, and a text that code page 852 cannot hold is an
//   error of its column. Queries compare them without regard to trailing blanks. Numbers are
//   INTEGER or REAL values, logicals 0 and 1, dates 'YYYY-MM-DD' texts. NULL, in any column,
//   reads as the column's blank value; the empty date is stored as NULL.
// - The database's header carries the mark of UTF-8 texts (application_id); a database without
//   it, as version 0.1.0 wrote them in code page 852, is read as it is and converted at
//   its first write (sqlite_texts.h has the rule).
// - FIRMA holds the company rows of all years, one per year, told apart by ROK. Opening
//   "FIRMA" gives the row of the accounting year; a row appended to FIRMA belongs to the
//   accounting year, and appending when that year already has a row makes the existing row
//   current instead.
// - Rows are in rowid order; a record number is the rowid. A table that gives a row key that
//   does not rise is damaged.
// - Opening the database checks the small tables every selection relies on (TableDef::small)
//   whole, with their indexes: a damaged one is refused there, naming it.
// - Record locks between processes live in a side file beside the database: the database's
//   path followed by "-reclock".
// - The database's directory is opened once and held: the database, its journal and the
//   record-lock file are opened relative to it (SQLite's own calls on them too), never
//   through a symbolic link, and a FIFO or a device in their place is refused, never waited
//   on.
// - A commit is on the disk when it returns, the removal of its rollback journal included
//   (synchronous EXTRA): what an unlock or the end of SerializeAppends stored survives a power
//   loss then.
// - A structure update creates a missing table, adds missing columns and widens a C, N or F
//   column declared narrower than its definition; SQLite changes no type in place, so the
//   table is made again in the update's transaction with its constraints, indexes, triggers,
//   rows and row keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "firma/host/backend.h"
#include "firma/host/env/env.h"

namespace fl::host {

struct SqliteOptions {
  // Path of the database file.
  std::string database;
  // Opens the database's directory: 0 with its handle (of Env::Default()) in the argument, or
  // the errno value; the store owns the handle. The database, its journal and its record-lock
  // file are reached from it, never by a path again, so that a directory swapped for a symbolic
  // link meanwhile cannot lead the store elsewhere. Empty: the directory of `database`, opened
  // by its path once.
  std::function<int(Handle*)> open_directory{};
  // The year the store serves: the rows that a table with a year column (TableDef::year_column,
  // the company table's ROK) opens on and appends.
  int64_t year = 0;
  // The longest wait for another user: for the database's own write lock, and for the lock of
  // an existing row of the year that an append makes current. Hosts give their work areas the
  // same bound for FORCERECLOCK.
  std::chrono::milliseconds lock_wait{10000};
  // Creates an empty database when the file does not exist; otherwise that is an error.
  bool create = false;
  // The operating system's calls of the record-lock file, for a test that changes them; the
  // running system's (Env::Default()) when not given. Not owned.
  Env* os = nullptr;
};

// The store of the database. Raises when the database does not exist (and `create` is false),
// cannot be opened, or is not an SQLite database, naming it.
std::unique_ptr<Backend> NewSqliteBackend(const SqliteOptions& options);

// The side file holding the record locks of the database at `database`.
std::string SqliteLockFilePath(const std::string& database);

}  // namespace fl::host
