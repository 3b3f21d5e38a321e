// The work areas over a Backend:
//   selection            SELECT, DBSELECTAREA, the selected area found once per selection
//   columns              reads and writes by name and by position, the journal of writes
//   names shown          DBSTRUCT and the change journal under the definitions' spelling
//                        (ShownName)
//   opening, closing     OTWORZZBIOR (the company table's record checked), ZAMKNIJZBIOR, the
//                        pool's and the context's closes; a close stores what the lock held
//   the change journal   changes held per area until the store accepts them (Store, Journal,
//                        Settle, SettleBefore); a keyed append the store withdrew as listed
//                        leaves with its writes
//   locks and appends    RECLOCK, FORCERECLOCK, RECUNLOCK, RECAPPEND (a single-record table's
//                        record taken once), the appends serialised
//   queries, structure   XQLEXISTS, XQL, XQLCLOSE, XDLSTRUCTUREUPDATE
#include "firma/host/work_area_host.h"

#include <algorithm>

#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/definitions.h"
#include "firma/host/query.h"
#include "firma/host/store_errors.h"
#include "firma/host/table_names.h"

namespace fl::host {

int WorkAreaHost::SELECT() { return selected_; }

// Selecting an area that holds no table is allowed, as in the host's engine: operations on it
// then raise "no table is open in work area N".
void WorkAreaHost::DBSELECTAREA(int area) {
  // The area selected already needs no lookup: every change to the areas reselects.
  if (area == selected_ && selected_area_ != nullptr) return;
  selected_ = area;
  Reselect();
}

// Every operation acts on the selected area, so it is found once per selection, not per call.
void WorkAreaHost::Reselect() {
  auto it = areas_.find(selected_);
  selected_area_ = it == areas_.end() ? nullptr : &it->second;
}

void WorkAreaHost::RaiseNoTable(std::string_view operation) {
  RaiseFor(ErrorKind::kRuntime, operation, "", "",
           "no table is open in work area " + std::to_string(selected_));
}

int WorkAreaHost::LookUpColumn(std::string_view column, std::string_view operation) {
  Cursor& c = Selected(operation);
  int index = c.ColumnIndex(column);
  if (index == kAmbiguousColumn) RaiseAmbiguousColumn(operation, c.table(), column, c.columns());
  if (index < 0) {
    RaiseFor(ErrorKind::kNotFound, operation, c.table(), column,
             "table " + c.table() + " has no column " + std::string(column));
  }
  selected_area_->last_name.assign(column);
  selected_area_->last_index = index;
  return index;
}

int WorkAreaHost::Position(Cursor& c, int position, std::string_view operation) {
  if (position < 1 || position > int(c.columns().size())) {
    RaiseFor(ErrorKind::kArgument, operation, c.table(), "",
             "column position " + std::to_string(position) + " out of range 1.." +
                 std::to_string(c.columns().size()));
  }
  return position - 1;
}

const std::string& WorkAreaHost::ShownName(Area& a, int column) {
  if (!a.shown) a.shown = ShownColumnNames(a.cursor->table(), a.cursor->columns());
  return (*a.shown)[size_t(column)];
}

void WorkAreaHost::Store(Area& a, int column, const Value& value) {
  Cursor& c = *a.cursor;
  if (journal_ == nullptr) {
    c.Put(column, value);
    return;
  }
  const int64_t record = c.RecordNumber();
  // An old value that cannot be read (a damaged memo, a kind not read) is no reason to refuse
  // the write: the store decides, and the journal names the old value nil.
  Value old_value;
  (void)RunSilently([&] { old_value = c.Get(column); });
  {
    // A write that an appended record refuses withdraws it (the cursor is then at end of
    // file): the append and what was written to it are not journaled.
    ScopeExit withdrawn([&] {
      if (!c.Eof()) return;
      std::erase_if(a.unstored, [&](const Change& change) { return change.record == record; });
    });
    c.Put(column, value);
    withdrawn.Dismiss();
  }
  a.unstored.push_back(
      {c.table(), record, ShownName(a, column), old_value, c.Get(column), false, ""});
}

void WorkAreaHost::Journal(Area& a) {
  if (a.serialising > 0 || a.unstored.empty()) return;
  // A keyed append the store withdrew because another user listed its key meanwhile stored
  // nothing: neither it nor a write to it is journaled.
  if (a.cursor != nullptr && a.cursor->ListedAlready()) {
    std::erase_if(a.unstored, [&](const Change& change) {
      return change.structure.empty() && change.record == a.appended;
    });
  }
  a.appended = 0;
  if (journal_ == nullptr) {  // the journal was taken away meanwhile
    a.unstored.clear();
    return;
  }
  for (Change& change : a.unstored) journal_->push_back(std::move(change));
  a.unstored.clear();
}

void WorkAreaHost::Settle(Area& a, FunctionRef<void()> release) {
  {
    ScopeExit given_up([&] {
      a.unstored.clear();
      a.appended = 0;
    });
    release();
    given_up.Dismiss();
  }
  Journal(a);
}

void WorkAreaHost::SettleBefore(Area& a, int64_t record) {
  if (journal_ == nullptr || a.unstored.empty()) return;
  if (record != 0 && a.unstored.back().record == record) return;
  Settle(a, [&] { a.cursor->Unlock(); });
}

// The name asked last is answered without a call of its own: a scan reads the same column
// record after record.
Value WorkAreaHost::ReadColumn(std::string_view column) {
  Area* a = selected_area_;
  if (a != nullptr && a->last_index >= 0 && SameBytes(a->last_name, column)) {
    return a->cursor->Get(a->last_index);
  }
  return ReadColumnLookedUp(column);
}

Value WorkAreaHost::ReadColumnLookedUp(std::string_view column) {
  int index = LookUpColumn(column, "FIELD");
  return selected_area_->cursor->Get(index);
}

void WorkAreaHost::WriteColumn(std::string_view column, const Value& value) {
  int index = Column(column, "REPLACE");
  Store(*selected_area_, index, value);
}

// An ambiguous name is refused rather than answered 0: callers take 0 for a column the table
// lacks and would skip it without a word.
int WorkAreaHost::FIELDPOS(std::string_view column) {
  Cursor& c = Selected("FIELDPOS");
  int index = c.ColumnIndex(column);
  if (index == kAmbiguousColumn) RaiseAmbiguousColumn("FIELDPOS", c.table(), column, c.columns());
  return index + 1;
}

Value WorkAreaHost::FIELDGET(int position) {
  Cursor& c = Selected("FIELDGET");
  return c.Get(Position(c, position, "FIELDGET"));
}

void WorkAreaHost::FIELDPUT(int position, const Value& value) {
  if (position == 0) return;
  Cursor& c = Selected("FIELDPUT");
  Store(*selected_area_, Position(c, position, "FIELDPUT"), value);
}

// A column the application defines is listed as the definition spells it, whatever spelling
// the store keeps, so that a setting loaded from it has the application's name.
Value WorkAreaHost::DBSTRUCT() {
  Cursor& c = Selected("DBSTRUCT");
  Array out;
  out.reserve(c.columns().size());
  for (size_t i = 0; i < c.columns().size(); ++i) {
    ColumnDef column = c.columns()[i];
    column.name = ShownName(*selected_area_, int(i));
    out.push_back(StructEntry(column));
  }
  return Value::NewArray(std::move(out));
}

bool WorkAreaHost::Eof() { return Selected("EOF").Eof(); }

void WorkAreaHost::DBSKIP() { Selected("DBSKIP").Skip(); }

bool WorkAreaHost::FEXISTS(std::string_view path) { return backend_.FileExists(path); }

int WorkAreaHost::Place(std::unique_ptr<Cursor> cursor, bool context) {
  int n = 1;
  while (areas_.count(n)) ++n;
  areas_[n] = Area{.cursor = std::move(cursor), .context = context};
  selected_ = n;
  Reselect();
  return n;
}

int WorkAreaHost::OpenAreaIfExists(std::string_view table, bool context, Error* why) {
  std::unique_ptr<Cursor> cursor = backend_.Open(table, why);
  if (!cursor) return -1;
  return Place(std::move(cursor), context);
}

int WorkAreaHost::OpenArea(std::string_view table, bool context) {
  Error why;
  int area = OpenAreaIfExists(table, context, &why);
  if (area < 0) {
    if (why.operation.empty()) why.operation = "OTWORZZBIOR";
    if (why.table.empty()) why.table = std::string(table);
    Raise(std::move(why));
  }
  return area;
}

// The bare name "FIRMA" stands for the company record of the accounting year: the callers
// read it at once, so a table without that record is an error, never a blank company. Both
// arities keep the rule (only the one-argument form opens FIRMA by name; a previous year's
// company table is opened by path and is not checked). A company record whose ROK holds
// another year is reported once per open by the library and left as it is. A blank ROK (a
// column the structure update added to an old table) records no year, so it is no other year.
void WorkAreaHost::CheckCompanyRecord(std::string_view table, std::string_view operation,
                                      bool notice_year) {
  if (!EqualsIgnoreCase(table, kFirma)) return;
  Cursor& c = *selected_area_->cursor;
  const Value* found = globals().Find(kRokKsiegowy);
  Value year = found != nullptr ? *found : Value();
  if (c.Eof()) {
    std::string name = c.table();
    CloseArea(selected_, operation);
    RaiseNoCompanyRecord(operation, name, year);
  }
  int rok = c.ColumnIndex(kRok);
  if (!notice_year || rok < 0 || !year.IsNumber()) return;
  Value stored = c.Get(rok);
  if (stored.IsNumber() && !IsEmpty(stored) && !Equal(stored, year)) {
    Notice(CompanyRecordOfAnotherYear(operation, c.table(), stored, year));
  }
}

void WorkAreaHost::OTWORZZBIOR(std::string_view table) {
  OpenArea(table, false);
  CheckCompanyRecord(table, "OTWORZZBIOR", /*notice_year=*/true);
}

// -1 only for a table that does not exist; a table that cannot be read raises (the store's
// Open does), and the error travels to the caller.
int WorkAreaHost::OTWORZZBIOR(std::string_view table, const Value&, const Value&) {
  Error why;
  int area = OpenAreaIfExists(table, false, &why);
  if (area < 0) return -1;
  CheckCompanyRecord(table, "OTWORZZBIOR", /*notice_year=*/true);
  return area;
}

int WorkAreaHost::OpenForService(std::string_view table) {
  Error why;
  int area = OpenAreaIfExists(table, false, &why);
  if (area < 0) return -1;
  CheckCompanyRecord(table, "OTWORZZBIOR", /*notice_year=*/false);
  return area;
}

template <typename Pick>
void WorkAreaHost::CloseWhere(Pick pick, std::string_view operation) {
  std::vector<Area> closing;
  for (auto it = areas_.begin(); it != areas_.end();) {
    if (!pick(it->first, it->second)) {
      ++it;
      continue;
    }
    if (pending_query_ && pending_query_->area == it->first) pending_query_.reset();
    closing.push_back(std::move(it->second));
    it = areas_.erase(it);
  }
  Reselect();
  std::optional<Error> failed;
  for (Area& area : closing) {
    // Unlocking stores the changes made under the lock, and says when it cannot.
    std::optional<Error> e = RunSilently([&] { area.cursor->Unlock(); });
    if (e) {
      area.unstored.clear();
      if (!failed) failed = std::move(e);
    } else if (journal_ != nullptr) {
      Journal(area);
    }
    area.cursor.reset();
  }
  if (failed) {
    failed->operation = std::string(operation);
    Raise(std::move(*failed));
  }
}

void WorkAreaHost::CloseArea(int area, std::string_view operation) {
  CloseWhere([area](int n, const Area&) { return n == area; }, operation);
}

void WorkAreaHost::CloseAll(std::string_view operation) {
  CloseWhere([](int, const Area&) { return true; }, operation);
}

void WorkAreaHost::CloseContext(std::string_view operation) {
  CloseWhere([](int, const Area& a) { return a.context; }, operation);
}

void WorkAreaHost::CloseAllSilently() noexcept {
  (void)RunSilently([&] { CloseAll(""); });
}

void WorkAreaHost::ZAMKNIJZBIOR() { CloseArea(selected_, "ZAMKNIJZBIOR"); }

void WorkAreaHost::Named(std::string_view operation, const std::function<void()>& body) {
  std::optional<Error> failed = RunSilently(body);
  if (failed) {
    failed->operation = std::string(operation);
    Raise(std::move(*failed));
  }
}

bool WorkAreaHost::RECLOCK() {
  Cursor& c = Selected("RECLOCK");
  SettleBefore(*selected_area_, c.RecordNumber());
  bool locked = false;
  Named("RECLOCK", [&] { locked = c.Lock(); });
  if (!locked) HeldByOther(c.table(), c.RecordNumber(), "RECLOCK");
  return locked;
}

void WorkAreaHost::FORCERECLOCK() {
  Cursor& c = Selected("FORCERECLOCK");
  SettleBefore(*selected_area_, c.RecordNumber());
  std::optional<Error> failed = RunSilently([&] { c.LockWait(lock_wait_); });
  if (!failed) return;
  if (failed->kind == ErrorKind::kLocked) {
    HeldByOther(c.table(), c.RecordNumber(), "FORCERECLOCK");
  }
  failed->operation = "FORCERECLOCK";
  Raise(std::move(*failed));
}

void WorkAreaHost::RECUNLOCK() {
  Area* a = selected_area_;
  if (a == nullptr) return;
  if (journal_ == nullptr) {
    a->cursor->Unlock();
    return;
  }
  Settle(*a, [&] { a->cursor->Unlock(); });
}

// A single-record table (USTAW) gets its record once: when another user appended it since the
// table was read, that record is made current and locked (waiting for it as FORCERECLOCK
// does) instead of a second one being appended. The look and the append are one step under
// the table's append serialisation.
void WorkAreaHost::RECAPPEND(const Value&) {
  Cursor& c = Selected("RECAPPEND");
  Area& a = *selected_area_;
  SettleBefore(a, 0);
  const TableDef* def = FindDefinition(TableOfPath(c.table()));
  if (def != nullptr && def->single_record) {
    bool appended = true;
    Named("RECAPPEND", [&] {
      c.SerializeAppends(lock_wait_, [&] {
        if (c.Eof()) {
          c.Append();
        } else {
          appended = false;
        }
      });
      // The record is waited for once the appends are free again: its holder may need the
      // same serialisation (a database's write lock) to store its changes and let it go.
      if (!appended) c.LockWait(lock_wait_);
    });
    // The end of the serialisation stored the record.
    if (appended && journal_ != nullptr) {
      a.unstored.push_back({c.table(), c.RecordNumber(), "", Value(), Value(), true, ""});
      Journal(a);
    }
    return;
  }
  c.Append();
  // The year's company row another user appended first is made current: nothing was added.
  if (c.ListedAlready() || journal_ == nullptr) return;
  a.unstored.push_back({c.table(), c.RecordNumber(), "", Value(), Value(), true, ""});
  // A keyed record may yet be withdrawn at its store, as listed by another user meanwhile.
  if (KeyColumn(c.table(), c.columns()) >= 0) a.appended = c.RecordNumber();
}

void WorkAreaHost::SerializeAppends(std::string_view operation, const std::function<void()>& body) {
  Cursor& c = Selected(operation);
  Area& a = *selected_area_;
  SettleBefore(a, 0);
  ++a.serialising;
  {
    ScopeExit ended([&] { --a.serialising; });
    ScopeExit given_up([&] { a.unstored.clear(); });
    c.SerializeAppends(lock_wait_, body);
    given_up.Dismiss();
  }
  if (journal_ != nullptr) Journal(a);
}

bool WorkAreaHost::XDLISSQLTABLE(std::string_view table) { return backend_.IsSqlTable(table); }

bool WorkAreaHost::XQLEXISTS(std::string_view query) {
  if (query.empty() || query[0] != '#') RaiseUnknownShape("XQLEXISTS", query);
  return backend_.Exists(query);
}

void WorkAreaHost::XQL(std::string_view statement) {
  if (statement.empty() || statement[0] != '#') RaiseUnknownShape("XQL", statement);
  int before = selected_;
  std::unique_ptr<Cursor> cursor = backend_.Query(statement);
  int area = Place(std::move(cursor), false);
  pending_query_ = PendingQuery{area, before};
}

bool WorkAreaHost::XQL(QueryTemplate query, const Value& value) {
  if (!ParseTemplate(query.text())) RaiseUnknownShape("XQL", query.text());
  int before = selected_;
  std::unique_ptr<Cursor> cursor = backend_.Query(query.text(), value);
  if (!cursor) return false;
  int area = Place(std::move(cursor), false);
  pending_query_ = PendingQuery{area, before};
  return true;
}

void WorkAreaHost::XQLCLOSE() {
  if (!pending_query_) return;
  PendingQuery q = *pending_query_;
  // The earlier selection comes back even when the result's changes cannot be stored.
  ScopeExit reselect([&] { WorkAreaHost::DBSELECTAREA(q.selected_before); });
  CloseArea(q.area, "XQLCLOSE");
}

void WorkAreaHost::XDLSTRUCTUREUPDATE(std::string_view path) {
  StructureChange change = backend_.UpdateStructure(path);
  if (journal_ == nullptr) return;
  auto note = [&](const std::string& column, const char* what) {
    journal_->push_back(
        {change.table, 0, ShownColumnName(change.table, column), Value(), Value(), false, what});
  };
  if (change.created) note("", "created");
  for (const std::string& column : change.added) note(column, "added");
  for (const std::string& column : change.widened) note(column, "widened");
}

}  // namespace fl::host
