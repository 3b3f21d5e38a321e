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
#include "firma/host/host.h"
#include "firma/host/service_host.h"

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

class MemoryHost : public ServiceHost {
 public:
  // The host's objects write into `log`, which the caller usually shares with a HostWrapper.
  // With `tables`, the host keeps its tables there (a real table store) instead of in memory;
  // the table-scripting calls below then do not apply.
  static std::unique_ptr<MemoryHost> New(CallLog* log = nullptr, Backend* tables = nullptr);

  // Registers a table under a bare name ("FIRMA") or a path without extension
  // ("C:\Dane\2023\FIRMA"); names match without regard to letter case.
  virtual MemoryTable& AddTable(std::string key, std::vector<ColumnDef> columns) = 0;
  virtual MemoryTable* FindTable(std::string_view key) = 0;
  virtual void RemoveTable(std::string_view key) = 0;
  // Makes FEXISTS true for the path.
  virtual void AddFile(std::string path) = 0;
  // The store the host's tables are in: another MemoryHost made over it is another user of
  // the same tables, whose locks and appends exclude this host's.
  virtual Backend& tables() = 0;
  // XDLSTRUCTUREUPDATE brings the tables to the application's definitions (host/definitions.h)
  // as the real stores do: a missing table is created, missing columns are added, narrower
  // ones widened with their values kept. Off by default, so that a test's tables keep the
  // structure it scripted.
  virtual void FollowDefinitions(bool follow) = 0;

  // Scripted answers.
  virtual void SetToday(Date today) = 0;
  virtual void SetLabelPrinterConfigured(bool configured) = 0;
  // Pobierz(name) answers this value (nil when not scripted).
  virtual void SetSpecialCustomer(std::string name, Value value) = 0;
  // DostepneLata answers this value.
  virtual void SetAvailableYears(Value years) = 0;
  // Evaluate of this expression raises.
  virtual void FailEvaluate(std::string expression) = 0;

  // Decisions given to OpcjeGospodarkiMagazynowej:zapiszDoBazyDanych.
  virtual const std::vector<bool>& warehouse_decisions() const = 0;
  // Stworz calls: name and short name.
  virtual const std::vector<std::pair<std::string, std::string>>& created_customers() const = 0;

 protected:
  MemoryHost(Backend& backend, CallLog* log) : ServiceHost(backend, log) {}
};

}  // namespace fl::host
