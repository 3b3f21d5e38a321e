// Writes the demo company as a data set on disk: two accounting years, every table the
// selection reads, a few stored values the selection repairs, partners, warehouses and
// documents. With `sql`, the company, settings and warehouse tables live in an SQLite
// database of the data set; with `postgres`, in that PostgreSQL database, which must not hold
// a company yet (dataset.conf then says `sql = postgres CONNINFO`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fl::host {

class Env;

struct DemoDataSetOptions {
  bool sql = false;  // SQLite database in the data set
  // A PostgreSQL connection string (without password): the tables of the SQL database live
  // on that server instead.
  std::string postgres{};
  std::vector<int64_t> years = {2023, 2024};
  // The operating system's calls (host/env/env.h) the tables in files, the demo's directories
  // and its configuration are written with, for a program that fails them or plays a power
  // loss; names are given in code page 852 (as DataSetOptions::os takes them). The running
  // system's when not given. Not owned.
  Env* os = nullptr;
};

// Writes into `dir`, which is created when missing. Errors of its own have the operation
// "demo" and name the path they are about as their table (kind io where the system refuses,
// with its words as the detail). Refuses, with an error of kind argument and nothing written, a
// directory that is not empty, or a PostgreSQL database that already holds a company. When writing
// fails part way, what it wrote is removed, so the demo can be tried again: in the directory the
// directories it made, or what it put into the empty `dir`; in a PostgreSQL database the tables
// it created and the rows it appended to tables that were there, empty (nothing else there is
// touched). The error is the failure's; when the database could not be cleaned, its detail
// says so, naming the server (host:port/dbname) and why.
void WriteDemoDataSet(const std::string& dir, const DemoDataSetOptions& options = {});

}  // namespace fl::host
