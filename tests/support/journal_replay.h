// What table stores hold, and whether a run's journal of changes names exactly what reached
// them: the tests that fail a store's writes one by one compare the tables before and after
// the run with the journal in between.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "firma/common/value.h"
#include "firma/host/backend.h"
#include "firma/host/work_areas.h"

namespace fl::testing {

// The records of one table: record number -> column name (upper case) -> value.
struct StoredTable {
  std::vector<host::ColumnDef> columns;
  std::map<int64_t, std::map<std::string, Value>> records;
};
// By table name, upper case; a table no store holds is absent.
using StoredTables = std::map<std::string, StoredTable>;

// Every table of the application's definitions as the stores hold it. A table is read from
// the first store that holds it, so an SQL store goes before the files beside it; an SQL
// store's company table is read with the rows of every year.
StoredTables Stored(const std::vector<host::Backend*>& stores);

// Success when `after` holds `before` changed by the journal and nothing else: the records
// before and those the journal appended, each column the journal wrote holding its last new
// value, and every other column as it was (blank in an appended record or a column the journal
// added; the year's ROK of an appended company row is the store's). Texts are compared without
// their trailing blanks, numbers by value.
::testing::AssertionResult HoldsTheJournal(const StoredTables& before,
                                           const std::vector<host::Change>& journal,
                                           const StoredTables& after);

}  // namespace fl::testing
