/*
 * Builds the host layer's errors, so that one wording serves every store. Most functions compose a
 * message and pass it to RaiseFor, which fills an Error and gives it to Raise, so control does not
 * come back to the caller. TableAbsent and NoSuchTable return the Error instead, for callers that
 * report a missing table without raising. Views are copied into the Error's own strings, and no
 * state is kept between calls.
 */
#include "firma/host/store_errors.h"

#include "firma/common/names.h"

namespace fl::host {

void RaiseFor(ErrorKind kind, std::string_view operation, std::string_view table,
              std::string_view column, std::string description) {
  Error e;
  e.kind = kind;
  e.operation = std::string(operation);
  e.table = std::string(table);
  e.column = std::string(column);
  e.description = std::move(description);
  Raise(std::move(e));
}

void RaiseAmbiguousColumn(std::string_view operation, std::string_view table,
                          std::string_view column, const std::vector<ColumnDef>& columns) {
  // Positions count from 1, as FIELDGET and FIELDPUT take them: matches at indexes 1 and 4 are
  // listed as 2 and 5.
  std::vector<size_t> positions;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (EqualsIgnoreCase(columns[i].name, column)) positions.push_back(i + 1);
  }
  std::string listed;
  for (size_t i = 0; i < positions.size(); ++i) {
    // The first position is tested before the last, so a lone one gets no separator. Three matches
    // read "2, 5 and 7".
    listed += (i == 0                      ? ""
               : i + 1 == positions.size() ? " and "
                                           : ", ") +
              std::to_string(positions[i]);
  }
  RaiseFor(ErrorKind::kRuntime, operation, table, column,
           "table " + std::string(table) + " has " + std::to_string(positions.size()) +
               " columns named " + std::string(column) + " (at positions " + listed +
               "), which the name does not tell apart; they are read by position");
}

// Table and column stay empty because the text was not recognised, so no table can be named from
// it; the message quotes it whole.
void RaiseUnknownShape(std::string_view operation, std::string_view text) {
  RaiseFor(ErrorKind::kArgument, operation, "", "",
           "query of an unknown shape: " + std::string(text));
}

// The column is left unset, since the whole table is missing.
Error TableAbsent(std::string_view operation, std::string_view table, std::string description) {
  Error e;
  e.kind = ErrorKind::kNotFound;
  e.operation = std::string(operation);
  e.table = std::string(table);
  e.description = std::move(description);
  return e;
}

Error NoSuchTable(std::string_view operation, std::string_view table, std::string_view database) {
  return TableAbsent(
      operation, table,
      "table " + std::string(table) + " does not exist in database " + std::string(database));
}

void RaiseNoSuchTable(std::string_view operation, std::string_view table,
                      std::string_view database) {
  Raise(NoSuchTable(operation, table, database));
}

void RaiseNoSuchColumn(std::string_view operation, std::string_view table, std::string_view column,
                       std::string_view database) {
  RaiseFor(ErrorKind::kNotFound, operation, table, column,
           "table " + std::string(table) + " of database " + std::string(database) +
               " has no column " + std::string(column));
}

// The message promises that nothing was changed, so raise this before altering the database.
void RaiseUndefinedTable(std::string_view operation, std::string_view table,
                         std::string_view database) {
  RaiseFor(ErrorKind::kNotFound, operation, table, "",
           "the application defines no table " + std::string(table) + " for database " +
               std::string(database) + "; nothing was changed");
}

void RaiseNoYears(std::string_view operation, std::string_view table, std::string_view year_column,
                  std::string_view database) {
  RaiseFor(ErrorKind::kCorrupt, operation, table, year_column,
           "database " + std::string(database) + ": the company table has no column " +
               std::string(year_column) + " to tell the years apart");
}

void RaiseRecordLocked(std::string_view operation, std::string_view table, int64_t record) {
  RaiseFor(ErrorKind::kLocked, operation, table, "",
           "record " + std::to_string(record) + " of table " + std::string(table) +
               " is locked by another user");
}

// The text in after is joined on without a separator and must bring its own, as in "; the changes
// were not stored".
void RaiseRecordGone(std::string_view operation, std::string_view table, int64_t record,
                     std::string_view database, std::string_view after) {
  RaiseFor(ErrorKind::kNotFound, operation, table, "",
           "record " + std::to_string(record) + " of table " + std::string(table) +
               " no longer exists in database " + std::string(database) + std::string(after));
}

// With record 12 the message starts "record 12: "; unlike RaiseUnreadable, it does not name the
// database.
void RaiseMisfit(std::string_view column, const RecordPlace& place, std::string_view what) {
  RaiseFor(ErrorKind::kArgument, place.operation, place.table, column,
           "record " + std::to_string(place.record) + ": " + std::string(what));
}

void RaiseUnreadable(std::string_view column, const RecordPlace& place, std::string_view what) {
  // RecordPlace holds the database name by reference, so that string must live until the message
  // is built here.
  RaiseFor(ErrorKind::kCorrupt, place.operation, place.table, column,
           "database " + place.database + ", record " + std::to_string(place.record) + ": " +
               std::string(what));
}

}  // namespace fl::host
