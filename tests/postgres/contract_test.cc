// The rules every table store keeps, run over PostgreSQL.
#include <gtest/gtest.h>

#include "firma/host/memory/memory_host.h"
#include "firma/host/postgres/pg_values.h"
#include "firma/tests/postgres/pg_fixture.h"
#include "firma/tests/support/backend_contract.h"

namespace fl::testing {
namespace {

// Runs the shared store contract against PostgreSQL by giving it a memory host laid over a
// PostgreSQL backend. Tables are made or spoiled with raw SQL on a separate connection in the
// test's schema, after which host and backend are built anew. Rows go in through the new backend,
// and nulls are patched in afterwards by raw SQL. A host reference taken before CreateTable or
// Damage is dangling afterwards.
class PostgresStore : public ContractStore {
 public:
  PostgresStore() : backend_(host::NewPostgresBackend({.conninfo = schema_.conninfo()})) {
    host_ = host::MemoryHost::New(nullptr, backend_.get());
    host_->set_lock_wait(std::chrono::milliseconds(20));
  }
  host::Host& host() override { return *host_; }
  void CreateTable(std::string_view name, const std::vector<host::ColumnDef>& columns,
                   const std::vector<std::vector<Value>>& rows) override {
    std::string sql = "DROP TABLE IF EXISTS \"" + std::string(name) + "\"; CREATE TABLE \"" +
                      std::string(name) + "\" (rowid bigint GENERATED ALWAYS AS IDENTITY";
    for (const host::ColumnDef& c : columns)
      sql += ", \"" + c.name + "\" " + host::pg::CreatedType(c);
    // The closing parenthesis ends the column list left open above.
    RawDb(schema_.conninfo()).Exec(sql + ")");
    // A store reads the catalogue when it connects: a new one sees the table.
    host_.reset();
    backend_ = host::NewPostgresBackend({.conninfo = schema_.conninfo()});
    host_ = host::MemoryHost::New(nullptr, backend_.get());
    host_->set_lock_wait(std::chrono::milliseconds(20));
    AppendRecords(*backend_, name, rows);
  }
  bool Damage(std::string_view name) override {
    // An identity column must be of an integer type, so the identity is dropped before the keys
    // become text: 1 turns into 'r1'.
    RawDb(schema_.conninfo())
        .Exec("ALTER TABLE \"" + std::string(name) +
              "\" ALTER COLUMN rowid DROP IDENTITY; ALTER TABLE \"" + std::string(name) +
              "\" ALTER COLUMN rowid TYPE text USING 'r' || rowid");
    // The host goes first, as it holds a plain pointer to the backend replaced next.
    host_.reset();
    backend_ = host::NewPostgresBackend({.conninfo = schema_.conninfo()});
    host_ = host::MemoryHost::New(nullptr, backend_.get());
    host_->set_lock_wait(std::chrono::milliseconds(20));
    return true;
  }
  bool CreateTableWithNulls(std::string_view name, const std::vector<host::ColumnDef>& columns,
                            const std::vector<std::vector<Value>>& rows) override {
    CreateTable(name, columns, rows);
    RawDb db(schema_.conninfo());
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < columns.size(); ++c) {
        if (!rows[r][c].IsNil()) continue;
        // The table was just created, so its identity counts from 1: rows[0] is rowid 1, hence r +
        // 1.
        db.Exec("UPDATE \"" + std::string(name) + "\" SET \"" + columns[c].name +
                "\" = NULL WHERE rowid = " + std::to_string(r + 1));
      }
    }
    return true;
  }
  std::unique_ptr<ContractUser> OtherUser() override {
    return std::make_unique<BackendUser>(
        host::NewPostgresBackend({.conninfo = schema_.conninfo()}));
  }

 private:
  // Declared first because the constructor reads its conninfo to make the backend; destruction
  // runs in reverse, host, backend, then schema.
  TestSchema schema_;
  std::unique_ptr<host::PostgresBackend> backend_;
  std::unique_ptr<host::MemoryHost> host_;
};

// Without a server the suite is skipped.
std::unique_ptr<ContractStore> MakePostgresStore() {
  if (SkipWithoutServer()) return nullptr;
  return std::make_unique<PostgresStore>();
}

INSTANTIATE_TEST_SUITE_P(Postgres, BackendContract,
                         ::testing::Values(ContractParam{"Postgres", &MakePostgresStore}),
                         ContractName);

}  // namespace
}  // namespace fl::testing
