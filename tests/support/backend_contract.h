// The rules every table store must keep, checked through the host's work-area operations.
// A store's tests instantiate the suite with a named factory:
//
//   INSTANTIATE_TEST_SUITE_P(Dbf, BackendContract,
//                            ::testing::Values(ContractParam{"Dbf", &MakeDbfStore}),
//                            ContractName);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "firma/host/backend.h"
#include "firma/host/columns.h"
#include "firma/host/host.h"

namespace fl::testing {

// Another user of the same stored tables: a host over a connection or open files of its own.
class ContractUser {
 public:
  virtual ~ContractUser() = default;
  virtual host::Host& host() = 0;
};

// The user a store's tests make: a host over a store of its own, its FORCERECLOCK bounded to a
// short wait.
class BackendUser : public ContractUser {
 public:
  explicit BackendUser(std::unique_ptr<host::Backend> backend);
  ~BackendUser() override;
  host::Host& host() override;

 private:
  std::unique_ptr<host::Backend> backend_;
  std::unique_ptr<host::Host> host_;
};

class ContractStore {
 public:
  virtual ~ContractStore() = default;
  // A host whose tables live in the store, with FORCERECLOCK bounded to a short wait.
  virtual host::Host& host() = 0;
  // Creates (or replaces) a table with the columns and the records, values in column order.
  virtual void CreateTable(std::string_view name, const std::vector<host::ColumnDef>& columns,
                           const std::vector<std::vector<Value>>& rows) = 0;
  // Leaves the existing table unreadable, as a damaged one is (a header of garbage, say).
  // False when the store has no such state; the cases that need it are then skipped.
  virtual bool Damage(std::string_view name) = 0;
  // A second user of the store's tables, its FORCERECLOCK bounded to a short wait too.
  virtual std::unique_ptr<ContractUser> OtherUser() = 0;
  // As CreateTable, with each value given as nil stored as a null, as another program stores
  // one (SQL NULL, a file table's null flag). False when the store holds no nulls (nil written
  // stores the blank value): the cases that need them are then skipped.
  virtual bool CreateTableWithNulls(std::string_view /*name*/,
                                    const std::vector<host::ColumnDef>& /*columns*/,
                                    const std::vector<std::vector<Value>>& /*rows*/) {
    return false;
  }
};

// Appends the records to the store's table through a cursor of its own, values in column
// order, each stored at its unlock: how a store's CreateTable fills what it made.
void AppendRecords(host::Backend& store, std::string_view table,
                   const std::vector<std::vector<Value>>& rows);

// Returns nullptr when the store cannot run here (no server): the suite is skipped.
using ContractFactory = std::unique_ptr<ContractStore> (*)();

struct ContractParam {
  const char* name;
  ContractFactory make;
  friend void PrintTo(const ContractParam& p, std::ostream* os) { *os << p.name; }
};
// The store's name as the test's name.
std::string ContractName(const ::testing::TestParamInfo<ContractParam>& info);

class BackendContract : public ::testing::TestWithParam<ContractParam> {
 protected:
  void SetUp() override;
  void TearDown() override;
  host::Host& h() { return store_->host(); }
  ContractStore& store() { return *store_; }

 private:
  std::unique_ptr<ContractStore> store_;
  std::unique_ptr<host::HostScope> scope_;
};

}  // namespace fl::testing
