// The rules every table store keeps, run over DBF files.
#include <gtest/gtest.h>

#include <cstdio>

#include "firma/common/names.h"
#include "firma/host/memory/memory_host.h"
#include "firma/tests/dbf/dbf_test_support.h"
#include "firma/tests/support/backend_contract.h"

namespace fl::testing {
namespace {

// The settings table lives in the year's Tabele directory, every other one in the year's.
std::string Relative(std::string_view name) {
  // Only the comparison ignores case; the file name keeps the caller's spelling, so "ustaw" gives
  // "2024/Tabele/ustaw.dbf".
  return std::string(EqualsIgnoreCase(name, "USTAW") ? "2024/Tabele/" : "2024/") +
         std::string(name) + ".dbf";
}

std::string FieldText(const host::ColumnDef& c, const Value& v);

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
  // A Visual FoxPro table, every column nullable, its values written as their texts.
  bool CreateTableWithNulls(std::string_view name, const std::vector<host::ColumnDef>& columns,
                            const std::vector<std::vector<Value>>& rows) override {
    std::vector<RawField> fields;
    for (const host::ColumnDef& c : columns) {
      fields.push_back({c.name, c.kind, c.width, c.decimals, 0x02});
    }
    const size_t flag_bytes = (columns.size() + 7) / 8;
    fields.push_back({"_NullFlags", '0', int(flag_bytes), 0, 0x05});
    std::vector<std::vector<std::string>> records;
    for (const std::vector<Value>& row : rows) {
      std::vector<std::string> record;
      std::string flags(flag_bytes, '\0');
      for (size_t i = 0; i < columns.size(); ++i) {
        record.push_back(FieldText(columns[i], row[i]));
        if (row[i].IsNil()) flags[i / 8] = char(uint8_t(flags[i / 8]) | (1u << (i % 8)));
      }
      record.push_back(flags);
      records.push_back(std::move(record));
    }
    dir_.Put(Relative(name), RawDialectTable(0x30, fields, records));
    return true;
  }

 private:
  // Declared first because backend_ is built from its Options(); destruction runs in reverse, so
  // the host and the backend are gone before the directory is removed.
  DataSetDir dir_;
  std::unique_ptr<host::Backend> backend_;
  std::unique_ptr<host::MemoryHost> host_;
};

// The field's bytes for the value as a dBase III table holds it; blanks for nil.
std::string FieldText(const host::ColumnDef& c, const Value& v) {
  const size_t width = size_t(c.width);
  std::string text;
  if (v.IsString()) text = v.AsString();
  if (v.IsLogical()) text = v.AsLogical() ? "T" : "F";
  if (v.IsDate()) text = v.AsDate().ToCompact();
  if (v.IsNumber()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", c.width, c.decimals, v.AsNumber());
    text = buf;
  }
  text.resize(width, ' ');
  return text;
}

std::unique_ptr<ContractStore> MakeDbfStore() { return std::make_unique<DbfStore>(); }

INSTANTIATE_TEST_SUITE_P(Dbf, BackendContract,
                         ::testing::Values(ContractParam{"Dbf", &MakeDbfStore}), ContractName);

}  // namespace
}  // namespace fl::testing
