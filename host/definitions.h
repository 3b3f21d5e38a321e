// The application's current table definitions: the columns each table of a company's data
// set must have. Structure updates bring stored tables to these definitions; new tables are
// created from them.
//
// Thread safety: the definitions are constants, built at the first call; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "firma/common/value.h"
#include "firma/host/columns.h"

namespace fl::host {

struct TableDef {
  std::string_view name;
  std::vector<ColumnDef> columns;
  // Columns that rows are looked up by; an SQL store keeps an index on each.
  std::vector<std::string_view> lookups = {};
  // The table holds one record: appending to it when another user has appended that record
  // meanwhile makes the existing record current instead of adding a second one.
  bool single_record = false;
  // The table holds a few rows that every selection relies on: a store that can check a table's
  // stored form checks it whole when it opens the database, so that damage to it is an error
  // rather than a company, a setting or a year that looks right.
  bool small = false;
  // The column that tells the table's rows apart: a record appended with a key that a live
  // record of the table holds already is not stored (see Cursor::Unlock), so that appends list
  // each key once, however many users make them at once. Empty when the table has none.
  std::string_view key = {};
  // The column that tells the rows of one year from those of another (the company table's
  // ROK): a store keeps one row a year, and serves the rows of one year. A store that keeps
  // every year in one table (an SQL database) opens it on the rows of the year it serves and
  // appends the row of that year; the files keep each year's table in the year's directory,
  // where a query by this column reaches the table of the year asked for. Empty for a table
  // of one year.
  std::string_view year_column = {};
  // The subdirectory of the year's directory that holds the table's file, where the files'
  // store finds it by its bare name (the settings table's Tabele); empty for the year's
  // directory itself.
  std::string_view directory = {};
};

// The definition of the table (bare name, matched without regard to case), or nullptr.
const TableDef* FindDefinition(std::string_view table);
// Every defined table, in a stable order.
const std::vector<TableDef>& Definitions();
// The year column of the table (a bare name or a path; TableDef::year_column); empty when its
// rows are of one year.
std::string_view YearColumn(std::string_view table);

// Column names are matched without regard to letter case and shown as the definitions spell
// them, whatever spelling a store keeps (a table another program wrote with "termin_pl").

// The column of the definition (name matched without regard to case), or nullptr.
const ColumnDef* FindColumn(const TableDef& def, std::string_view column);
// The names of a stored table's columns (`table` a bare name or a path) as they are shown: the
// definition's spelling for a column it has; the stored one for a column it lacks, for every
// column of a table without a definition, and for columns the table holds more than once in
// other letter case, which must stay apart.
std::vector<std::string> ShownColumnNames(std::string_view table,
                                          const std::vector<ColumnDef>& columns);
// The definition's spelling of the column of the table; `column` as given when either has no
// definition.
std::string ShownColumnName(std::string_view table, std::string_view column);
// The rule of keyed tables, which every store keeps in its own terms at the store of an
// appended record, under the table's append serialisation:
//
// The position in `columns` of the column that tells the rows of `table` (a bare name or a
// path) apart; -1 when its definition names none or the stored table lacks that column.
int KeyColumn(std::string_view table, const std::vector<ColumnDef>& columns);
// Whether a key holds anything: a blank key (blanks, zero, the empty date) tells no record
// apart, so records appended without one are stored as any other.
bool IsKey(const Value& key);
// Whether a live record whose key column holds `stored` lists the appended record's key
// `appended`: the two match as a query's condition matches (numbers by value, texts without
// regard to trailing blanks; host/query.h), and `appended` is a key.
bool ListsKey(const Value& stored, const Value& appended);

}  // namespace fl::host
