// Internal to the SQL stores: what a table of either database is to the store (its schema as
// the catalogue gives it), where a failure happened, conditions on rows with a dialect's
// placeholders, and the structure-update plan with its walk over the definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "firma/common/names.h"
#include "firma/host/backend.h"
#include "firma/host/columns.h"
#include "firma/host/definitions.h"

namespace fl::host::sql {

// Where a failure happened, for its message. The views outlive the call they are given to.
struct Place {
  std::string_view operation;
  std::string_view table;
  std::string_view column;
};

// "NAME" quoted as an SQL identifier.
std::string QuoteName(std::string_view name);

// A table as the catalogue gives it. A store keeps what its dialect needs besides in a class
// of its own derived from this one.
struct TableSchema {
  TableSchema(std::string name, std::string row_key);
  virtual ~TableSchema() = default;

  // The column's position; -1 when the table has no such column.
  int Find(std::string_view column) const {
    auto it = index.find(column);
    return it == index.end() ? -1 : it->second;
  }
  // Adds the next column, of the type as the catalogue spells it.
  void AddColumn(ColumnDef column, std::string type);

  std::string name;  // as the catalogue spells it
  std::string quoted;
  std::vector<ColumnDef> columns;
  std::vector<std::string> types;  // as the catalogue spells them
  NameIndex index;
  std::string select_list;  // the row key first, then every column by name
  // The table's rows are told apart by a year column (TableDef::year_column): the store opens
  // it on the rows of the year it serves and appends that year's row, one a year.
  bool by_year = false;
  int year_column = -1;  // that column's position; -1 when the table lacks it, or has none
};

// The numbered placeholder of a statement's parameter n (from 1): "?1" or "$1".
using Placeholder = std::string (*)(size_t n);

// A condition on rows: SQL whose values are bound to placeholders, never spliced into the
// text. The placeholders are numbered from `first`, so that a statement can bind parameters
// of its own before them without the text being renumbered.
template <class Cell>
struct Condition {
  Condition(std::string always, Placeholder placeholder, size_t first = 1)
      : sql(std::move(always)), placeholder_(placeholder), first_(first) {}

  // The placeholder of the value, bound after the ones bound before.
  std::string Bind(Cell cell) {
    values.push_back(std::move(cell));
    return placeholder_(first_ + values.size() - 1);
  }
  // The placeholder of the parameter that follows the condition's own.
  std::string Next() const { return placeholder_(first_ + values.size()); }

  std::string sql;
  std::vector<Cell> values;
  // For a condition on one column's value: that column and the value wanted; -1 otherwise.
  int column = -1;
  Value wanted;

 private:
  Placeholder placeholder_;
  size_t first_;
};

// Whether a stored value of the column can equal the wanted one: not when the wanted value is
// nil, an array or an object, or of a kind the column cannot hold. A condition on such a value
// matches no row.
bool CanMatch(const ColumnDef& column, const Value& wanted);

// A column stored narrower than its definition: the stored column and the same made wide.
struct Widening {
  int stored = -1;
  ColumnDef column;
};

// What the structure update of a table changes.
struct Plan {
  bool create = false;
  std::vector<const ColumnDef*> missing;
  std::vector<Widening> widened;
  std::vector<std::string_view> indexes;  // lookup columns without their index
  bool row_key = false;                   // the table lacks the row key the store keeps
  bool unique_year = false;  // a table with a year column lacks its unique index of years
  bool Empty() const {
    return !create && missing.empty() && widened.empty() && indexes.empty() && !row_key &&
           !unique_year;
  }
};

// The columns of the definition against the stored table: those it lacks go to `missing`,
// those stored narrower (C, or N and F, of a smaller width) to `widened`. Raises (kind
// corrupt, naming the database), planning nothing, when a stored column holds another kind
// of value than the definition gives it.
void PlanColumns(const TableDef& def, const TableSchema& table, std::string_view operation,
                 std::string_view database, Plan* plan);

// What the plan changed, once it is carried out.
void Describe(const Plan& plan, StructureChange* change);

// The stored type (as the catalogue spells it, "CHAR(5)", "character varying(5)",
// "numeric(5,2)") with the widened width in place of its own; empty when the type has no
// width of its own to change.
std::string Resized(std::string_view type, int width);

}  // namespace fl::host::sql
