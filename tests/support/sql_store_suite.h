// Tests that every SQL table store passes alike: cursors, record locks, the company row,
// structure updates and settings, on a database of the test's own. A store's tests
// instantiate the suite with its name and a factory of its database:
//
//   INSTANTIATE_TEST_SUITE_P(Sqlite, SqlStoreTest,
//                            ::testing::Values(SqlStoreParam{"Sqlite", &MakeSqliteDatabase}),
//                            SqlStoreName);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/backend.h"
#include "firma/tests/support/raw_sql.h"

namespace fl::testing {

// A database of the test's own, and the same database as another program sees it: the part of
// a shared test that differs between the stores.
class SqlDatabase : public RawSql {
 public:
  // A store of the database for the accounting year.
  virtual std::unique_ptr<host::Backend> Store(int64_t year,
                                               std::chrono::milliseconds lock_wait) = 0;
  // The database as the store's messages name it.
  virtual std::string name() const = 0;
  // Creates a table of the columns, written in SQL both stores read (`"KOD" CHAR(5), "ILE"
  // NUMERIC(3)`), with the row key the store's tables have.
  virtual void CreateTable(const std::string& table, const std::string& columns) = 0;
  // What the company table of the store's own databases declares on its column ROK.
  virtual std::string YearConstraint() const = 0;
  // A text of a CHAR(width) column as another program reads it.
  virtual std::string StoredText(std::string_view text, int width) const = 0;
  // Everything the database holds: equal snapshots mean nothing was changed.
  virtual std::string Snapshot() = 0;
  // Record locks the test's stores hold, when the database can tell.
  virtual std::optional<int64_t> HeldLocks() { return std::nullopt; }
};

// Returns nullptr when the store cannot run here (no server): the suite is skipped.
using SqlDatabaseFactory = std::unique_ptr<SqlDatabase> (*)();

struct SqlStoreParam {
  const char* name;
  SqlDatabaseFactory make;
  friend void PrintTo(const SqlStoreParam& p, std::ostream* os) { *os << p.name; }
};
// The store's name as the test's name.
std::string SqlStoreName(const ::testing::TestParamInfo<SqlStoreParam>& info);

class SqlStoreTest : public ::testing::TestWithParam<SqlStoreParam> {
 protected:
  void SetUp() override;
  void TearDown() override { database_.reset(); }

  SqlDatabase& raw() { return *database_; }
  std::string database() const { return database_->name(); }
  std::unique_ptr<host::Backend> Store(
      int64_t year = 2024, std::chrono::milliseconds lock_wait = std::chrono::seconds(10));
  std::unique_ptr<host::Cursor> Open(host::Backend& store, std::string_view table);
  // The first column of the first row, as another program reads it.
  std::string Text(const std::string& sql);
  int64_t Number(const std::string& sql);
  // No store of the test holds a record lock, as far as the database can tell.
  void ExpectNoHeldLocks();

 private:
  std::unique_ptr<SqlDatabase> database_;
};

}  // namespace fl::testing
