// The tests every SQL table store passes alike, on the SQLite store.
#include <gtest/gtest.h>

#include "firma/tests/sqlite/sqlite_fixture.h"
#include "firma/tests/support/sql_store_suite.h"

namespace fl::testing {
namespace {

// A database file in a scratch directory of its own, removed with the object.
class SqliteDatabase : public SqlDatabase {
 public:
  SqliteDatabase() : path_(dir_ / "firma.db") {}

  std::unique_ptr<host::Backend> Store(int64_t year, std::chrono::milliseconds lock_wait) override {
    return host::NewSqliteBackend(
        {.database = path_, .year = year, .lock_wait = lock_wait, .create = true});
  }
  std::string name() const override { return path_; }
  void CreateTable(const std::string& table, const std::string& columns) override {
    Exec("CREATE TABLE \"" + table + "\" (" + columns + ")");
  }
  std::string YearConstraint() const override { return ""; }
  void Exec(const std::string& sql) override { RawDb(path_).Exec(sql); }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) override {
    return RawDb(path_).Rows(sql);
  }
  // Texts are stored without the column's padding.
  std::string StoredText(std::string_view text, int) const override { return std::string(text); }
  std::string Snapshot() override { return FileContents(path_); }

 private:
  TempDir dir_;
  std::string path_;
};

std::unique_ptr<SqlDatabase> MakeSqliteDatabase() { return std::make_unique<SqliteDatabase>(); }

INSTANTIATE_TEST_SUITE_P(Sqlite, SqlStoreTest,
                         ::testing::Values(SqlStoreParam{"Sqlite", &MakeSqliteDatabase}),
                         SqlStoreName);

}  // namespace
}  // namespace fl::testing
