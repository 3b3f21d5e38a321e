// The rules every table store keeps, on the SQLite store.
#include <gtest/gtest.h>

#include "firma/host/memory/memory_host.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/host/sqlite/sqlite_values.h"
#include "firma/tests/sqlite/sqlite_fixture.h"
#include "firma/tests/support/backend_contract.h"

namespace fl::testing {
namespace {

// Runs the shared backend contract suite against a SQLite database in a temporary directory.
// Tables are made by raw SQL, but their rows are appended through the backend under test. Every
// change of schema or damage to the file ends in Reopen, which replaces both backend and host.
class SqliteStore : public ContractStore {
 public:
  SqliteStore() : database_(dir_ / "firma.db") { Reopen(/*create=*/true); }
  ~SqliteStore() override {
    host_.reset();
    backend_.reset();
  }
  // The reference dies with the next CreateTable, CreateTableWithNulls or Damage, since each
  // replaces the host; fetch it again afterwards.
  host::Host& host() override { return *host_; }
  void CreateTable(std::string_view name, const std::vector<host::ColumnDef>& columns,
                   const std::vector<std::vector<Value>>& rows) override {
    std::string sql = "DROP TABLE IF EXISTS \"" + std::string(name) + "\"; CREATE TABLE \"" +
                      std::string(name) + "\" (";
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", \"" : "\"") + columns[i].name + "\" " + host::sqlite::DeclaredType(columns[i]);
    }
    RawDb(database_).Exec(sql + ")");
    Reopen(/*create=*/false);
    AppendRecords(*backend_, name, rows);
  }
  // The table's page of rows is garbage, as a failing disk leaves it.
  bool Damage(std::string_view name) override {
    // Both are closed before the file is changed beneath them, the host first because it holds a
    // bare pointer to the backend.
    host_.reset();
    backend_.reset();
    DatabaseFile file(database_);
    file.Garble(std::string(name));
    file.Write();
    Reopen(/*create=*/false);
    return true;
  }
  bool CreateTableWithNulls(std::string_view name, const std::vector<host::ColumnDef>& columns,
                            const std::vector<std::vector<Value>>& rows) override {
    CreateTable(name, columns, rows);
    RawDb db(database_);
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < columns.size(); ++c) {
        if (!rows[r][c].IsNil()) continue;
        // The table is new and its rows were appended in order, so index 0 is rowid 1. Raw SQL
        // puts in a real NULL where the store may write a blank, such as empty text for CHAR.
        db.Exec("UPDATE \"" + std::string(name) + "\" SET \"" + columns[c].name +
                "\" = NULL WHERE rowid = " + std::to_string(r + 1));
      }
    }
    return true;
  }
  std::unique_ptr<ContractUser> OtherUser() override {
    return std::make_unique<BackendUser>(
        host::NewSqliteBackend({.database = database_, .year = 2024, .create = false}));
  }

 private:
  void Reopen(bool create) {
    host_.reset();
    backend_ = host::NewSqliteBackend({.database = database_, .year = 2024, .create = create});
    host_ = host::MemoryHost::New(nullptr, backend_.get());
    // Set on every new host, so that waiting for a held lock stays short.
    host_->set_lock_wait(std::chrono::milliseconds(20));
  }

  // Declared first and so destroyed last, after the backend using the file inside it.
  TempDir dir_;
  std::string database_;
  std::unique_ptr<host::Backend> backend_;
  std::unique_ptr<host::MemoryHost> host_;
};

std::unique_ptr<ContractStore> MakeSqliteStore() { return std::make_unique<SqliteStore>(); }

INSTANTIATE_TEST_SUITE_P(Sqlite, BackendContract,
                         ::testing::Values(ContractParam{"Sqlite", &MakeSqliteStore}),
                         ContractName);

}  // namespace
}  // namespace fl::testing
