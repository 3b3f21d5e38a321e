#include "firma/host/real/demo_data_set.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "firma/common/error.h"
#include "firma/common/host_globals.h"
#include "firma/common/scope_exit.h"
#include "firma/host/demo_content.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/real/data_set_config.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/postgres_loader.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/host/store_errors.h"
#include "firma/host/table_names.h"

namespace fl::host {

namespace fs = std::filesystem;

namespace {

// The tables that the demo keeps in an SQL database, when it has one.
constexpr std::string_view kSqlTables[] = {kFirma, kUstaw, kMagazyn};

bool InSql(std::string_view table, bool sql) {
  return sql &&
         std::find(std::begin(kSqlTables), std::end(kSqlTables), table) != std::end(kSqlTables);
}

[[noreturn]] void Refuse(std::string where, std::string why) {
  RaiseFor(ErrorKind::kArgument, "demo", where, "", std::move(why));
}

// Writes the configuration naming the database, after a comment saying where it is.
void WriteConfig(const std::string& dir, const std::string& where, const std::string& sql) {
  std::ofstream conf(fs::path(dir) / kDataSetConfigFile);
  conf << "# The company, settings and warehouse tables live " << where << ".\n"
       << "sql = " << sql << "\n"
       << "sql_tables =";
  for (std::string_view table : kSqlTables) conf << ' ' << table;
  conf << "\n";
}

// The library's path of a table, as the structure update takes it.
std::string TablePath(DataSetHost& host, const std::string& table) {
  const std::string& data = host.globals().Get(kKatalogDanych).AsString();
  // The settings table lives in a subdirectory of the year.
  if (table == kUstaw) return data + "\\Tabele\\Ustaw";
  return data + "\\" + table;
}

void WriteYear(const std::string& dir, int64_t year, bool sql, bool first_year) {
  std::unique_ptr<DataSetHost> host =
      DataSetHost::Open({.root = dir, .year = year, .create_company_table = true});
  for (const DemoTable& table : DemoTables(year)) {
    // The database holds one settings record and one warehouse list for every year.
    if (InSql(table.name, sql) && table.name != kFirma && !first_year) continue;
    host->XDLSTRUCTUREUPDATE(TablePath(*host, table.name));
    host->OpenToFill(table.name);
    for (const DemoRecord& record : table.records) {
      host->RECAPPEND(Bool(true));
      for (const auto& [column, value] : record) host->WriteColumn(column, value);
      host->RECUNLOCK();
    }
    host->ZAMKNIJZBIOR();
  }
}

}  // namespace

void WriteDemoDataSet(const std::string& dir, const DemoDataSetOptions& options) {
  std::error_code ec;
  // A link to nothing is there too: it is not a new directory (creating one would go wherever
  // the link leads), nor an empty one.
  bool there = fs::symlink_status(dir, ec).type() != fs::file_type::not_found;
  if (ec && ec != std::errc::no_such_file_or_directory) {
    RaiseFor(ErrorKind::kIo, "demo", dir, "", dir + " cannot be examined: " + ec.message());
  }
  if (there && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
    Refuse(dir, dir +
                    " is not an empty directory; the demo data set is written only into an "
                    "empty or new one");
  }
  std::unique_ptr<Backend> server;
  if (!options.postgres.empty()) {
    server = OpenPostgres({.conninfo = options.postgres, .year = options.years.front()});
    // Another company's data is never mixed with the demo's.
    for (std::string_view table : kSqlTables) {
      std::string name(table);
      if (server->IsSqlTable(name) && server->Exists("#SELECT * FROM " + name)) {
        Refuse(name, "the database already holds table " + name +
                         " with rows; the demo is written only into a database without them");
      }
    }
  }
  // A demo that fails part way takes away what it wrote, so that it can be tried again: the
  // directories it made (DIR and any missing parent), or what it put into the empty DIR.
  fs::path made;
  for (fs::path p = dir; !p.empty() && fs::symlink_status(p, ec).type() == fs::file_type::not_found;
       p = p.parent_path()) {
    made = p;
  }
  ScopeExit remove_on_failure([&] {
    std::error_code ignored;
    if (!made.empty()) {
      fs::remove_all(made, ignored);
      return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
      entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) fs::remove_all(entry, ignored);
  });
  fs::create_directories(dir, ec);
  if (ec) RaiseFor(ErrorKind::kIo, "demo", dir, "", dir + " cannot be made: " + ec.message());
  for (int64_t year : options.years) {
    fs::path year_dir = fs::path(dir) / std::to_string(year) / "Tabele";
    fs::create_directories(year_dir, ec);
    if (ec) {
      RaiseFor(ErrorKind::kIo, "demo", year_dir.string(), "",
               year_dir.string() + " cannot be made: " + ec.message());
    }
  }
  bool sql = options.sql || server;
  if (server) {
    for (std::string_view table : kSqlTables) server->UpdateStructure(table);
    server.reset();
    WriteConfig(dir, "on the PostgreSQL server", "postgres " + options.postgres);
  } else if (options.sql) {
    std::string database = (fs::path(dir) / "firma.db").string();
    std::unique_ptr<Backend> db =
        NewSqliteBackend({.database = database, .year = options.years.front(), .create = true});
    for (std::string_view table : kSqlTables) db->UpdateStructure(table);
    WriteConfig(dir, "in the SQLite database", "sqlite firma.db");
  }
  for (size_t i = 0; i < options.years.size(); ++i) {
    WriteYear(dir, options.years[i], sql, i == 0);
  }
  remove_on_failure.Dismiss();
}

}  // namespace fl::host
