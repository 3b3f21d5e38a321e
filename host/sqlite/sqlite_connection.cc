#include "host/sqlite/sqlite_connection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/cp852.h"
#include "common/names.h"

namespace fl::host::sqlite {

Error StoreError(const std::string& path, const Place& place, const Failure& failure) {
  // Messages are library texts: the system's path in code page 852.
  const std::string database = Utf8ToCp852(path);
  Error e;
  e.operation = std::string(place.operation);
  e.table = std::string(place.table);
  e.column = std::string(place.column);
  e.detail = Utf8ToCp852(failure.detail);
  const std::string subject = "database " + database;
  if (failure.os_error != 0) {
    e.kind = failure.os_error == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo;
    e.description = failure.file.empty() ? subject + " cannot be used"
                                         : "record-lock file " + Utf8ToCp852(failure.file) +
                                               " of " + subject + " cannot be used";
    if (e.detail.empty()) e.detail = std::strerror(failure.os_error);
    return e;
  }
  switch (failure.sqlite_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      e.kind = ErrorKind::kLocked;
      e.description = subject + " is locked by another user";
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      e.kind = ErrorKind::kCorrupt;
      e.description = subject + " is damaged";
      break;
    case SQLITE_CANTOPEN:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot be opened";
      break;
    case SQLITE_FULL:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot grow: the disk is full";
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      e.kind = ErrorKind::kIo;
      e.description = subject + " may not be written";
      break;
    case SQLITE_IOERR:
    case SQLITE_NOLFS:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot be read or written";
      break;
    case SQLITE_NOMEM:
      e.kind = ErrorKind::kInternal;
      e.description = subject + ": out of memory";
      break;
    default:
      e.kind = ErrorKind::kDatabase;
      e.description = subject + " refused the operation";
      break;
  }
  if (failure.sqlite_code != 0) {
    e.detail +=
        (e.detail.empty() ? "" : ", ") + std::string("code ") + std::to_string(failure.sqlite_code);
  }
  return e;
}

void RaiseStore(const std::string& database, const Place& place, const Failure& failure) {
  Raise(StoreError(database, place, failure));
}

// ---- Statement ----

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use, const Place& place)
    : connection_(connection), stmt_(stmt), in_use_(in_use), place_(place) {}

Statement::~Statement() {
  if (in_use_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

void Statement::Bind(int index, const Cell& cell) {
  int rc = SQLITE_OK;
  switch (cell.type) {
    case Cell::Type::kNull:
      rc = sqlite3_bind_null(stmt_, index);
      break;
    case Cell::Type::kInteger:
      rc = sqlite3_bind_int64(stmt_, index, cell.integer);
      break;
    case Cell::Type::kReal:
      rc = sqlite3_bind_double(stmt_, index, cell.real);
      break;
    case Cell::Type::kText:
      rc = sqlite3_bind_text(stmt_, index, cell.bytes.data(), int(cell.bytes.size()),
                             SQLITE_TRANSIENT);
      break;
    case Cell::Type::kBlob:
      rc = sqlite3_bind_blob(stmt_, index, cell.bytes.data(), int(cell.bytes.size()),
                             SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

void Statement::BindInteger(int index, int64_t n) {
  int rc = sqlite3_bind_int64(stmt_, index, n);
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

void Statement::BindText(int index, std::string_view s) {
  int rc = sqlite3_bind_text(stmt_, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  connection_.Raise(rc, place_);
}

void Statement::Run() {
  while (Step()) {
  }
}

Cell Statement::Column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return Cell::Integer(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return Cell::Real(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT: {
      // Read as stored: the bytes are code page 852 and must not be converted.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return Cell::Text(std::string(text, size_t(sqlite3_column_bytes(stmt_, index))));
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
      Cell c;
      c.type = Cell::Type::kBlob;
      if (blob != nullptr) c.bytes.assign(blob, size_t(sqlite3_column_bytes(stmt_, index)));
      return c;
    }
    default:
      return Cell::Null();
  }
}

int64_t Statement::ColumnInteger(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::ColumnText(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return "";
  return std::string(text, size_t(sqlite3_column_bytes(stmt_, index)));
}

// ---- Connection ----

std::unique_ptr<Connection> Connection::Open(const std::string& path, bool create,
                                             std::chrono::milliseconds busy_wait) {
  const Place place{"open", "", ""};
  struct stat st;
  if (!create && ::stat(path.c_str(), &st) != 0) {
    Error e = StoreError(path, place, Failure{0, errno, "", ""});
    if (e.kind == ErrorKind::kNotFound) {
      e.description = "database " + Utf8ToCp852(path) + " does not exist";
    }
    fl::Raise(std::move(e));
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    RaiseStore(path, place, Failure{rc, 0, detail, ""});
  }
  std::unique_ptr<Connection> c(new Connection(db, path));
  sqlite3_busy_timeout(db, int(busy_wait.count()));
  // The file is read at the first statement: a file that is not a database, or a damaged
  // catalogue, shows here rather than in the middle of a selection.
  c->Prepare("SELECT count(*) FROM sqlite_master", place).Run();
  return c;
}

Connection::~Connection() {
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db_);
}

Statement Connection::Prepare(const std::string& sql, const Place& place) {
  auto it = statements_.find(sql);
  if (it != statements_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(*this, it->second.stmt, &it->second.in_use, place);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc =
      sqlite3_prepare_v3(db_, sql.data(), int(sql.size()),
                         it == statements_.end() ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    Raise(rc, place);
  }
  // A text already in use (never by this store's own calls) gets a statement of its own.
  if (it != statements_.end()) return Statement(*this, stmt, nullptr, place);
  // Elements of the map keep their address when it grows, so the flag can be held.
  auto [added, inserted] = statements_.emplace(sql, Cached{stmt, true});
  return Statement(*this, stmt, &added->second.in_use, place);
}

void Connection::Execute(const std::string& sql, const Place& place) { Prepare(sql, place).Run(); }

int64_t Connection::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::Autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

int Connection::Changes() const { return sqlite3_changes(db_); }

void Connection::SetBusyWait(std::chrono::milliseconds wait) {
  sqlite3_busy_timeout(db_, int(std::max<int64_t>(1, wait.count())));
}

void Connection::Raise(int code, const Place& place) const {
  RaiseStore(path_, place, Failure{code, 0, sqlite3_errmsg(db_), ""});
}

// ---- Transaction ----

Transaction::Transaction(Connection& connection, const Place& place)
    : connection_(connection), place_(place), nested_(!connection.Autocommit()) {
  connection_.Execute(nested_ ? "SAVEPOINT fl_change" : "BEGIN IMMEDIATE", place_);
}

Transaction::~Transaction() {
  if (!open_) return;
  // Nothing of the failed change stays; a rollback that fails leaves SQLite to roll back
  // from its journal at the next use.
  (void)RunSilently([&] {
    if (nested_) {
      connection_.Execute("ROLLBACK TO fl_change", place_);
      connection_.Execute("RELEASE fl_change", place_);
    } else {
      connection_.Execute("ROLLBACK", place_);
    }
  });
}

void Transaction::Commit() {
  connection_.Execute(nested_ ? "RELEASE fl_change" : "COMMIT", place_);
  open_ = false;
}

// ---- Column kinds ----

namespace {

constexpr int kIntegerWidth = 20;
constexpr int kMemoWidth = 10;

// "NAME(a,b)" split into the upper-case name and its numbers.
struct TypeWords {
  std::string name;
  std::optional<int> first;
  std::optional<int> second;
};

std::optional<int> ParseInt(std::string_view s) {
  s = TrimBlanks(s);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

TypeWords SplitType(std::string_view declared) {
  TypeWords out;
  size_t open = declared.find('(');
  out.name = ToUpperAscii(TrimBlanks(declared.substr(0, open)));
  if (open == std::string_view::npos) return out;
  size_t close = declared.find(')', open);
  std::string_view inside = declared.substr(
      open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  size_t comma = inside.find(',');
  out.first = ParseInt(inside.substr(0, comma));
  if (comma != std::string_view::npos) out.second = ParseInt(inside.substr(comma + 1));
  return out;
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

std::string Shown(std::string_view bytes) {
  constexpr size_t kShown = 24;
  std::string out(bytes.substr(0, kShown));
  if (bytes.size() > kShown) out += "...";
  return "'" + out + "'";
}

std::optional<Date> ParseDate(std::string_view s) {
  int y = 0, m = 0, d = 0;
  auto number = [](std::string_view part, int* out) {
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *out);
    return ec == std::errc() && end == part.data() + part.size();
  };
  bool ok = false;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    ok = number(s.substr(0, 4), &y) && number(s.substr(5, 2), &m) && number(s.substr(8, 2), &d);
  } else if (s.size() == 8) {
    ok = number(s.substr(0, 4), &y) && number(s.substr(4, 2), &m) && number(s.substr(6, 2), &d);
  }
  if (!ok) return std::nullopt;
  Date date = Date::FromYmd(y, m, d);
  if (date.empty()) return std::nullopt;
  return date;
}

// The number rounded to a whole one, when that lies in the 64-bit range.
std::optional<int64_t> RoundedWhole(double d) {
  const double r = std::round(d);
  // 2^63 is the first double past the range; every double inside it converts exactly.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(r);
}

// A whole number past the 64-bit range has no value here; rounding it would be undefined and
// could read as a negative number.
Value Number(const ColumnDef& column, double d, const RecordPlace& place) {
  if (!(column.kind == 'N' && column.decimals == 0)) return Dec(d);
  if (std::optional<int64_t> n = RoundedWhole(d)) return Int(*n);
  char shown[40];
  std::snprintf(shown, sizeof shown, "%.17g", d);
  RaiseUnreadable(column.name, place,
                  std::string(shown) + " is beyond the whole numbers this store can read");
}

Value Number(const ColumnDef& column, int64_t n) {
  if (column.kind == 'N' && column.decimals == 0) return Int(n);
  return Dec(double(n));
}

std::string NumberText(const Cell& cell) {
  if (cell.type == Cell::Type::kInteger) return std::to_string(cell.integer);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", cell.real);
  return buf;
}

}  // namespace

ColumnDef ColumnFromDeclared(std::string name, std::string_view declared) {
  TypeWords t = SplitType(declared);
  ColumnDef c;
  c.name = std::move(name);
  if (OneOf(t.name, {"CHAR", "CHARACTER", "VARCHAR"}) && t.first && *t.first > 0) {
    c.kind = 'C';
    c.width = *t.first;
  } else if (OneOf(t.name, {"NUMERIC", "DECIMAL", "NUMBER"}) && t.first && *t.first > 0) {
    c.kind = 'N';
    c.width = *t.first;
    c.decimals = t.second.value_or(0);
  } else if (t.name == "FLOAT" && t.first && *t.first > 0) {
    c.kind = 'F';
    c.width = *t.first;
    c.decimals = t.second.value_or(0);
  } else if (OneOf(t.name, {"INTEGER", "INT", "BIGINT"})) {
    c.kind = 'N';
    c.width = kIntegerWidth;
  } else if (OneOf(t.name, {"BOOLEAN", "LOGICAL"})) {
    c.kind = 'L';
    c.width = 1;
  } else if (t.name == "DATE") {
    c.kind = 'D';
    c.width = 8;
  } else {
    // Any other type is read as its raw text, as the file engine reads kinds it does not know.
    c.kind = 'M';
    c.width = kMemoWidth;
  }
  if (c.decimals < 0 || c.decimals >= c.width) c.decimals = 0;
  return c;
}

std::string DeclaredType(const ColumnDef& column) {
  auto sized = [&](std::string_view name) {
    std::string out = std::string(name) + "(" + std::to_string(column.width);
    if (column.decimals > 0) out += "," + std::to_string(column.decimals);
    return out + ")";
  };
  switch (column.kind) {
    case 'C':
      return "CHAR(" + std::to_string(column.width) + ")";
    case 'N':
      return sized("NUMERIC");
    case 'F':
      return sized("FLOAT");
    case 'L':
      return "BOOLEAN";
    case 'D':
      return "DATE";
    default:
      return "TEXT";
  }
}

std::string ColumnClause(const ColumnDef& column) {
  std::string out = QuoteName(column.name) + " " + DeclaredType(column);
  switch (KindClass(column.kind)) {
    case 's':
      return out + " DEFAULT ''";
    case 'n':
      return out + (column.kind == 'N' && column.decimals == 0 ? " DEFAULT 0" : " DEFAULT 0.0");
    case 'l':
      return out + " DEFAULT 0";
    default:
      return out;  // the empty date is NULL
  }
}

Cell BlankCell(const ColumnDef& column) {
  switch (KindClass(column.kind)) {
    case 's':
      return Cell::Text("");
    case 'n':
      return column.kind == 'N' && column.decimals == 0 ? Cell::Integer(0) : Cell::Real(0.0);
    case 'l':
      return Cell::Integer(0);
    default:
      return Cell::Null();
  }
}

Cell EncodeValue(const ColumnDef& column, const Value& value, const RecordPlace& place) {
  ColumnFit fit = FitToColumn(column, value);
  if (!fit.misfit.empty()) RaiseMisfit(column.name, place, fit.misfit);
  const Value& v = fit.value;
  switch (KindClass(column.kind)) {
    case 's':
      return Cell::Text(v.AsString());
    case 'n':
      return v.IsWhole() ? Cell::Integer(v.AsWhole()) : Cell::Real(v.AsDecimal());
    case 'l':
      return Cell::Integer(v.AsLogical() ? 1 : 0);
    default:
      return v.AsDate().empty() ? Cell::Null() : Cell::Text(v.AsDate().ToIso());
  }
}

Value DecodeCell(const ColumnDef& column, const Cell& cell, const RecordPlace& place) {
  if (cell.type == Cell::Type::kNull) return BlankValue(column);
  switch (KindClass(column.kind)) {
    case 's': {
      std::string text = cell.type == Cell::Type::kText || cell.type == Cell::Type::kBlob
                             ? cell.bytes
                             : NumberText(cell);
      if (column.kind == 'C' && int(text.size()) < column.width) {
        text.resize(size_t(column.width), ' ');
      }
      return Str(std::move(text));
    }
    case 'n': {
      switch (cell.type) {
        case Cell::Type::kInteger:
          return Number(column, cell.integer);
        case Cell::Type::kReal:
          if (!std::isfinite(cell.real)) break;
          return Number(column, cell.real, place);
        case Cell::Type::kText: {
          std::string_view s = TrimBlanks(cell.bytes);
          if (s.empty()) return BlankValue(column);
          int64_t n = 0;
          auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
          if (ec == std::errc() && end == s.data() + s.size()) return Number(column, n);
          double d = 0;
          auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
          if (dec == std::errc() && dend == s.data() + s.size() && std::isfinite(d)) {
            return Number(column, d, place);
          }
          break;
        }
        default:
          break;
      }
      RaiseUnreadable(column.name, place,
                      "expected a number, got " + (cell.type == Cell::Type::kText
                                                       ? "text " + Shown(cell.bytes)
                                                       : std::string("a stored value")));
    }
    case 'l': {
      switch (cell.type) {
        case Cell::Type::kInteger:
          return Bool(cell.integer != 0);
        case Cell::Type::kReal:
          return Bool(cell.real != 0.0);
        case Cell::Type::kText: {
          std::string_view s = TrimBlanks(cell.bytes);
          if (s.size() == 1 && std::strchr("TtYy1", s[0])) return Bool(true);
          if (s.empty() || (s.size() == 1 && std::strchr("FfNn0?", s[0]))) return Bool(false);
          break;
        }
        default:
          break;
      }
      RaiseUnreadable(column.name, place,
                      "expected a logical, got " + (cell.type == Cell::Type::kText
                                                        ? "text " + Shown(cell.bytes)
                                                        : std::string("a stored value")));
    }
    default: {
      if (cell.type == Cell::Type::kText) {
        std::string_view s = TrimBlanks(cell.bytes);
        if (s.empty()) return Value::OfDate(Date());
        if (std::optional<Date> d = ParseDate(s)) return Value::OfDate(*d);
      } else if (cell.type == Cell::Type::kInteger) {
        if (std::optional<Date> d = ParseDate(std::to_string(cell.integer))) {
          return Value::OfDate(*d);
        }
      }
      RaiseUnreadable(column.name, place,
                      "expected a date, got " + (cell.type == Cell::Type::kText
                                                     ? "text " + Shown(cell.bytes)
                                                     : std::string("a stored value")));
    }
  }
}

}  // namespace fl::host::sqlite
