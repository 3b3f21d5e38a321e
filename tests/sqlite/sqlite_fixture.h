// Helpers of the SQLite store's tests: a scratch directory per test and direct access to the
// database as another program would have it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/backend.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/tests/support/raw_sql.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {

// The database file as another program sees it: statements run directly, outside the store.
class RawDb : public RawSql {
 public:
  explicit RawDb(const std::string& path);
  ~RawDb() override;
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void Exec(const std::string& sql) override;
  std::vector<std::vector<std::string>> Rows(const std::string& sql) override;
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Pages of the database file as SQLite lays them out, to damage them as a failing disk or a
// crashed program does: page n (from 1) at (n - 1) * page size. A b-tree page starts with its
// type, the first free block (2 bytes), the number of cells (2 bytes), ..., then the cells'
// offsets (2 bytes each) from byte 8. Changes are made to a copy and written by Write.
class DatabaseFile {
 public:
  explicit DatabaseFile(const std::string& path);

  // The root page of the table or index sets its count of cells.
  void SetCellCount(const std::string& name, int count);
  // The `cell`th cell (from 0) of the table's root page, a leaf whose row keys take one byte,
  // gets the row key.
  void SetRowKey(const std::string& name, int cell, int key);
  // The first cell of the table's root page, a leaf of small rows, claims a longer row.
  void SetFirstRowLength(const std::string& name, int length);
  // The whole root page of the table is garbage.
  void Garble(const std::string& name);
  // Writes the damage. The change counter of the header moves on, so that a connection already
  // open reads the pages again, as it would after another program's write.
  void Write();

 private:
  size_t Page(const std::string& name) const;
  size_t CellAt(const std::string& name, int cell) const;

  std::string path_;
  std::string bytes_;
  size_t page_size_ = 0;
  std::map<std::string, size_t> roots_;
};

class SqliteTest : public ::testing::Test {
 protected:
  SqliteTest();

  const std::string& dir() const { return dir_.path(); }
  const std::string& db_path() const { return db_path_; }

  // A store of the test's database for the accounting year.
  std::unique_ptr<host::Backend> Store(
      int64_t year = 2024, std::chrono::milliseconds lock_wait = std::chrono::seconds(10));
  // Creates the test's database with the statements.
  void Create(const std::string& sql);
  // Creates every table of the application's definitions through the store.
  void CreateDefinedTables();

  std::unique_ptr<host::Cursor> Open(host::Backend& store, std::string_view table);

 private:
  TempDir dir_;
  std::string db_path_;
};

}  // namespace fl::testing
