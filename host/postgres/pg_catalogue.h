// Internal to the PostgreSQL store: the catalogue of the connection's current schema -- its
// tables, their columns and types, the columns that lead an index -- read in one round trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/postgres/pg_cursor.h"

namespace fl::host::pg {

// The first half of a record's advisory-lock key: the table, by schema and folded name, so
// that every workstation computes the same key and tables of other schemas do not collide.
int32_t TableLockKey(std::string_view schema, std::string_view table);

// The catalogue's statements: one row per column of every table (table, column, type as
// format_type gives it, the column's number), in no order, and one per index that leads with
// a column (table, the column's number, whether it is unique and of that column alone). Their
// parameter chooses one table by name without regard to letter case, or NULL for all.
extern const char* const kColumnsSql;
extern const char* const kIndexSql;

// The tables of the schema from the answers to kColumnsSql and kIndexSql.
Catalogue BuildCatalogue(const std::string& schema, const Result& columns, const Result& indexes);

// Reads the whole catalogue of the connection's current schema into the store, and in the
// same round trip the first batch of each table of `read_ahead` (as the application spells
// its name), which the store keeps for the cursors opened on it. A table the schema lacks, or
// holds in another form than its cursors read it (another spelling, the row key not first),
// is read by its cursors as any other.
void LoadCatalogue(StoreState& store, const Place& place,
                   const std::vector<std::string>& read_ahead = {});

}  // namespace fl::host::pg
