// Helpers of the SQLite store's tests: a scratch directory per test and direct access to the
// database as another program would have it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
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
