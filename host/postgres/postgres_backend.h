// The table store of a company database on a PostgreSQL server, shared by the workstations of
// an office. The tables it holds are the database's own: a table of the connection's current
// schema (the first of its search_path, usually "public") lives there, anything else does not.
//
// Conventions of the database:
// - One company per database (or per schema, chosen with the connection's search_path).
// - Every table has a row key, the column "rowid" (bigint, generated as an identity, primary
//   key); it is the record number and is not one of the table's columns. Tables the store
//   creates have it; a structure update adds it to a table that lacks it.
// - Column kinds are the column types: character(w) and varchar(w) are C, numeric(w) and
//   numeric(w,d) are N (F columns are created as numeric and read back as N), boolean is L,
//   date is D, text is M; smallint, integer and bigint read as N(6), N(11) and N(20), any other
//   type as its text (M). Tables and columns are created with the definitions' spelling
//   (quoted, upper case); lookups ignore letter case.
// - Strings are UTF-8 in the database and code page 852 inside the library, converted at this
//   edge; a character code page 852 lacks reads as '?'. C values are stored without their
//   trailing blanks and read back padded to the column's width; queries compare them without
//   regard to trailing blanks. NULL, in any column, reads as the column's blank value; the
//   empty date is stored as NULL.
// - FIRMA holds the company rows of all years, one per year, told apart by ROK, which a unique
//   index keeps unique. Opening "FIRMA" gives the row of the accounting year; a row appended
//   to FIRMA belongs to the accounting year, and appending when that year already has a row
//   makes the existing row current instead.
// - Rows are in row-key order. A cursor reads its rows in batches, the first of them small
//   enough for a whole small table to come in one round trip; it sees rows others append only
//   while it has not yet read to its end.
// - A structure update creates a missing table, adds missing columns and widens a C, N or F
//   column whose type is narrower than its definition (ALTER COLUMN ... TYPE, the values
//   kept), all in one transaction.
// - Record locks are the server's session advisory locks, so they exclude every other
//   connection and vanish with the connection that holds them.
// - The catalogue is read once, when the store connects, and again after a structure update
//   or a statement that found it out of date: a table another workstation creates later is
//   seen by the next store, or at once by a structure update of it.
// - The password is never part of the connection string: libpq takes it from PGPASSWORD or
//   the password file (~/.pgpass). Messages name the server as host:port/dbname.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/backend.h"

namespace fl::host {

struct PostgresOptions {
  // A libpq connection string, key=value pairs or a postgresql:// URI, without a password.
  std::string conninfo;
  // The year the store serves: the rows that a table with a year column (TableDef::year_column,
  // the company table's ROK) opens on and appends.
  int64_t year = 0;
  // The longest wait for another user: for the lock of an existing row of the year that an
  // append makes current, and for the table locks of a structure update. Hosts give their work
  // areas the same bound for FORCERECLOCK.
  std::chrono::milliseconds lock_wait{10000};
  // Tables that every run reads ("FIRMA", "USTAW"): their first rows come with the catalogue,
  // in its round trip, and serve the cursors opened on them until the store writes, appends,
  // takes a lock or updates a structure. A table the database lacks is passed over.
  std::vector<std::string> read_ahead{};
};

class PostgresBackend : public Backend {
 public:
  // Round trips to the server since the store connected, connecting included: each
  // statement, or pipeline of statements, sent and answered.
  virtual int64_t round_trips() const = 0;
  // Statements those round trips carried, the session's own settings included.
  virtual int64_t statements() const = 0;
  // The server as messages name it: "host:port/dbname".
  virtual const std::string& server() const = 0;
  // Makes `year` the year served, on the same connection, from now on. Only while no cursor of
  // a table with a year column is open.
  virtual void SetYear(int64_t year) = 0;
  // Takes away the table with its rows and indexes: a writer of a new company takes back the
  // tables it created when it fails part way. Raises, naming the table, when the database does
  // not hold it.
  virtual void DropTable(std::string_view table) = 0;
  // Removes the rows of the table whose row keys (record numbers) are given; a key of no row
  // is passed over. Raises, naming the table, when the database does not hold it.
  virtual void RemoveRows(std::string_view table, const std::vector<int64_t>& keys) = 0;
};

// Connects to the database. Raises, naming the server and never the password: kind argument
// for a connection string that cannot be read or that holds a password; kind io for a server
// that cannot be reached; kind database for a server that refuses the connection (a wrong or
// missing password, an unknown user or database).
std::unique_ptr<PostgresBackend> NewPostgresBackend(const PostgresOptions& options);

// The text with every secret taken out: the value of every key libpq keeps secret (password,
// sslpassword, ...), also where a URI spells the key with percent escapes or another value
// holds it (options='-c password=...'), and the password of a URI's user:password@ part.
std::string WithoutPassword(std::string_view text);

}  // namespace fl::host
