#include "firma/host/real/demo_data_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "firma/host/dbf/os_calls.h"
#include "firma/host/demo_content.h"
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

// The demo's own calls go through the table the data set's files are written with, whose
// paths are library texts. It makes the data set where the user names it: its paths are
// absolute, and links the user put on the way are followed.
std::string Native(const fs::path& path) { return Utf8ToCp852(path.string()); }

[[noreturn]] void RaiseSystem(const fs::path& path, std::string why, int err) {
  RaiseAt(ErrorKind::kIo, path.string(), std::move(why), std::strerror(err));
}

// `dir` and every missing directory above it.
void CreateDirectories(const dbf::OsCalls& os, const fs::path& dir) {
  fs::path made;
  for (const fs::path& part : fs::absolute(dir).lexically_normal()) {
    made /= part;
    if (part.empty()) continue;
    const std::string native = Native(made);
    struct stat st {};
    bool there = os.fstatat(AT_FDCWD, native.c_str(), &st, 0) == 0;
    if (!there && os.mkdirat(AT_FDCWD, native.c_str(), 0777) != 0) {
      if (errno != EEXIST) RaiseSystem(dir, "cannot create directory", errno);
      there = os.fstatat(AT_FDCWD, native.c_str(), &st, 0) == 0;
    }
    if (there && !S_ISDIR(st.st_mode)) RaiseSystem(dir, "cannot create directory", ENOTDIR);
  }
}

// Writes the file or directory at `path` to the disk (a directory: its entries); raises naming
// it when the system cannot.
void SyncPath(const dbf::OsCalls& os, const fs::path& path, bool directory) {
  int fd = os.openat(AT_FDCWD, Native(path).c_str(),
                     O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0), 0);
  if (fd < 0) RaiseSystem(path, "cannot be opened", errno);
  int rc;
  while ((rc = os.fsync(fd)) != 0 && errno == EINTR) {
  }
  const int err = errno;
  os.close(fd);
  if (rc != 0) RaiseSystem(path, "cannot be written to the disk", err);
}

// The data set is on the disk before the demo says it is written. Its tables and records were
// synced as the stores wrote them, each new table into its directory; what is left is the
// configuration and the directories the demo made, each synced into the one that holds it:
// the years and their Tabele, and `dir` with the parents it made (`made` is the topmost, empty
// when `dir` was there).
void SyncDataSet(const dbf::OsCalls& os, const fs::path& dir, const std::vector<int64_t>& years,
                 bool config, const fs::path& made) {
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
void WriteConfig(const dbf::OsCalls& os, const std::string& dir, const std::string& where,
                 const std::string& sql) {
  fs::path path = fs::path(dir) / kDataSetConfigFile;
  std::string text = "# The company, settings and warehouse tables live " + where + ".\n" +
                     "sql = " + sql + "\n" + "sql_tables =";
  for (std::string_view table : kSqlTables) text += " " + std::string(table);
  text += "\n";
  int fd = os.openat(AT_FDCWD, Native(path).c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) RaiseSystem(path, "cannot be written", errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = os.pwrite(fd, text.data() + done, text.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      os.close(fd);
      RaiseSystem(path, "cannot be written", err);
    }
    done += size_t(n);
  }
  if (os.close(fd) != 0) RaiseSystem(path, "cannot be written", errno);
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

void WriteYear(const std::string& dir, int64_t year, bool sql, bool first_year,
               const dbf::OsCalls* os, Stored* stored) {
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
void RefuseUnlessEmptyOrNew(const std::string& dir) {
  std::error_code ec;
  // A link to nothing is there too: it is not a new directory (creating one would go wherever
  // the link leads), nor an empty one.
  bool there = fs::symlink_status(dir, ec).type() != fs::file_type::not_found;
  // A path under a file is not there either; making it says why it cannot be.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    RaiseAt(ErrorKind::kIo, dir, "cannot be examined", ec.message());
  }
  bool empty = false;
  if (there && fs::is_directory(dir, ec)) {
    empty = fs::is_empty(dir, ec);
    // A directory we may not list is not known to be empty, nor known to be in use.
    if (ec) RaiseAt(ErrorKind::kIo, dir, "cannot be read", ec.message());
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
  const dbf::OsCalls& os = options.os != nullptr ? *options.os : dbf::Cp852PathCalls();
  CreateDirectories(os, dir);
  for (int64_t year : options.years) {
    CreateDirectories(os, fs::path(dir) / std::to_string(year) / kTabele);
  }
  bool sql = options.sql || server;
  if (server) {
    for (std::string_view table : kSqlTables) {
      if (server->UpdateStructure(table).created) stored->created.emplace_back(table);
    }
    server.reset();
    WriteConfig(os, dir, "on the PostgreSQL server", "postgres " + options.postgres);
  } else if (options.sql) {
    std::string database = (fs::path(dir) / "firma.db").string();
    std::unique_ptr<Backend> db =
        NewSqliteBackend({.database = database, .year = options.years.front(), .create = true});
    for (std::string_view table : kSqlTables) db->UpdateStructure(table);
    WriteConfig(os, dir, "in the SQLite database", "sqlite firma.db");
  }
  for (size_t i = 0; i < options.years.size(); ++i) {
    WriteYear(dir, options.years[i], sql, i == 0, options.os, stored);
  }
  SyncDataSet(os, fs::absolute(dir), options.years, sql, made.empty() ? made : fs::absolute(made));
}

// Takes away what the demo wrote on disk: the directories it made (`made`, the topmost), or
// what it put into the empty `dir`.
void RemoveWritten(const std::string& dir, const fs::path& made) {
  std::error_code ignored;
  if (!made.empty()) {
    fs::remove_all(made, ignored);
    return;
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ignored), end; !ignored && it != end; it.increment(ignored)) {
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) fs::remove_all(entry, ignored);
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
  std::error_code ec;
  fs::path made;
  for (fs::path p = dir; !p.empty() && fs::symlink_status(p, ec).type() == fs::file_type::not_found;
       p = p.parent_path()) {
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
