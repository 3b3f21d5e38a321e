#include "firma/host/real/demo_data_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/common/host_globals.h"
#include "firma/common/scope_exit.h"
#include "firma/host/demo_content.h"
#include "firma/host/env/cp852_env.h"
#include "firma/host/paths/system_names.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/real/data_set_config.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/postgres_loader.h"
#include "firma/host/sqlite/sqlite_backend.h"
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

// The demo's errors name the path they are about (UTF-8) as their table: "PATH: why: detail".
[[noreturn]] void RaiseAt(ErrorKind kind, const std::string& path, std::string why,
                          std::string detail = "") {
  Error e;
  e.kind = kind;
  e.operation = "demo";
  e.table = Utf8ToCp852(path);
  e.description = std::move(why);
  e.detail = Utf8ToCp852(detail);
  Raise(std::move(e));
}

[[noreturn]] void Refuse(const std::string& where, std::string why) {
  RaiseAt(ErrorKind::kArgument, where, std::move(why));
}

// The demo's own calls go through the Env the data set's files are written with, whose names
// are library texts. It makes the data set where the user names it: its paths are
// absolute, and links the user put on the way are followed.
std::string Native(const fs::path& path) { return Utf8ToCp852(paths::NarrowName(path)); }

[[noreturn]] void RaiseSystem(const fs::path& path, std::string why, int err) {
  RaiseAt(ErrorKind::kIo, paths::NarrowName(path), std::move(why), std::strerror(err));
}

// `dir` and every missing directory above it.
void CreateDirectories(Env& os, const fs::path& dir) {
  fs::path made;
  for (const fs::path& part : fs::absolute(dir).lexically_normal()) {
    made /= part;
    if (part.empty()) continue;
    const std::string native = Native(made);
    FileInfo st;
    bool there = os.StatAt(Handle::kWorkingDirectory, native, true, &st) == 0;
    if (!there) {
      if (int err = os.MakeDirectory(Handle::kWorkingDirectory, native, 0777); err != 0) {
        if (err != EEXIST) RaiseSystem(dir, "cannot create directory", err);
        there = os.StatAt(Handle::kWorkingDirectory, native, true, &st) == 0;
      }
    }
    if (there && st.type != FileType::kDirectory) {
      RaiseSystem(dir, "cannot create directory", ENOTDIR);
    }
  }
}

// Writes the file or directory at `path` to the disk (a directory: its entries); raises naming
// it when the system cannot.
void SyncPath(Env& os, const fs::path& path, bool directory) {
  Handle fd = Handle::kNone;
  if (int err = os.OpenPath(Native(path), OpenOptions{.directory = directory}, &fd); err != 0) {
    RaiseSystem(path, "cannot be opened", err);
  }
  int err;
  while ((err = os.Sync(fd)) == EINTR) {
  }
  (void)os.Close(fd);
  if (err != 0) RaiseSystem(path, "cannot be written to the disk", err);
}

// The data set is on the disk before the demo says it is written. Its tables and records were
// synced as the stores wrote them, each new table into its directory; what is left is the
// configuration and the directories the demo made, each synced into the one that holds it:
// the years and their Tabele, and `dir` with the parents it made (`made` is the topmost, empty
// when `dir` was there).
void SyncDataSet(Env& os, const fs::path& dir, const std::vector<int64_t>& years, bool config,
                 const fs::path& made) {
  if (config) SyncPath(os, dir / kDataSetConfigFile, false);
  for (int64_t year : years) SyncPath(os, dir / std::to_string(year), true);
  SyncPath(os, dir, true);
  if (made.empty()) return;
  for (fs::path p = dir.parent_path(); !p.empty(); p = p.parent_path()) {
    SyncPath(os, p, true);
    if (p == made.parent_path() || p == p.root_path()) break;
  }
}

// Writes the configuration naming the database, after a comment saying where it is. A
// configuration not written would leave a data set whose tables seem to be files.
void WriteConfig(Env& os, const std::string& dir, const std::string& where,
                 const std::string& sql) {
  fs::path path = paths::PathOfName(dir) / kDataSetConfigFile;
  std::string text = "# The company, settings and warehouse tables live " + where + ".\n" +
                     "sql = " + sql + "\n" + "sql_tables =";
  for (std::string_view table : kSqlTables) text += " " + std::string(table);
  text += "\n";
  Handle fd = Handle::kNone;
  if (int err = os.OpenAt(Handle::kWorkingDirectory, Native(path),
                          OpenOptions{.access = OpenOptions::Access::kWrite,
                                      .create = OpenOptions::Create::kIfMissing,
                                      .truncate = true},
                          &fd);
      err != 0) {
    RaiseSystem(path, "cannot be written", err);
  }
  size_t done = 0;
  while (done < text.size()) {
    size_t n = 0;
    int err = os.WriteAt(fd, text.data() + done, text.size() - done, int64_t(done), &n);
    if (err == EINTR) continue;
    if (err != 0 || n == 0) {
      (void)os.Close(fd);
      RaiseSystem(path, "cannot be written", err != 0 ? err : EIO);
    }
    done += n;
  }
  if (int err = os.Close(fd); err != 0) RaiseSystem(path, "cannot be written", err);
}

// The library's path of a table, as the structure update takes it.
std::string TablePath(DataSetHost& host, const std::string& table) {
  const std::string& data = host.globals().Get(kKatalogDanych).AsString();
  // The settings table lives in a subdirectory of the year.
  if (table == kUstaw) return data + "\\" + std::string(kTabele) + "\\Ustaw";
  return data + "\\" + table;
}

// What the demo stored in a PostgreSQL database, which it takes back when it fails part way:
// the database lies outside the data set's directory.
struct Stored {
  std::vector<std::string> created;  // tables it created
  // Rows it appended, by table: to a table that was there, empty, only these go.
  std::map<std::string, std::vector<int64_t>, std::less<>> appended;
};

void WriteYear(const std::string& dir, int64_t year, bool sql, bool first_year, Env* os,
               Stored* stored) {
  std::unique_ptr<DataSetHost> host =
      DataSetHost::Open({.root = dir, .year = year, .create_company_table = true, .os = os});
  // The journal names every row appended, also when writing stops part way.
  ScopeExit note_rows([&] {
    for (const Change& change : host->changes()) {
      if (change.appended && InSql(change.table, sql)) {
        stored->appended[change.table].push_back(change.record);
      }
    }
  });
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

// Takes out of the database what the demo stored there: the tables it created, and its rows in
// the tables that were there before, empty. Nothing else is touched. Each step is tried even
// when one before it failed; the first failure is raised.
void TakeBack(const std::string& conninfo, int64_t year, const Stored& stored) {
  if (stored.created.empty() && stored.appended.empty()) return;
  std::unique_ptr<PostgresBackend> server = OpenPostgres({.conninfo = conninfo, .year = year});
  std::optional<Error> first;
  auto attempt = [&](const std::function<void()>& step) {
    std::optional<Error> failed = RunSilently(step);
    if (failed && !first) first = std::move(failed);
  };
  for (const std::string& table : stored.created) attempt([&] { server->DropTable(table); });
  for (const auto& [table, rows] : stored.appended) {
    if (std::find(stored.created.begin(), stored.created.end(), table) == stored.created.end()) {
      attempt([&] { server->RemoveRows(table, rows); });
    }
  }
  if (first) Raise(std::move(*first));
}

}  // namespace

namespace {

// The demo is written only into an empty or new directory.
// Whether anything stands at `path`, a link to nothing too; a path under a file is not there.
// The errno value of any other failure in `*error`.
bool There(Env& env, const std::string& path, int* error) {
  FileInfo info;
  const int err = path.empty() ? ENOENT : env.StatAt(Handle::kWorkingDirectory, path, false, &info);
  *error = err == ENOENT || err == ENOTDIR ? 0 : err;
  return err == 0;
}

void RefuseUnlessEmptyOrNew(const std::string& dir) {
  Env& env = Env::Default();
  int error = 0;
  // A link to nothing is there too: it is not a new directory (creating one would go wherever
  // the link leads), nor an empty one.
  const bool there = There(env, dir, &error);
  // A path under a file is not there either; making it says why it cannot be.
  if (error != 0) RaiseAt(ErrorKind::kIo, dir, "cannot be examined", std::strerror(error));
  bool empty = false;
  FileInfo info;
  if (there && env.StatAt(Handle::kWorkingDirectory, dir, true, &info) == 0 &&
      info.type == FileType::kDirectory) {
    Handle raw = Handle::kNone;
    std::vector<std::string> names;
    int err = env.OpenPath(dir, OpenOptions{.directory = true}, &raw);
    if (err == 0) {
      OwnedHandle held(env, raw);
      err = env.List(held.get(), &names);
    }
    // A directory we may not list is not known to be empty, nor known to be in use.
    if (err != 0) RaiseAt(ErrorKind::kIo, dir, "cannot be read", std::strerror(err));
    empty = names.empty();
  }
  if (there && !empty) {
    Refuse(dir,
           "not an empty directory; the demo data set is written only into an empty or new one");
  }
}

// The PostgreSQL server the demo is written to, which must hold none of its tables with rows:
// another company's data is never mixed with the demo's.
std::unique_ptr<PostgresBackend> OpenDemoServer(const std::string& dir,
                                                const DemoDataSetOptions& options) {
  std::unique_ptr<PostgresBackend> server =
      OpenPostgres({.conninfo = options.postgres, .year = options.years.front()});
  for (std::string_view table : kSqlTables) {
    std::string name(table);
    if (server->IsSqlTable(name) && server->Exists("#SELECT * FROM " + name)) {
      Refuse(dir, "the database already holds table " + name +
                      " with rows; the demo is written only into a database without them");
    }
  }
  return server;
}

// Writes the directories, the database's tables and configuration, and every year, and syncs
// them to the disk (`made`: the topmost directory the demo made, empty when `dir` was there).
void WriteAll(const std::string& dir, const DemoDataSetOptions& options, const fs::path& made,
              std::unique_ptr<PostgresBackend>& server, Stored* stored) {
  Env& os = options.os != nullptr ? *options.os : Cp852Env();
  CreateDirectories(os, paths::PathOfName(dir));
  for (int64_t year : options.years) {
    CreateDirectories(os, paths::PathOfName(dir) / std::to_string(year) / kTabele);
  }
  bool sql = options.sql || server;
  if (server) {
    for (std::string_view table : kSqlTables) {
      if (server->UpdateStructure(table).created) stored->created.emplace_back(table);
    }
    server.reset();
    WriteConfig(os, dir, "on the PostgreSQL server", "postgres " + options.postgres);
  } else if (options.sql) {
    std::string database = paths::NarrowName(paths::PathOfName(dir) / "firma.db");
    std::unique_ptr<Backend> db =
        NewSqliteBackend({.database = database, .year = options.years.front(), .create = true});
    for (std::string_view table : kSqlTables) db->UpdateStructure(table);
    WriteConfig(os, dir, "in the SQLite database", "sqlite firma.db");
  }
  for (size_t i = 0; i < options.years.size(); ++i) {
    WriteYear(dir, options.years[i], sql, i == 0, options.os, stored);
  }
  SyncDataSet(os, fs::absolute(paths::PathOfName(dir)), options.years, sql,
              made.empty() ? made : fs::absolute(made));
}

// Takes away what the demo wrote on disk: the directories it made (`made`, the topmost), or
// what it put into the empty `dir`.
void RemoveWritten(const std::string& dir, const fs::path& made) {
  Env& env = Env::Default();
  if (!made.empty()) {
    (void)RemoveTree(env, paths::NarrowName(made));
    return;
  }
  Handle raw = Handle::kNone;
  std::vector<std::string> names;
  if (env.OpenPath(dir, OpenOptions{.directory = true}, &raw) == 0) {
    OwnedHandle held(env, raw);
    (void)env.List(held.get(), &names);
  }
  for (const std::string& name : names) {
    (void)RemoveTree(env, paths::NarrowName(paths::PathOfName(dir) / paths::PathOfName(name)));
  }
}

}  // namespace

void WriteDemoDataSet(const std::string& dir, const DemoDataSetOptions& options) {
  RefuseUnlessEmptyOrNew(dir);
  std::unique_ptr<PostgresBackend> server;
  std::string server_name;  // host:port/dbname, as messages name it
  if (!options.postgres.empty()) {
    server = OpenDemoServer(dir, options);
    server_name = server->server();
  }
  // A demo that fails part way takes away what it wrote, so that it can be tried again: the
  // directories it made (DIR and any missing parent), or what it put into the empty DIR, and
  // what it stored in a PostgreSQL database. An SQLite database lies in DIR and goes with it.
  fs::path made;
  auto missing = [](const fs::path& p) {
    int error = 0;
    return !There(Env::Default(), paths::NarrowName(p), &error) && error == 0;
  };
  for (fs::path p = paths::PathOfName(dir); !p.empty() && missing(p); p = p.parent_path()) {
    made = p;
  }
  Stored stored;
  std::optional<Error> not_taken_back;  // why the database keeps what the demo stored
  std::optional<Error> failed;
  {
    ScopeExit remove_on_failure([&] {
      server.reset();
      if (!options.postgres.empty()) {
        not_taken_back =
            RunSilently([&] { TakeBack(options.postgres, options.years.front(), stored); });
      }
      RemoveWritten(dir, made);
    });
    failed = RunSilently([&] { WriteAll(dir, options, made, server, &stored); });
    if (!failed) remove_on_failure.Dismiss();
  }
  if (!failed) return;
  // The failure is what the user must act on; a database left holding the demo's tables is
  // said after it, so that it can be cleaned before the demo is tried again.
  if (not_taken_back) {
    failed->detail +=
        (failed->detail.empty() ? "" : "; ") +
        std::string("the demo's tables and rows could not be removed from database ") +
        server_name + ": " + not_taken_back->Message();
  }
  Raise(std::move(*failed));
}

}  // namespace fl::host
