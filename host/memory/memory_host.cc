// The in-memory host: tables held as rows of Values, for tests, examples and benchmarks. It
// fits, refuses and fails as the real stores do (the contract suite runs it beside them).
//
//   MemoryTable        rows and columns, appends withdrawn, columns added and widened
//   LockTable          who holds which record and who serialises a table's appends, per backend
//   MemoryCursor       the cursor: position, record locks, appends held until stored, keyed
//                      appends withdrawn as listed, writes fitted to the column
//   MemoryBackend      tables by name, the "#" statements and templates, structure updates;
//                      the year it serves, for the tables whose rows a year column tells apart
//   MemoryDataSet      the data set: the backend (or another user's tables), the year
//                      RokKsiegowy names, the scripted data behind the services
//   MemoryHost         the host made of it, and its scripting calls
#include "firma/host/memory/memory_host.h"

#include <chrono>
#include <set>

#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/host/definitions.h"
#include "firma/host/query.h"
#include "firma/host/store_errors.h"

namespace fl::host {

namespace {

[[noreturn]] void RaiseNoColumn(std::string_view operation, const std::string& table,
                                std::string_view column) {
  RaiseFor(ErrorKind::kNotFound, operation, table, column,
           "table " + table + " has no column " + std::string(column));
}

}  // namespace

MemoryTable::MemoryTable(std::string name, std::vector<ColumnDef> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {
  for (size_t i = 0; i < columns_.size(); ++i) index_.emplace(columns_[i].name, int(i));
}

int MemoryTable::ColumnIndex(std::string_view column) const {
  auto it = index_.find(column);
  return it == index_.end() ? -1 : it->second;
}

// Starts with a blank value for each column, so that a row is as long as the column list, and then
// overwrites the given ones. The result is the row's position counted from 0. An unknown column
// raises after the row has been added.
size_t MemoryTable::Append(std::initializer_list<std::pair<std::string_view, Value>> values) {
  std::vector<Value> row;
  row.reserve(columns_.size());
  for (const ColumnDef& c : columns_) row.push_back(BlankValue(c));
  rows_.push_back(std::move(row));
  deleted_.push_back(false);
  size_t index = rows_.size() - 1;
  for (const auto& [column, value] : values) Put(index, column, value);
  return index;
}

const Value& MemoryTable::Get(size_t row, std::string_view column) const {
  int c = ColumnIndex(column);
  if (c < 0) RaiseNoColumn("FIELD", name_, column);
  return rows_.at(row)[c];
}

// Writes directly: no lock is asked for, the value is not fitted to the column, and text is not
// padded. Those rules belong to MemoryCursor::Put.
void MemoryTable::Put(size_t row, std::string_view column, Value value) {
  int c = ColumnIndex(column);
  if (c < 0) RaiseNoColumn("REPLACE", name_, column);
  rows_.at(row)[c] = std::move(value);
}

// Removes the row outright only at the end of the table. Elsewhere it is just marked, because
// removing it would shift the later rows under open cursors and lock entries: withdrawing row 2 of
// 5 leaves five rows, withdrawing row 4 leaves four.
void MemoryTable::Withdraw(size_t row) {
  if (row + 1 == rows_.size()) {
    rows_.pop_back();
    deleted_.pop_back();
  } else {
    deleted_.at(row) = true;
  }
}

void MemoryTable::AddColumn(ColumnDef column) {
  for (std::vector<Value>& row : rows_) row.push_back(BlankValue(column));
  // The size before the push is the new column's position: after three columns, numbered 0 to 2,
  // the next is 3. The rows were extended above, so that this position exists in each of them.
  index_.emplace(column.name, int(columns_.size()));
  columns_.push_back(std::move(column));
}

void MemoryTable::Widen(int column, int width) {
  ColumnDef& def = columns_.at(size_t(column));
  def.width = width;
  // Values of other kinds are held without padding, so for them the new width in the definition is
  // enough.
  if (def.kind != 'C') return;
  // A text column pads its values with blanks to its width, as a file holds them.
  for (std::vector<Value>& row : rows_) {
    Value& v = row[size_t(column)];
    if (v.IsString() && int(v.AsString().size()) < width) {
      v = Str(v.AsString() + std::string(size_t(width) - v.AsString().size(), ' '));
    }
  }
}

namespace {

// Who holds which record, and which cursor serialises a table's appends: one per backend, so
// that two cursors over one table exclude each other as two work areas over one file do.
// Kept by table address, never reached through it: a test may replace a table under an open
// cursor.
struct LockTable {
  std::map<std::pair<const MemoryTable*, size_t>, const void*> records;
  std::map<const MemoryTable*, const void*> appenders;
  // Records appended and not yet stored: another user's stores see nothing of them, as in a
  // real store, where such a record is in no file or committed row yet.
  std::set<std::pair<const MemoryTable*, size_t>> held;
};

void RaiseBeingAppended(std::string_view operation, const std::string& table) {
  RaiseFor(ErrorKind::kLocked, operation, table, "",
           "table " + table + " is being appended to by another user");
}

class MemoryCursor final : public Cursor {
 public:
  // With `year`, an append adds the row of that year to a table whose rows a year column tells
  // apart (TableDef::year_column), one a year.
  MemoryCursor(MemoryTable& table, LockTable& locks, std::optional<std::pair<int, Value>> filter,
               std::optional<Value> year)
      : table_(table), locks_(locks), filter_(std::move(filter)), year_(std::move(year)) {
    Advance(0);
  }
  // The work areas unlock before they close, so the store of an append is decided there; the
  // table itself is not reached here, as a test may have replaced it under the cursor.
  ~MemoryCursor() override {
    Forget();
    if (locked_) locks_.records.erase({&table_, *locked_});
    auto it = locks_.appenders.find(&table_);
    if (it != locks_.appenders.end() && it->second == this) locks_.appenders.erase(it);
  }

  const std::string& table() const override { return table_.name(); }
  const std::vector<ColumnDef>& columns() const override { return table_.columns(); }
  int ColumnIndex(std::string_view name) const override { return table_.ColumnIndex(name); }
  bool Eof() override { return pos_ >= table_.size(); }
  void Skip() override {
    if (!Eof()) Advance(pos_ + 1);
  }
  Value Get(int column) override {
    if (Eof()) return BlankValue(table_.columns()[column]);
    return table_.row(pos_)[column];
  }
  // A refused value on the record appended and not yet stored withdraws the append: the
  // cursor is then at end of file, as every store leaves it.
  void Put(int column, const Value& value) override {
    const ColumnDef& def = table_.columns()[column];
    if (Eof())
      RaiseFor(ErrorKind::kRuntime, "REPLACE", table_.name(), def.name, "no current record");
    if (locked_ != pos_) {
      RaiseFor(ErrorKind::kRuntime, "REPLACE", table_.name(), def.name,
               "record " + std::to_string(pos_ + 1) + " is not locked");
    }
    ColumnFit fit = FitToColumn(def, value);
    if (!fit.misfit.empty()) {
      const int64_t record = int64_t(pos_ + 1);
      if (appended_ == pos_) WithdrawAppend();
      RaiseFor(ErrorKind::kArgument, "REPLACE", table_.name(), def.name,
               "record " + std::to_string(record) + ": " + fit.misfit);
    }
    Value stored = std::move(fit.value);
    // A text column holds its value padded with blanks to the width, as a file does.
    if (def.kind == 'C' && stored.AsString().size() < size_t(def.width)) {
      stored =
          Str(stored.AsString() + std::string(size_t(def.width) - stored.AsString().size(), ' '));
    }
    table_.row(pos_)[column] = std::move(stored);
  }
  void CheckFits(int column, const Value& value, int64_t record) override {
    const ColumnDef& def = table_.columns()[column];
    ColumnFit fit = FitToColumn(def, value);
    if (!fit.misfit.empty()) {
      RaiseFor(ErrorKind::kArgument, "REPLACE", table_.name(), def.name,
               "record " + std::to_string(record) + ": " + fit.misfit);
    }
  }
  bool Lock() override {
    if (Eof())
      RaiseFor(ErrorKind::kRuntime, "RECLOCK", table_.name(), "", "no current record to lock");
    if (table_.locked_by_other) return false;
    auto key = std::make_pair(&table_, pos_);
    auto owner = locks_.records.find(key);
    if (owner != locks_.records.end() && owner->second != this) return false;
    if (locked_ != pos_) Unlock();
    locks_.records[key] = this;
    locked_ = pos_;
    return true;
  }
  bool HeldByOther() override {
    if (Eof() || locked_ == pos_) return false;
    if (table_.locked_by_other) return true;
    auto owner = locks_.records.find(std::make_pair(&table_, pos_));
    return owner != locks_.records.end() && owner->second != this;
  }
  void LockWait(std::chrono::milliseconds) override {
    // Nothing in memory changes while we would wait, so a refusal is final at once.
    if (!Lock()) RaiseRecordLocked("FORCERECLOCK", table_.name(), int64_t(pos_ + 1));
  }
  void Unlock() override {
    StoreAppended();
    if (locked_) {
      locks_.records.erase({&table_, *locked_});
      locked_.reset();
    }
  }
  // The tables may be shared by several hosts (other users): one cursor at a time serialises
  // the table's appends. Nothing in memory changes while we would wait, so another user's
  // serialisation refuses at once.
  void SerializeAppends(std::chrono::milliseconds, const std::function<void()>& body) override {
    if (AppendsHeldByOther()) RaiseBeingAppended("RECAPPEND", table_.name());
    const bool outermost = locks_.appenders.emplace(&table_, this).second;
    struct Release {
      MemoryCursor& c;
      bool outermost;
      ~Release() {
        if (outermost) c.locks_.appenders.erase(&c.table_);
      }
    } release{*this, outermost};
    Advance(0);  // read again, on the first live record
    body();
    StoreAppended();  // what body appended is stored before anyone else appends
  }
  void Append() override {
    if (AppendsHeldByOther()) RaiseBeingAppended("RECAPPEND", table_.name());
    Unlock();
    listed_ = false;
    const std::string_view year_column = YearColumn(table_.name());
    const int rok = year_ && !year_column.empty() ? table_.ColumnIndex(year_column) : -1;
    if (rok >= 0) {
      // One row a year, as in the SQL stores: when the year has its row already (another user
      // appended it first), that row becomes current and locked instead.
      for (size_t r = 0; r < table_.size(); ++r) {
        if (table_.deleted(r) || !QueryValueMatches(table_.row(r)[size_t(rok)], *year_)) continue;
        pos_ = r;
        listed_ = true;
        if (!Lock()) RaiseRecordLocked("RECAPPEND", table_.name(), int64_t(r + 1));
        return;
      }
    }
    size_t row = table_.Append();
    if (rok >= 0) table_.row(row)[size_t(rok)] = *year_;
    pos_ = row;
    locks_.records[{&table_, row}] = this;
    locked_ = row;
    appended_ = row;
    locks_.held.insert({&table_, row});
  }
  int64_t RecordNumber() override { return Eof() ? 0 : int64_t(pos_ + 1); }
  bool ListedAlready() override { return listed_; }

 private:
  // Looks from the given row, inclusive, for one that is not deleted and passes the filter. If row
  // 1 is deleted and row 2 has another value, a Skip from row 0 starts at 1 and stops at 3 if that
  // row matches. Without a match the position becomes the table size.
  void Advance(size_t from) {
    size_t pos = from;
    while (pos < table_.size()) {
      if (!table_.deleted(pos) &&
          (!filter_ || QueryValueMatches(table_.row(pos)[filter_->first], filter_->second))) {
        break;
      }
      ++pos;
    }
    pos_ = pos;
  }

  bool AppendsHeldByOther() const {
    auto it = locks_.appenders.find(&table_);
    return it != locks_.appenders.end() && it->second != this;
  }

  void WithdrawAppend() {
    size_t row = *appended_;
    Forget();
    if (locked_) {
      locks_.records.erase({&table_, *locked_});
      locked_.reset();
    }
    table_.Withdraw(row);
    pos_ = table_.size();
  }

  // The appended record is no longer held: stored, or withdrawn.
  void Forget() {
    if (appended_) locks_.held.erase({&table_, *appended_});
    appended_.reset();
  }

  // Stores the appended record, unless a stored live record lists its key already: the
  // append is then withdrawn.
  void StoreAppended() {
    if (!appended_) return;
    if (Listed(*appended_)) {
      listed_ = true;
      WithdrawAppend();
      return;
    }
    Forget();
  }

  bool Listed(size_t row) const {
    const int column = KeyColumn(table_.name(), table_.columns());
    if (column < 0) return false;
    const Value& key = table_.row(row)[size_t(column)];
    for (size_t r = 0; r < table_.size(); ++r) {
      if (r == row || table_.deleted(r) || locks_.held.count({&table_, r})) continue;
      if (ListsKey(table_.row(r)[size_t(column)], key)) return true;
    }
    return false;
  }

  MemoryTable& table_;
  LockTable& locks_;
  std::optional<std::pair<int, Value>> filter_;
  std::optional<Value> year_;
  size_t pos_ = 0;
  std::optional<size_t> locked_;
  std::optional<size_t> appended_;  // appended by this cursor and not yet stored
  bool listed_ = false;             // the last append added nothing: its key was listed already
};

class MemoryBackend final : public Backend {
 public:
  NameMap<std::unique_ptr<MemoryTable>> tables;
  NameMap<bool> files;

  // The year the store serves from now on; nil for none.
  void ServeYear(const Value& year) { year_ = year; }

  MemoryTable* Find(std::string_view key) {
    auto it = tables.find(key);
    return it == tables.end() ? nullptr : it->second.get();
  }

  Opened Open(std::string_view key) override {
    MemoryTable* t = Find(key);
    if (t == nullptr) return {nullptr, TableAbsent("OTWORZZBIOR", key, "table does not exist")};
    if (t->open_fails)
      RaiseFor(ErrorKind::kLocked, "OTWORZZBIOR", key, "", "table cannot be opened");
    Readable(*t, "OTWORZZBIOR", key);
    // In the SQL database a table whose rows a year column tells apart holds every year;
    // opening it gives the rows of the year served.
    std::optional<std::pair<int, Value>> filter;
    const std::string_view year_column = YearColumn(t->name());
    if (t->sql && !year_.IsNil() && !year_column.empty() && t->ColumnIndex(year_column) >= 0) {
      filter = std::make_pair(t->ColumnIndex(year_column), year_);
    }
    return {std::make_unique<MemoryCursor>(*t, locks_, std::move(filter), std::nullopt)};
  }

  bool FileExists(std::string_view path) override {
    // Paths registered with AddFile come first. Otherwise a path ending in .dbf, in either case,
    // exists if a table is kept under the path without those four characters and does not live in
    // SQL, where it has no file.
    if (files.count(path)) return true;
    if (path.size() > 4 && EqualsIgnoreCase(path.substr(path.size() - 4), ".dbf")) {
      MemoryTable* t = Find(path.substr(0, path.size() - 4));
      return t != nullptr && !t->sql;
    }
    return false;
  }

  bool IsSqlTable(std::string_view table) override {
    MemoryTable* t = Find(table);
    return t != nullptr && t->sql;
  }

  bool Exists(std::string_view statement) override { return !QueryCursor(statement)->Eof(); }

  std::unique_ptr<Cursor> Query(std::string_view statement) override {
    return QueryCursor(statement);
  }

  std::unique_ptr<Cursor> Query(std::string_view text, const Value& value) override {
    auto q = ParseTemplate(text);
    if (!q) RaiseUnknownShape("XQL", text);
    MemoryTable& t = Table(*q, "XQL");
    auto cursor = std::make_unique<MemoryCursor>(t, locks_, Filter(t, *q, value), std::nullopt);
    if (cursor->Eof()) return nullptr;
    return cursor;
  }

  // Unless told to follow the definitions, the test host's tables keep their scripted
  // structure.
  StructureChange UpdateStructure(std::string_view path) override {
    return Restructure(path, /*apply=*/true);
  }
  StructureChange PlanStructure(std::string_view path) override {
    return Restructure(path, /*apply=*/false);
  }

  bool follow_definitions = false;

 private:
  // Planning and updating share this walk, so that both report by the same rules; apply decides
  // whether the tables are touched.
  StructureChange Restructure(std::string_view path, bool apply) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    const std::string name = ToUpperAscii(TableOfPath(path));
    StructureChange change(name);
    if (!follow_definitions) return change;
    const TableDef* def = FindDefinition(name);
    if (def == nullptr)
      RaiseFor(ErrorKind::kNotFound, op, name, "", "the application defines no table " + name);
    MemoryTable* t = Find(path);
    // The exact path wins, so that another year's table is found before the one kept under the
    // bare name.
    if (t == nullptr) t = Find(name);
    if (t == nullptr) {
      if (apply) tables[std::string(path)] = std::make_unique<MemoryTable>(name, def->columns);
      change.created = true;
      return change;
    }
    Readable(*t, op, name);
    for (const ColumnDef& wanted : def->columns) {
      int c = t->ColumnIndex(wanted.name);
      if (c < 0) {
        if (apply) t->AddColumn(wanted);
        change.added.push_back(wanted.name);
        continue;
      }
      const ColumnDef& stored = t->columns()[size_t(c)];
      if (KindClass(stored.kind) != KindClass(wanted.kind)) {
        RaiseFor(ErrorKind::kCorrupt, op, name, stored.name,
                 "the column is " + KindText(stored) + ", the definition makes it " +
                     KindText(wanted) + "; nothing was changed");
      }
      // Columns grow but do not shrink: 30 stored and 40 wanted is widened, 50 stored and 40
      // wanted stays as it is. A column with a different number of decimals is left alone.
      if (stored.width < wanted.width && stored.decimals == wanted.decimals) {
        if (apply) t->Widen(c, wanted.width);
        change.widened.push_back(wanted.name);
      }
    }
    return change;
  }

  std::unique_ptr<MemoryCursor> QueryCursor(std::string_view statement) {
    auto q = ParseStatement(statement);
    if (!q) RaiseUnknownShape("XQL", statement);
    MemoryTable& t = Table(*q, "XQL");
    // A row appended to a query result belongs to the year served, as the data-access library
    // makes it.
    std::optional<Value> year;
    if (!year_.IsNil()) year = year_;
    return std::make_unique<MemoryCursor>(
        t, locks_, Filter(t, *q, q->literal ? *q->literal : Value()), std::move(year));
  }

  MemoryTable& Table(const ParsedQuery& q, std::string_view op) {
    MemoryTable* t = Find(q.table);
    if (t == nullptr) RaiseFor(ErrorKind::kNotFound, op, q.table, "", "no such table");
    Readable(*t, op, q.table);
    return *t;
  }

  static void Readable(const MemoryTable& t, std::string_view op, std::string_view key) {
    if (t.unreadable) {
      RaiseFor(ErrorKind::kCorrupt, op, key, "",
               "table " + t.name() + " cannot be read: its stored form is damaged");
    }
  }

  static std::optional<std::pair<int, Value>> Filter(MemoryTable& t, const ParsedQuery& q,
                                                     Value wanted) {
    // A query without a condition has no column, and the wanted value is then ignored; this is why
    // QueryCursor may pass an empty Value when the statement has no literal.
    if (q.column.empty()) return std::nullopt;
    int c = t.ColumnIndex(q.column);
    if (c < 0) RaiseNoColumn("XQL", t.name(), q.column);
    return std::make_pair(c, std::move(wanted));
  }

  Value year_;
  LockTable locks_;
};

// The data set of the in-memory host: its own tables, or another user's; the year RokKsiegowy
// names, served by its tables; and the scripted data behind the services.
class MemoryDataSet final : public DataSet {
 public:
  MemoryDataSet(const Globals& globals, Backend* tables)
      : globals_(globals),
        tables_(tables != nullptr ? *tables : own_),
        served_(tables != nullptr ? dynamic_cast<MemoryBackend*>(tables) : &own_) {}

  Backend& store() override { return tables_; }
  // Tables kept in memory serve each user's year as that user asks: another user of the same
  // tables may work in another year. A real store given as the tables serves its own.
  void FollowTheYear() override {
    if (served_ != nullptr) served_->ServeYear(NamedYear());
  }
  Value NamedYear() const override {
    const Value* year = globals_.Find(kRokKsiegowy);
    return year != nullptr ? *year : Value();
  }

  bool LabelPrinterConfigured(WorkAreas&) override { return label_printer_; }
  std::optional<Array> VatRates(WorkAreas&) override { return std::nullopt; }
  Value FindSpecialCounterparty(WorkAreas&, const Value& name) override {
    auto it = special_counterparties_.find(name.IsString() ? name.AsString() : Repr(name));
    return it == special_counterparties_.end() ? Value() : it->second;
  }
  Value CreateSpecialCounterparty(WorkAreas&, const Value& name, const Value& short_name) override {
    created_.emplace_back(name.IsString() ? name.AsString() : "",
                          short_name.IsString() ? short_name.AsString() : "");
    Value id = Int(int64_t(1000 + created_.size()));
    if (name.IsString()) special_counterparties_[name.AsString()] = id;
    return id;
  }
  Value AvailableYears() override { return years_; }
  void StoreWarehouseDecision(WorkAreas&, bool keeps_warehouse) override {
    decisions_.push_back(keeps_warehouse);
  }

  const Globals& globals_;
  MemoryBackend own_;
  Backend& tables_;
  MemoryBackend* served_;  // the tables whose year this data set names, when they are in memory
  std::map<std::string, Value> special_counterparties_;
  Value years_ = Value::NewArray();
  bool label_printer_ = false;
  std::vector<bool> decisions_;
  std::vector<std::pair<std::string, std::string>> created_;
};

// The data set the host was made with.
MemoryDataSet& Data(MemoryHost& host) { return static_cast<MemoryDataSet&>(host.data_set()); }
const MemoryDataSet& Data(const MemoryHost& host) {
  return static_cast<const MemoryDataSet&>(host.data_set());
}

}  // namespace

std::unique_ptr<MemoryHost> MemoryHost::New(CallLog* log, Backend* tables) {
  auto globals = std::make_unique<Globals>();
  auto data_set = std::make_unique<MemoryDataSet>(*globals, tables);
  return std::unique_ptr<MemoryHost>(new MemoryHost(std::move(globals), std::move(data_set), log));
}

MemoryTable& MemoryHost::AddTable(std::string key, std::vector<ColumnDef> columns) {
  auto table = std::make_unique<MemoryTable>(ToUpperAscii(TableOfPath(key)), std::move(columns));
  MemoryTable& ref = *table;
  Data(*this).own_.tables[key] = std::move(table);
  return ref;
}
MemoryTable* MemoryHost::FindTable(std::string_view key) { return Data(*this).own_.Find(key); }
void MemoryHost::RemoveTable(std::string_view key) {
  auto it = Data(*this).own_.tables.find(key);
  if (it != Data(*this).own_.tables.end()) Data(*this).own_.tables.erase(it);
}
void MemoryHost::AddFile(std::string path) { Data(*this).own_.files[std::move(path)] = true; }
Backend& MemoryHost::tables() { return Data(*this).tables_; }
void MemoryHost::FollowDefinitions(bool follow) { Data(*this).own_.follow_definitions = follow; }
void MemoryHost::SetLabelPrinterConfigured(bool configured) {
  Data(*this).label_printer_ = configured;
}
void MemoryHost::SetSpecialCustomer(std::string name, Value value) {
  Data(*this).special_counterparties_[std::move(name)] = std::move(value);
}
void MemoryHost::SetAvailableYears(Value years) { Data(*this).years_ = std::move(years); }
const std::vector<bool>& MemoryHost::warehouse_decisions() const { return Data(*this).decisions_; }
const std::vector<std::pair<std::string, std::string>>& MemoryHost::created_customers() const {
  return Data(*this).created_;
}

}  // namespace fl::host
