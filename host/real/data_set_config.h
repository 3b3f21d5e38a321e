// The configuration of a data set: the optional file "dataset.conf" in the data set's root
// names the SQL database that holds some of its tables:
//
//   # the company, settings and warehouse tables live in SQLite
//   sql = sqlite firma.db
//   sql_tables = FIRMA USTAW MAGAZYN
//
//   # tables whose header names no code page were written by DOS programs in Mazovia
//   codepage = mazovia
//
// `sql` gives the database: `sqlite <path>`, a path relative to the root that must stay inside
// it, or `postgres <connection string>`. `sql_tables` lists the tables kept there; without it
// every table that the database holds lives there. Every other table is a file of the year's
// directory. `codepage` (852, 1250 or mazovia; 852 when not given) is the code page of the
// files whose header names none and beside which no .cpg file names one. Blank lines and text
// after "#" are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/backend.h"
#include "firma/host/dbf/dbf_backend.h"

namespace fl::host {

namespace dbf {
class Root;
}

// The configuration's file name, in the data set's root.
inline constexpr std::string_view kDataSetConfigFile = "dataset.conf";

// What "dataset.conf" says.
struct DataSetConfig {
  enum class Sql { kNone, kSqlite, kPostgres };
  Sql sql = Sql::kNone;
  // SQLite: native path, named from the root as given; PostgreSQL: connection string.
  std::string database;
  // SQLite: the data set's root, and the database's path beneath it, free of links (every
  // open of the database goes through the root's descriptor).
  std::shared_ptr<const dbf::Root> root_dir;
  std::string database_beneath;
  std::vector<std::string> sql_tables;  // empty: the database's catalogue decides
  int sql_tables_line = 0;              // the line of sql_tables; 0 when there is none
  // The code page of the files that name none.
  dbf::CodePage codepage = dbf::CodePage::k852;
};

// Where an error of the configuration is, as its errors name it: "ROOT/dataset.conf:LINE",
// or "ROOT/dataset.conf" for the whole file (line 0), the root as the caller gave it; UTF-8.
std::string DataSetConfigPlace(const std::string& root, int line = 0);

// Reads the configuration of the data set at `root`, whose descriptor `root_dir` is (opened
// from `root` when not given). The file and the SQLite database are found beneath the
// descriptor (dbf_paths.h): a symbolic link there is followed only where it stays inside the
// data set. Only a configuration that does not exist means all tables are files. Raises errors
// of the operation "data set" whose table is the place (DataSetConfigPlace): kind io when the
// file exists but the system refuses to read it (no permission, a link loop), kind not found
// for a link to nothing, kind argument when it is not a regular file (a directory, a FIFO:
// never waited on) or a link out of the data set, and kind argument naming the line for a
// line it cannot read, an unknown key, a second `sql` or `codepage` line, a code page it does
// not know, an SQLite database outside the data set, or a database path that cannot be
// resolved.
DataSetConfig ReadDataSetConfig(const std::string& root,
                                std::shared_ptr<const dbf::Root> root_dir = nullptr);

// What a store of the database is opened for: the runs of a data set, which read its company
// and settings tables at once, or its years alone, which read the company table.
enum class DatabaseUse { kRuns, kYears };

// The SQL database the configuration names, as a store of the accounting year `year` that
// waits at most `lock_wait` for another user's lock; nullptr when it names none. A PostgreSQL
// store reads the tables its use reads first, of those the database keeps, with its catalogue
// (PostgresOptions::read_ahead). Raises as the store does when the database cannot be opened.
// The caller owns the store.
std::unique_ptr<Backend> OpenConfiguredDatabase(const DataSetConfig& config, int64_t year,
                                                std::chrono::milliseconds lock_wait,
                                                DatabaseUse use = DatabaseUse::kRuns);

// Makes `database`, which OpenConfiguredDatabase opened for `config` and which has no table
// open, a store of the accounting year `year`. A PostgreSQL store keeps its connection, so
// that finding the year and the selection share one; an SQLite store is opened again. Raises
// as OpenConfiguredDatabase.
void ChangeConfiguredYear(const DataSetConfig& config, std::unique_ptr<Backend>& database,
                          int64_t year, std::chrono::milliseconds lock_wait);

}  // namespace fl::host
