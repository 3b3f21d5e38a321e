// The rules every table store must keep, checked through the host's work-area operations.
// A store's tests instantiate the suite with a factory:
//
//   INSTANTIATE_TEST_SUITE_P(Dbf, BackendContract, ::testing::Values(&MakeDbfStore));
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/columns.h"
#include "host/host.h"

namespace fl::testing {

class ContractStore {
 public:
  virtual ~ContractStore() = default;
  // A host whose tables live in the store, with FORCERECLOCK bounded to a short wait.
  virtual host::Host& host() = 0;
  // Creates (or replaces) a table with the columns and the records, values in column order.
  virtual void CreateTable(std::string_view name, const std::vector<host::ColumnDef>& columns,
                           const std::vector<std::vector<Value>>& rows) = 0;
};

// Appends the records to the store's table through a cursor of its own, values in column
// order, each stored at its unlock: how a store's CreateTable fills what it made.
void AppendRecords(host::Backend& store, std::string_view table,
                   const std::vector<std::vector<Value>>& rows);

// Returns nullptr when the store cannot run here (no server): the suite is skipped.
using ContractFactory = std::unique_ptr<ContractStore> (*)();

class BackendContract : public ::testing::TestWithParam<ContractFactory> {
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
