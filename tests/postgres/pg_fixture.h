// Helpers of the PostgreSQL store's tests: a schema of its own per test on the server named by
// FIRMA_TEST_POSTGRES, direct access to the database as another program would have it, and
// processes that meet.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/backend.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/tests/support/raw_sql.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {

// The connection string of the test server; empty when FIRMA_TEST_POSTGRES is unset.
std::string TestServer();
// The connection string with one setting changed or added ("port", "5"); key=value form.
std::string WithSetting(const std::string& conninfo, const std::string& key,
                        const std::string& value);
// The server as the store names it: "host:port/dbname" of the connection string.
std::string ServerName(const std::string& conninfo);

// The database as another program sees it: statements run directly, outside the store.
class RawDb : public RawSql {
 public:
  explicit RawDb(const std::string& conninfo);
  ~RawDb() override;
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void Exec(const std::string& sql) override;
  std::vector<std::vector<std::string>> Rows(const std::string& sql) override;
  // Every table of the schema with its columns and rows, as text: equal snapshots mean
  // nothing was changed.
  std::string Snapshot();
  // The definitions of the schema's indexes (of one table when given), one a line.
  std::string Indexes(const std::string& table);
  // Advisory locks held by the connections of that application name.
  int64_t AdvisoryLocks(const std::string& application);

 private:
  PGconn* conn_ = nullptr;
};

// A schema of its own on the test server, dropped with the object.
class TestSchema {
 public:
  TestSchema();
  ~TestSchema();
  TestSchema(const TestSchema&) = delete;
  TestSchema& operator=(const TestSchema&) = delete;
  // The connection string whose search_path is the schema.
  const std::string& conninfo() const { return conninfo_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string conninfo_;
};

class PgTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { schema_.reset(); }

  const std::string& conninfo() const { return schema_->conninfo(); }
  std::string server() const { return ServerName(conninfo()); }
  const std::string& schema_name() const { return schema_->name(); }
  RawDb& raw() { return *raw_; }
  // Record locks held by the test's stores (its connections carry the schema's name).
  int64_t HeldLocks() { return raw_->AdvisoryLocks(schema_->name()); }

  // A store of the test's schema for the accounting year.
  std::unique_ptr<host::PostgresBackend> Store(
      int64_t year = 2024, std::chrono::milliseconds lock_wait = std::chrono::seconds(10));
  // Creates every table of the application's definitions through the store.
  void CreateDefinedTables();
  std::unique_ptr<host::Cursor> Open(host::Backend& store, std::string_view table);

 private:
  std::unique_ptr<TestSchema> schema_;
  std::unique_ptr<RawDb> raw_;
};

// Skips the running test when no server is given; true when it did.
bool SkipWithoutServer();

}  // namespace fl::testing
