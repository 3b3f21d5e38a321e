// The data set's configuration:
//   - reading the file beneath the root's handle, without following it into a FIFO or a
//     device (ReadConfigText),
//   - the lines of the file (ReadDataSetConfig),
//   - confining the SQLite database's path to the data set, beneath the root's handle
//     (Confined),
//   - opening the database the configuration names (OpenConfiguredDatabase), and changing its
//     year (ChangeConfiguredYear).
#include "firma/host/real/data_set_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/env/env.h"
#include "firma/host/paths/path_rules.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/real/data_set_errors.h"
#include "firma/host/real/postgres_loader.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/host/table_names.h"

namespace fl::host {

namespace fs = std::filesystem;

namespace {

const std::string kConfigFile(kDataSetConfigFile);
constexpr paths::PathStyle kStyle = paths::kNativePathStyle;

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// The names an absolute link's text may give the root by: as the caller named it, and
// canonical.
std::vector<std::string> RootNames(const std::string& root) {
  std::vector<std::string> names = {paths::Normal(kStyle, root)};
  std::string canonical;
  if (Env::Default().Canonical(root, &canonical) == 0) names.push_back(std::move(canonical));
  return names;
}

// A path given by the configuration, found beneath the root's handle; it must stay inside
// the data set, links followed only there. Its path beneath the root, free of links as far as
// it exists.
std::string Confined(const std::string& root, const dbf::Root& root_dir, const std::string& given,
                     int line) {
  const std::string place = DataSetConfigPlace(root, line);
  auto outside = [&] {
    RaiseDataSet(ErrorKind::kArgument, Utf8ToCp852(place),
                 "the database " + Utf8ToCp852(given) + " lies outside the data set");
  };
  auto unresolved = [&](const std::string& detail) {
    // A link loop, a name too long for the system, a directory we may not enter.
    RaiseSystem(ErrorKind::kArgument, place,
                "the database " + Utf8ToCp852(given) + " cannot be resolved", detail);
  };
  const std::vector<std::string> names = RootNames(root);
  std::optional<std::vector<std::string>> parts;
  if (paths::Parse(kStyle, given).start != paths::ParsedPath::Start::kRelative) {
    // Windows' "\firma.db" lies on the root's drive, as the system takes it from there.
    parts = paths::Below(kStyle, names, paths::Absolute(kStyle, names.back(), given),
                         paths::Text::kUtf8);
  } else {
    parts = paths::Descend(kStyle, {}, given);
  }
  if (!parts || parts->empty()) outside();
  Env& os = Env::Default();
  dbf::Walked walked = dbf::WalkBeneath(
      os, root_dir.fd(), names, std::move(*parts),
      dbf::ExactEntry(os, root_dir.fd(),
                      [&](const std::string&, int error) { unresolved(std::strerror(error)); }));
  using End = dbf::Walked::End;
  if (walked.end == End::kOutside) outside();
  if (walked.end == End::kDangling) unresolved("a symbolic link to nothing");
  if (walked.end == End::kLoop) unresolved(std::strerror(ELOOP));
  if (walked.end == End::kFailed) unresolved(std::strerror(walked.error));
  return walked.relative;
}

// The configuration's text; nothing when there is no configuration. The file is found beneath
// the root's handle, and opened without blocking: a FIFO put there opens at once and is
// then refused as not a file.
std::optional<std::string> ReadConfigText(const std::string& root, const dbf::Root& root_dir) {
  const std::string place = DataSetConfigPlace(root);
  auto cannot_open = [&](int error) {
    RaiseSystem(ErrorKind::kIo, place, "cannot be opened", std::strerror(error));
  };
  auto not_regular = [&] {
    RaiseDataSet(ErrorKind::kArgument, Utf8ToCp852(place), "not a regular file");
  };
  Env& os = Env::Default();
  dbf::Walked walked =
      dbf::WalkBeneath(os, root_dir.fd(), RootNames(root), {kConfigFile},
                       dbf::ExactEntry(os, root_dir.fd(),
                                       [&](const std::string&, int error) { cannot_open(error); }));
  using End = dbf::Walked::End;
  if (walked.end == End::kMissing) return std::nullopt;
  // A link to nothing names a configuration that is not there: the data set's to mend.
  if (walked.end == End::kDangling) {
    RaiseDataSet(ErrorKind::kNotFound, Utf8ToCp852(place), "a link to nothing");
  }
  if (walked.end == End::kOutside) {
    RaiseDataSet(ErrorKind::kArgument, Utf8ToCp852(place),
                 "a symbolic link out of the data set, which is not followed");
  }
  if (walked.end == End::kLoop) cannot_open(ELOOP);
  if (walked.end == End::kFailed) cannot_open(walked.error);
  Handle raw = Handle::kNone;
  if (int error =
          os.OpenBeneath(root_dir.fd(), walked.relative, OpenOptions{.no_wait = true}, &raw);
      error != 0) {
    if (error == ENOENT) return std::nullopt;  // removed since it was found
    if (error == ENXIO) not_regular();
    if (error == ELOOP || error == EXDEV) {
      RaiseDataSet(ErrorKind::kArgument, Utf8ToCp852(place),
                   "a symbolic link appeared on its path, which is not followed");
    }
    cannot_open(error);
  }
  OwnedHandle fd(os, raw);
  auto unreadable = [&](int error) {
    RaiseSystem(ErrorKind::kIo, place, "cannot be read", std::strerror(error));
  };
  FileInfo st;
  if (int err = os.Stat(fd.get(), &st); err != 0) unreadable(err);
  if (st.type != FileType::kFile) not_regular();
  if (int err = os.MakeBlocking(fd.get()); err != 0) unreadable(err);
  std::string text;
  if (int err = ReadToEnd(os, fd.get(), &text); err != 0) unreadable(err);
  return text;
}

}  // namespace

std::string DataSetConfigPlace(const std::string& root, int line) {
  std::string place = paths::Join(kStyle, root, kConfigFile);
  return line > 0 ? place + ":" + std::to_string(line) : place;
}

DataSetConfig ReadDataSetConfig(const std::string& root,
                                std::shared_ptr<const dbf::Root> root_dir) {
  DataSetConfig config;
  if (!root_dir) {
    int error = 0;
    root_dir = dbf::Root::TryOpen(Env::Default(), root, &error);
    if (!root_dir) {
      // No root, no configuration: whoever opens the data set names the root as missing.
      if (error == ENOENT || error == ENOTDIR) return config;
      RaiseSystem(ErrorKind::kIo, DataSetConfigPlace(root), "cannot be opened",
                  std::strerror(error));
    }
  }
  std::optional<std::string> content = ReadConfigText(root, *root_dir);
  if (!content) return config;
  std::istringstream in(*content);
  std::string text;
  int line_number = 0;
  int sql_line = 0;
  int codepage_line = 0;
  while (std::getline(in, text)) {
    ++line_number;
    std::string used = text.substr(0, text.find('#'));
    auto bad = [&](const std::string& why) {
      RaiseDataSet(ErrorKind::kArgument, Utf8ToCp852(DataSetConfigPlace(root, line_number)), why);
    };
    // A comment may be in any encoding; what is read must be UTF-8, as the system's paths are.
    std::optional<Cp852Misfit> misfit = ConvertUtf8ToCp852(used).misfit;
    if (misfit && misfit->kind == Cp852Misfit::Kind::kInvalidUtf8) bad(misfit->DescribeInCp852());
    std::string line = Trim(used);
    if (line.empty()) continue;
    size_t eq = line.find('=');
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
        config.database_beneath = Confined(root, *root_dir, rest, line_number);
        // Named from the root as the user gave it, as the store's messages name it.
        config.database =
            paths::Join(kStyle, paths::TrimSeparators(kStyle, root), config.database_beneath);
        config.root_dir = root_dir;
      } else if (kind == "postgres") {
        config.sql = DataSetConfig::Sql::kPostgres;
        config.database = rest;
      } else {
        bad("unknown database kind " + kind + " (kinds: sqlite, postgres)");
      }
    } else if (key == "sql_tables") {
      config.sql_tables_line = line_number;
      std::istringstream names(value);
      for (std::string name; names >> name;) config.sql_tables.push_back(ToUpperAscii(name));
    } else if (key == "codepage") {
      // As with the database: two code pages named leave the data set's texts to a guess.
      if (codepage_line != 0) {
        bad("a second codepage line; line " + std::to_string(codepage_line) +
            " already names the code page");
      }
      codepage_line = line_number;
      std::string page = ToUpperAscii(value);
      if (page == "852") {
        config.codepage = dbf::CodePage::k852;
      } else if (page == "1250") {
        config.codepage = dbf::CodePage::k1250;
      } else if (page == "MAZOVIA") {
        config.codepage = dbf::CodePage::kMazovia;
      } else {
        bad("unknown code page " + (value.empty() ? "\"\"" : Utf8ToCp852(value)) +
            " (code pages: 852, 1250, mazovia)");
      }
    } else {
      bad("unknown key " + key + " (keys: sql, sql_tables, codepage)");
    }
  }
  return config;
}

std::unique_ptr<Backend> OpenConfiguredDatabase(const DataSetConfig& config, int64_t year,
                                                std::chrono::milliseconds lock_wait,
                                                DatabaseUse use) {
  switch (config.sql) {
    case DataSetConfig::Sql::kNone:
      return nullptr;
    case DataSetConfig::Sql::kSqlite: {
      // Found beneath the root's handle at each open, so that a directory swapped for a link
      // since the configuration was read leads nowhere.
      std::function<int(Handle*)> open_directory;
      if (config.root_dir) {
        const size_t slash = config.database_beneath.find_last_of('/');
        open_directory = [root_dir = config.root_dir,
                          dir = slash == std::string::npos
                                    ? std::string()
                                    : config.database_beneath.substr(0, slash)](Handle* out) {
          return Env::Default().OpenBeneath(root_dir->fd(), dir, OpenOptions{.directory = true},
                                            out);
        };
      }
      return NewSqliteBackend({.database = config.database,
                               .open_directory = std::move(open_directory),
                               .year = year,
                               .lock_wait = lock_wait});
    }
    case DataSetConfig::Sql::kPostgres: {
      // Every selection opens the year's company row and loads the settings; the years are
      // the company rows.
      std::vector<std::string> read_ahead;
      for (std::string_view table : {kFirma, kUstaw}) {
        if (use == DatabaseUse::kYears && table != kFirma) continue;
        const bool kept =
            config.sql_tables.empty() ||
            std::any_of(config.sql_tables.begin(), config.sql_tables.end(),
                        [&](const std::string& t) { return EqualsIgnoreCase(t, table); });
        if (kept) read_ahead.emplace_back(table);
      }
      return OpenPostgres({.conninfo = config.database,
                           .year = year,
                           .lock_wait = lock_wait,
                           .read_ahead = std::move(read_ahead)});
    }
  }
  return nullptr;
}

void ChangeConfiguredYear(const DataSetConfig& config, std::unique_ptr<Backend>& database,
                          int64_t year, std::chrono::milliseconds lock_wait) {
  switch (config.sql) {
    case DataSetConfig::Sql::kNone:
      return;
    case DataSetConfig::Sql::kSqlite:
      // Opening a file again is cheap and leaves the store's own rules alone.
      database.reset();
      database = OpenConfiguredDatabase(config, year, lock_wait);
      return;
    case DataSetConfig::Sql::kPostgres:
      // The connection stays: a run needs one, and each one costs round trips to the server.
      static_cast<PostgresBackend&>(*database).SetYear(year);
      return;
  }
}

}  // namespace fl::host
