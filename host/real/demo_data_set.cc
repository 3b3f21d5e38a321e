#include "host/real/demo_data_set.h"

#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "host/demo_content.h"
#include "host/postgres/postgres_backend.h"
#include "host/real/data_set_host.h"
#include "host/sqlite/sqlite_backend.h"
#include "host/store_errors.h"

namespace fl::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSqlTables[] = {"FIRMA", "USTAW", "MAGAZYN"};

bool InSql(const std::string& table, bool sql) {
  if (!sql) return false;
  for (const char* t : kSqlTables) {
    if (table == t) return true;
  }
  return false;
}

// The library's path of a table, as the structure update takes it.
std::string TablePath(DataSetHost& host, const std::string& table) {
  const std::string& data = host.globals().Get("KatalogDanych").AsString();
  if (table == "USTAW") return data + "\\Tabele\\Ustaw";
  return data + "\\" + table;
}

void WriteYear(const std::string& dir, int64_t year, bool sql, bool first_year) {
  std::unique_ptr<DataSetHost> host =
      DataSetHost::Open({.root = dir, .year = year, .create_company_table = true});
  for (const DemoTable& table : DemoTables(year)) {
    // The database holds one settings record and one warehouse list for every year.
    if (InSql(table.name, sql) && table.name != "FIRMA" && !first_year) continue;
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

[[noreturn]] void Refuse(std::string where, std::string why) {
  RaiseFor(ErrorKind::kArgument, "demo", where, "", std::move(why));
}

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
    server = NewPostgresBackend({.conninfo = options.postgres, .year = options.years.front()});
    // Another company's data is never mixed with the demo's.
    for (const char* table : kSqlTables) {
      if (server->IsSqlTable(table) && server->Exists("#SELECT * FROM " + std::string(table))) {
        Refuse(table, "the database already holds table " + std::string(table) +
                          " with rows; the demo is written only into a database without them");
      }
    }
  }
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
    for (const char* table : kSqlTables) server->UpdateStructure(table);
    server.reset();
    std::ofstream conf(fs::path(dir) / "dataset.conf");
    conf << "# The company, settings and warehouse tables live on the PostgreSQL server.\n"
         << "sql = postgres " << options.postgres << "\n"
         << "sql_tables = FIRMA USTAW MAGAZYN\n";
  } else if (options.sql) {
    std::string database = (fs::path(dir) / "firma.db").string();
    std::unique_ptr<Backend> db =
        NewSqliteBackend({.database = database, .year = options.years.front(), .create = true});
    for (const char* table : kSqlTables) db->UpdateStructure(table);
    std::ofstream conf(fs::path(dir) / "dataset.conf");
    conf << "# The company, settings and warehouse tables live in the SQLite database.\n"
         << "sql = sqlite firma.db\n"
         << "sql_tables = FIRMA USTAW MAGAZYN\n";
  }
  for (size_t i = 0; i < options.years.size(); ++i) {
    WriteYear(dir, options.years[i], sql, i == 0);
  }
}

}  // namespace fl::host
