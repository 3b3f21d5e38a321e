// Data sets on disk for the integration tests: a private directory, the demo written into it
// with its SQL tables in files, SQLite or a schema of its own on the PostgreSQL test server,
// and reads of what the data set holds through a fresh host.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "firma/common/value.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {

class TestSchema;

enum class Store { kFiles, kSqlite, kPostgres };
std::string StoreName(Store store);
// The store's name, as GoogleTest shows a test's parameter.
inline void PrintTo(Store store, std::ostream* os) { *os << StoreName(store); }

// The demo data set in a private directory, its company, settings and warehouse tables kept by
// the store.
class DataSet {
 public:
  explicit DataSet(Store store);
  ~DataSet();
  // No PostgreSQL server to test on: nothing was written.
  bool skipped() const { return skipped_; }
  const std::string& root() const { return root_; }
  Store store() const { return store_; }
  // The connection string of the schema (PostgreSQL only).
  std::string conninfo() const;

 private:
  Store store_;
  bool skipped_ = false;
  TempDir dir_;
  std::string root_;
  std::unique_ptr<TestSchema> schema_;
};

// A column of the year's company record, read through a fresh host.
Value CompanyColumn(const std::string& root, int64_t year, std::string_view column);
// The number of records of a table of the year, read through a fresh host.
int CountRecords(const std::string& root, int64_t year, std::string_view table);

}  // namespace fl::testing
