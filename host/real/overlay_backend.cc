// The read-only layer:
//   OverlayBackend::Table  what a run changed in one table: columns written, records appended,
//                          the structure planned
//   OverlayCursor          a cursor of the store below with those changes laid over it, the
//                          appended records after its own (one whose key is listed already
//                          withdrawn at its unlock), and locks answered by a test
//   OverlayBackend         opens, queries and structure updates, each table's changes found by
//                          its key (Key: the names that reach one stored table give one key)
#include "firma/host/real/overlay_backend.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/definitions.h"
#include "firma/host/paths/path_rules.h"
#include "firma/host/query.h"
#include "firma/host/store_errors.h"

namespace fl::host {

namespace {

std::string Fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = FoldCase(c);
  return out;
}

// A value as the column holds it once stored: a text column pads with blanks to its width,
// as every store reads it back.
Value Stored(const ColumnDef& def, Value value) {
  if (def.kind == 'C' && value.IsString() && value.AsString().size() < size_t(def.width)) {
    return Str(value.AsString() + std::string(size_t(def.width) - value.AsString().size(), ' '));
  }
  return value;
}

// Appended records a cursor shows: every one, or those whose column holds the wanted value.
struct Filter {
  std::string column;  // folded; empty: every record
  Value wanted;
};

}  // namespace

struct OverlayBackend::Table {
  struct Row {
    int64_t number = 0;
    std::map<std::string, Value> values;  // by folded column name
  };

  std::string name;
  bool planned = false;  // the structure update was taken: the table counts as current
  bool created = false;  // planned into existence: nothing of it lies below
  std::vector<std::string> added;
  std::vector<std::string> widened;
  std::map<int64_t, std::map<std::string, Value>> written;  // records below, by number
  std::vector<Row> appended;
  // The columns below, as last seen: a query that finds only appended records has no cursor
  // below to give them.
  std::vector<ColumnDef> below_columns;
  int64_t next = 0;  // the number of the next appended record; 0 until the store was read
  // Every record below, for the number after the last one.
  std::function<std::unique_ptr<Cursor>()> scan;
  // The year column of a table of the SQL database whose rows it tells apart
  // (TableDef::year_column): appends get the year served. Empty elsewhere.
  std::string_view year_column;
  std::shared_ptr<OverlayBackend::Held> held;

  void Held(int64_t record, std::string_view operation) const {
    held->Note({name, record, std::string(operation)});
  }

  // The columns after the planned update, from those below.
  std::vector<ColumnDef> Columns(const std::vector<ColumnDef>& below) const {
    const TableDef* def = FindDefinition(name);
    if (created) return def != nullptr ? def->columns : std::vector<ColumnDef>();
    std::vector<ColumnDef> out = below;
    if (def == nullptr) return out;
    auto wanted = [&](const std::string& column) -> const ColumnDef* {
      for (const ColumnDef& c : def->columns) {
        if (EqualsIgnoreCase(c.name, column)) return &c;
      }
      return nullptr;
    };
    for (const std::string& column : widened) {
      const ColumnDef* want = wanted(column);
      for (ColumnDef& c : out) {
        if (want != nullptr && EqualsIgnoreCase(c.name, column)) c.width = want->width;
      }
    }
    for (const std::string& column : added) {
      if (const ColumnDef* want = wanted(column)) out.push_back(*want);
    }
    return out;
  }

  // The column the planned update adds to the table below under that name, if it adds one.
  std::optional<ColumnDef> Added(std::string_view column) const {
    if (created) return std::nullopt;
    for (const std::string& name : added) {
      if (!EqualsIgnoreCase(name, column)) continue;
      for (const ColumnDef& c : Columns({})) {
        if (EqualsIgnoreCase(c.name, name)) return c;
      }
    }
    return std::nullopt;
  }

  int64_t NextNumber() {
    if (next == 0) {
      int64_t last = 0;
      if (std::unique_ptr<Cursor> c = scan ? scan() : nullptr) {
        for (; !c->Eof(); c->Skip()) last = std::max(last, c->RecordNumber());
      }
      next = last + 1;
    }
    return next++;
  }
};

namespace {

using Table = OverlayBackend::Table;

class OverlayCursor final : public Cursor {
 public:
  // `year` is the year served, whose row an append adds to a table with a year column.
  OverlayCursor(std::shared_ptr<Table> table, std::unique_ptr<Cursor> below,
                std::function<std::unique_ptr<Cursor>()> reopen, Filter filter, int64_t year)
      : t_(std::move(table)),
        below_(std::move(below)),
        reopen_(std::move(reopen)),
        filter_(std::move(filter)),
        year_(year) {
    if (below_) t_->below_columns = below_->columns();
    columns_ = t_->Columns(t_->below_columns);
    for (size_t i = 0; i < columns_.size(); ++i) {
      const ColumnDef& c = columns_[i];
      folded_.push_back(Fold(c.name));
      // The columns below come first, in their order: each is its own even where another
      // has its name.
      const bool below_in_place = !t_->created && i < t_->below_columns.size();
      below_index_.push_back(!below_ ? -1 : below_in_place ? int(i) : below_->ColumnIndex(c.name));
    }
    Start();
  }

  const std::string& table() const override { return t_->name; }
  const std::vector<ColumnDef>& columns() const override { return columns_; }
  int ColumnIndex(std::string_view name) const override {
    int found = -1;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!EqualsIgnoreCase(columns_[i].name, name)) continue;
      if (found >= 0) return kAmbiguousColumn;
      found = int(i);
    }
    return found;
  }

  bool Eof() override { return !OnBelow() && Row() == nullptr; }

  void Skip() override {
    if (OnBelow()) {
      below_->Skip();
      if (!below_->Eof()) return;
      past_below_ = true;
      row_ = Matching(0);
    } else if (Row() != nullptr) {
      row_ = Matching(row_ + 1);
    }
  }

  Value Get(int column) override {
    const ColumnDef& def = columns_[size_t(column)];
    const std::string& name = folded_[size_t(column)];
    if (Table::Row* row = Row()) {
      auto it = row->values.find(name);
      return it != row->values.end() ? it->second : BlankValue(def);
    }
    if (!OnBelow()) return BlankValue(def);
    auto record = t_->written.find(below_->RecordNumber());
    if (record != t_->written.end()) {
      auto it = record->second.find(name);
      if (it != record->second.end()) return it->second;
    }
    const int below = below_index_[size_t(column)];
    // A text of a column the planned update widens reads padded to its new width.
    return below >= 0 ? Stored(def, below_->Get(below)) : BlankValue(def);
  }

  void Put(int column, const Value& value) override {
    const ColumnDef& def = columns_[size_t(column)];
    if (Eof()) RaiseFor(ErrorKind::kRuntime, "REPLACE", t_->name, def.name, "no current record");
    const int64_t record = RecordNumber();
    if (locked_ != record) {
      RaiseFor(ErrorKind::kRuntime, "REPLACE", t_->name, def.name,
               "record " + std::to_string(record) + " is not locked");
    }
    {
      // As in every store: a refused write on the record appended withdraws it.
      ScopeExit withdraw([&] {
        if (appending_ == record) Withdraw();
      });
      CheckFits(column, value, record);
      withdraw.Dismiss();
    }
    Value stored = Stored(def, FitToColumn(def, value).value);
    if (Table::Row* row = Row()) {
      row->values[folded_[size_t(column)]] = std::move(stored);
    } else {
      t_->written[record][folded_[size_t(column)]] = std::move(stored);
    }
  }

  // What the store below refuses is refused here in its words, so that the run lists no write
  // a real run could not make. A column that the planned structure update adds or widens is
  // not the store's yet: the definition's column decides.
  void CheckFits(int column, const Value& value, int64_t record) override {
    const ColumnDef& def = columns_[size_t(column)];
    const int below = below_index_[size_t(column)];
    const bool planned =
        std::any_of(t_->widened.begin(), t_->widened.end(),
                    [&](const std::string& c) { return EqualsIgnoreCase(c, def.name); });
    if (below_ && below >= 0 && !planned) {
      below_->CheckFits(below, value, record);
      return;
    }
    ColumnFit fit = FitToColumn(def, value);
    if (!fit.misfit.empty()) {
      RaiseFor(ErrorKind::kArgument, "REPLACE", t_->name, def.name,
               "record " + std::to_string(record) + ": " + fit.misfit);
    }
  }

  bool Lock() override {
    if (Eof()) RaiseFor(ErrorKind::kRuntime, "RECLOCK", t_->name, "", "no current record to lock");
    if (Take()) return true;
    t_->Held(RecordNumber(), "RECLOCK");
    return false;
  }

  void LockWait(std::chrono::milliseconds) override {
    if (Eof()) {
      RaiseFor(ErrorKind::kRuntime, "FORCERECLOCK", t_->name, "", "no current record to lock");
    }
    // What the wait would end in, without waiting: the holder is not ours to outwait.
    if (Take()) return;
    t_->Held(RecordNumber(), "FORCERECLOCK");
    RaiseRecordLocked("FORCERECLOCK", t_->name, RecordNumber());
  }

  // As a store would, an appended record whose key a record of the table lists already is
  // withdrawn rather than kept.
  void Unlock() override {
    if (appending_ && Listed(*appending_)) {
      listed_ = true;
      Withdraw();
      return;
    }
    locked_.reset();
    appending_.reset();
  }

  bool HeldByOther() override {
    return OnBelow() && locked_ != RecordNumber() && below_->HeldByOther();
  }

  void Append() override {
    Unlock();
    listed_ = false;
    Table::Row row;
    row.number = t_->NextNumber();
    for (size_t i = 0; i < columns_.size(); ++i) row.values[folded_[i]] = BlankValue(columns_[i]);
    // The row appended in the database to a table with a year column is the year's.
    if (!t_->year_column.empty()) {
      auto year = row.values.find(Fold(t_->year_column));
      if (year != row.values.end()) year->second = Int(year_);
    }
    t_->appended.push_back(std::move(row));
    past_below_ = true;
    row_ = t_->appended.size() - 1;
    locked_ = appending_ = t_->appended.back().number;
  }

  void SerializeAppends(std::chrono::milliseconds, const std::function<void()>& body) override {
    Unlock();
    // Read again, as the store would inside its serialisation.
    below_ = reopen_ ? reopen_() : nullptr;
    Start();
    body();
    if (appending_ && Listed(*appending_)) {
      listed_ = true;
      Withdraw();
    }
  }

  bool ListedAlready() override { return listed_; }

  int64_t RecordNumber() override {
    if (Table::Row* row = Row()) return row->number;
    return OnBelow() ? below_->RecordNumber() : 0;
  }

 private:
  bool OnBelow() { return !past_below_ && below_ && !below_->Eof(); }

  // Locks the current record as far as this run is concerned; false when another user holds
  // it.
  bool Take() {
    const int64_t record = RecordNumber();
    if (locked_ == record) return true;
    // A record appended in this run exists for nobody else.
    if (OnBelow() && below_->HeldByOther()) return false;
    Unlock();
    locked_ = record;
    return true;
  }

  Table::Row* Row() {
    if (!past_below_ || row_ >= t_->appended.size()) return nullptr;
    return &t_->appended[row_];
  }

  void Start() {
    past_below_ = !below_ || below_->Eof();
    row_ = past_below_ ? Matching(0) : 0;
  }

  // The first appended record from `from` on that the cursor shows.
  size_t Matching(size_t from) const {
    for (size_t i = from; i < t_->appended.size(); ++i) {
      if (filter_.column.empty()) return i;
      const auto& values = t_->appended[i].values;
      auto it = values.find(filter_.column);
      if (it != values.end() && QueryValueMatches(it->second, filter_.wanted)) return i;
    }
    return t_->appended.size();
  }

  void Withdraw() {
    auto& rows = t_->appended;
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Table::Row& r) { return r.number == appending_; }),
               rows.end());
    // The number of a record never stored goes to the next append, as a file gives it.
    if (appending_ && t_->next == *appending_ + 1) t_->next = *appending_;
    locked_.reset();
    appending_.reset();
    past_below_ = true;
    row_ = rows.size();
  }

  // Whether another record of the table, below or appended in this run, lists the key of the
  // appended record `number`, with the values this run wrote over those below.
  bool Listed(int64_t number) const {
    const int column = KeyColumn(t_->name, columns_);
    if (column < 0) return false;
    const std::string& name = folded_[size_t(column)];
    auto value_of = [&](const Table::Row& row) {
      auto it = row.values.find(name);
      return it != row.values.end() ? it->second : BlankValue(columns_[size_t(column)]);
    };
    Value key = BlankValue(columns_[size_t(column)]);
    for (const Table::Row& row : t_->appended) {
      if (row.number == number) key = value_of(row);
    }
    if (!IsKey(key)) return false;
    for (const Table::Row& row : t_->appended) {
      if (row.number != number && ListsKey(value_of(row), key)) return true;
    }
    std::unique_ptr<Cursor> below = t_->scan ? t_->scan() : nullptr;
    if (!below) return false;
    const int at = below->ColumnIndex(columns_[size_t(column)].name);
    for (; !below->Eof(); below->Skip()) {
      auto record = t_->written.find(below->RecordNumber());
      std::optional<Value> written;
      if (record != t_->written.end()) {
        auto it = record->second.find(name);
        if (it != record->second.end()) written = it->second;
      }
      Value stored = written   ? *written
                     : at >= 0 ? below->Get(at)
                               : BlankValue(columns_[size_t(column)]);
      if (ListsKey(stored, key)) return true;
    }
    return false;
  }

  std::shared_ptr<Table> t_;
  std::unique_ptr<Cursor> below_;
  std::function<std::unique_ptr<Cursor>()> reopen_;
  Filter filter_;
  int64_t year_;
  std::vector<ColumnDef> columns_;
  std::vector<std::string> folded_;
  std::vector<int> below_index_;
  bool past_below_ = false;  // the store's records are behind: the appended ones are shown
  size_t row_ = 0;           // the appended record shown, once past the store's
  std::optional<int64_t> locked_;
  std::optional<int64_t> appending_;
  bool listed_ = false;  // the last append added nothing: its key was listed already
};

Filter FilterOf(const std::optional<ParsedQuery>& q, const Value* value) {
  if (!q || q->column.empty()) return {};
  return {Fold(q->column), value != nullptr ? *value : q->literal ? *q->literal : Value()};
}

}  // namespace

OverlayBackend::OverlayBackend(Backend& below, OverlayYear year)
    : below_(below), year_(std::move(year)) {}

OverlayBackend::~OverlayBackend() = default;

void OverlayBackend::Held::Note(HeldRecord held) {
  if (std::find(records.begin(), records.end(), held) == records.end()) {
    records.push_back(std::move(held));
  }
}

// A file's key is its year's directory and its name: a bare name lies in the year's directory,
// a path in its own, and a table in the subdirectory of a year that its definition names (the
// settings table's Tabele), where its bare name reaches it too. A table of the SQL database is one
// whatever the year.
std::string OverlayBackend::Key(std::string_view table, const Value* year) const {
  std::string_view last = TableOfPath(table);
  std::string name = ToUpperAscii(last);
  if (below_.IsSqlTable(table)) return "sql:" + name;
  std::string dir;
  if (year != nullptr && year->IsNumber()) {
    dir = year_.library_root + "/" + std::to_string(int64_t(year->AsNumber()));
  } else if (last.size() == table.size()) {
    dir = year_.library_data_dir;
  } else {
    dir = std::string(table.substr(0, table.size() - last.size() - 1));
  }
  // As the entries of a directory are matched to the names asked for.
  for (char& c : dir) c = c == '\\' ? '/' : paths::FoldEntryByte(paths::kNativePathStyle, c);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const TableDef* def = FindDefinition(name);
  if (def != nullptr && !def->directory.empty()) {
    const std::string sub = "/" + Fold(def->directory);
    if (dir.size() > sub.size() && dir.compare(dir.size() - sub.size(), sub.size(), sub) == 0) {
      dir.resize(dir.size() - sub.size());
    }
  }
  return "file:" + dir + "/" + name;
}

OverlayBackend::Table* OverlayBackend::Known(const std::string& key) {
  auto it = tables_.find(key);
  return it == tables_.end() ? nullptr : it->second.get();
}

OverlayBackend::Table& OverlayBackend::State(const std::string& key, std::string_view name,
                                             std::string_view source) {
  std::shared_ptr<Table>& t = tables_[key];
  if (!t) {
    t = std::make_shared<Table>();
    t->name = std::string(name);
    bool sql = below_.IsSqlTable(source);
    if (sql) t->year_column = YearColumn(source);
    t->held = held_;
    std::string table(source);
    t->scan = [this, table, sql]() -> std::unique_ptr<Cursor> {
      if (sql) return below_.Query("#SELECT * FROM " + std::string(TableOfPath(table)));
      return below_.Open(table).cursor;
    };
  }
  return *t;
}

Opened OverlayBackend::Open(std::string_view table) {
  std::string key = Key(table, nullptr);
  Table* known = Known(key);
  std::unique_ptr<Cursor> below;
  if (known == nullptr || !known->created) {
    Opened opened = below_.Open(table);
    if (!opened.cursor) return opened;
    below = std::move(opened.cursor);
  }
  Table& t = State(key, below ? std::string_view(below->table()) : TableOfPath(table), table);
  Filter filter;
  if (!t.year_column.empty()) filter = {Fold(t.year_column), Int(year_.year)};
  std::string name(table);
  std::function<std::unique_ptr<Cursor>()> reopen = [this, name]() {
    return below_.Open(name).cursor;
  };
  return {std::make_unique<OverlayCursor>(tables_[key], std::move(below),
                                          t.created ? nullptr : reopen, filter, year_.year)};
}

bool OverlayBackend::FileExists(std::string_view path) {
  if (below_.FileExists(path)) return true;
  constexpr std::string_view kExtension = ".dbf";
  if (path.size() <= kExtension.size() ||
      !EqualsIgnoreCase(path.substr(path.size() - kExtension.size()), kExtension)) {
    return false;
  }
  Table* t = Known(Key(path.substr(0, path.size() - kExtension.size()), nullptr));
  return t != nullptr && t->created;
}

bool OverlayBackend::IsSqlTable(std::string_view table) { return below_.IsSqlTable(table); }

bool OverlayBackend::Exists(std::string_view statement) {
  std::optional<ParsedQuery> q = ParseStatement(statement);
  if (!q) return below_.Exists(statement);
  Table* t = Known(Key(q->table, nullptr));
  if (t == nullptr) return below_.Exists(statement);
  if (!t->created && below_.Exists(statement)) return true;
  Filter filter = FilterOf(q, nullptr);
  for (const Table::Row& row : t->appended) {
    if (filter.column.empty()) return true;
    auto it = row.values.find(filter.column);
    if (it != row.values.end() && QueryValueMatches(it->second, filter.wanted)) return true;
  }
  return false;
}

std::unique_ptr<Cursor> OverlayBackend::Query(std::string_view statement) {
  std::optional<ParsedQuery> q = ParseStatement(statement);
  if (!q) return below_.Query(statement);  // raises as the store does
  std::string key = Key(q->table, nullptr);
  Table* known = Known(key);
  std::unique_ptr<Cursor> below;
  if (known == nullptr || !known->created) below = below_.Query(statement);
  Table& t =
      State(key, below ? std::string_view(below->table()) : std::string_view(q->table), q->table);
  std::string text(statement);
  std::function<std::unique_ptr<Cursor>()> reopen = [this, text]() { return below_.Query(text); };
  return std::make_unique<OverlayCursor>(tables_[key], std::move(below),
                                         t.created ? nullptr : reopen, FilterOf(q, nullptr),
                                         year_.year);
}

std::unique_ptr<Cursor> OverlayBackend::Query(std::string_view text, const Value& value) {
  std::optional<ParsedQuery> q = ParseTemplate(text);
  if (!q) return below_.Query(text, value);  // raises as the store does
  // A query by the year column of a table whose rows it tells apart reaches the table of the
  // year asked for.
  const bool by_year = EqualsIgnoreCase(q->column, YearColumn(q->table)) && !q->column.empty();
  std::string key = Key(q->table, by_year ? &value : nullptr);
  Table* known = Known(key);
  // A column the planned update adds is blank in every record below, and the store below has
  // no such column to be asked about: its records match a blank value only.
  std::optional<bool> blank_matches;
  if (known != nullptr && known->planned) {
    if (std::optional<ColumnDef> added = known->Added(q->column)) {
      blank_matches = QueryValueMatches(BlankValue(*added), value);
    }
  }
  std::string shape(text);
  std::string name = q->table;
  std::function<std::unique_ptr<Cursor>()> reopen = [this, shape, name, value,
                                                     blank_matches]() -> std::unique_ptr<Cursor> {
    if (!blank_matches) return below_.Query(shape, value);
    return *blank_matches ? below_.Open(name).cursor : nullptr;
  };
  std::unique_ptr<Cursor> below;
  if (known == nullptr || !known->created) below = reopen();
  if (!below && (known == nullptr || known->appended.empty())) return nullptr;
  Table& t =
      State(key, below ? std::string_view(below->table()) : std::string_view(q->table), q->table);
  auto cursor =
      std::make_unique<OverlayCursor>(tables_[key], std::move(below), t.created ? nullptr : reopen,
                                      FilterOf(q, &value), year_.year);
  if (cursor->Eof()) return nullptr;
  return cursor;
}

std::string OverlayBackend::Updated(std::string_view path) const {
  std::string_view name = TableOfPath(path);
  return std::string(below_.IsSqlTable(name) ? name : path);
}

StructureChange OverlayBackend::UpdateStructure(std::string_view path) {
  const std::string table = Updated(path);
  std::string key = Key(table, nullptr);
  if (Table* t = Known(key); t != nullptr && t->planned) return StructureChange(t->name);
  StructureChange change = below_.PlanStructure(path);
  Table& t = State(key, change.table, table);
  t.planned = true;
  t.created = change.created;
  t.added = change.added;
  t.widened = change.widened;
  return change;
}

StructureChange OverlayBackend::PlanStructure(std::string_view path) {
  if (Table* t = Known(Key(Updated(path), nullptr)); t != nullptr && t->planned) {
    return StructureChange(t->name);
  }
  return below_.PlanStructure(path);
}

void OverlayBackend::CheckTable(std::string_view table) {
  if (Table* t = Known(Key(table, nullptr)); t != nullptr && t->created) return;
  below_.CheckTable(table);
}

}  // namespace fl::host
