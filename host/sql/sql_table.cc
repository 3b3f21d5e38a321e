#include "firma/host/sql/sql_table.h"

#include <cctype>

namespace fl::host::sql {

std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // An embedded quote is doubled so it cannot end the identifier: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

TableSchema::TableSchema(std::string table, std::string row_key)
    : name(std::move(table)),
      quoted(QuoteName(name)),
      select_list(std::move(row_key)),
      by_year(!YearColumn(name).empty()) {}

void TableSchema::AddColumn(ColumnDef column, std::string type) {
  const int i = int(columns.size());
  index.emplace(column.name, i);
  select_list += ", " + QuoteName(column.name);
  if (by_year && EqualsIgnoreCase(column.name, YearColumn(name))) year_column = i;
  columns.push_back(std::move(column));
  types.push_back(std::move(type));
}

bool CanMatch(const ColumnDef& column, const Value& wanted) {
  return !wanted.IsNil() && !wanted.IsArray() && !wanted.IsObject() && KindFits(column, wanted);
}

namespace {

bool Numeric(char kind) { return kind == 'N' || kind == 'F'; }

// Whether the stored column is of a kind with a width that the definition's wider width
// widens: a string of fixed width, or a number. Memo texts have no width to widen.
bool Widens(const ColumnDef& stored, const ColumnDef& wanted) {
  const bool same =
      (stored.kind == 'C' && wanted.kind == 'C') || (Numeric(stored.kind) && Numeric(wanted.kind));
  return same && wanted.width > stored.width;
}

}  // namespace

void PlanColumns(const TableDef& def, const TableSchema& table, std::string_view operation,
                 std::string_view database, Plan* plan) {
  for (const ColumnDef& wanted : def.columns) {
    const int stored = table.Find(wanted.name);
    if (stored < 0) {
      // Points into `def`, which must therefore outlive the plan.
      plan->missing.push_back(&wanted);
      continue;
    }
    const ColumnDef& have = table.columns[size_t(stored)];
    // Checked before the width, since Widens would silently pass over a column of another kind.
    CheckStoredKind(have, table.types[size_t(stored)], wanted, operation, table.name, database);
    if (Widens(have, wanted)) {
      ColumnDef wide = have;
      wide.width = wanted.width;
      plan->widened.push_back({stored, std::move(wide)});
    }
  }
}

// Index, row key and year index work is not reported, so a plan that is not empty can leave the
// change without names.
void Describe(const Plan& plan, StructureChange* change) {
  change->created = plan.create;
  for (const ColumnDef* c : plan.missing) change->added.push_back(c->name);
  for (const Widening& w : plan.widened) change->widened.push_back(w.column.name);
}

std::string Resized(std::string_view type, int width) {
  const size_t open = type.find('(');
  if (open == std::string_view::npos) return "";
  size_t first = open + 1;
  while (first < type.size() && type[first] == ' ') ++first;
  size_t last = first;
  while (last < type.size() && std::isdigit(static_cast<unsigned char>(type[last]))) ++last;
  if (last == first) return "";
  // Only the first number is replaced: "numeric(5,2)" with width 8 gives "numeric(8,2)".
  return std::string(type.substr(0, first)) + std::to_string(width) +
         std::string(type.substr(last));
}

}  // namespace fl::host::sql
