// Internal to the PostgreSQL store: column kinds from the server's column types, and values
// in the server's text form (see postgres_backend.h for the conventions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "firma/common/value.h"
#include "firma/host/columns.h"
#include "firma/host/store_errors.h"

namespace fl::host::pg {

// A value in the server's text form (UTF-8 for strings); nothing is NULL.
using Cell = std::optional<std::string>;

// How a column compares strings: character(w) ignores trailing blanks itself and its index
// serves the comparison; other string types need the blanks trimmed.
enum class StringType : uint8_t { kNone, kPadded, kOther };

struct ColumnType {
  ColumnDef column;
  StringType strings = StringType::kNone;
};

// The column a type (as format_type spells it: "character(10)", "numeric(6,2)") stands for.
ColumnType ColumnFromType(std::string name, std::string_view type);
// The type of a column the store creates: character(40), numeric(6,2), boolean, date, text.
std::string CreatedType(const ColumnDef& column);
// The column as CREATE TABLE and ADD COLUMN give it, with its blank value as the default.
std::string ColumnClause(const ColumnDef& column);

// What a blank record holds in the column.
Cell BlankCell(const ColumnDef& column);
// The stored form of a value written to the column. Raises (kind argument, naming table,
// column and record) when the value is of another kind or does not fit the column's width.
Cell EncodeValue(const ColumnDef& column, const Value& value, const RecordPlace& place);
// The value of a stored cell as the column's kind gives it. Raises (kind corrupt, naming the
// server, table, column and record) when the cell cannot be read as that kind.
Value DecodeCell(const ColumnDef& column, const char* text, size_t size, bool null,
                 const RecordPlace& place);

}  // namespace fl::host::pg
