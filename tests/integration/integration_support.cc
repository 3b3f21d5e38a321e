/*
 * Writes the demo data set for a chosen store and reads it back. For PostgreSQL the schema comes
 * first, because the demo is written through its connection string. Both readers open a host of
 * their own, so they depend on no host a test has open.
 */
#include "firma/tests/integration/integration_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/postgres/pg_fixture.h"

namespace fl::testing {

namespace fs = std::filesystem;

std::string StoreName(Store store) {
  switch (store) {
    case Store::kFiles:
      return "Files";
    case Store::kSqlite:
      return "Sqlite";
    case Store::kPostgres:
      return "Postgres";
  }
  return "";
}

// root_ is built from dir_, so dir_ must stay declared before it in the class.
DataSet::DataSet(Store store) : store_(store), root_(dir_.path() + "/data") {
  if (store == Store::kPostgres) {
    if (TestServer().empty()) {
      skipped_ = true;
      return;
    }
    schema_ = std::make_unique<TestSchema>();
  }
  // For kFiles neither option selects a database: sql is false and the connection string is empty.
  host::WriteDemoDataSet(root_, {.sql = store == Store::kSqlite,
                                 .postgres = schema_ ? schema_->conninfo() : std::string()});
}

// Defined here, where TestSchema is a complete type, because unique_ptr needs that to delete it.
DataSet::~DataSet() = default;

std::string DataSet::conninfo() const { return schema_ ? schema_->conninfo() : std::string(); }

Value CompanyColumn(const std::string& root, int64_t year, std::string_view column) {
  auto h = host::DataSetHost::Open({.root = root, .year = year});
  h->OTWORZZBIOR("FIRMA");
  Value v = h->ReadColumn(column);
  h->ZAMKNIJZBIOR();
  return v;
}

int CountRecords(const std::string& root, int64_t year, std::string_view table) {
  auto h = host::DataSetHost::Open({.root = root, .year = year});
  h->OTWORZZBIOR(table);
  int n = 0;
  for (; !h->Eof(); h->DBSKIP()) ++n;
  h->ZAMKNIJZBIOR();
  return n;
}

}  // namespace fl::testing
