// The real host of a data set:
//   - the accounting years: the year directories holding a company table, or those whose
//     company row the SQL database holds, and the broken ones that do not (YearsOf,
//     DataSetAccountingYears, DataSetHost::Years),
//   - opening the data set and its stores (DataSetHost::Open), refusing a year that holds its
//     company table twice (RefuseAmbiguousCompanyTable),
//   - following the year that the application names in its globals (FollowTheYear),
//   - the look for damage in every table of the year (CheckTables),
//   - the services backed by the data set's own tables: label printers, VAT rates, special
//     customers, the warehouse decision (WithServiceTable and its users),
//   - the log of traces and reports.
// The configuration is read in data_set_config.cc; the composite store that sends each table
// to the files or the database is composite_backend.cc.
#include "firma/host/real/data_set_host.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "firma/common/cp852.h"
#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/clock.h"
#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/dbf/os_calls.h"
#include "firma/host/definitions.h"
#include "firma/host/query.h"
#include "firma/host/real/composite_backend.h"
#include "firma/host/real/data_set_config.h"
#include "firma/host/real/data_set_errors.h"
#include "firma/host/real/overlay_backend.h"
#include "firma/host/table_names.h"

namespace fl::host {

namespace fs = std::filesystem;

namespace {

const std::string kCompanyFile = std::string(kFirma) + ".dbf";

[[noreturn]] void RaiseUnreadableDirectory(const fs::path& dir, const std::error_code& ec) {
  RaiseSystem(ErrorKind::kIo, dir.string(),
              "the directory cannot be read, so the data set's accounting years are not known",
              ec.message());
}

// "no accounting year 2030 (years: 2023, 2024)"; without a year asked, the data set has none.
std::string NoYear(std::optional<int64_t> asked, const AccountingYears& years) {
  std::string out = "no accounting year";
  if (asked) out += " " + std::to_string(*asked);
  return out + " (years: " + years.Listed() + ")";
}

std::string Joined(const std::vector<int64_t>& years) {
  std::string list;
  for (int64_t y : years) list += (list.empty() ? "" : ", ") + std::to_string(y);
  return list;
}

// The years of the company rows of the database.
std::vector<int64_t> SqlYears(Backend& sql) {
  std::vector<int64_t> years;
  if (!sql.IsSqlTable(kFirma)) return years;
  std::unique_ptr<Cursor> rows = sql.Query("#SELECT * FROM " + std::string(kFirma));
  int rok = rows->ColumnIndex(kRok);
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

// The company tables of a year directory: its files named FIRMA.dbf in any letter case.
std::vector<fs::path> CompanyFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  ForEachEntry(dir, [&](const fs::directory_entry& f) {
    std::error_code ec;
    if (EqualsIgnoreCase(f.path().filename().string(), kCompanyFile) && f.is_regular_file(ec)) {
      files.push_back(f.path());
    }
    return true;
  });
  std::sort(files.begin(), files.end());
  return files;
}

// Year directories: four digits. Where the company table is a file, each is a year when it
// holds a company table (one holding it twice, in names that differ only in letter case, is a
// year too: it is refused where it is used, and so never passed over for another year), and
// broken when it holds none; where the company table lives in the database, each is a year
// when the database holds its row, and broken when not, and a row without its directory is a
// broken year too: the year's file tables have nowhere to be.
AccountingYears YearsOf(const std::string& root, Backend* sql, bool company_in_sql) {
  AccountingYears out;
  out.company_in_sql = company_in_sql;
  std::vector<int64_t> rows = company_in_sql ? SqlYears(*sql) : std::vector<int64_t>();
  ForEachEntry(root, [&](const fs::directory_entry& dir) {
    std::string name = dir.path().filename().string();
    if (!IsYearName(name)) return true;
    std::error_code ec;
    bool is_dir = dir.is_directory(ec);
    if (ec && ec != std::errc::no_such_file_or_directory) RaiseUnreadableDirectory(dir.path(), ec);
    if (!is_dir) return true;
    const int64_t year = std::stoll(name);
    const bool has_company = company_in_sql
                                 ? std::find(rows.begin(), rows.end(), year) != rows.end()
                                 : !CompanyFiles(dir.path()).empty();
    (has_company ? out.years : out.broken).push_back(year);
    return true;
  });
  // A row whose directory is gone is a year the data set had: the year before must not be
  // taken for it either.
  for (int64_t year : rows) {
    if (std::find(out.years.begin(), out.years.end(), year) != out.years.end()) continue;
    if (std::find(out.broken.begin(), out.broken.end(), year) != out.broken.end()) continue;
    out.broken.push_back(year);
    out.without_directory.push_back(year);
  }
  for (std::vector<int64_t>* list : {&out.years, &out.broken}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return out;
}

std::string YearDir(const std::string& root, int64_t year) {
  return (fs::path(root) / std::to_string(year)).string();
}

// Two company tables of the year whose names differ only in letter case hold two companies
// for all anyone knows, and which one the files store would open is no choice to make: the
// year cannot be used until one is renamed or removed. The same file under two names (a link)
// is one table.
void RefuseAmbiguousCompanyTable(const std::string& shown, const std::string& root, int64_t year) {
  std::vector<fs::path> files = CompanyFiles(YearDir(root, year));
  std::error_code ec;
  bool one_file = true;
  for (size_t i = 1; one_file && i < files.size(); ++i) {
    one_file = fs::equivalent(files[0], files[i], ec) && !ec;
  }
  if (one_file) return;
  std::string named;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) named += i + 1 == files.size() ? " and " : ", ";
    named += std::to_string(year) + "/" + Utf8ToCp852(files[i].filename().string());
  }
  RaiseDataSet(ErrorKind::kArgument, shown,
               kCompanyFile + " is ambiguous: " + named + " differ only in letter case");
}

// `shown_root` is the root as the user gave it, which the store's messages name.
std::unique_ptr<Backend> OpenFiles(const std::shared_ptr<const dbf::Root>& root_dir,
                                   const std::string& library_root, const std::string& shown_root,
                                   const std::string& data_dir, std::chrono::milliseconds lock_wait,
                                   bool create_company_table, bool read_only,
                                   dbf::CodePage unmarked, const dbf::OsCalls* os) {
  return dbf::NewDbfBackend({.root = library_root,
                             .data_dir = data_dir,
                             .shown_root = shown_root,
                             .lock_wait = lock_wait,
                             .create_company_table = create_company_table,
                             .read_only = read_only,
                             .unmarked = unmarked,
                             .os = os != nullptr ? os : &dbf::Cp852PathCalls(),
                             .root_dir = root_dir});
}

}  // namespace

std::string AccountingYears::Lack(int64_t year, bool several) const {
  const bool no_directory = std::find(without_directory.begin(), without_directory.end(), year) !=
                            without_directory.end();
  return std::string(several ? "have" : "has") + " no " +
         (no_directory     ? "directory"
          : company_in_sql ? "company row"
                           : "company table");
}

std::string AccountingYears::Listed() const {
  std::string out = years.empty() ? "none" : Joined(years);
  // The years of each kind of trouble together, in the order of their first.
  std::vector<int64_t> lacking_company, lacking_directory;
  for (int64_t y : broken) {
    (std::find(without_directory.begin(), without_directory.end(), y) != without_directory.end()
         ? lacking_directory
         : lacking_company)
        .push_back(y);
  }
  for (const std::vector<int64_t>* group : {&lacking_company, &lacking_directory}) {
    if (group->empty()) continue;
    out += "; " + Joined(*group) + " " + Lack(group->front(), group->size() > 1);
  }
  return out;
}

std::optional<int64_t> AccountingYears::Last() const {
  if (years.empty() && broken.empty()) return std::nullopt;
  if (years.empty()) return broken.back();
  if (broken.empty()) return years.back();
  return std::max(years.back(), broken.back());
}

bool AccountingYears::IsBroken(int64_t year) const {
  return std::find(broken.begin(), broken.end(), year) != broken.end();
}

AccountingYears DataSetAccountingYears(const std::string& root) {
  DataSetConfig config = ReadDataSetConfig(root);
  std::unique_ptr<Backend> sql =
      OpenConfiguredDatabase(config, 0, std::chrono::milliseconds(1000), DatabaseUse::kYears);
  return YearsOf(root, sql.get(), SqlTables(config.sql_tables).Holds(sql.get(), kFirma));
}

std::vector<int64_t> DataSetYears(const std::string& root) {
  return DataSetAccountingYears(root).years;
}

struct DataSetHost::Stores {
  // The root, opened once: every store of the data set reaches its files from it.
  std::shared_ptr<const dbf::Root> root_dir;
  std::unique_ptr<Backend> files;
  std::unique_ptr<Backend> sql;
  DataSetConfig config;    // what dataset.conf says
  std::string given_root;  // the root as the user gave it, the system's UTF-8
  std::string shown_root;  // the same in code page 852
  std::unique_ptr<CompositeBackend> composite;
  // Over the composite store in a read-only run; the store the work areas use then.
  std::unique_ptr<OverlayBackend> overlay;
  Backend& Top() { return overlay ? static_cast<Backend&>(*overlay) : *composite; }
  DataSetHost* host = nullptr;  // the owner
  // Stores of a year left while tables of theirs were open; their cursors need them.
  std::vector<std::unique_ptr<Backend>> retired;
};

std::unique_ptr<DataSetHost> DataSetHost::Open(const DataSetOptions& options) {
  // Paths are the system's (UTF-8) toward the system, and library texts (code page 852) in
  // the global variables, in the paths the library composes and in messages. The data set's
  // own errors name the root as the user gave it, and the paths under it that way too.
  Cp852Conversion given = ConvertUtf8ToCp852(options.root);
  const std::string shown = options.root.empty() ? "\"\"" : given.text;
  std::error_code ec;
  // A root that is not UTF-8, or holds what code page 852 lacks, may still name a directory,
  // but the library cannot name it; the fault is counted in the text the user gave.
  if (given.misfit) RaiseDataSet(ErrorKind::kArgument, shown, given.misfit->DescribeInCp852());
  fs::file_status status = fs::status(options.root, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    RaiseSystem(ErrorKind::kIo, options.root, "the data set's directory cannot be examined",
                ec.message());
  }
  if (options.root.empty() || !fs::exists(status)) {
    RaiseDataSet(ErrorKind::kNotFound, shown, "no such directory");
  }
  if (!fs::is_directory(status)) RaiseDataSet(ErrorKind::kArgument, shown, "not a directory");
  std::string root = fs::weakly_canonical(fs::path(options.root), ec).string();
  if (ec) {
    RaiseSystem(ErrorKind::kIo, options.root, "the data set's directory cannot be resolved",
                ec.message());
  }
  // The directories above a relative root, or a link's target, are the system's to name.
  Cp852Conversion resolved = ConvertUtf8ToCp852(root);
  if (resolved.misfit) {
    RaiseDataSet(ErrorKind::kArgument, shown,
                 "its directory " + resolved.text + ": " + resolved.misfit->DescribeInCp852());
  }
  const std::string& library_root = resolved.text;
  auto root_dir = std::make_shared<const dbf::Root>(dbf::SystemCalls(), options.root);
  // The configuration comes first: a data set that names its database wrongly says so
  // before anything is looked for in it.
  DataSetConfig config = ReadDataSetConfig(options.root, root_dir);
  int64_t year = 0;
  std::unique_ptr<Backend> sql;
  auto years_of = [&](Backend* database) {
    return YearsOf(options.root, database, SqlTables(config.sql_tables).Holds(database, kFirma));
  };
  if (options.year) {
    year = *options.year;
  } else {
    // Finding the last year reads the database too, on the connection the selection then
    // uses; a year given spares that.
    sql = OpenConfiguredDatabase(config, 0, options.lock_wait);
    AccountingYears years = years_of(sql.get());
    std::optional<int64_t> last = years.Last();
    if (!last) RaiseDataSet(ErrorKind::kNotFound, shown, NoYear(std::nullopt, years));
    // The year before would be taken for the one the user works in, and its data changed.
    if (years.IsBroken(*last)) {
      RaiseDataSet(ErrorKind::kNotFound, shown,
                   "the last accounting year, " + std::to_string(*last) + ", " + years.Lack(*last) +
                       "; no earlier year is taken in its place (years: " + years.Listed() + ")");
    }
    year = *last;
  }
  if (!fs::is_directory(YearDir(root, year), ec)) {
    // The years that exist help whoever mistyped one; not knowing them (a server that is
    // down) leaves the list out rather than hiding the error asked about.
    std::optional<AccountingYears> years;
    (void)RunSilently([&] {
      std::unique_ptr<Backend> database =
          sql ? std::move(sql) : OpenConfiguredDatabase(config, 0, options.lock_wait);
      years = years_of(database.get());
    });
    RaiseDataSet(ErrorKind::kNotFound, shown,
                 years ? NoYear(year, *years) : "no accounting year " + std::to_string(year));
  }

  auto stores = std::make_unique<Stores>();
  stores->given_root = options.root;
  stores->shown_root = given.text;
  stores->root_dir = root_dir;
  stores->files = OpenFiles(root_dir, library_root, stores->shown_root, YearDir(library_root, year),
                            options.lock_wait, options.create_company_table, options.read_only,
                            config.codepage, options.os);
  if (sql) {
    ChangeConfiguredYear(config, sql, year, options.lock_wait);
  } else {
    sql = OpenConfiguredDatabase(config, year, options.lock_wait);
  }
  stores->sql = std::move(sql);
  for (const std::string& table : config.sql_tables) {
    if (!stores->sql || !stores->sql->IsSqlTable(table)) {
      RaiseDataSet(ErrorKind::kNotFound,
                   Utf8ToCp852(DataSetConfigPlace(options.root, config.sql_tables_line)),
                   "sql_tables names " + table + ", which the database " +
                       Utf8ToCp852(config.database) + " does not hold");
    }
  }
  if (!SqlTables(config.sql_tables).Holds(stores->sql.get(), kFirma)) {
    RefuseAmbiguousCompanyTable(shown, options.root, year);
  }
  stores->composite =
      std::make_unique<CompositeBackend>(stores->files.get(), stores->sql.get(), config.sql_tables);
  if (options.read_only) {
    // The places answer through the host, which exists before the layer is asked anything.
    Stores* s = stores.get();
    stores->overlay = std::make_unique<OverlayBackend>(
        *stores->composite,
        OverlayPlaces{
            .key = [s](std::string_view table,
                       const Value* y) { return s->host->TableKey(table, y); },
            .in_sql = [s](std::string_view table) { return s->composite->InSql(table); },
            .year = [s] { return s->host->year(); },
            .held =
                [s](const std::string& table, int64_t record, std::string_view operation) {
                  s->host->NoteHeld({table, record, std::string(operation)});
                }});
  }
  auto host = std::unique_ptr<DataSetHost>(
      new DataSetHost(std::move(stores), options, year, root, library_root));
  host->stores_->config = std::move(config);
  DataSetHost* raw = host.get();
  raw->stores_->host = raw;
  host->stores_->composite->set_follow([raw] { raw->FollowTheYear(); });
  return host;
}

DataSetHost::DataSetHost(std::unique_ptr<Stores> stores, const DataSetOptions& options,
                         int64_t year, const std::string& root, const std::string& library_root)
    : ServiceHost(stores->Top(), options.call_log),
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
      read_only_(options.read_only),
      os_(options.os),
      log_file_(options.log_file) {
  set_lock_wait(options.lock_wait);
  set_journal(&changes_);
  Globals& g = globals();
  g.Set(kKatalogKorzenia, Str(library_root));
  g.Set(kKatalogDanych, Str(library_data_dir_));
  g.Set(kRokKsiegowy, Int(year));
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
  // Listed through the root as given, which an unreadable directory's error names.
  return YearsOf(stores_->given_root, stores_->sql.get(), stores_->composite->InSql(kFirma)).years;
}

namespace {

// The DBF tables of a directory (files named *.dbf in any letter case), as the library names
// them: `dir` followed by "\" and the file's name without its extension. A name code page
// 852 cannot hold is no table the library could name.
void AddDbfTables(const fs::path& dir, const std::string& library_dir,
                  std::vector<std::string>& tables) {
  constexpr std::string_view kExtension = ".dbf";
  std::vector<std::string> found;
  ForEachEntry(dir, [&](const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    std::error_code ec;
    if (name.size() <= kExtension.size() || !entry.is_regular_file(ec) ||
        !EqualsIgnoreCase(std::string_view(name).substr(name.size() - kExtension.size()),
                          kExtension)) {
      return true;
    }
    Cp852Conversion stem = ConvertUtf8ToCp852(name.substr(0, name.size() - kExtension.size()));
    if (!stem.misfit) found.push_back(library_dir + "\\" + stem.text);
    return true;
  });
  std::sort(found.begin(), found.end());
  tables.insert(tables.end(), found.begin(), found.end());
}

}  // namespace

std::vector<Error> DataSetHost::CheckTables() {
  std::vector<Error> found;
  auto note = [&](Error e) {
    e.operation = "check";
    const std::string message = e.Message();
    if (std::none_of(found.begin(), found.end(),
                     [&](const Error& f) { return f.Message() == message; })) {
      found.push_back(std::move(e));
    }
  };
  std::vector<std::string> tables = stores_->composite->reached();
  std::optional<Error> unlisted = RunSilently([&] {
    AddDbfTables(data_dir_, library_data_dir_, tables);
    ForEachEntry(data_dir_, [&](const fs::directory_entry& entry) {
      std::string name = entry.path().filename().string();
      std::error_code ec;
      if (EqualsIgnoreCase(name, "Tabele") && entry.is_directory(ec)) {
        AddDbfTables(entry.path(), library_data_dir_ + "\\" + Utf8ToCp852(name), tables);
      }
      return true;
    });
  });
  if (unlisted) note(std::move(*unlisted));
  for (const std::string& table : stores_->config.sql_tables) tables.push_back(table);
  for (const TableDef& def : Definitions()) {
    if (stores_->composite->InSql(def.name)) tables.emplace_back(def.name);
  }
  std::vector<std::string> checked;
  for (const std::string& table : tables) {
    if (std::find(checked.begin(), checked.end(), table) != checked.end()) continue;
    checked.push_back(table);
    if (std::optional<Error> e = RunSilently([&] { stores_->Top().CheckTable(table); })) {
      note(std::move(*e));
    }
  }
  return found;
}

std::vector<Change> DataSetHost::TakeChanges() {
  std::vector<Change> taken;
  taken.swap(changes_);
  return taken;
}

void DataSetHost::NoteHeld(HeldRecord held) {
  if (std::find(held_.begin(), held_.end(), held) == held_.end()) held_.push_back(std::move(held));
}

// A read-only run's records are seen below the work areas, where the test that takes nothing
// is made (OverlayPlaces::held).
void DataSetHost::HeldByOther(std::string_view table, int64_t record, std::string_view operation) {
  if (!read_only_) NoteHeld({std::string(table), record, std::string(operation)});
}

std::vector<HeldRecord> DataSetHost::TakeHeld() {
  std::vector<HeldRecord> taken;
  taken.swap(held_);
  return taken;
}

void DataSetHost::FollowTheYear() {
  const Value& dir = globals().Get(kKatalogDanych);
  const Value& year = globals().Get(kRokKsiegowy);
  if (!dir.IsString()) {
    RaiseDataSet(ErrorKind::kArgument, std::string(kKatalogDanych),
                 std::string(kKatalogDanych) + " holds " + Repr(dir) +
                     ", not the directory of the accounting year; no table of the year can be "
                     "found");
  }
  bool whole_year =
      year.IsWhole() || (year.IsDecimal() && year.AsDecimal() == double(int64_t(year.AsDecimal())));
  if (!whole_year && stores_->sql) {
    RaiseDataSet(ErrorKind::kArgument, std::string(kRokKsiegowy),
                 std::string(kRokKsiegowy) + " holds " + Repr(year) +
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
    files = OpenFiles(stores_->root_dir, library_root_, stores_->shown_root, dir.AsString(),
                      lock_wait_, create_company_table_, read_only_, stores_->config.codepage, os_);
  }
  if (year_changed && stores_->sql)
    sql = OpenConfiguredDatabase(stores_->config, new_year, lock_wait_);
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

std::string DataSetHost::TableKey(std::string_view table, const Value* year) const {
  std::string_view last = TableOfPath(table);
  std::string name = ToUpperAscii(last);
  if (stores_->composite->InSql(table)) return "sql:" + name;
  // A file's key is its year's directory and its name: a bare name lies in the accounting
  // year's directory, a path in its own, and the settings table in the Tabele directory of a
  // year, whose bare name reaches it too.
  std::string dir;
  if (year != nullptr && year->IsNumber() && name == kFirma) {
    dir = YearDir(library_root_, int64_t(year->AsNumber()));
  } else if (last.size() == table.size()) {
    dir = library_data_dir_;
  } else {
    dir = std::string(table.substr(0, table.size() - last.size() - 1));
  }
  for (char& c : dir) c = c == '\\' ? '/' : FoldCase(c);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  constexpr std::string_view kTabele = "/tabele";
  if (dir.size() > kTabele.size() &&
      dir.compare(dir.size() - kTabele.size(), kTabele.size(), kTabele) == 0) {
    dir.resize(dir.size() - kTabele.size());
  }
  return "file:" + dir + "/" + name;
}

bool DataSetHost::WithServiceTable(std::string_view table, bool create,
                                   const std::function<void()>& body) {
  int selected = WorkAreaHost::SELECT();
  int area = OpenForService(table);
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
  WithServiceTable(kZpldruk, false, [&] {
    for (; !configured && !WorkAreaHost::Eof(); WorkAreaHost::DBSKIP()) {
      Value active = ReadColumn(kAktywna);
      configured = active.IsLogical() && active.AsLogical() && !IsEmpty(ReadColumn(kAdres));
    }
  });
  return configured;
}

void DataSetHost::LoadVatRates() {
  Array rates;
  WithServiceTable(kStawki, false, [&] {
    for (; !WorkAreaHost::Eof(); WorkAreaHost::DBSKIP()) {
      Value symbol = ReadColumn(kSymbol);
      rates.push_back(
          Value::NewArray({Str(std::string(TrimBlanks(symbol.IsString() ? symbol.AsString() : ""))),
                           ReadColumn(kStawka)}));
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

namespace {

// The record of a special counterparty of that name: its name, trailing blanks aside, and an
// ID. A record of that name without an ID (written by another program) is no counterparty:
// taking it would have the library create one at every selection.
bool IsCustomerNamed(const Value& stored_name, const Value& id, const Value& name) {
  return name.IsString() && stored_name.IsString() &&
         TrimBlanks(stored_name.AsString()) == TrimBlanks(name.AsString()) && !IsEmpty(id);
}

}  // namespace

Value DataSetHost::FindSpecialCustomer(const Value& name) {
  Value found;
  if (!name.IsString()) return found;
  WithServiceTable(kKontrspec, true, [&] {
    for (; !WorkAreaHost::Eof(); WorkAreaHost::DBSKIP()) {
      Value id = ReadColumn(kId);
      if (IsCustomerNamed(ReadColumn(kNazwa), id, name)) {
        found = std::move(id);
        return;
      }
    }
  });
  return found;
}

Value DataSetHost::CreateSpecialCustomer(const Value& name, const Value& short_name) {
  Value id;
  WithServiceTable(kKontrspec, true, [&] {
    // Find or create as one step against every other user: another workstation's first
    // selection may have created it since we looked, or be choosing the same next ID now.
    SerializeAppends(kKontrspec, [&] {
      int64_t last = 0;
      for (; !WorkAreaHost::Eof(); WorkAreaHost::DBSKIP()) {
        Value v = ReadColumn(kId);
        if (IsCustomerNamed(ReadColumn(kNazwa), v, name)) {
          id = v;
          return;
        }
        if (v.IsNumber()) last = std::max(last, int64_t(v.AsNumber()));
      }
      WorkAreaHost::RECAPPEND(Bool(true));
      id = Int(last + 1);
      WriteColumn(kId, id);
      WriteColumn(kNazwa, name);
      WriteColumn(kSkrot, short_name);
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
  WithServiceTable(kFirma, false, [&] {
    if (!WorkAreaHost::RECLOCK()) return;
    WriteColumn(kGospMag, Int(keeps_warehouse ? 1 : 2));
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
