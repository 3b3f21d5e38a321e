// The accounting years of a data set: the year directories holding a company table, or those
// whose company row the SQL database holds, and the broken ones that do not (YearsOf,
// AccountingYears, DataSetAccountingYears), and the year directory that holds its company table
// twice (RefuseAmbiguousCompanyTable).
#include "firma/host/real/data_set_years.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/host/paths/path_rules.h"
#include "firma/host/paths/system_names.h"
#include "firma/host/real/composite_backend.h"
#include "firma/host/real/data_set_config.h"
#include "firma/host/real/data_set_errors.h"
#include "firma/host/table_names.h"

namespace fl::host {

namespace fs = std::filesystem;

const std::string kCompanyFile = std::string(kFirma) + ".dbf";

namespace {

[[noreturn]] void RaiseUnreadableDirectory(const std::string& dir, int error) {
  RaiseSystem(ErrorKind::kIo, dir,
              "the directory cannot be read, so the data set's accounting years are not known",
              std::strerror(error));
}

}  // namespace

std::string NoYear(std::optional<int64_t> asked, const AccountingYears& years) {
  std::string out = "no accounting year";
  if (asked) out += " " + std::to_string(*asked);
  return out + " (years: " + years.Listed() + ")";
}

namespace {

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

}  // namespace

std::optional<FileType> DirectoryEntry::Type(int* error) const {
  FileInfo info;
  const int err = Env::Default().StatAt(Handle::kWorkingDirectory, path, true, &info);
  if (err == 0) return info.type;
  if (error != nullptr) *error = err == ENOENT || err == ENOTDIR ? 0 : err;
  return std::nullopt;
}

void ForEachEntry(const std::string& dir, const std::function<bool(const DirectoryEntry&)>& each) {
  Env& env = Env::Default();
  Handle raw = Handle::kNone;
  std::vector<std::string> names;
  int err = dir.empty() ? ENOENT : env.OpenPath(dir, OpenOptions{.directory = true}, &raw);
  if (err == 0) {
    OwnedHandle held(env, raw);
    err = env.List(held.get(), &names);
  }
  // Nothing is taken from a listing cut short.
  if (err != 0) RaiseUnreadableDirectory(dir, err);
  for (std::string& name : names) {
    std::string path = paths::NarrowName(paths::PathOfName(dir) / paths::PathOfName(name));
    if (!each(DirectoryEntry{std::move(name), std::move(path)})) return;
  }
}

namespace {

bool IsYearName(const std::string& name) {
  return name.size() == 4 && std::all_of(name.begin(), name.end(),
                                         [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The company tables of a year directory: its files named FIRMA.dbf in any letter case.
std::vector<DirectoryEntry> CompanyFiles(const std::string& dir) {
  std::vector<DirectoryEntry> files;
  ForEachEntry(dir, [&](const DirectoryEntry& f) {
    if (EqualsIgnoreCase(f.name, kCompanyFile) && f.Type() == FileType::kFile) files.push_back(f);
    return true;
  });
  std::sort(files.begin(), files.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.path < b.path; });
  return files;
}

}  // namespace

AccountingYears YearsOf(const std::string& root, Backend* sql, bool company_in_sql) {
  AccountingYears out;
  out.company_in_sql = company_in_sql;
  std::vector<int64_t> rows = company_in_sql ? SqlYears(*sql) : std::vector<int64_t>();
  ForEachEntry(root, [&](const DirectoryEntry& dir) {
    if (!IsYearName(dir.name)) return true;
    int error = 0;
    const bool is_dir = dir.Type(&error) == FileType::kDirectory;
    if (error != 0) RaiseUnreadableDirectory(dir.path, error);
    if (!is_dir) return true;
    const int64_t year = std::stoll(dir.name);
    const bool has_company = company_in_sql
                                 ? std::find(rows.begin(), rows.end(), year) != rows.end()
                                 : !CompanyFiles(dir.path).empty();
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
  return paths::Join(paths::kNativePathStyle, root, std::to_string(year));
}

// Two company tables of the year whose names differ only in letter case hold two companies
// for all anyone knows, and which one the files store would open is no choice to make: the
// year cannot be used until one is renamed or removed. The same file under two names (a link)
// is one table.
void RefuseAmbiguousCompanyTable(const std::string& shown, const std::string& root, int64_t year) {
  std::vector<DirectoryEntry> files = CompanyFiles(YearDir(root, year));
  Env& env = Env::Default();
  auto id = [&](const DirectoryEntry& f) -> std::optional<FileId> {
    FileInfo info;
    if (env.StatAt(Handle::kWorkingDirectory, f.path, true, &info) != 0) return std::nullopt;
    return info.id;
  };
  bool one_file = true;
  const std::optional<FileId> first = files.empty() ? std::nullopt : id(files[0]);
  for (size_t i = 1; one_file && i < files.size(); ++i) {
    one_file = first && id(files[i]) == first;
  }
  if (one_file) return;
  std::string named;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) named += i + 1 == files.size() ? " and " : ", ";
    named += paths::Join(paths::kNativePathStyle, std::to_string(year), Utf8ToCp852(files[i].name));
  }
  RaiseDataSet(ErrorKind::kArgument, shown,
               kCompanyFile + " is ambiguous: " + named + " differ only in letter case");
}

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

}  // namespace fl::host
