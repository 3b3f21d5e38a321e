// The application's current table definitions: the columns each table of a company's data
// set must have. Structure updates bring stored tables to these definitions; new tables are
// created from them.
#pragma once

#include <string_view>
#include <vector>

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
};

// The definition of the table (bare name, matched without regard to case), or nullptr.
const TableDef* FindDefinition(std::string_view table);
// Every defined table, in a stable order.
const std::vector<TableDef>& Definitions();

}  // namespace fl::host
