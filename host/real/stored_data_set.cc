// The data set on disk:
//   opening          the root in its forms (ResolveRoot), the year asked for or the last one
//                    (ChooseYear), its directory (RefuseMissingYear), the stores of the year
//                    (OpenStores: the files, the database and what sql_tables lists of it)
//   the year         following RokKsiegowy and KatalogDanych (FollowTheYear): the new year's
//                    stores made before anything changes
//   the check        every table of the year looked at for damage (CheckTables)
//   the services     label printers, VAT rates, special counterparties, the warehouse
//                    decision, each in the data set's own table (WithServiceTable)
// The accounting years are found in data_set_years.cc, the configuration read in
// data_set_config.cc; the composite store that sends each table to the files or the database is
// composite_backend.cc.
#include "firma/host/real/stored_data_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "firma/common/cp852.h"
#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/definitions.h"
#include "firma/host/env/cp852_env.h"
#include "firma/host/real/data_set_errors.h"
#include "firma/host/real/data_set_years.h"
#include "firma/host/table_names.h"

namespace fl::host {

namespace {

using Root = StoredDataSet::Root;

// Paths are the system's (UTF-8) toward the system, and library texts (code page 852) in the
// global variables, in the paths the library composes and in messages. The data set's own
// errors name the root as the user gave it, and the paths under it that way too.
Root ResolveRoot(const std::string& given_root) {
  Cp852Conversion given = ConvertUtf8ToCp852(given_root);
  Root root{.given = given_root,
            .given_cp852 = given.text,
            .shown = given_root.empty() ? "\"\"" : given.text};
  const std::string& shown = root.shown;
  // A root that is not UTF-8, or holds what code page 852 lacks, may still name a directory,
  // but the library cannot name it; the fault is counted in the text the user gave.
  if (given.misfit) RaiseDataSet(ErrorKind::kArgument, shown, given.misfit->DescribeInCp852());
  Env& env = Env::Default();
  FileInfo info;
  const int err =
      given_root.empty() ? ENOENT : env.StatAt(Handle::kWorkingDirectory, given_root, true, &info);
  if (err != 0 && err != ENOENT && err != ENOTDIR) {
    RaiseSystem(ErrorKind::kIo, given_root, "the data set's directory cannot be examined",
                std::strerror(err));
  }
  if (err != 0) RaiseDataSet(ErrorKind::kNotFound, shown, "no such directory");
  if (info.type != FileType::kDirectory) {
    RaiseDataSet(ErrorKind::kArgument, shown, "not a directory");
  }
  if (int resolved = env.Canonical(given_root, &root.system); resolved != 0) {
    RaiseSystem(ErrorKind::kIo, given_root, "the data set's directory cannot be resolved",
                std::strerror(resolved));
  }
  // The directories above a relative root, or a link's target, are the system's to name.
  Cp852Conversion resolved = ConvertUtf8ToCp852(root.system);
  if (resolved.misfit) {
    RaiseDataSet(ErrorKind::kArgument, shown,
                 "its directory " + resolved.text + ": " + resolved.misfit->DescribeInCp852());
  }
  root.library = resolved.text;
  return root;
}

AccountingYears YearsIn(const Root& root, const DataSetConfig& config, Backend* database) {
  return YearsOf(root.given, database, SqlTables(config.sql_tables).Holds(database, kFirma));
}

// The year asked for, or else the last year of the data set, which must not be broken: the
// year before would be taken for the one the user works in, and its data changed. Finding the
// last year reads the database too, on the connection the selection then uses (left in
// `sql`); a year given spares that.
int64_t ChooseYear(const DataSetOptions& options, const Root& root, const DataSetConfig& config,
                   std::unique_ptr<Backend>& sql) {
  if (options.year) return *options.year;
  sql = OpenConfiguredDatabase(config, 0, options.lock_wait);
  AccountingYears years = YearsIn(root, config, sql.get());
  std::optional<int64_t> last = years.Last();
  if (!last) RaiseDataSet(ErrorKind::kNotFound, root.shown, NoYear(std::nullopt, years));
  if (years.IsBroken(*last)) {
    RaiseDataSet(ErrorKind::kNotFound, root.shown,
                 "the last accounting year, " + std::to_string(*last) + ", " + years.Lack(*last) +
                     "; no earlier year is taken in its place (years: " + years.Listed() + ")");
  }
  return *last;
}

// A year without its directory is no year of the data set. The years that exist help whoever
// mistyped one; not knowing them (a server that is down) leaves the list out rather than
// hiding the error asked about.
void RefuseMissingYear(const DataSetOptions& options, const Root& root, const DataSetConfig& config,
                       int64_t year, std::unique_ptr<Backend>& sql) {
  FileInfo info;
  if (Env::Default().StatAt(Handle::kWorkingDirectory, YearDir(root.system, year), true, &info) ==
          0 &&
      info.type == FileType::kDirectory) {
    return;
  }
  std::optional<AccountingYears> years;
  (void)RunSilently([&] {
    std::unique_ptr<Backend> database =
        sql ? std::move(sql) : OpenConfiguredDatabase(config, 0, options.lock_wait);
    years = YearsIn(root, config, database.get());
  });
  RaiseDataSet(ErrorKind::kNotFound, root.shown,
               years ? NoYear(year, *years) : "no accounting year " + std::to_string(year));
}

}  // namespace

std::unique_ptr<StoredDataSet> StoredDataSet::Open(const DataSetOptions& options,
                                                   Globals& globals) {
  Opening opening{.root = ResolveRoot(options.root)};
  // Opened once: every store of the data set reaches its files from it.
  opening.root_dir = std::make_shared<const dbf::Root>(Env::Default(), options.root);
  // The configuration comes first: a data set that names its database wrongly says so
  // before anything is looked for in it.
  opening.config = ReadDataSetConfig(options.root, opening.root_dir);
  std::unique_ptr<Backend> sql;
  opening.year = ChooseYear(options, opening.root, opening.config, sql);
  RefuseMissingYear(options, opening.root, opening.config, opening.year, sql);
  const DataSetConfig& config = opening.config;
  if (sql) {
    ChangeConfiguredYear(config, sql, opening.year, options.lock_wait);
  } else {
    sql = OpenConfiguredDatabase(config, opening.year, options.lock_wait);
  }
  for (const std::string& table : config.sql_tables) {
    if (!sql || !sql->IsSqlTable(table)) {
      RaiseDataSet(ErrorKind::kNotFound,
                   Utf8ToCp852(DataSetConfigPlace(options.root, config.sql_tables_line)),
                   "sql_tables names " + table + ", which the database " +
                       Utf8ToCp852(config.database) + " does not hold");
    }
  }
  if (!SqlTables(config.sql_tables).Holds(sql.get(), kFirma)) {
    RefuseAmbiguousCompanyTable(opening.root.shown, options.root, opening.year);
  }
  opening.sql = std::move(sql);
  return std::make_unique<StoredDataSet>(std::move(opening), options, globals);
}

StoredDataSet::StoredDataSet(Opening opening, const DataSetOptions& options, Globals& globals)
    : globals_(globals),
      root_(std::move(opening.root)),
      root_dir_(std::move(opening.root_dir)),
      config_(std::move(opening.config)),
      lock_wait_(options.lock_wait),
      create_company_table_(options.create_company_table),
      read_only_(options.read_only),
      os_(options.os),
      year_(opening.year),
      data_dir_(YearDir(root_.system, year_)),
      library_data_dir_(YearDir(root_.library, year_)),
      files_(OpenFiles(library_data_dir_)),
      sql_(std::move(opening.sql)),
      composite_(files_, sql_, config_.sql_tables) {
  if (read_only_) {
    overlay_ = std::make_unique<OverlayBackend>(
        composite_, OverlayYear{root_.library, library_data_dir_, year_});
  }
  globals_.Set(kKatalogKorzenia, Str(root_.library));
  globals_.Set(kKatalogDanych, Str(library_data_dir_));
  globals_.Set(kRokKsiegowy, Int(year_));
}

Backend& StoredDataSet::store() { return overlay_ ? static_cast<Backend&>(*overlay_) : composite_; }

// The store's messages name the root as the user gave it.
std::shared_ptr<Backend> StoredDataSet::OpenFiles(const std::string& library_data_dir) const {
  return dbf::NewDbfBackend({.root = root_.library,
                             .data_dir = library_data_dir,
                             .shown_root = root_.given_cp852,
                             .lock_wait = lock_wait_,
                             .create_year_tables = create_company_table_,
                             .read_only = read_only_,
                             .unmarked = config_.codepage,
                             .os = os_ != nullptr ? os_ : &Cp852Env(),
                             .root_dir = root_dir_});
}

Value StoredDataSet::NamedYear() const {
  const Value* year = globals_.Find(kRokKsiegowy);
  return year != nullptr ? *year : Value();
}

void StoredDataSet::FollowTheYear() {
  const Value& dir = globals_.Get(kKatalogDanych);
  const Value& year = globals_.Get(kRokKsiegowy);
  if (!dir.IsString()) {
    RaiseDataSet(ErrorKind::kArgument, std::string(kKatalogDanych),
                 std::string(kKatalogDanych) + " holds " + Repr(dir) +
                     ", not the directory of the accounting year; no table of the year can be "
                     "found");
  }
  bool whole_year =
      year.IsWhole() || (year.IsDecimal() && year.AsDecimal() == double(int64_t(year.AsDecimal())));
  if (!whole_year && sql_) {
    RaiseDataSet(ErrorKind::kArgument, std::string(kRokKsiegowy),
                 std::string(kRokKsiegowy) + " holds " + Repr(year) +
                     ", not an accounting year; no company row of the year can be found");
  }
  int64_t new_year = whole_year ? int64_t(year.AsNumber()) : year_;
  bool dir_changed = dir.AsString() != library_data_dir_;
  bool year_changed = new_year != year_;
  if (!dir_changed && !year_changed) return;
  // The new stores are made before anything changes: a directory outside the data set, or one
  // that does not exist, is refused and the data set stays on the year it had.
  std::shared_ptr<Backend> files = dir_changed ? OpenFiles(dir.AsString()) : files_;
  std::shared_ptr<Backend> sql =
      year_changed && sql_ ? OpenConfiguredDatabase(config_, new_year, lock_wait_) : sql_;
  files_ = std::move(files);
  sql_ = std::move(sql);
  composite_.Retarget(files_, sql_);
  library_data_dir_ = dir.AsString();
  data_dir_ = Cp852ToUtf8(library_data_dir_);
  year_ = new_year;
  if (overlay_) overlay_->ServeYear({root_.library, library_data_dir_, year_});
}

std::vector<int64_t> StoredDataSet::Years() {
  // Listed through the root as given, which an unreadable directory's error names.
  return YearsOf(root_.given, sql_.get(), composite_.InSql(kFirma)).years;
}

Value StoredDataSet::AvailableYears() {
  Array out;
  for (int64_t y : Years()) out.push_back(Int(y));
  return Value::NewArray(std::move(out));
}

namespace {

// The DBF tables of a directory (files named *.dbf in any letter case), as the library names
// them: `dir` followed by "\" and the file's name without its extension. A name code page
// 852 cannot hold is no table the library could name.
void AddDbfTables(const std::string& dir, const std::string& library_dir,
                  std::vector<std::string>& tables) {
  constexpr std::string_view kExtension = ".dbf";
  std::vector<std::string> found;
  ForEachEntry(dir, [&](const DirectoryEntry& entry) {
    const std::string& name = entry.name;
    if (name.size() <= kExtension.size() || entry.Type() != FileType::kFile ||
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

std::vector<Error> StoredDataSet::CheckTables() {
  std::vector<Error> found;
  auto note = [&](Error e) {
    e.operation = "check";
    const std::string message = e.Message();
    if (std::none_of(found.begin(), found.end(),
                     [&](const Error& f) { return f.Message() == message; })) {
      found.push_back(std::move(e));
    }
  };
  std::vector<std::string> tables = composite_.reached();
  std::optional<Error> unlisted = RunSilently([&] {
    AddDbfTables(data_dir_, library_data_dir_, tables);
    ForEachEntry(data_dir_, [&](const DirectoryEntry& entry) {
      if (EqualsIgnoreCase(entry.name, kTabele) && entry.Type() == FileType::kDirectory) {
        AddDbfTables(entry.path, library_data_dir_ + "\\" + Utf8ToCp852(entry.name), tables);
      }
      return true;
    });
  });
  if (unlisted) note(std::move(*unlisted));
  for (const std::string& table : config_.sql_tables) tables.push_back(table);
  for (const TableDef& def : Definitions()) {
    if (composite_.InSql(def.name)) tables.emplace_back(def.name);
  }
  std::vector<std::string> checked;
  for (const std::string& table : tables) {
    if (std::find(checked.begin(), checked.end(), table) != checked.end()) continue;
    checked.push_back(table);
    std::optional<Error> e = RunSilently([&] {
      FollowTheYear();
      store().CheckTable(table);
    });
    if (e) note(std::move(*e));
  }
  return found;
}

bool StoredDataSet::WithServiceTable(WorkAreas& areas, std::string_view table, bool create,
                                     const std::function<void()>& body) {
  FollowTheYear();
  int selected = areas.SELECT();
  int area = areas.OpenIfExists(table, /*context=*/false);
  if (area >= 0) {
    // The selection that calls the service opened and reported the company record itself.
    (void)CheckCompanyRecord(areas, table, "OTWORZZBIOR", /*notice=*/false);
  } else {
    if (!create) return false;
    // A data set copied by hand may lack the tables the host itself keeps.
    areas.XDLSTRUCTUREUPDATE(library_data_dir_ + "\\" + std::string(table));
    area = areas.Open(table, /*context=*/false);
  }
  ScopeExit reselect([&] { areas.DBSELECTAREA(selected); });
  {
    // Closed however the body ends; after a body that succeeded, a failure to store its
    // changes is raised.
    ScopeExit close_on_failure([&] { (void)RunSilently([&] { areas.CloseArea(area, ""); }); });
    body();
    close_on_failure.Dismiss();
  }
  areas.CloseArea(area, "ZAMKNIJZBIOR");
  return true;
}

bool StoredDataSet::LabelPrinterConfigured(WorkAreas& areas) {
  bool configured = false;
  WithServiceTable(areas, kZpldruk, false, [&] {
    for (; !configured && !areas.Eof(); areas.DBSKIP()) {
      Value active = areas.ReadColumn(kAktywna);
      configured = active.IsLogical() && active.AsLogical() && !IsEmpty(areas.ReadColumn(kAdres));
    }
  });
  return configured;
}

std::optional<Array> StoredDataSet::VatRates(WorkAreas& areas) {
  Array rates;
  WithServiceTable(areas, kStawki, false, [&] {
    for (; !areas.Eof(); areas.DBSKIP()) {
      Value symbol = areas.ReadColumn(kSymbol);
      rates.push_back(
          Value::NewArray({Str(std::string(TrimBlanks(symbol.IsString() ? symbol.AsString() : ""))),
                           areas.ReadColumn(kStawka)}));
    }
  });
  if (rates.empty()) {
    // The Polish rates in force: basic, two reduced, zero, and exempt (no rate).
    for (auto [symbol, rate] : {std::pair{"23", 23.0}, {"8", 8.0}, {"5", 5.0}, {"0", 0.0}}) {
      rates.push_back(Value::NewArray({Str(symbol), Dec(rate)}));
    }
    rates.push_back(Value::NewArray({Str("zw"), Value()}));
  }
  return rates;
}

namespace {

// The record of a special counterparty of that name: its name, trailing blanks aside, and an
// ID. A record of that name without an ID (written by another program) is no counterparty:
// taking it would have the library create one at every selection.
bool IsCounterpartyNamed(const Value& stored_name, const Value& id, const Value& name) {
  return name.IsString() && stored_name.IsString() &&
         TrimBlanks(stored_name.AsString()) == TrimBlanks(name.AsString()) && !IsEmpty(id);
}

}  // namespace

Value StoredDataSet::FindSpecialCounterparty(WorkAreas& areas, const Value& name) {
  Value found;
  if (!name.IsString()) return found;
  WithServiceTable(areas, kKontrspec, true, [&] {
    for (; !areas.Eof(); areas.DBSKIP()) {
      Value id = areas.ReadColumn(kId);
      if (IsCounterpartyNamed(areas.ReadColumn(kNazwa), id, name)) {
        found = std::move(id);
        return;
      }
    }
  });
  return found;
}

Value StoredDataSet::CreateSpecialCounterparty(WorkAreas& areas, const Value& name,
                                               const Value& short_name) {
  Value id;
  WithServiceTable(areas, kKontrspec, true, [&] {
    // Find or create as one step against every other user: another workstation's first
    // selection may have created it since we looked, or be choosing the same next ID now.
    areas.SerializeAppends(kKontrspec, [&] {
      int64_t last = 0;
      for (; !areas.Eof(); areas.DBSKIP()) {
        Value v = areas.ReadColumn(kId);
        if (IsCounterpartyNamed(areas.ReadColumn(kNazwa), v, name)) {
          id = v;
          return;
        }
        if (v.IsNumber()) last = std::max(last, int64_t(v.AsNumber()));
      }
      areas.RECAPPEND(Bool(true));
      id = Int(last + 1);
      areas.WriteColumn(kId, id);
      areas.WriteColumn(kNazwa, name);
      areas.WriteColumn(kSkrot, short_name);
      areas.RECUNLOCK();
    });
  });
  return id;
}

void StoredDataSet::StoreWarehouseDecision(WorkAreas& areas, bool keeps_warehouse) {
  // Kept in the company record, where the next selection reads it and so does not scan again.
  // While another user holds the record the decision is not stored, without a message: the
  // next selection scans and decides again.
  WithServiceTable(areas, kFirma, false, [&] {
    if (!areas.RECLOCK()) return;
    areas.WriteColumn(kGospMag, Int(keeps_warehouse ? 1 : 2));
    areas.RECUNLOCK();
  });
}

}  // namespace fl::host
