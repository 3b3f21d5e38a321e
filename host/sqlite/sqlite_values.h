// Internal to the SQLite store: column kinds from declared types, and values in their stored
// form (see sqlite_backend.h for the conventions).
#pragma once

#include <string>
#include <string_view>

#include "firma/common/value.h"
#include "firma/host/columns.h"
#include "firma/host/sqlite/sqlite_connection.h"
#include "firma/host/store_errors.h"

namespace fl::host::sqlite {

// The column a declared type stands for (see sqlite_backend.h for the conventions).
ColumnDef ColumnFromDeclared(std::string name, std::string_view declared);
// The declared type of a column: CHAR(40), NUMERIC(6,2), BOOLEAN, DATE, FLOAT(10,2), TEXT.
std::string DeclaredType(const ColumnDef& column);
// The column as CREATE TABLE and ADD COLUMN give it, with its blank value as the default.
std::string ColumnClause(const ColumnDef& column);

// What a blank record holds in the column.
Cell BlankCell(const ColumnDef& column);
// The stored form of a value written to the column. Raises (kind argument, naming table,
// column and record) when the value is of another kind or does not fit the column's width.
Cell EncodeValue(const ColumnDef& column, const Value& value, const RecordPlace& place);
// The value of a cell, its texts in the library's code page (LibraryCell), as the column's kind
// gives it. Raises (kind corrupt, naming the database, table, column and record) when the cell
// cannot be read as that kind.
Value DecodeCell(const ColumnDef& column, const Cell& cell, const RecordPlace& place);

}  // namespace fl::host::sqlite
