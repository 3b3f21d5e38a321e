// The SQLite table store. What it holds:
// - WidenedCreate: a table's CREATE TABLE statement with columns widened and every
//   constraint kept, for the rebuild that widens them.
// - SqliteBackend: the catalogue (sqlite_master, read again when the schema changes), the
//   existence test, and the structure update with its DDL: tables created, columns added,
//   a table made again to widen columns, indexes for lookups, in one write transaction.
// The cursor is in sqlite_cursor.cc, and the store rules both SQL stores share in
// host/sql/sql_backend.h.
#include "firma/host/sqlite/sqlite_backend.h"

#include <cctype>
#include <initializer_list>
#include <utility>

#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/definitions.h"
#include "firma/host/sql/sql_backend.h"
#include "firma/host/sqlite/sqlite_connection.h"
#include "firma/host/sqlite/sqlite_cursor.h"
#include "firma/host/sqlite/sqlite_values.h"
#include "firma/host/store_errors.h"

namespace fl::host {

std::string SqliteLockFilePath(const std::string& database) { return database + "-reclock"; }

namespace sqlite {
namespace {

bool OpensQuoted(char c) { return c == '"' || c == '\'' || c == '`' || c == '['; }

// The index after the quoted name or literal that starts at `at`.
size_t SkipQuoted(std::string_view s, size_t at) {
  const char close = s[at] == '[' ? ']' : s[at];
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != close) continue;
    if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
      ++i;  // a doubled quote stands for itself
      continue;
    }
    return i + 1;
  }
  return s.size();
}

// The index after the comment that starts at `at`; `at` itself when none does.
size_t SkipComment(std::string_view s, size_t at) {
  if (s.substr(at, 2) == "--") {
    size_t end = s.find('\n', at);
    return end == std::string_view::npos ? s.size() : end + 1;
  }
  if (s.substr(at, 2) == "/*") {
    size_t end = s.find("*/", at + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  return at;
}

size_t SkipSpace(std::string_view s, size_t at) {
  while (at < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[at]))) {
      ++at;
    } else if (size_t after = SkipComment(s, at); after != at) {
      at = after;
    } else {
      break;
    }
  }
  return at;
}

bool NameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The name at `at` (unquoted), and the index after it.
std::pair<std::string, size_t> NameAt(std::string_view s, size_t at) {
  if (at < s.size() && OpensQuoted(s[at])) {
    const size_t end = SkipQuoted(s, at);
    const char close = s[at] == '[' ? ']' : s[at];
    std::string name;
    for (size_t i = at + 1; i + 1 < end; ++i) {
      name += s[i];
      if (s[i] == close && close != ']') ++i;
    }
    return {name, end};
  }
  size_t end = at;
  while (end < s.size() && NameByte(s[end])) ++end;
  return {std::string(s.substr(at, end - at)), end};
}

bool OneOfWords(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (EqualsIgnoreCase(word, w)) return true;
  }
  return false;
}

// Where the declared type of the column definition after its name at `at` ends: its words up
// to the first constraint, and their numbers in parentheses.
size_t TypeEnd(std::string_view s, size_t at) {
  size_t end = at;
  for (size_t i = SkipSpace(s, at); i < s.size();) {
    if (s[i] == '(') {
      int depth = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i + 1;
      }
      return s.size();
    }
    auto [word, after] = NameAt(s, i);
    if (word.empty() || OpensQuoted(s[i]) ||
        OneOfWords(word, {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT",
                          "COLLATE", "REFERENCES", "GENERATED", "AS"})) {
      return end;
    }
    end = after;
    i = SkipSpace(s, after);
  }
  return end;
}

// The CREATE TABLE statement of the table as `table`, its columns widened as the plan says
// and everything else -- constraints, defaults, collations -- as it was written.
std::string WidenedCreate(std::string_view create, std::string_view table,
                          const std::vector<sql::Widening>& widened) {
  size_t i = 0;
  while (i < create.size() && create[i] != '(') {
    i = OpensQuoted(create[i]) ? SkipQuoted(create, i) : i + 1;
  }
  std::string out = "CREATE TABLE " + QuoteName(table) + " ";
  size_t copied = i;
  int depth = 0;
  bool item = false;  // at the start of a column definition or table constraint
  while (i < create.size()) {
    if (item) {
      item = false;
      i = SkipSpace(create, i);
      auto [name, after] = NameAt(create, i);
      for (const sql::Widening& w : widened) {
        if (!EqualsIgnoreCase(name, w.column.name)) continue;
        const size_t type_at = SkipSpace(create, after);
        const size_t type_end = TypeEnd(create, after);
        std::string type = sql::Resized(create.substr(type_at, type_end - type_at), w.column.width);
        if (type.empty()) type = DeclaredType(w.column);
        out += std::string(create.substr(copied, type_at - copied)) + type;
        copied = type_end;
        i = type_end;
        break;
      }
      continue;
    }
    const char c = create[i];
    if (OpensQuoted(c)) {
      i = SkipQuoted(create, i);
    } else if (size_t after = SkipComment(create, i); after != i) {
      i = after;
    } else {
      if (c == '(' && ++depth == 1) item = true;
      if (c == ')') --depth;
      if (c == ',' && depth == 1) item = true;
      ++i;
    }
  }
  return out + std::string(create.substr(copied));
}

class SqliteBackend final : public sql::BackendBase<Backend, SqliteSchema, Cell> {
 public:
  explicit SqliteBackend(const SqliteOptions& options) {
    state_.options = options;
    state_.name = Utf8ToCp852(options.database);
    state_.connection = Connection::Open(options.database, options.open_directory, options.create,
                                         options.lock_wait);
    state_.lock_path = SqliteLockFilePath(options.database);
    state_.lock_name = SqliteLockFilePath(state_.connection->name());
    CheckSmallTables();
  }

  bool Exists(std::string_view statement) override {
    const Place place{"XQLEXISTS", "", ""};
    ReadScope read(*state_.connection, place);
    Parsed p = ParseLibraryStatement(statement, place.operation);
    Statement st = state_.connection->Prepare(
        "SELECT 1 FROM " + p.schema->quoted + " WHERE " + p.condition.sql + " LIMIT 1",
        Place{place.operation, p.schema->name, ""});
    BindAll(st, p.condition.values);
    return st.Step();
  }

  // What opening checks, then SQLite's integrity check of the table and its indexes.
  void CheckTable(std::string_view table) override {
    std::unique_ptr<Cursor> opened = Open(table).cursor;
    if (!opened) return;
    const std::string name = opened->table();
    opened.reset();
    const Place at{"check", name, ""};
    ReadScope read(*state_.connection, at);
    CheckIntegrity(name, at);
  }

 private:
  // The calls of one operation run in one read transaction, so that they see one state of the
  // database and take its lock once. Inside a transaction already open it does nothing.
  class ReadScope final : public ReadGuard {
   public:
    ReadScope(Connection& connection, const Place& place) : connection_(connection) {
      if (connection_.Autocommit()) {
        connection_.Execute("BEGIN", place);
        open_ = true;
      }
    }
    ~ReadScope() override {
      if (open_) (void)RunSilently([&] { connection_.Execute("COMMIT", Place{}); });
    }

   private:
    Connection& connection_;
    bool open_ = false;
  };

  const std::string& database() const override { return state_.database(); }
  int64_t year() const override { return state_.options.year; }

  std::unique_ptr<ReadGuard> Read(const Place& place) override {
    return std::make_unique<ReadScope>(*state_.connection, place);
  }

  Condition Always() const override { return Condition("1", Numbered); }

  Condition Match(const SqliteSchema& schema, int column, const Value& wanted,
                  size_t first) const override {
    return sqlite::Match(schema.columns[size_t(column)], wanted, first,
                         !state_.connection->marked_at_open());
  }

  std::unique_ptr<Cursor> NewCursor(std::shared_ptr<const SqliteSchema> schema, Condition condition,
                                    std::string_view operation) override {
    return sqlite::NewCursor(state_, std::move(schema), std::move(condition), operation);
  }

  // The small tables every selection relies on (TableDef::small) are checked whole, with
  // their indexes, when the database is opened: a damaged page or index of them would
  // otherwise read as another company, another year or a missing setting, or let a second row
  // of the year be appended. Raises (kind corrupt, naming the database and the table, with
  // SQLite's first findings) for a damaged one.
  void CheckSmallTables() {
    const Place place{"open", "", ""};
    Connection& db = *state_.connection;
    ReadScope read(db, place);
    std::vector<std::string> tables;
    {
      Statement st = db.Prepare(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
          "ESCAPE '\\'",
          place);
      while (st.Step()) {
        std::string name = st.ColumnText(0);
        const TableDef* def = FindDefinition(name);
        if (def != nullptr && def->small) tables.push_back(std::move(name));
      }
    }
    for (const std::string& table : tables) CheckIntegrity(table, Place{"open", table, ""});
  }

  // Raises (kind corrupt, naming the database and the table, with SQLite's first findings)
  // when the table or one of its indexes fails SQLite's integrity check.
  void CheckIntegrity(const std::string& table, const Place& at) {
    constexpr int kFindings = 3;
    Statement st =
        state_.connection->Prepare("PRAGMA integrity_check(" + QuoteName(table) + ")", at);
    std::string findings;
    for (int n = 0; n < kFindings && st.Step();) {
      std::string line = st.ColumnText(0);
      if (line == "ok") break;
      // The heading of the findings names the schema, which is always the main one.
      if (line.rfind("*** ", 0) == 0) continue;
      findings += (findings.empty() ? "" : "; ") + Utf8ToCp852(line);
      ++n;
    }
    if (findings.empty()) return;
    Error e;
    e.kind = ErrorKind::kCorrupt;
    e.operation = std::string(at.operation);
    e.table = table;
    e.description = "database " + state_.database() + " is damaged: table " + table +
                    " fails SQLite's integrity check";
    e.detail = std::move(findings);
    fl::Raise(std::move(e));
  }

  // The table's columns as the database has them now; nullptr when it has no such table.
  std::shared_ptr<const SqliteSchema> LoadSchema(std::string_view name, const Place& place) {
    Connection& db = *state_.connection;
    std::string table;
    {
      Statement st = db.Prepare(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE "
          "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
          place);
      st.BindText(1, name);
      if (!st.Step()) return nullptr;
      table = st.ColumnText(0);
    }
    auto schema = std::make_shared<SqliteSchema>(table, "rowid");
    std::string names, params;
    Statement st = db.Prepare("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", place);
    st.BindText(1, table);
    while (st.Step()) {
      std::string column = st.ColumnText(0);
      std::string declared = st.ColumnText(1);
      const size_t i = schema->columns.size();
      names += (i ? ", " : "") + QuoteName(column);
      params += (i ? ", " : "") + Numbered(i + 1);
      ColumnDef def = ColumnFromDeclared(column, declared);
      schema->AddColumn(std::move(def), std::move(declared));
    }
    schema->insert_sql =
        "INSERT INTO " + schema->quoted + " (" + names + ") VALUES (" + params + ")";
    return schema;
  }

  // The table's columns, read once and again only after the database's schema changed (as
  // another user's structure update changes it); nullptr when there is no such table.
  std::shared_ptr<const SqliteSchema> FindSchema(std::string_view name,
                                                 const Place& place) override {
    int64_t version = 0;
    {
      Statement st = state_.connection->Prepare("PRAGMA schema_version", place);
      if (st.Step()) version = st.ColumnInteger(0);
    }
    if (version != schema_version_) {
      schemas_.clear();
      schema_version_ = version;
    }
    if (auto it = schemas_.find(name); it != schemas_.end()) return it->second;
    std::shared_ptr<const SqliteSchema> schema = LoadSchema(name, place);
    if (schema) schemas_.emplace(std::string(name), schema);
    return schema;
  }

  static std::string IndexName(const TableDef& def, std::string_view column) {
    return std::string(def.name) + "_" + std::string(column);
  }

  bool NeedsIndex(const TableDef& def, const SqliteSchema* table, std::string_view column,
                  const Place& place) override {
    if (table == nullptr) return true;
    Statement q = state_.connection->Prepare(
        "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1 COLLATE NOCASE", place);
    q.BindText(1, IndexName(def, column));
    return !q.Step();
  }

  StructureChange Update(const TableDef& def, const Place& place) override {
    schemas_.clear();
    Transaction tx(*state_.connection, place);
    std::shared_ptr<const SqliteSchema> current = LoadSchema(def.name, place);
    sql::Plan plan = PlanUpdate(def, current.get(), place);
    if (plan.create) {
      std::string sql = "CREATE TABLE " + QuoteName(def.name) + " (";
      for (size_t i = 0; i < def.columns.size(); ++i) {
        sql += (i ? ", " : "") + ColumnClause(def.columns[i]);
      }
      state_.connection->Execute(sql + ")", place);
    }
    if (!plan.widened.empty()) Rebuild(*current, plan.widened, place);
    for (const ColumnDef* c : plan.missing) {
      state_.connection->Execute(
          "ALTER TABLE " + current->quoted + " ADD COLUMN " + ColumnClause(*c), place);
    }
    for (std::string_view column : plan.indexes) {
      // A new table with a year column keeps one row a year by its index too.
      const bool unique =
          plan.create && !def.year_column.empty() && EqualsIgnoreCase(column, def.year_column);
      state_.connection->Execute(std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") +
                                     " IF NOT EXISTS " + QuoteName(IndexName(def, column)) +
                                     " ON " + QuoteName(def.name) + " (" +
                                     QuoteName(std::string(column)) + ")",
                                 place);
    }
    tx.Commit();
    StructureChange change(def.name);
    sql::Describe(plan, &change);
    return change;
  }

  // SQLite cannot change a column's type in place: the table is made again with the columns
  // widened, inside the update's transaction, keeping its constraints as written, its rows
  // with their row keys, and its indexes and triggers.
  void Rebuild(const SqliteSchema& table, const std::vector<sql::Widening>& widened,
               const Place& place) {
    Connection& db = *state_.connection;
    std::string create;
    {
      Statement st =
          db.Prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", place);
      st.BindText(1, table.name);
      if (st.Step()) create = st.ColumnText(0);
    }
    std::vector<std::string> dependents;  // indexes first, then triggers
    {
      Statement st = db.Prepare(
          "SELECT sql FROM sqlite_master WHERE tbl_name = ?1 AND type IN ('index', 'trigger') "
          "AND sql IS NOT NULL ORDER BY type",
          place);
      st.BindText(1, table.name);
      while (st.Step()) dependents.push_back(st.ColumnText(0));
    }
    // A column that is the row key under another name carries the row keys itself.
    bool aliased = false;
    {
      Statement st = db.Prepare(
          "SELECT count(*) = 1 AND max(pk = 1 AND upper(type) = 'INTEGER') FROM "
          "pragma_table_info(?1) WHERE pk > 0",
          place);
      st.BindText(1, table.name);
      aliased = st.Step() && st.ColumnInteger(0) != 0;
    }
    std::string names = aliased ? "" : "rowid";
    for (const ColumnDef& c : table.columns) {
      names += (names.empty() ? "" : ", ") + QuoteName(c.name);
    }
    const std::string temp = "fl_widened_" + table.name;
    db.Execute(WidenedCreate(create, temp, widened), place);
    db.Execute("INSERT INTO " + QuoteName(temp) + " (" + names + ") SELECT " + names + " FROM " +
                   table.quoted,
               place);
    db.Execute("DROP TABLE " + table.quoted, place);
    // Views naming the table would otherwise refuse the rename while it is gone.
    db.Execute("PRAGMA legacy_alter_table = ON", place);
    ScopeExit modern(
        [&] { (void)RunSilently([&] { db.Execute("PRAGMA legacy_alter_table = OFF", place); }); });
    db.Execute("ALTER TABLE " + QuoteName(temp) + " RENAME TO " + table.quoted, place);
    for (const std::string& sql : dependents) db.Execute(sql, place);
  }

  StoreState state_;
  NameMap<std::shared_ptr<const SqliteSchema>> schemas_;
  int64_t schema_version_ = -1;
};

}  // namespace
}  // namespace sqlite

std::unique_ptr<Backend> NewSqliteBackend(const SqliteOptions& options) {
  return std::make_unique<sqlite::SqliteBackend>(options);
}

}  // namespace fl::host
