#include "host/memory/memory_host.h"

#include <chrono>

#include "common/names.h"
#include "host/clock.h"
#include "host/query.h"
#include "host/store_errors.h"

namespace fl::host {

MemoryTable::MemoryTable(std::string name, std::vector<ColumnDef> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {
  for (size_t i = 0; i < columns_.size(); ++i) index_.emplace(columns_[i].name, int(i));
}

int MemoryTable::ColumnIndex(std::string_view column) const {
  auto it = index_.find(column);
  return it == index_.end() ? -1 : it->second;
}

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
  if (c < 0) RaiseRuntime("FIELD", name_, std::string(column), "no such column");
  return rows_.at(row)[c];
}

void MemoryTable::Put(size_t row, std::string_view column, Value value) {
  int c = ColumnIndex(column);
  if (c < 0) RaiseRuntime("FIELD", name_, std::string(column), "no such column");
  rows_.at(row)[c] = std::move(value);
}

namespace {

// Who holds which record: one map per backend, so that two cursors over one table exclude
// each other as two work areas over one file do.
using LockTable = std::map<std::pair<const MemoryTable*, size_t>, const void*>;

class MemoryCursor final : public Cursor {
 public:
  MemoryCursor(MemoryTable& table, LockTable& locks, std::optional<std::pair<int, Value>> filter,
               const Value* year_for_appends)
      : table_(table), locks_(locks), filter_(std::move(filter)), year_(year_for_appends) {
    Advance(0);
  }
  ~MemoryCursor() override { Unlock(); }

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
  void Put(int column, const Value& value) override {
    const ColumnDef& def = table_.columns()[column];
    if (Eof()) RaiseRuntime("REPLACE", table_.name(), def.name, "no current record");
    if (locked_ != pos_) {
      RaiseRuntime("REPLACE", table_.name(), def.name,
                   "record " + std::to_string(pos_ + 1) + " is not locked");
    }
    ColumnFit fit = FitToColumn(def, value);
    if (!fit.misfit.empty()) {
      RaiseRuntime("REPLACE", table_.name(), def.name,
                   "record " + std::to_string(pos_ + 1) + ": " + fit.misfit);
    }
    Value stored = value.IsNil() ? BlankValue(def) : value;
    // Blanks past the width are the column's padding: they go, as in a file.
    if (def.kind == 'C' && stored.AsString().size() > size_t(def.width)) {
      stored = Str(stored.AsString().substr(0, size_t(def.width)));
    }
    table_.row(pos_)[column] = std::move(stored);
  }
  bool Lock() override {
    if (Eof()) RaiseRuntime("RECLOCK", table_.name(), "", "no current record to lock");
    if (table_.locked_by_other) return false;
    auto key = std::make_pair(&table_, pos_);
    auto owner = locks_.find(key);
    if (owner != locks_.end() && owner->second != this) return false;
    Unlock();
    locks_[key] = this;
    locked_ = pos_;
    return true;
  }
  void LockWait(std::chrono::milliseconds) override {
    // Nothing in memory changes while we would wait, so a refusal is final at once.
    if (!Lock()) RaiseRecordLocked("FORCERECLOCK", table_.name(), pos_ + 1);
  }
  void Unlock() override {
    if (locked_) {
      locks_.erase({&table_, *locked_});
      locked_.reset();
    }
  }
  // Placeholder: not yet serialised against other users.
  void SerializeAppends(std::chrono::milliseconds, const std::function<void()>& body) override {
    body();
  }
  void Append() override {
    Unlock();
    size_t row = table_.Append();
    if (year_ != nullptr && table_.ColumnIndex("ROK") >= 0) table_.Put(row, "ROK", *year_);
    pos_ = row;
    locks_[{&table_, row}] = this;
    locked_ = row;
  }
  int64_t RecordNumber() override { return Eof() ? 0 : int64_t(pos_ + 1); }

 private:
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

  MemoryTable& table_;
  LockTable& locks_;
  std::optional<std::pair<int, Value>> filter_;
  const Value* year_;
  size_t pos_ = 0;
  std::optional<size_t> locked_;
};

class MemoryBackend final : public Backend {
 public:
  explicit MemoryBackend(Globals& globals) : globals_(globals) {}

  NameMap<std::unique_ptr<MemoryTable>> tables;
  NameMap<bool> files;
  std::map<std::string, bool> scripted_exists;

  MemoryTable* Find(std::string_view key) {
    auto it = tables.find(key);
    return it == tables.end() ? nullptr : it->second.get();
  }

  std::unique_ptr<Cursor> Open(std::string_view key, Error* why) override {
    MemoryTable* t = Find(key);
    if (t == nullptr || t->open_fails) {
      why->kind = t == nullptr ? ErrorKind::kNotFound : ErrorKind::kLocked;
      why->operation = "OTWORZZBIOR";
      why->table = std::string(key);
      why->description = t == nullptr ? "table does not exist" : "table cannot be opened";
      return nullptr;
    }
    // In the SQL database the company table holds every year; opening it gives the row of
    // the accounting year.
    std::optional<std::pair<int, Value>> filter;
    const Value* year = globals_.Find("RokKsiegowy");
    if (t->sql && year != nullptr && t->ColumnIndex("ROK") >= 0) {
      filter = std::make_pair(t->ColumnIndex("ROK"), *year);
    }
    return std::make_unique<MemoryCursor>(*t, locks_, std::move(filter), nullptr);
  }

  bool FileExists(std::string_view path) override {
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

  bool Exists(std::string_view statement) override {
    if (auto it = scripted_exists.find(std::string(statement)); it != scripted_exists.end()) {
      return it->second;
    }
    return !QueryCursor(statement)->Eof();
  }

  std::unique_ptr<Cursor> Query(std::string_view statement) override {
    return QueryCursor(statement);
  }

  std::unique_ptr<Cursor> Query(std::string_view text, const Value& value) override {
    auto q = ParseTemplate(text);
    if (!q) RaiseUnknownShape("XQL", text);
    MemoryTable& t = Table(*q, "XQL");
    auto cursor = std::make_unique<MemoryCursor>(t, locks_, Filter(t, *q, value), nullptr);
    if (cursor->Eof()) return nullptr;
    return cursor;
  }

  // The test host's tables are the test's: their structure stays as scripted.
  StructureChange UpdateStructure(std::string_view path) override {
    return StructureChange(TableOfPath(path));
  }

 private:
  std::unique_ptr<MemoryCursor> QueryCursor(std::string_view statement) {
    auto q = ParseStatement(statement);
    if (!q) RaiseUnknownShape("XQL", statement);
    MemoryTable& t = Table(*q, "XQL");
    // A row appended to a query result belongs to the accounting year, as the data-access
    // library makes it.
    return std::make_unique<MemoryCursor>(
        t, locks_, Filter(t, *q, q->literal ? *q->literal : Value()), globals_.Find("RokKsiegowy"));
  }

  MemoryTable& Table(const ParsedQuery& q, std::string_view op) {
    MemoryTable* t = Find(q.table);
    if (t == nullptr) RaiseFor(ErrorKind::kNotFound, op, q.table, "", "no such table");
    return *t;
  }

  static std::optional<std::pair<int, Value>> Filter(MemoryTable& t, const ParsedQuery& q,
                                                     Value wanted) {
    if (q.column.empty()) return std::nullopt;
    int c = t.ColumnIndex(q.column);
    if (c < 0) RaiseRuntime("XQL", t.name(), q.column, "no such column");
    return std::make_pair(c, std::move(wanted));
  }

  Globals& globals_;
  LockTable locks_;
};

class MemoryHostImpl final : public MemoryHost {
 public:
  MemoryHostImpl(CallLog* log, Backend* tables)
      : MemoryHost(tables ? *tables : backend_, log), backend_(globals()) {}
  // The work areas hold cursors over the tables, which go with the members.
  ~MemoryHostImpl() override { CloseAllSilently(); }

  MemoryTable& AddTable(std::string key, std::vector<ColumnDef> columns) override {
    auto table = std::make_unique<MemoryTable>(ToUpperAscii(TableOfPath(key)), std::move(columns));
    MemoryTable& ref = *table;
    backend_.tables[key] = std::move(table);
    return ref;
  }
  MemoryTable* FindTable(std::string_view key) override { return backend_.Find(key); }
  void RemoveTable(std::string_view key) override {
    auto it = backend_.tables.find(key);
    if (it != backend_.tables.end()) backend_.tables.erase(it);
  }
  void AddFile(std::string path) override { backend_.files[std::move(path)] = true; }
  void SetToday(Date today) override { today_ = today; }
  void ScriptQueryExists(std::string text, bool exists) override {
    backend_.scripted_exists[std::move(text)] = exists;
  }
  void SetLabelPrinterConfigured(bool configured) override { label_printer_ = configured; }
  void SetSpecialCustomer(std::string name, Value value) override {
    special_customers_[std::move(name)] = std::move(value);
  }
  void SetAvailableYears(Value years) override { years_ = std::move(years); }
  void FailEvaluate(std::string expression) override {
    failing_names_[std::move(expression)] = true;
  }
  const std::vector<bool>& warehouse_decisions() const override { return decisions_; }
  const std::vector<std::pair<std::string, std::string>>& created_customers() const override {
    return created_;
  }

  Date Today() override {
    if (!today_.empty()) return today_;
    return LocalToday();
  }

 protected:
  bool LabelPrinterConfigured() override { return label_printer_; }
  void LoadVatRates() override {}
  Value FindSpecialCustomer(const Value& name) override {
    auto it = special_customers_.find(name.IsString() ? name.AsString() : Repr(name));
    return it == special_customers_.end() ? Value() : it->second;
  }
  Value CreateSpecialCustomer(const Value& name, const Value& short_name) override {
    created_.emplace_back(name.IsString() ? name.AsString() : "",
                          short_name.IsString() ? short_name.AsString() : "");
    Value id = Int(int64_t(1000 + created_.size()));
    if (name.IsString()) special_customers_[name.AsString()] = id;
    return id;
  }
  Value AvailableYears() override { return years_; }
  void StoreWarehouseDecision(bool keeps_warehouse) override {
    decisions_.push_back(keeps_warehouse);
  }
  bool NameFails(std::string_view name) override { return failing_names_.count(name) > 0; }

 private:
  MemoryBackend backend_;
  Date today_;
  NameMap<bool> failing_names_;
  std::map<std::string, Value> special_customers_;
  Value years_ = Value::NewArray();
  bool label_printer_ = false;
  std::vector<bool> decisions_;
  std::vector<std::pair<std::string, std::string>> created_;
};

}  // namespace

std::unique_ptr<MemoryHost> MemoryHost::New(CallLog* log, Backend* tables) {
  return std::make_unique<MemoryHostImpl>(log, tables);
}

}  // namespace fl::host
