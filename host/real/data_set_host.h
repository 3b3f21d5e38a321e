// The real host of a company's data set: its tables in DBF files and, where the data set says
// so, in an SQL database; the host's services backed by the data set's own tables.
//
// A data set is a directory (KatalogKorzenia) with one subdirectory per accounting year named
// by the year (KatalogDanych). An optional configuration file "dataset.conf" in the root
// names the SQL database:
//
//   # the company, settings and warehouse tables live in SQLite
//   sql = sqlite firma.db
//   sql_tables = FIRMA USTAW MAGAZYN
//
// `sql` gives the database (a path relative to the root, which must stay inside it).
// `sql_tables` lists the tables kept there; without it every table that the database holds
// lives there. Every other table is a file of the year's directory.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/service_host.h"

namespace fl::host {

struct DataSetOptions {
  std::string root{};             // the data set's directory
  std::optional<int64_t> year{};  // the accounting year; the last year of the data set if not
  std::chrono::milliseconds lock_wait{10000};  // the longest wait for another user's lock
  std::string log_file{};       // when set, trace lines and reports are appended to it
  std::optional<Date> today{};  // a fixed date instead of the system clock
};

// What "dataset.conf" says.
struct DataSetConfig {
  enum class Sql { kNone, kSqlite, kPostgres };
  Sql sql = Sql::kNone;
  std::string database;                 // SQLite: native path; PostgreSQL: connection string
  std::vector<std::string> sql_tables;  // empty: the database's catalogue decides
};

// Reads the configuration of the data set at `root`; no file means all tables are files.
// Raises an error of kind argument naming the file and line for a line it cannot read.
DataSetConfig ReadDataSetConfig(const std::string& root);

class DataSetHost : public ServiceHost {
 public:
  // Opens the data set. Raises an error of kind not found when the root does not exist or
  // it holds no accounting year (or not the one asked for), naming it.
  static std::unique_ptr<DataSetHost> Open(const DataSetOptions& options);
  ~DataSetHost() override;

  // The system's paths of the root and the year's directory. The library sees them in code
  // page 852, in KatalogKorzenia and KatalogDanych.
  const std::string& root() const { return root_; }
  const std::string& data_dir() const { return data_dir_; }
  int64_t year() const { return year_; }
  const DataSetConfig& config() const { return config_; }
  // Every change made to stored data since the host was opened, in order.
  const std::vector<Change>& changes() const { return changes_; }

  Date Today() override;

  // The accounting years of the data set, ascending: year directories holding a company
  // table, and the years of the company rows in the SQL database.
  std::vector<int64_t> Years();

 protected:
  bool LabelPrinterConfigured() override;
  void LoadVatRates() override;
  Value FindSpecialCustomer(const Value& name) override;
  Value CreateSpecialCustomer(const Value& name, const Value& short_name) override;
  Value AvailableYears() override;
  void StoreWarehouseDecision(bool keeps_warehouse) override;
  void OnTrace(const std::string& line) override;
  void OnReport(const Error& error) override;

 private:
  struct Stores;
  DataSetHost(std::unique_ptr<Stores> stores, const DataSetOptions& options, int64_t year,
              const std::string& root, const std::string& library_root);

  // Runs body with a service table open in its own work area, the library's selection kept.
  // Returns false when the table neither exists nor can be created.
  bool WithServiceTable(std::string_view table, bool create, const std::function<void()>& body);
  void AppendToLog(const std::string& line);

  std::unique_ptr<Stores> stores_;
  std::string root_;
  std::string data_dir_;
  std::string library_data_dir_;
  int64_t year_;
  DataSetConfig config_;
  std::optional<Date> today_;
  std::string log_file_;
  std::vector<Change> changes_;
};

// The accounting years of the data set at `root` (see DataSetHost::Years), without opening it
// as a host.
std::vector<int64_t> DataSetYears(const std::string& root);

}  // namespace fl::host
