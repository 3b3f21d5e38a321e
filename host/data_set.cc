/*
 * Checks a company table just opened against the accounting year: a missing record closes the area
 * and raises, while a differing year is only returned as a report.
 */
#include "firma/host/data_set.h"

#include <string>

#include "firma/host/definitions.h"
#include "firma/host/store_errors.h"
#include "firma/host/work_areas.h"

namespace fl::host {

namespace {

std::string YearText(const Value& year) {
  return year.IsWhole() ? std::to_string(year.AsWhole()) : Repr(year);
}

}  // namespace

std::optional<Error> DataSet::CheckCompanyRecord(WorkAreas& areas, std::string_view table,
                                                 std::string_view operation, bool notice) {
  // A bare name only: the definitions are found by bare names, a path finds none.
  const TableDef* def = FindDefinition(table);
  if (def == nullptr || def->year_column.empty()) return std::nullopt;
  // Requires a selected area with an open cursor; tables without a year column have returned
  // before this.
  Cursor& c = *areas.selected_cursor();
  const Value year = NamedYear();
  if (c.Eof()) {
    // Copied first, because closing the area ends the cursor that c refers to.
    std::string name = c.table();
    areas.CloseArea(areas.SELECT(), operation);
    RaiseFor(ErrorKind::kNotFound, operation, name, "",
             "no company record of the year " + YearText(year));
  }
  const int column = c.ColumnIndex(def->year_column);
  // Tested after the missing-record check, which therefore applies even without notice.
  if (!notice || column < 0 || !year.IsNumber()) return std::nullopt;
  Value stored = c.Get(column);
  // With 2024 named, a stored 2024 passes and a stored 2023 is reported.
  if (!stored.IsNumber() || IsEmpty(stored) || Equal(stored, year)) return std::nullopt;
  Error e;
  e.kind = ErrorKind::kCorrupt;
  e.operation = std::string(operation);
  e.table = c.table();
  e.column = std::string(def->year_column);
  e.description = "the company record is of the year " + YearText(stored) +
                  ", the accounting year is " + YearText(year);
  return e;
}

}  // namespace fl::host
