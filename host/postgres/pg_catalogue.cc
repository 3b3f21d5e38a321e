#include "firma/host/postgres/pg_catalogue.h"

#include <algorithm>
#include <map>

#include "firma/common/names.h"

namespace fl::host::pg {

int32_t TableLockKey(std::string_view schema, std::string_view table) {
  uint32_t h = 2166136261u;
  auto add = [&h](unsigned char byte) {
    h ^= byte;
    h *= 16777619u;
  };
  for (char c : schema) add(static_cast<unsigned char>(c));
  // The zero byte marks where the schema ends: without it, schema "ab" with table "c" would hash
  // the same bytes as "a" with "bc".
  add(0);
  for (char c : table) add(static_cast<unsigned char>(FoldCase(c)));
  return static_cast<int32_t>(h);
}

// Neither statement sorts nor joins more than it must: in the new session of every run the
// server plans them with nothing of the catalogue in its caches, and each join and sort costs
// it more than the client's sorting of a few hundred rows.
const char* const kColumnsSql =
    "SELECT c.relname, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnum"
    " FROM pg_catalog.pg_class c"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " LEFT JOIN pg_catalog.pg_attribute a"
    "   ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped"
    " WHERE n.nspname = pg_catalog.current_schema() AND c.relkind IN ('r', 'p')"
    "   AND ($1::text IS NULL OR lower(c.relname) = lower($1::text))";
const char* const kIndexSql =
    "SELECT c.relname, i.indkey[0], i.indisunique AND i.indnatts = 1"
    " FROM pg_catalog.pg_index i"
    " JOIN pg_catalog.pg_class c ON c.oid = i.indrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = pg_catalog.current_schema() AND i.indpred IS NULL"
    "   AND i.indexprs IS NULL"
    "   AND ($1::text IS NULL OR lower(c.relname) = lower($1::text))";

Catalogue BuildCatalogue(const std::string& schema, const Result& columns, const Result& indexes) {
  // The rows of each table together, its columns in their order.
  std::vector<int> order(size_t(columns.rows()));
  for (size_t r = 0; r < order.size(); ++r) order[r] = int(r);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const int by_table = columns.Text(a, 0).compare(columns.Text(b, 0));
    return by_table != 0 ? by_table < 0 : columns.Integer(a, 3) < columns.Integer(b, 3);
  });
  Catalogue out;
  // The columns of each table by their number, which the indexes give; the row key among them.
  std::map<std::string, std::map<int64_t, std::string>, std::less<>> numbered;
  std::shared_ptr<PgSchema> t;
  for (int r : order) {
    std::string table(columns.Text(r, 0));
    if (!t || t->name != table) {
      t = std::make_shared<PgSchema>(table, kRowKeyQuoted);
      t->lock_key = TableLockKey(schema, table);
      auto [it, added] = out.emplace(table, t);
      if (!added) it->second->namesakes.push_back(table);
    }
    if (columns.IsNull(r, 1)) continue;
    std::string column(columns.Text(r, 1));
    numbered[table][columns.Integer(r, 3)] = column;
    if (column == kRowKey) {
      t->has_row_key = true;
      t->row_key_type = std::string(columns.Text(r, 2));
      continue;
    }
    ColumnType type = ColumnFromType(column, columns.Text(r, 2));
    t->AddColumn(std::move(type.column), std::string(columns.Text(r, 2)));
    t->strings.push_back(type.strings);
  }
  for (int r = 0; r < indexes.rows(); ++r) {
    // A namesake's indexes are no table's: its name is never taken.
    auto it = out.find(indexes.Text(r, 0));
    if (it == out.end() || it->second->name != indexes.Text(r, 0)) continue;
    auto table = numbered.find(indexes.Text(r, 0));
    if (table == numbered.end()) continue;
    auto column = table->second.find(indexes.Integer(r, 1));
    if (column == table->second.end()) continue;
    it->second->indexed.insert(column->second);
    if (indexes.Logical(r, 2)) it->second->unique.insert(column->second);
  }
  return out;
}

void LoadCatalogue(StoreState& store, const Place& place,
                   const std::vector<std::string>& read_ahead) {
  std::vector<Step> steps = {Step{"SELECT pg_catalog.current_schema()", {}, false},
                             Step{kColumnsSql, {std::nullopt}, false},
                             Step{kIndexSql, {std::nullopt}, true}};
  constexpr size_t kCatalogue = 3;
  // Each in a transaction of its own, so that a table the schema lacks fails alone. The
  // statement names the table as its cursors do; the catalogue, read before it in the same
  // round trip, says whether it is the schema's own.
  for (const std::string& table : read_ahead) {
    steps.push_back({"SELECT * FROM " + QuoteName(table) + " ORDER BY " + kRowKeyQuoted +
                         " LIMIT " + std::to_string(kFirstBatch),
                     {},
                     true});
  }
  std::vector<Result> results = store.Run(steps, place, true);
  store.connection->RaiseFirstFailure({results.begin(), results.begin() + kCatalogue}, place);
  store.schema = results[0].IsNull(0, 0) ? "" : std::string(results[0].Text(0, 0));
  store.catalogue = BuildCatalogue(store.schema, results[1], results[2]);
  store.catalogue_stale = false;
  for (size_t i = 0; i < read_ahead.size(); ++i) {
    const Result& rows = results[kCatalogue + i];
    auto it = store.catalogue.find(read_ahead[i]);
    if (!rows.ok() || it == store.catalogue.end()) continue;
    const PgSchema& table = *it->second;
    if (table.name != read_ahead[i] || !table.namesakes.empty() || !table.has_row_key) continue;
    // "*" gives the fields a cursor asks for (the row key, then every column in order) only
    // when the row key is the table's first column, as in the tables the store creates.
    bool same = rows.fields() == int(table.columns.size()) + 1 && rows.FieldName(0) == kRowKey;
    for (size_t c = 0; same && c < table.columns.size(); ++c) {
      same = rows.FieldName(int(c) + 1) == table.columns[c].name;
    }
    if (same) store.Keep(it->second, Condition(std::string(kAlways), Numbered), rows);
  }
}

}  // namespace fl::host::pg
