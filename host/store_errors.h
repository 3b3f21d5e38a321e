// The errors of the host layer: one way to raise an error about a table and column, and the
// errors that the table stores raise alike, worded in one place so that every store tells a
// user the same thing.
//
// Thread safety: the functions raise through the calling thread's handler and run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/columns.h"

namespace fl::host {

// An error of the kind about the table and column (either may be empty).
[[noreturn]] void RaiseFor(ErrorKind kind, std::string_view operation, std::string_view table,
                           std::string_view column, std::string description);

// A column looked up by a name that more than one column of the table has; of kind runtime.
[[noreturn]] void RaiseAmbiguousColumn(std::string_view operation, std::string_view table,
                                       std::string_view column,
                                       const std::vector<ColumnDef>& columns);

// A query text of none of the library's shapes; of kind argument.
[[noreturn]] void RaiseUnknownShape(std::string_view operation, std::string_view text);

// A table that does not exist, as Backend::Open gives it (Opened::absent): of kind not found,
// `description` saying where it was looked for.
Error TableAbsent(std::string_view operation, std::string_view table, std::string description);

// The errors of the SQL stores, naming their database.
// A table the database does not hold; of kind not found.
Error NoSuchTable(std::string_view operation, std::string_view table, std::string_view database);
[[noreturn]] void RaiseNoSuchTable(std::string_view operation, std::string_view table,
                                   std::string_view database);
// A column the table does not have; of kind not found.
[[noreturn]] void RaiseNoSuchColumn(std::string_view operation, std::string_view table,
                                    std::string_view column, std::string_view database);
// A structure update of a table the application does not define; of kind not found.
[[noreturn]] void RaiseUndefinedTable(std::string_view operation, std::string_view table,
                                      std::string_view database);
// A table whose definition tells its years apart by `year_column` (TableDef::year_column)
// stored without that column, so that no row is the year's; of kind corrupt.
[[noreturn]] void RaiseNoYears(std::string_view operation, std::string_view table,
                               std::string_view year_column, std::string_view database);

// A record lock that another user holds: "record N of table T is locked by another user". Of
// kind locked.
[[noreturn]] void RaiseRecordLocked(std::string_view operation, std::string_view table,
                                    int64_t record);
// A record another user deleted under us. `after` says what follows from it ("; the changes
// were not stored"), or is empty. Of kind not found.
[[noreturn]] void RaiseRecordGone(std::string_view operation, std::string_view table,
                                  int64_t record, std::string_view database,
                                  std::string_view after = "");

// The record a value of an SQL store is read from or written to, for messages.
struct RecordPlace {
  const std::string& database;
  std::string_view operation;
  std::string_view table;
  int64_t record;
};
// A value the column refuses; nothing was written. Of kind argument.
[[noreturn]] void RaiseMisfit(std::string_view column, const RecordPlace& place,
                              std::string_view what);
// A stored value that cannot be read as what its column declares. Of kind corrupt.
[[noreturn]] void RaiseUnreadable(std::string_view column, const RecordPlace& place,
                                  std::string_view what);

}  // namespace fl::host
