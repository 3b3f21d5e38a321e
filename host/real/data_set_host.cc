#include "host/real/data_set_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/cp852.h"
#include "common/names.h"
#include "common/scope_exit.h"
#include "host/clock.h"
#include "host/dbf/dbf_backend.h"
#include "host/dbf/os_calls.h"
#include "host/postgres/postgres_backend.h"
#include "host/query.h"
#include "host/sqlite/sqlite_backend.h"
#include "host/store_errors.h"

namespace fl::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigFile = "dataset.conf";
constexpr std::string_view kSpecialCustomers = "KONTRSPEC";
constexpr std::string_view kVatRates = "STAWKI";
constexpr std::string_view kLabelPrinters = "ZPLDRUK";

[[noreturn]] void RaiseDataSet(ErrorKind kind, std::string table, std::string description) {
  RaiseFor(kind, "data set", table, "", std::move(description));
}

// A file or directory of the data set that the system refuses us.
[[noreturn]] void RaiseSystem(ErrorKind kind, const std::string& path, std::string description,
                              std::string detail) {
  Error e;
  e.kind = kind;
  e.operation = "data set";
  e.table = Utf8ToCp852(path);
  e.description = std::move(description);
  e.detail = std::move(detail);
  Raise(std::move(e));
}

[[noreturn]] void RaiseUnreadableDirectory(const fs::path& dir, const std::error_code& ec) {
  RaiseSystem(ErrorKind::kIo, dir.string(),
              "the directory " + Utf8ToCp852(dir.string()) +
                  " of the data set cannot be read, so its accounting years are not known",
              ec.message());
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

bool IsPath(std::string_view name) { return name.find_first_of("\\/") != std::string_view::npos; }

// A path given by the configuration, resolved against the root; it must stay inside it.
std::string Confined(const std::string& root, const std::string& relative, int line) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::path(root), ec);
  fs::path full;
  if (!ec) full = fs::weakly_canonical(base / fs::path(relative), ec);
  if (ec) {
    // A link loop, a name too long for the system, a directory we may not enter.
    RaiseSystem(ErrorKind::kArgument, kConfigFile,
                std::string(kConfigFile) + " line " + std::to_string(line) + ": the database " +
                    Utf8ToCp852(relative) + " cannot be resolved in the data set " +
                    Utf8ToCp852(root),
                ec.message());
  }
  auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  if (b != base.end()) {
    RaiseDataSet(ErrorKind::kArgument, kConfigFile,
                 std::string(kConfigFile) + " line " + std::to_string(line) + ": the database " +
                     Utf8ToCp852(relative) + " lies outside the data set " + Utf8ToCp852(root));
  }
  return full.string();
}

// Sends each table to the SQL database or to the year's files.
//
// Every call first lets the host follow the accounting year the application names now, so that
// the existence query, the structure update and the open of one selection reach one year.
class CompositeBackend final : public Backend {
 public:
  CompositeBackend(Backend* files, Backend* sql, std::vector<std::string> sql_tables)
      : files_(files), sql_(sql) {
    for (std::string& t : sql_tables) listed_[std::move(t)] = true;
  }

  void set_follow(std::function<void()> follow) { follow_ = std::move(follow); }
  void Retarget(Backend* files, Backend* sql) {
    files_ = files;
    sql_ = sql;
  }

  bool InSql(std::string_view table) {
    if (sql_ == nullptr || IsPath(table)) return false;
    if (!listed_.empty()) return listed_.count(table) > 0;
    return sql_->IsSqlTable(table);
  }

  std::unique_ptr<Cursor> Open(std::string_view table, Error* why) override {
    Follow();
    return Store(table).Open(table, why);
  }
  bool FileExists(std::string_view path) override {
    Follow();
    return files_->FileExists(path);
  }
  bool IsSqlTable(std::string_view table) override {
    Follow();
    return InSql(table);
  }
  bool Exists(std::string_view statement) override {
    Follow();
    return Store(StatementTable(statement)).Exists(statement);
  }
  std::unique_ptr<Cursor> Query(std::string_view statement) override {
    Follow();
    return Store(StatementTable(statement)).Query(statement);
  }
  std::unique_ptr<Cursor> Query(std::string_view text, const Value& value) override {
    Follow();
    auto q = ParseTemplate(text);
    return Store(q ? q->table : std::string()).Query(text, value);
  }
  StructureChange UpdateStructure(std::string_view path) override {
    Follow();
    // A path names the file of a table; it is the SQL table of that name when the table lives
    // in the database.
    if (sql_ != nullptr && InSqlByName(TableOfPath(path))) return sql_->UpdateStructure(path);
    return files_->UpdateStructure(path);
  }

 private:
  bool InSqlByName(std::string_view table) {
    if (!listed_.empty()) return listed_.count(table) > 0;
    return sql_->IsSqlTable(table);
  }
  static std::string StatementTable(std::string_view statement) {
    auto q = ParseStatement(statement);
    return q ? q->table : std::string();
  }
  Backend& Store(std::string_view table) { return InSql(table) ? *sql_ : *files_; }
  void Follow() {
    if (follow_) follow_();
  }

  Backend* files_;
  Backend* sql_;
  NameMap<bool> listed_;
  std::function<void()> follow_;
};

std::unique_ptr<Backend> OpenSql(const DataSetConfig& config, int64_t year,
                                 std::chrono::milliseconds wait) {
  switch (config.sql) {
    case DataSetConfig::Sql::kNone:
      return nullptr;
    case DataSetConfig::Sql::kSqlite:
      return NewSqliteBackend({.database = config.database, .year = year, .lock_wait = wait});
    case DataSetConfig::Sql::kPostgres:
      return NewPostgresBackend({.conninfo = config.database, .year = year, .lock_wait = wait});
  }
  return nullptr;
}

std::vector<int64_t> SqlYears(Backend& sql) {
  std::vector<int64_t> years;
  if (!sql.IsSqlTable("FIRMA")) return years;
  std::unique_ptr<Cursor> rows = sql.Query("#SELECT * FROM FIRMA");
  int rok = rows->ColumnIndex("ROK");
  if (rok < 0) return years;
  for (; !rows->Eof(); rows->Skip()) {
    Value v = rows->Get(rok);
    if (v.IsNumber()) years.push_back(int64_t(v.AsNumber()));
  }
  return years;
}

// Calls `each` for every entry of the directory; raises naming it when it cannot be listed.
// A directory that cannot be read is never taken for an empty one: the year missed would be
// the one the user works in.
void ForEachEntry(const fs::path& dir,
                  const std::function<bool(const fs::directory_entry&)>& each) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!each(*it)) return;
  }
  if (ec) RaiseUnreadableDirectory(dir, ec);
}

bool IsYearName(const std::string& name) {
  return name.size() == 4 && std::all_of(name.begin(), name.end(),
                                         [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Year directories: four digits, holding a company table.
std::vector<int64_t> DirectoryYears(const std::string& root) {
  std::vector<int64_t> years;
  ForEachEntry(root, [&](const fs::directory_entry& dir) {
    std::string name = dir.path().filename().string();
    if (!IsYearName(name)) return true;
    std::error_code ec;
    bool is_dir = dir.is_directory(ec);
    if (ec && ec != std::errc::no_such_file_or_directory) RaiseUnreadableDirectory(dir.path(), ec);
    if (!is_dir) return true;
    ForEachEntry(dir.path(), [&](const fs::directory_entry& f) {
      if (!EqualsIgnoreCase(f.path().filename().string(), "FIRMA.dbf")) return true;
      std::error_code fec;
      if (!f.is_regular_file(fec)) return true;
      years.push_back(std::stoll(name));
      return false;
    });
    return true;
  });
  return years;
}

// True when the company table lives in the database of the configuration.
bool FirmaInSql(const DataSetConfig& config, Backend* sql) {
  if (sql == nullptr) return false;
  if (!config.sql_tables.empty()) {
    return std::find(config.sql_tables.begin(), config.sql_tables.end(), "FIRMA") !=
           config.sql_tables.end();
  }
  return sql->IsSqlTable("FIRMA");
}

std::vector<int64_t> Merge(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

std::string YearDir(const std::string& root, int64_t year) {
  return (fs::path(root) / std::to_string(year)).string();
}

}  // namespace

namespace {

// The configuration's text; nothing when there is no configuration.
std::optional<std::string> ReadConfigText(const std::string& root) {
  fs::path path = fs::path(root) / kConfigFile;
  std::string shown = Utf8ToCp852(path.string());
  // Without blocking: a FIFO put there opens at once and is then refused as not a file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    if (error == ENOENT && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      return std::nullopt;
    }
    RaiseSystem(ErrorKind::kIo, path.string(),
                "the configuration " + shown +
                    (error == ENOENT ? " is a link to nothing" : " cannot be opened"),
                std::strerror(error));
  }
  ScopeExit close_fd([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    RaiseSystem(ErrorKind::kIo, path.string(), "the configuration " + shown + " cannot be read",
                std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    RaiseSystem(ErrorKind::kArgument, path.string(),
                "the configuration " + shown + " is not a regular file", "");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      RaiseSystem(ErrorKind::kIo, path.string(), "the configuration " + shown + " cannot be read",
                  std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  return text;
}

}  // namespace

DataSetConfig ReadDataSetConfig(const std::string& root) {
  DataSetConfig config;
  std::optional<std::string> content = ReadConfigText(root);
  if (!content) return config;
  std::istringstream in(*content);
  std::string text;
  int line_number = 0;
  int sql_line = 0;
  while (std::getline(in, text)) {
    ++line_number;
    std::string line = Trim(text.substr(0, text.find('#')));
    if (line.empty()) continue;
    size_t eq = line.find('=');
    auto bad = [&](const std::string& why) {
      RaiseDataSet(ErrorKind::kArgument, kConfigFile,
                   std::string(kConfigFile) + " line " + std::to_string(line_number) + ": " + why);
    };
    if (eq == std::string::npos) bad("expected key = value");
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (key == "sql") {
      // Two databases named: taking either would be a guess about where the data is.
      if (sql_line != 0) {
        bad("a second sql line; line " + std::to_string(sql_line) + " already names the database");
      }
      sql_line = line_number;
      std::string kind = value.substr(0, value.find(' '));
      std::string rest = value.size() > kind.size() ? Trim(value.substr(kind.size())) : "";
      if (rest.empty()) bad("sql needs a database after " + kind);
      if (kind == "sqlite") {
        config.sql = DataSetConfig::Sql::kSqlite;
        config.database = Confined(root, rest, line_number);
      } else if (kind == "postgres") {
        config.sql = DataSetConfig::Sql::kPostgres;
        config.database = rest;
      } else {
        bad("unknown database kind " + kind + " (sqlite or postgres)");
      }
    } else if (key == "sql_tables") {
      std::istringstream names(value);
      for (std::string name; names >> name;) config.sql_tables.push_back(ToUpperAscii(name));
    } else {
      bad("unknown key " + key);
    }
  }
  return config;
}

std::vector<int64_t> DataSetYears(const std::string& root) {
  DataSetConfig config = ReadDataSetConfig(root);
  std::unique_ptr<Backend> sql = OpenSql(config, 0, std::chrono::milliseconds(1000));
  if (FirmaInSql(config, sql.get())) return Merge(SqlYears(*sql), {});
  return Merge(DirectoryYears(root), {});
}

struct DataSetHost::Stores {
  std::unique_ptr<Backend> files;
  std::unique_ptr<Backend> sql;
  std::unique_ptr<CompositeBackend> composite;
  // Stores of a year left while tables of theirs were open; their cursors need them.
  std::vector<std::unique_ptr<Backend>> retired;
};

std::unique_ptr<DataSetHost> DataSetHost::Open(const DataSetOptions& options) {
  // Paths are the system's (UTF-8) toward the system, and library texts (code page 852) in
  // the global variables, in the paths the library composes and in messages.
  std::error_code ec;
  if (options.root.empty() || !fs::is_directory(options.root, ec)) {
    RaiseDataSet(ErrorKind::kNotFound, Utf8ToCp852(options.root),
                 "the data set directory " + Utf8ToCp852(options.root) + " does not exist");
  }
  std::string root = fs::weakly_canonical(fs::path(options.root), ec).string();
  if (ec) {
    RaiseSystem(ErrorKind::kIo, options.root,
                "the data set directory " + Utf8ToCp852(options.root) + " cannot be resolved",
                ec.message());
  }
  std::optional<std::string> library_root = Utf8ToCp852Exact(root);
  if (!library_root) {
    RaiseDataSet(ErrorKind::kArgument, Utf8ToCp852(root),
                 "the path of the data set " + Utf8ToCp852(root) +
                     " holds characters that code page 852 cannot write");
  }
  int64_t year = 0;
  if (options.year) {
    year = *options.year;
  } else {
    // Finding the last year reads the database too; a year given spares that.
    std::vector<int64_t> years = DataSetYears(root);
    if (years.empty()) {
      RaiseDataSet(ErrorKind::kNotFound, *library_root,
                   "the data set " + *library_root + " holds no accounting year");
    }
    year = years.back();
  }
  if (!fs::is_directory(YearDir(root, year), ec)) {
    RaiseDataSet(
        ErrorKind::kNotFound, *library_root,
        "the data set " + *library_root + " has no directory for the year " + std::to_string(year));
  }

  DataSetConfig config = ReadDataSetConfig(root);
  auto stores = std::make_unique<Stores>();
  stores->files = dbf::NewDbfBackend({.root = *library_root,
                                      .data_dir = YearDir(*library_root, year),
                                      .lock_wait = options.lock_wait,
                                      .create_company_table = options.create_company_table,
                                      .os = &dbf::Cp852PathCalls()});
  stores->sql = OpenSql(config, year, options.lock_wait);
  for (const std::string& table : config.sql_tables) {
    if (!stores->sql || !stores->sql->IsSqlTable(table)) {
      RaiseDataSet(ErrorKind::kNotFound, table,
                   std::string(kConfigFile) + " names table " + table + ", which the database " +
                       Utf8ToCp852(config.database) + " does not hold");
    }
  }
  stores->composite =
      std::make_unique<CompositeBackend>(stores->files.get(), stores->sql.get(), config.sql_tables);
  auto host = std::unique_ptr<DataSetHost>(
      new DataSetHost(std::move(stores), options, year, root, *library_root));
  host->config_ = std::move(config);
  DataSetHost* raw = host.get();
  host->stores_->composite->set_follow([raw] { raw->FollowTheYear(); });
  return host;
}

DataSetHost::DataSetHost(std::unique_ptr<Stores> stores, const DataSetOptions& options,
                         int64_t year, const std::string& root, const std::string& library_root)
    : ServiceHost(*stores->composite, nullptr),
      stores_(std::move(stores)),
      root_(root),
      library_root_(library_root),
      data_dir_(YearDir(root, year)),
      library_data_dir_(YearDir(library_root, year)),
      year_(year),
      today_(options.today),
      clock_(options.clock),
      lock_wait_(options.lock_wait),
      create_company_table_(options.create_company_table),
      log_file_(options.log_file) {
  set_lock_wait(options.lock_wait);
  set_journal(&changes_);
  Globals& g = globals();
  g.Set("KatalogKorzenia", Str(library_root));
  g.Set("KatalogDanych", Str(library_data_dir_));
  g.Set("RokKsiegowy", Int(year));
}

DataSetHost::~DataSetHost() {
  // Cursors go before their stores.
  CloseAllSilently();
}

Date DataSetHost::Today() {
  if (today_) return *today_;
  return clock_ ? LocalDate(clock_()) : LocalToday();
}

std::vector<int64_t> DataSetHost::Years() {
  if (stores_->composite->InSql("FIRMA")) return Merge(SqlYears(*stores_->sql), {});
  return Merge(DirectoryYears(root_), {});
}

std::vector<Change> DataSetHost::TakeChanges() {
  std::vector<Change> taken;
  taken.swap(changes_);
  return taken;
}

void DataSetHost::FollowTheYear() {
  const Value& dir = globals().Get("KatalogDanych");
  const Value& year = globals().Get("RokKsiegowy");
  if (!dir.IsString()) {
    RaiseDataSet(ErrorKind::kArgument, "KatalogDanych",
                 "KatalogDanych holds " + Repr(dir) +
                     ", not the directory of the accounting year; no table of the year can be "
                     "found");
  }
  bool whole_year =
      year.IsWhole() || (year.IsDecimal() && year.AsDecimal() == double(int64_t(year.AsDecimal())));
  if (!whole_year && stores_->sql) {
    RaiseDataSet(ErrorKind::kArgument, "RokKsiegowy",
                 "RokKsiegowy holds " + Repr(year) +
                     ", not an accounting year; no company row of the year can be found");
  }
  int64_t new_year = whole_year ? int64_t(year.AsNumber()) : year_;
  bool dir_changed = dir.AsString() != library_data_dir_;
  bool year_changed = new_year != year_;
  if (!dir_changed && !year_changed) return;
  std::unique_ptr<Backend> files;
  std::unique_ptr<Backend> sql;
  // The new stores are made before anything changes: a directory outside the data set, or one
  // that does not exist, is refused and the host stays on the year it had.
  if (dir_changed) {
    files = dbf::NewDbfBackend({.root = library_root_,
                                .data_dir = dir.AsString(),
                                .lock_wait = lock_wait_,
                                .create_company_table = create_company_table_,
                                .os = &dbf::Cp852PathCalls()});
  }
  if (year_changed && stores_->sql) sql = OpenSql(config_, new_year, lock_wait_);
  if (OpenAreaCount() == 0) stores_->retired.clear();
  if (files) {
    stores_->retired.push_back(std::move(stores_->files));
    stores_->files = std::move(files);
  }
  if (sql) {
    stores_->retired.push_back(std::move(stores_->sql));
    stores_->sql = std::move(sql);
  }
  stores_->composite->Retarget(stores_->files.get(), stores_->sql.get());
  library_data_dir_ = dir.AsString();
  data_dir_ = Cp852ToUtf8(library_data_dir_);
  year_ = new_year;
}

bool DataSetHost::WithServiceTable(std::string_view table, bool create,
                                   const std::function<void()>& body) {
  int selected = WorkAreaHost::SELECT();
  int area = WorkAreaHost::OTWORZZBIOR(table, Value(), Bool(false));
  if (area == -1) {
    if (!create) return false;
    // A data set copied by hand may lack the tables the host itself keeps.
    WorkAreaHost::XDLSTRUCTUREUPDATE(library_data_dir_ + "\\" + std::string(table));
    area = OpenArea(table, /*context=*/false);
  }
  ScopeExit reselect([&] { WorkAreaHost::DBSELECTAREA(selected); });
  {
    // Closed however the body ends; after a body that succeeded, a failure to store its
    // changes is raised.
    ScopeExit close_on_failure([&] { (void)RunSilently([&] { CloseArea(area, ""); }); });
    body();
    close_on_failure.Dismiss();
  }
  CloseArea(area, "ZAMKNIJZBIOR");
  return true;
}

bool DataSetHost::LabelPrinterConfigured() {
  bool configured = false;
  WithServiceTable(kLabelPrinters, false, [&] {
    for (; !configured && !WorkAreaHost::Eof(); WorkAreaHost::DBSKIP()) {
      Value active = ReadColumn("AKTYWNA");
      configured = active.IsLogical() && active.AsLogical() && !IsEmpty(ReadColumn("ADRES"));
    }
  });
  return configured;
}

void DataSetHost::LoadVatRates() {
  Array rates;
  WithServiceTable(kVatRates, false, [&] {
    for (; !WorkAreaHost::Eof(); WorkAreaHost::DBSKIP()) {
      Value symbol = ReadColumn("SYMBOL");
      rates.push_back(
          Value::NewArray({Str(std::string(TrimBlanks(symbol.IsString() ? symbol.AsString() : ""))),
                           ReadColumn("STAWKA")}));
    }
  });
  if (rates.empty()) {
    // The Polish rates in force: basic, two reduced, zero, and exempt (no rate).
    for (auto [symbol, rate] : {std::pair{"23", 23.0}, {"8", 8.0}, {"5", 5.0}, {"0", 0.0}}) {
      rates.push_back(Value::NewArray({Str(symbol), Dec(rate)}));
    }
    rates.push_back(Value::NewArray({Str("zw"), Value()}));
  }
  SetAttr(STAWKIVAT(), "aStawki", Value::NewArray(std::move(rates)));
}

Value DataSetHost::FindSpecialCustomer(const Value& name) {
  Value found;
  if (!name.IsString()) return found;
  WithServiceTable(kSpecialCustomers, true, [&] {
    for (; !WorkAreaHost::Eof(); WorkAreaHost::DBSKIP()) {
      Value stored = ReadColumn("NAZWA");
      if (stored.IsString() && TrimBlanks(stored.AsString()) == TrimBlanks(name.AsString())) {
        // A record of that name without an ID (written by another program) is no
        // counterparty: taking it would have the library create one at every selection.
        Value id = ReadColumn("ID");
        if (IsEmpty(id)) continue;
        found = std::move(id);
        return;
      }
    }
  });
  return found;
}

Value DataSetHost::CreateSpecialCustomer(const Value& name, const Value& short_name) {
  Value id;
  WithServiceTable(kSpecialCustomers, true, [&] {
    // Find or create as one step against every other user: another workstation's first
    // selection may have created it since we looked, or be choosing the same next ID now.
    SerializeAppends("KONTRSPEC", [&] {
      int64_t last = 0;
      for (; !WorkAreaHost::Eof(); WorkAreaHost::DBSKIP()) {
        Value v = ReadColumn("ID");
        Value stored = ReadColumn("NAZWA");
        if (name.IsString() && stored.IsString() &&
            TrimBlanks(stored.AsString()) == TrimBlanks(name.AsString()) && !IsEmpty(v)) {
          id = v;
          return;
        }
        if (v.IsNumber()) last = std::max(last, int64_t(v.AsNumber()));
      }
      WorkAreaHost::RECAPPEND(Bool(true));
      id = Int(last + 1);
      WriteColumn("ID", id);
      WriteColumn("NAZWA", name);
      WriteColumn("SKROT", short_name);
      WorkAreaHost::RECUNLOCK();
    });
  });
  return id;
}

Value DataSetHost::AvailableYears() {
  Array out;
  for (int64_t y : Years()) out.push_back(Int(y));
  return Value::NewArray(std::move(out));
}

void DataSetHost::StoreWarehouseDecision(bool keeps_warehouse) {
  // Kept in the company record, where the next selection reads it and so does not scan again.
  // While another user holds the record the decision is not stored, without a message: the
  // next selection scans and decides again.
  WithServiceTable("FIRMA", false, [&] {
    if (!WorkAreaHost::RECLOCK()) return;
    WriteColumn("GOSP_MAG", Int(keeps_warehouse ? 1 : 2));
    WorkAreaHost::RECUNLOCK();
  });
}

void DataSetHost::AppendToLog(const std::string& line) {
  if (log_file_.empty()) return;
  std::ofstream out(log_file_, std::ios::app);
  out << line << '\n';
}

void DataSetHost::OnTrace(const std::string& line) { AppendToLog("trace " + line); }

void DataSetHost::OnReport(const Error& error) { AppendToLog("report " + error.Message()); }

}  // namespace fl::host
