/*
 * Routes each table operation to one of two stores, the SQL database or the year's files, by the
 * table's name. The name comes straight from the caller or is parsed out of the query text, is
 * noted in the list of reached tables on most routes, and then picks the store, which receives the
 * caller's original text unchanged. Cursors from the database come back wrapped together with a
 * share of their store, so replacing the stores while a cursor is open does not pull the database
 * from under it.
 */
#include "firma/host/real/composite_backend.h"

#include <algorithm>
#include <utility>

#include "firma/host/query.h"

namespace fl::host {

namespace {

bool IsPath(std::string_view name) { return name.find_first_of("\\/") != std::string_view::npos; }

// Text that is no recognised statement gives an empty name: Reached leaves it out, and the text
// still goes to whichever store that name selects.
std::string StatementTable(std::string_view statement) {
  auto q = ParseStatement(statement);
  return q ? q->table : std::string();
}

// A cursor of the database, with a share of its store: a year left while its tables are open
// keeps its database until the last of them closes. A cursor of the files needs nothing of
// their store (dbf_backend.h), and is given as it is, which spares a scan a call per record.
class KeptCursor final : public Cursor {
 public:
  KeptCursor(std::shared_ptr<Backend> store, std::unique_ptr<Cursor> cursor)
      : store_(std::move(store)), c_(std::move(cursor)) {}

  const std::string& table() const override { return c_->table(); }
  const std::vector<ColumnDef>& columns() const override { return c_->columns(); }
  int ColumnIndex(std::string_view name) const override { return c_->ColumnIndex(name); }
  bool Eof() override { return c_->Eof(); }
  void Skip() override { c_->Skip(); }
  Value Get(int column) override { return c_->Get(column); }
  void Put(int column, const Value& value) override { c_->Put(column, value); }
  void CheckFits(int column, const Value& value, int64_t record) override {
    c_->CheckFits(column, value, record);
  }
  bool Lock() override { return c_->Lock(); }
  void LockWait(std::chrono::milliseconds bound) override { c_->LockWait(bound); }
  void Unlock() override { c_->Unlock(); }
  bool HeldByOther() override { return c_->HeldByOther(); }
  void Append() override { c_->Append(); }
  bool ListedAlready() override { return c_->ListedAlready(); }
  void SerializeAppends(std::chrono::milliseconds bound,
                        const std::function<void()>& body) override {
    c_->SerializeAppends(bound, body);
  }
  int64_t RecordNumber() override { return c_->RecordNumber(); }
  void CheckStorage() override { c_->CheckStorage(); }

 private:
  // The store first: it goes after the cursor.
  std::shared_ptr<Backend> store_;
  std::unique_ptr<Cursor> c_;
};

}  // namespace

// A null cursor passes through unwrapped, so the caller can still test for it. The file store is
// recognised by pointer identity with the current files_.
std::unique_ptr<Cursor> CompositeBackend::Kept(const std::shared_ptr<Backend>& store,
                                               std::unique_ptr<Cursor> cursor) const {
  if (!cursor || store == files_) return cursor;
  return std::make_unique<KeptCursor>(store, std::move(cursor));
}

SqlTables::SqlTables(const std::vector<std::string>& listed) {
  for (const std::string& t : listed) listed_[t] = true;
}

// A list decides alone, without asking the database: with only FIRMA listed, USTAW goes to the
// files even if the database holds it, and FIRMA goes to the database even if it is lacking there.
// The null test comes first because the last line calls through the pointer.
bool SqlTables::Holds(Backend* sql, std::string_view table) const {
  if (sql == nullptr) return false;
  if (!listed_.empty()) return listed_.count(table) > 0;
  return sql->IsSqlTable(table);
}

CompositeBackend::CompositeBackend(std::shared_ptr<Backend> files, std::shared_ptr<Backend> sql,
                                   const std::vector<std::string>& sql_tables)
    : files_(std::move(files)), sql_(std::move(sql)), sql_tables_(sql_tables) {}

// The table list and the reached names carry over to the new stores.
void CompositeBackend::Retarget(std::shared_ptr<Backend> files, std::shared_ptr<Backend> sql) {
  files_ = std::move(files);
  sql_ = std::move(sql);
}

bool CompositeBackend::InSql(std::string_view table) const {
  return !IsPath(table) && sql_tables_.Holds(sql_.get(), table);
}

// Names are compared exactly, so "Firma" and "FIRMA" become two entries. Callers note the name
// before they call the store, so a table whose opening fails is listed too.
void CompositeBackend::Reached(std::string_view table) {
  if (table.empty() || std::find(reached_.begin(), reached_.end(), table) != reached_.end()) {
    return;
  }
  reached_.emplace_back(table);
}

Opened CompositeBackend::Open(std::string_view table) {
  Reached(table);
  const std::shared_ptr<Backend>& store = Store(table);
  Opened opened = store->Open(table);
  opened.cursor = Kept(store, std::move(opened.cursor));
  return opened;
}

bool CompositeBackend::FileExists(std::string_view path) { return files_->FileExists(path); }

bool CompositeBackend::IsSqlTable(std::string_view table) { return InSql(table); }

bool CompositeBackend::Exists(std::string_view statement) {
  std::string table = StatementTable(statement);
  Reached(table);
  return Store(table)->Exists(statement);
}

std::unique_ptr<Cursor> CompositeBackend::Query(std::string_view statement) {
  std::string table = StatementTable(statement);
  Reached(table);
  const std::shared_ptr<Backend>& store = Store(table);
  return Kept(store, store->Query(statement));
}

std::unique_ptr<Cursor> CompositeBackend::Query(std::string_view text, const Value& value) {
  auto q = ParseTemplate(text);
  std::string table = q ? q->table : std::string();
  Reached(table);
  const std::shared_ptr<Backend>& store = Store(table);
  return Kept(store, store->Query(text, value));
}

// Store() would send any path to the files, so the choice is made on the path's last part:
// "C:\Dane\2024\Tabele\Ustaw" goes to the database when Ustaw lives there. The store still gets
// the whole path.
StructureChange CompositeBackend::UpdateStructure(std::string_view path) {
  Reached(path);
  if (sql_tables_.Holds(sql_.get(), TableOfPath(path))) return sql_->UpdateStructure(path);
  return files_->UpdateStructure(path);
}

// Must choose the store just as UpdateStructure does, or the plan would describe a different table
// from the one updated.
StructureChange CompositeBackend::PlanStructure(std::string_view path) {
  Reached(path);
  if (sql_tables_.Holds(sql_.get(), TableOfPath(path))) return sql_->PlanStructure(path);
  return files_->PlanStructure(path);
}

void CompositeBackend::CheckTable(std::string_view table) { Store(table)->CheckTable(table); }

}  // namespace fl::host
