// The rules every table store keeps, run over DBF files.
#include <gtest/gtest.h>

#include "firma/common/names.h"
#include "firma/host/memory/memory_host.h"
#include "firma/tests/dbf/dbf_test_support.h"
#include "firma/tests/support/backend_contract.h"

namespace fl::testing {
namespace {

// The settings table lives in the year's Tabele directory, every other one in the year's.
std::string Relative(std::string_view name) {
  return std::string(EqualsIgnoreCase(name, "USTAW") ? "2024/Tabele/" : "2024/") +
         std::string(name) + ".dbf";
}

class DbfStore : public ContractStore {
 public:
  DbfStore() : backend_(host::dbf::NewDbfBackend(dir_.Options())) {
    host_ = host::MemoryHost::New(nullptr, backend_.get());
    host_->set_lock_wait(std::chrono::milliseconds(20));
  }
  host::Host& host() override { return *host_; }
  void CreateTable(std::string_view name, const std::vector<host::ColumnDef>& columns,
                   const std::vector<std::vector<Value>>& rows) override {
    std::vector<RawColumn> raw;
    bool memo = false;
    for (const host::ColumnDef& c : columns) {
      raw.push_back({c.name, c.kind, c.width, c.decimals});
      memo = memo || c.kind == 'M';
    }
    std::string path = Relative(name);
    // A table with memo columns is a dBase III table with its memo file.
    dir_.Put(path, RawTable(raw, {}, memo ? 0x83 : 0x03));
    if (memo) {
      dir_.Put(path.substr(0, path.size() - 4) + ".dbt",
               RawMemoFile(RawMemoLayout::kDbase3, {}).bytes);
    }
    AppendRecords(*backend_, name, rows);
  }
  bool Damage(std::string_view name) override {
    dir_.Put(Relative(name), std::string(40, '\x7f'));
    return true;
  }
  std::unique_ptr<ContractUser> OtherUser() override {
    return std::make_unique<BackendUser>(host::dbf::NewDbfBackend(dir_.Options()));
  }

 private:
  DataSetDir dir_;
  std::unique_ptr<host::Backend> backend_;
  std::unique_ptr<host::MemoryHost> host_;
};

std::unique_ptr<ContractStore> MakeDbfStore() { return std::make_unique<DbfStore>(); }

INSTANTIATE_TEST_SUITE_P(Dbf, BackendContract,
                         ::testing::Values(ContractParam{"Dbf", &MakeDbfStore}), ContractName);

}  // namespace
}  // namespace fl::testing
