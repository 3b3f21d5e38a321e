// A company on the scriptable in-memory host, ready for a selection: every table the
// selection reads, with values that need no repair, and the global variables a host
// application provides before the first selection. Tests change what they examine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/common/object.h"
#include "firma/host/call_log.h"
#include "firma/host/host_wrapper.h"
#include "firma/host/memory/memory_host.h"

namespace fl::testing {

inline constexpr const char* kRoot = "C:\\Firmy\\Test";
inline constexpr const char* kData = "C:\\Firmy\\Test\\2024";

// Values compared as the library compares them, with both shown when they differ.
::testing::AssertionResult Same(const Value& actual, const Value& expected);

// The defined columns of the table without the named one.
std::vector<host::ColumnDef> ColumnsWithout(std::string_view table, std::string_view dropped);

// The log entries from the first one that begins with `from` through the first later one that
// begins with `to`, keeping those that begin with one of `keep`.
std::vector<std::string> Slice(const host::CallLog& log, std::string_view from, std::string_view to,
                               std::initializer_list<std::string_view> keep);

// The caller's error handler: it records each error it is given and declines it, so that the
// error leaves the selection as an exception.
class CallerHandler {
 public:
  CallerHandler() : scope_([this](const Error& e) { received_.push_back(e); }) {}

  const std::vector<Error>& received() const { return received_; }
  // True when an error raised now is given to this handler.
  bool Current();

 private:
  std::vector<Error> received_;
  ErrorHandlerScope scope_;
};

class SelectionTest : public ::testing::Test {
 public:
  SelectionTest();

  // The company table: every defined column, one record. Values given replace the record's.
  host::MemoryTable& company() { return *mem->FindTable("FIRMA"); }
  void SetColumn(std::string_view column, Value v) { company().Put(0, column, std::move(v)); }
  // Recreates the company table without the named columns, keeping the record's values.
  void DropCompanyColumns(std::initializer_list<std::string_view> columns);
  // Recreates a table with exactly these columns and no records.
  host::MemoryTable& ReplaceTable(std::string_view name, std::vector<host::ColumnDef> columns);
  host::MemoryTable& Table(std::string_view name) { return *mem->FindTable(name); }

  // Runs the selection under the default handler; returns the error that reached it, if any.
  std::optional<Error> Select(std::vector<Value> args = {});

  Value Attr(std::string_view name) { return GetAttr(Global("oFirma"), name); }
  const Value& Global(std::string_view name) { return mem->globals().Get(name); }
  void SetGlobal(std::string_view name, Value v) { mem->globals().Set(name, std::move(v)); }
  Value PrintSetting(std::string_view name) {
    return GetAttr(Global("MagDrukUstawieniaGlowne"), name);
  }

  // The columns named by the reports given to raportujBlad, in order.
  std::vector<std::string> ReportedColumns() const;
  // Log entries that begin with one of the prefixes.
  std::vector<std::string> Calls(std::initializer_list<std::string_view> prefixes) const {
    return log.Filter(prefixes);
  }

  host::CallLog log;
  std::unique_ptr<host::MemoryHost> mem;
  host::HostWrapper host;
  host::HostScope scope;
};

}  // namespace fl::testing
