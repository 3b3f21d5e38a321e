// The application's current table definitions: the columns each table of a company's data
// set must have. Structure updates bring stored tables to these definitions; new tables are
// created from them.
#pragma once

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
  // The column that tells the table's rows apart: a record appended with a key that a live
  // record of the table holds already is not stored (see Cursor::Unlock), so that appends list
  // each key once, however many users make them at once. Empty when the table has none.
  std::string_view key = {};
};

// The definition of the table (bare name, matched without regard to case), or nullptr.
const TableDef* FindDefinition(std::string_view table);
// Every defined table, in a stable order.
const std::vector<TableDef>& Definitions();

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
