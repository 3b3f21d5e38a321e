// The SQLite store's texts (see sqlite_texts.h for the rule). What it holds:
// - ScanUnmarked: the walk over every text of an unmarked database, and its verdict.
// - MarkTexts: the conversion of a code page 852 database to UTF-8, and the mark.
// - LibraryCell: a stored text in the library's code page, or its error.
#include "firma/host/sqlite/sqlite_texts.h"

#include <optional>
#include <utility>
#include <vector>

#include "firma/common/cp852.h"
#include "firma/host/columns.h"
#include "firma/host/sqlite/sqlite_connection.h"

namespace fl::host::sqlite {

namespace {

// The tables whose rows hold texts of the store's kinds: ordinary tables with row keys. Views,
// virtual tables and SQLite's own tables hold none of the store's rows.
std::vector<std::string> RowTables(Connection& db, const Place& place) {
  std::vector<std::string> tables;
  Statement st = db.Prepare(
      "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND wr = 0 "
      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
      place);
  while (st.Step()) tables.push_back(st.ColumnText(0));
  return tables;
}

std::vector<std::string> ColumnsOf(Connection& db, const std::string& table, const Place& place) {
  std::vector<std::string> columns;
  Statement st = db.Prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid", place);
  st.BindText(1, table);
  while (st.Step()) columns.push_back(st.ColumnText(0));
  return columns;
}

// Every row of the table: its key first, then its columns.
std::string SelectAll(const std::string& table, const std::vector<std::string>& columns) {
  std::string sql = "SELECT rowid";
  for (const std::string& c : columns) sql += ", " + QuoteName(c);
  return sql + " FROM " + QuoteName(table);
}

bool HasUpperBytes(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

enum class Says { kNothing, kCp852, kUtf8 };

Says WhatTextSays(std::string_view text) {
  if (!HasUpperBytes(text)) return Says::kNothing;
  Cp852Conversion c = ConvertUtf8ToCp852(text);
  if (!c.misfit) return Says::kUtf8;
  return c.misfit->kind == Cp852Misfit::Kind::kInvalidUtf8 ? Says::kCp852 : Says::kNothing;
}

std::string DatabaseOf(const Connection& db) { return Utf8ToCp852(db.path()); }

}  // namespace

UnmarkedTexts ScanUnmarked(Connection& db, const Place& place) {
  UnmarkedTexts out;
  for (const std::string& table : RowTables(db, place)) {
    const std::vector<std::string> columns = ColumnsOf(db, table, place);
    Statement st = db.Prepare(SelectAll(table, columns), place);
    while (st.Step()) {
      for (size_t i = 0; i < columns.size(); ++i) {
        const Cell cell = st.Column(int(i) + 1);
        if (cell.type != Cell::Type::kText) continue;
        const Says says = WhatTextSays(cell.bytes);
        if (says == Says::kNothing) continue;
        std::string& at = says == Says::kCp852 ? out.cp852_at : out.utf8_at;
        if (!at.empty()) continue;
        at = Utf8ToCp852(table) + " record " + std::to_string(st.ColumnInteger(0)) + " " +
             Utf8ToCp852(columns[i]);
        if (!out.cp852_at.empty() && !out.utf8_at.empty()) {
          out.form = UnmarkedTexts::Form::kMixed;
          return out;
        }
      }
    }
  }
  out.form = out.cp852_at.empty() ? UnmarkedTexts::Form::kUtf8 : UnmarkedTexts::Form::kCp852;
  return out;
}

void MarkTexts(Connection& db, const Place& place) {
  const UnmarkedTexts texts = ScanUnmarked(db, place);
  if (texts.form == UnmarkedTexts::Form::kMixed) {
    RaiseFor(ErrorKind::kCorrupt, place.operation, place.table, place.column,
             "database " + DatabaseOf(db) +
                 " has no mark of how it holds its texts, and holds texts in code page 852 (" +
                 texts.cp852_at + ") and in UTF-8 (" + texts.utf8_at +
                 "); nothing is written to it");
  }
  if (texts.form == UnmarkedTexts::Form::kCp852) {
    // Every value of a row is bound back as it was read, its texts converted: one UPDATE a
    // row that holds a text beyond ASCII, its key and its other values untouched.
    for (const std::string& table : RowTables(db, place)) {
      const std::vector<std::string> columns = ColumnsOf(db, table, place);
      if (columns.empty()) continue;
      std::vector<std::pair<int64_t, std::vector<Cell>>> changed;
      {
        Statement st = db.Prepare(SelectAll(table, columns), place);
        while (st.Step()) {
          std::vector<Cell> row;
          bool upper = false;
          for (size_t i = 0; i < columns.size(); ++i) {
            Cell cell = st.Column(int(i) + 1);
            if (cell.type == Cell::Type::kText && HasUpperBytes(cell.bytes)) {
              cell.bytes = Cp852ToUtf8(cell.bytes);
              upper = true;
            }
            row.push_back(std::move(cell));
          }
          if (upper) changed.emplace_back(st.ColumnInteger(0), std::move(row));
        }
      }
      if (changed.empty()) continue;
      std::string sql = "UPDATE " + QuoteName(table) + " SET ";
      for (size_t i = 0; i < columns.size(); ++i) {
        sql += (i ? ", " : "") + QuoteName(columns[i]) + " = ?" + std::to_string(i + 1);
      }
      sql += " WHERE rowid = ?" + std::to_string(columns.size() + 1);
      for (const auto& [rowid, row] : changed) {
        Statement update = db.Prepare(sql, place);
        for (size_t i = 0; i < row.size(); ++i) update.Bind(int(i) + 1, row[i]);
        update.BindInteger(int(row.size()) + 1, rowid);
        update.Run();
      }
    }
  }
  db.Execute("PRAGMA application_id = " + std::to_string(kTextMark), place);
}

Cell LibraryCell(const Cell& stored, char kind, std::string_view column, const RecordPlace& place,
                 const UnmarkedTexts* mixed) {
  const bool text = stored.type == Cell::Type::kText ||
                    (stored.type == Cell::Type::kBlob && KindClass(kind) == 's');
  if (!text || !HasUpperBytes(stored.bytes)) return stored;
  if (mixed != nullptr) {
    RaiseUnreadable(column, place,
                    "the database has no mark of how it holds its texts, and holds texts in code "
                    "page 852 (" +
                        mixed->cp852_at + ") and in UTF-8 (" + mixed->utf8_at +
                        "), so this one cannot be read");
  }
  Cp852Conversion c = ConvertUtf8ToCp852(stored.bytes);
  if (c.misfit) RaiseUnreadable(column, place, c.misfit->DescribeInCp852());
  Cell out = stored;
  out.bytes = std::move(c.text);
  return out;
}

}  // namespace fl::host::sqlite
