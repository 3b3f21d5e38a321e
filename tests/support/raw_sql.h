// What the SQL stores' tests share beside their suite: a database as another program sees
// it, and the small steps every fixture takes on a store. Inline, so that each executable
// that reaches a database directly has it without another library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/backend.h"
#include "firma/host/definitions.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {

// A database as another program sees it: statements run directly, outside the store. How they
// run is the database's; what is read from the rows is the same for every one.
class RawSql {
 public:
  virtual ~RawSql() = default;
  // Runs statements; a failure fails the test and throws, so that setup stops there.
  virtual void Exec(const std::string& sql) = 0;
  // Every row, each column as text, "NULL" for NULL.
  virtual std::vector<std::vector<std::string>> Rows(const std::string& sql) = 0;
  // The first column of the first row, as text; "NULL" for NULL.
  std::string Text(const std::string& sql) { return FirstCell(Rows(sql), sql); }
  int64_t Int(const std::string& sql) { return std::stoll(Text(sql)); }
};

// The table opened on the store; a failed expectation naming the table, and nullptr, when it
// cannot be.
inline std::unique_ptr<host::Cursor> OpenTable(host::Backend& store, std::string_view table) {
  host::Opened opened = store.Open(table);
  std::unique_ptr<host::Cursor> cursor = std::move(opened.cursor);
  if (!cursor) ADD_FAILURE() << "cannot open " << table << ": " << opened.absent.Message();
  return cursor;
}

// Creates every table of the application's definitions through the store.
inline void CreateDefinedTables(host::Backend& store) {
  for (const host::TableDef& def : host::Definitions()) store.UpdateStructure(def.name);
}

// Each column of the cursor as "name kind width decimals".
inline std::vector<std::string> ColumnShapes(const host::Cursor& c) {
  std::vector<std::string> out;
  for (const host::ColumnDef& d : c.columns()) {
    out.push_back(d.name + " " + d.kind + " " + std::to_string(d.width) + " " +
                  std::to_string(d.decimals));
  }
  return out;
}

}  // namespace fl::testing
