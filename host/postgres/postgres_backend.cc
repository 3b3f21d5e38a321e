// The PostgreSQL table store. What it holds:
// - PgBackend: the catalogue as the store keeps it (read when the store connects, with the
//   tables every run reads, and again when a statement found it out of date), the existence
//   test that reads ahead for the cursor opened next, and the structure update with its DDL:
//   a table created with its row key and its unique index of years, columns added and widened
//   in one ALTER TABLE, indexes for lookups, all in one transaction under a lock of the
//   table's updates.
// The cursor is in pg_cursor.cc, the reading of the catalogue in pg_catalogue.cc, and the
// store rules both SQL stores share in host/sql/sql_backend.h.
#include "firma/host/postgres/postgres_backend.h"

#include <algorithm>
#include <optional>

#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/definitions.h"
#include "firma/host/postgres/pg_catalogue.h"
#include "firma/host/postgres/pg_connection.h"
#include "firma/host/postgres/pg_cursor.h"
#include "firma/host/postgres/pg_values.h"
#include "firma/host/sql/sql_backend.h"
#include "firma/host/store_errors.h"

namespace fl::host {
namespace pg {
namespace {

// A column of the definition as the table spells it, once the update has made it.
std::string ColumnName(const TableDef& def, const PgSchema* table, std::string_view column) {
  int stored = table ? table->Find(column) : -1;
  if (stored >= 0) return table->columns[size_t(stored)].name;
  for (const ColumnDef& c : def.columns) {
    if (EqualsIgnoreCase(c.name, column)) return c.name;
  }
  return std::string(column);
}

class PgBackend final : public sql::BackendBase<PostgresBackend, PgSchema, Cell> {
 public:
  explicit PgBackend(const PostgresOptions& options) {
    state_.options = options;
    state_.connection = Connection::Open(options.conninfo);
    LoadCatalogue(state_, Place{"open", "", ""}, options.read_ahead);
  }

  int64_t round_trips() const override { return state_.connection->round_trips(); }
  int64_t statements() const override { return state_.connection->statements(); }
  const std::string& server() const override { return state_.server(); }
  void SetYear(int64_t year) override { state_.options.year = year; }

  void DropTable(std::string_view table) override {
    const Place place{"DROP TABLE", TableOfPath(table), ""};
    std::shared_ptr<const PgSchema> schema = SchemaOf(place.table, place);
    state_.catalogue_stale = true;
    state_.Exec("DROP TABLE " + schema->quoted, {}, place);
  }

  void RemoveRows(std::string_view table, const std::vector<int64_t>& keys) override {
    const Place place{"DELETE", TableOfPath(table), ""};
    std::shared_ptr<const PgSchema> schema = SchemaOf(place.table, place);
    if (keys.empty()) return;
    std::string list;
    for (int64_t key : keys) list += (list.empty() ? "" : ",") + std::to_string(key);
    state_.Exec(
        "DELETE FROM " + schema->quoted + " WHERE " + kRowKeyQuoted + " = ANY($1::bigint[])",
        {"{" + list + "}"}, place);
  }

  // Reads the rows a cursor would read first, so that a cursor opened next on them needs no
  // round trip of its own; rows the store kept answer without one.
  bool Exists(std::string_view statement) override {
    Parsed p = ParseLibraryStatement(statement, "XQLEXISTS");
    if (std::optional<Batch> kept = state_.Reuse(*p.schema, p.condition)) return kept->rows() > 0;
    std::vector<Param> params(p.condition.values.begin(), p.condition.values.end());
    params.push_back(std::to_string(INT64_MIN));
    Result r = state_.Exec(NextSql(*p.schema, p.condition) + std::to_string(kFirstBatch),
                           std::move(params), Place{"XQLEXISTS", p.schema->name, ""}, true,
                           StoreState::Effect::kReads);
    const bool any = r.rows() > 0;
    state_.Keep(p.schema, p.condition, std::move(r));
    return any;
  }

 private:
  const std::string& database() const override { return state_.server(); }
  int64_t year() const override { return state_.options.year; }

  // The table's columns as the catalogue read last gave them; nullptr when there is no such
  // table.
  std::shared_ptr<const PgSchema> FindSchema(std::string_view name, const Place& place) override {
    if (state_.catalogue_stale) LoadCatalogue(state_, place);
    auto it = state_.catalogue.find(name);
    if (it == state_.catalogue.end()) return nullptr;
    const PgSchema& found = *it->second;
    if (!found.namesakes.empty()) {
      std::string named = found.name;
      for (size_t i = 0; i < found.namesakes.size(); ++i) {
        named += (i + 1 == found.namesakes.size() ? " and " : ", ") + found.namesakes[i];
      }
      RaiseFor(ErrorKind::kArgument, place.operation, name, "",
               std::string(name) + " is ambiguous: the tables " + named + " of database " +
                   state_.server() + " differ only in letter case");
    }
    return it->second;
  }

  void CheckUsable(const PgSchema& schema, const Place& place) override {
    if (!schema.has_row_key) {
      RaiseFor(ErrorKind::kCorrupt, place.operation, schema.name, "",
               "table " + schema.name + " of database " + state_.server() +
                   " has no row key (column rowid); a structure update adds it");
    }
    // Record numbers are the row keys: a key of another type (a table copied through text,
    // as an import from a file leaves it) would give no record numbers, or wrong ones.
    const std::string_view type = schema.row_key_type;
    if (type != "bigint" && type != "integer" && type != "smallint") {
      RaiseFor(ErrorKind::kCorrupt, place.operation, schema.name, "",
               "table " + schema.name + " of database " + state_.server() +
                   " has a row key (column rowid) of type " + schema.row_key_type +
                   ", not of whole numbers");
    }
  }

  Condition Always() const override { return Condition(std::string(kAlways), Numbered); }

  Condition Match(const PgSchema& schema, int column, const Value& wanted,
                  size_t first) const override {
    return pg::Match(schema, column, wanted, first);
  }

  std::unique_ptr<Cursor> NewCursor(std::shared_ptr<const PgSchema> schema, Condition condition,
                                    std::string_view operation) override {
    return pg::NewCursor(state_, std::move(schema), std::move(condition), operation);
  }

  bool NeedsIndex(const TableDef& def, const PgSchema* table, std::string_view column,
                  const Place&) override {
    // The unique index of the years, which a table with a year column is made with, serves.
    const bool year = !def.year_column.empty() && EqualsIgnoreCase(column, def.year_column);
    if (table == nullptr) return !year;
    const int stored = table->Find(column);
    if (stored >= 0 && table->indexed.count(table->columns[size_t(stored)].name)) return false;
    return !(year && stored >= 0);
  }

  void PlanOwn(const TableDef&, const PgSchema& table, sql::Plan* plan) override {
    plan->row_key = !table.has_row_key;
    // A year column added now is blank in every row, so it cannot be unique yet; it gets its
    // index at the next update.
    plan->unique_year = table.by_year && table.year_column >= 0 && !table.YearUnique();
  }

  // Planned again inside the transaction, under a lock that keeps out the same update by
  // another workstation: that one may have brought the table up to date meanwhile.
  StructureChange Update(const TableDef& def, const Place& place) override {
    StructureChange change(def.name);
    Connection& db = *state_.connection;
    const int32_t table_key = TableLockKey(state_.schema, def.name);
    std::vector<Result> first = state_.Run(
        {Step{"BEGIN", {}, false},
         Step{"SELECT pg_catalog.set_config('lock_timeout', $1, true)",
              {std::to_string(std::max<int64_t>(1, state_.options.lock_wait.count())) + "ms"},
              false},
         Step{"SELECT pg_catalog.pg_advisory_xact_lock(" + LockKeySql("$1::integer", "-1") + ")",
              {std::to_string(table_key)},
              false},
         Step{kColumnsSql, {std::string(def.name)}, false},
         Step{kIndexSql, {std::string(def.name)}, false}},
        place);
    bool open = true;
    ScopeExit rollback([&] {
      if (open) (void)RunSilently([&] { state_.Run({Step{"ROLLBACK", {}, false}}, place); });
    });
    db.RaiseFirstFailure(first, place);
    Catalogue fresh = BuildCatalogue(state_.schema, first[3], first[4]);
    std::shared_ptr<PgSchema> current;
    if (auto it = fresh.find(def.name); it != fresh.end()) current = it->second;
    sql::Plan plan = PlanUpdate(def, current.get(), place);
    state_.catalogue_stale = true;
    if (plan.Empty()) return change;

    std::vector<Step> steps;
    std::string table = current ? current->quoted : QuoteName(def.name);
    if (plan.create) {
      std::string sql = "CREATE TABLE " + table + " (" + kRowKeyQuoted +
                        " bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
      for (const ColumnDef& c : def.columns) sql += ", " + ColumnClause(c);
      if (!def.year_column.empty() && FindColumn(def, def.year_column) != nullptr) {
        sql += ", UNIQUE (" + QuoteName(def.year_column) + ")";
      }
      steps.push_back({sql + ")", {}, false});
    } else if (plan.row_key || !plan.missing.empty() || !plan.widened.empty()) {
      std::vector<std::string> actions;
      if (plan.row_key) {
        actions.push_back(std::string("ADD COLUMN ") + kRowKeyQuoted +
                          " bigint GENERATED BY DEFAULT AS IDENTITY UNIQUE");
      }
      for (const ColumnDef* c : plan.missing) actions.push_back("ADD COLUMN " + ColumnClause(*c));
      // The server converts the stored values; a wider type holds every one of them.
      for (const sql::Widening& w : plan.widened) {
        std::string type = sql::Resized(current->types[size_t(w.stored)], w.column.width);
        if (type.empty()) type = CreatedType(w.column);
        actions.push_back("ALTER COLUMN " + QuoteName(w.column.name) + " TYPE " + type);
      }
      std::string sql = "ALTER TABLE " + table;
      for (size_t i = 0; i < actions.size(); ++i) sql += (i ? ", " : " ") + actions[i];
      steps.push_back({sql, {}, false});
    }
    if (plan.unique_year) {
      // Rows that already share a year keep the table from having the index; appends stay
      // one per year through their lock all the same.
      const std::string year = QuoteName(current->columns[size_t(current->year_column)].name);
      steps.push_back({"DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM " + table + " GROUP BY " + year +
                           " HAVING count(*) > 1) THEN CREATE UNIQUE INDEX ON " + table + " (" +
                           year + "); END IF; END$$",
                       {},
                       false});
    }
    for (std::string_view column : plan.indexes) {
      steps.push_back({"CREATE INDEX ON " + table + " (" +
                           QuoteName(ColumnName(def, current.get(), column)) + ")",
                       {},
                       false});
    }
    steps.push_back({"COMMIT", {}, false});
    std::vector<Result> second = state_.Run(steps, place);
    open = !second.back().ok();
    db.RaiseFirstFailure(second, place);
    if (plan.row_key) change.added.push_back(std::string(kRowKey));
    sql::Describe(plan, &change);
    return change;
  }

  StoreState state_;
};

}  // namespace
}  // namespace pg

std::unique_ptr<PostgresBackend> NewPostgresBackend(const PostgresOptions& options) {
  return std::make_unique<pg::PgBackend>(options);
}

}  // namespace fl::host
