// The data set's configuration:
//   - reading the file without following it into a FIFO or a device (ReadConfigText),
//   - the lines of the file (ReadDataSetConfig),
//   - confining the SQLite database's path to the data set (Confined),
//   - opening the database the configuration names (OpenConfiguredDatabase), and changing its
//     year (ChangeConfiguredYear).
#include "firma/host/real/data_set_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/real/data_set_errors.h"
#include "firma/host/real/postgres_loader.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/host/table_names.h"

namespace fl::host {

namespace fs = std::filesystem;

namespace {

const std::string kConfigFile(kDataSetConfigFile);

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// A path given by the configuration, resolved against the root; it must stay inside it.
std::string Confined(const std::string& root, const std::string& relative, int line) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::path(root), ec);
  fs::path full;
  if (!ec) full = fs::weakly_canonical(base / fs::path(relative), ec);
  if (ec) {
    // A link loop, a name too long for the system, a directory we may not enter.
    RaiseSystem(ErrorKind::kArgument, DataSetConfigPlace(root, line),
                "the database " + Utf8ToCp852(relative) + " cannot be resolved", ec.message());
  }
  auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  if (b != base.end()) {
    RaiseDataSet(ErrorKind::kArgument, Utf8ToCp852(DataSetConfigPlace(root, line)),
                 "the database " + Utf8ToCp852(relative) + " lies outside the data set");
  }
  // Reached from the root as the user gave it, so that the store's messages name it so; the
  // rest is the canonical path below the root, confined above.
  fs::path below;
  for (; f != full.end(); ++f) below /= *f;
  return (fs::path(root) / below).string();
}

// The configuration's text; nothing when there is no configuration.
std::optional<std::string> ReadConfigText(const std::string& root) {
  fs::path path = fs::path(root) / kConfigFile;
  std::string place = DataSetConfigPlace(root);
  // Without blocking: a FIFO put there opens at once and is then refused as not a file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    if (error == ENOENT && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      return std::nullopt;
    }
    // A link to nothing names a configuration that is not there: the data set's to mend.
    if (error == ENOENT)
      RaiseDataSet(ErrorKind::kNotFound, Utf8ToCp852(place), "a link to nothing");
    RaiseSystem(ErrorKind::kIo, place, "cannot be opened", std::strerror(error));
  }
  ScopeExit close_fd([fd] { ::close(fd); });
  auto unreadable = [&](int error) {
    RaiseSystem(ErrorKind::kIo, place, "cannot be read", std::strerror(error));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) unreadable(errno);
  if (!S_ISREG(st.st_mode)) {
    RaiseDataSet(ErrorKind::kArgument, Utf8ToCp852(place), "not a regular file");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) unreadable(errno);
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  return text;
}

}  // namespace

std::string DataSetConfigPlace(const std::string& root, int line) {
  std::string place = (fs::path(root) / kConfigFile).string();
  return line > 0 ? place + ":" + std::to_string(line) : place;
}

DataSetConfig ReadDataSetConfig(const std::string& root) {
  DataSetConfig config;
  std::optional<std::string> content = ReadConfigText(root);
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
        config.database = Confined(root, rest, line_number);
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
    case DataSetConfig::Sql::kSqlite:
      return NewSqliteBackend({.database = config.database, .year = year, .lock_wait = lock_wait});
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
