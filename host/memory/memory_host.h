// A scriptable host that keeps everything in memory, for tests and examples: tables as
// records with named columns, work areas with a selected table, tables marked as living in
// SQL, query results, record locks that are granted or refused, and the host's objects,
// which write every call made on them into the call log.
//
// Thread safety: a host is used by one thread at a time; hosts of their own may run in different
// threads at once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/call_log.h"
#include "firma/host/columns.h"
#include "firma/host/composed_host.h"
#include "firma/host/host.h"

namespace fl::host {

class MemoryTable {
 public:
  MemoryTable(std::string name, std::vector<ColumnDef> columns);

  const std::string& name() const { return name_; }
  const std::vector<ColumnDef>& columns() const { return columns_; }
  // Position counted from 0, or -1.
  int ColumnIndex(std::string_view column) const;

  // Appends a record; columns not given hold their blank value. Returns its index.
  size_t Append(std::initializer_list<std::pair<std::string_view, Value>> values = {});
  size_t size() const { return rows_.size(); }
  const Value& Get(size_t row, std::string_view column) const;
  void Put(size_t row, std::string_view column, Value value);
  // Takes an appended record back: the last one goes, one with records after it is deleted.
  void Withdraw(size_t row);
  // A structure update's changes: a column added (blank in every record) or made wider.
  void AddColumn(ColumnDef column);
  void Widen(int column, int width);
  bool deleted(size_t row) const { return deleted_[row]; }
  std::vector<Value>& row(size_t index) { return rows_[index]; }

  // The table lives in the SQL database.
  bool sql = false;
  // OTWORZZBIOR cannot open the table (as when another program holds it exclusively): an
  // error of kind locked, raised by both arities.
  bool open_fails = false;
  // The table exists but cannot be read, as a damaged file: opening or querying it raises an
  // error of kind corrupt, by both arities of OTWORZZBIOR.
  bool unreadable = false;
  // Another user holds the lock of every record.
  bool locked_by_other = false;

 private:
  std::string name_;
  std::vector<ColumnDef> columns_;
  NameIndex index_;
  std::vector<std::vector<Value>> rows_;
  std::vector<bool> deleted_;
};

// The host made of the in-memory data set (host/composed_host.h).
class MemoryHost final : public ComposedHost {
 public:
  // The host's objects write into `log`, which the caller usually shares with a HostWrapper.
  // With `tables`, the host keeps its tables there (a real table store) instead of in memory;
  // the table-scripting calls below then do not apply.
  static std::unique_ptr<MemoryHost> New(CallLog* log = nullptr, Backend* tables = nullptr);

  // Registers a table under a bare name ("FIRMA") or a path without extension
  // ("C:\Dane\2023\FIRMA"); names match without regard to letter case.
  MemoryTable& AddTable(std::string key, std::vector<ColumnDef> columns);
  MemoryTable* FindTable(std::string_view key);
  void RemoveTable(std::string_view key);
  // Makes FEXISTS true for the path.
  void AddFile(std::string path);
  // The store the host's tables are in: another MemoryHost made over it is another user of
  // the same tables, whose locks and appends exclude this host's.
  Backend& tables();
  // XDLSTRUCTUREUPDATE brings the tables to the application's definitions (host/definitions.h)
  // as the real stores do: a missing table is created, missing columns are added, narrower
  // ones widened with their values kept. Off by default, so that a test's tables keep the
  // structure it scripted.
  void FollowDefinitions(bool follow);

  // Scripted answers.
  void SetToday(Date today) {
    calendar().fixed = today.empty() ? std::nullopt : std::optional<Date>(today);
  }
  void SetLabelPrinterConfigured(bool configured);
  // Pobierz(name) of the special counterparties answers this value (nil when not scripted).
  void SetSpecialCustomer(std::string name, Value value);
  // DostepneLata answers this value.
  void SetAvailableYears(Value years);
  // Evaluate of this expression raises.
  void FailEvaluate(std::string expression) { services().FailEvaluate(std::move(expression)); }

  // Decisions given to OpcjeGospodarkiMagazynowej:zapiszDoBazyDanych.
  const std::vector<bool>& warehouse_decisions() const;
  // Stworz calls of the special counterparties: name and short name.
  const std::vector<std::pair<std::string, std::string>>& created_customers() const;

 private:
  using ComposedHost::ComposedHost;
};

}  // namespace fl::host
