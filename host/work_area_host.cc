// The work areas over a Backend:
//   selection            SELECT, DBSELECTAREA, the selected area found once per selection
//   columns              reads and writes by name and by position, the journal of writes
//   names shown          DBSTRUCT and the change journal under the definitions' spelling
//                        (ShownName)
//   opening, closing     OTWORZZBIOR (the company table's record checked), ZAMKNIJZBIOR, the
//                        pool's and the context's closes; a close stores what the lock held
//   locks and appends    RECLOCK, FORCERECLOCK, RECUNLOCK, RECAPPEND (a single-record table's
//                        record taken once), the appends serialised, and the outcome of a
//                        keyed append (Settle): one withdrawn as listed leaves the journal
//   queries, structure   XQLEXISTS, XQL, XQLCLOSE, XDLSTRUCTUREUPDATE
#include "firma/host/work_area_host.h"

#include <algorithm>
#include <iterator>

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
  Value old_value = c.Get(column);
  c.Put(column, value);
  journal_->push_back(
      {c.table(), c.RecordNumber(), ShownName(a, column), old_value, c.Get(column), false, ""});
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
  areas_[n] = Area{std::move(cursor), context, "", -1, std::nullopt, std::nullopt};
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
    std::optional<Error> e = RunSilently([&] {
      area.cursor->Unlock();
      Settle(area.pending_append, *area.cursor, journal_);
    });
    if (e && !failed) failed = std::move(e);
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

void WorkAreaHost::Settle(std::optional<PendingAppend>& pending, Cursor& cursor,
                          std::vector<Change>* journal) {
  if (!pending) return;
  PendingAppend append = std::move(*pending);
  pending.reset();
  if (journal == nullptr || !cursor.ListedAlready()) return;
  // The record listed already was never stored: neither its append nor a write to it was
  // made. The journal may have been taken meanwhile; then there is nothing left to forget.
  auto ours = [&](const Change& c) {
    return c.structure.empty() && c.record == append.record && c.table == append.table;
  };
  auto appended = std::find_if(journal->rbegin(), journal->rend(),
                               [&](const Change& c) { return c.appended && ours(c); });
  if (appended == journal->rend()) return;
  auto first = std::prev(appended.base());
  journal->erase(std::remove_if(first, journal->end(), ours), journal->end());
}

void WorkAreaHost::StorePendingAppend(Area& area) {
  if (!area.pending_append) return;
  area.cursor->Unlock();
  Settle(area.pending_append, *area.cursor, journal_);
}

void WorkAreaHost::SerializeAppends(std::string_view operation, const std::function<void()>& body) {
  Cursor& c = Selected(operation);
  const int number = selected_;
  StorePendingAppend(*selected_area_);
  c.SerializeAppends(lock_wait_, body);
  // What body appended and left locked was stored (or withdrawn) as the serialisation ended.
  auto it = areas_.find(number);
  if (it != areas_.end() && it->second.cursor.get() == &c) {
    Settle(it->second.pending_append, c, journal_);
  }
}

bool WorkAreaHost::RECLOCK() {
  Cursor& c = Selected("RECLOCK");
  // Locking another record stores the record appended; its outcome is taken first.
  if (selected_area_->pending_append &&
      c.RecordNumber() != selected_area_->pending_append->record) {
    StorePendingAppend(*selected_area_);
  }
  bool locked = false;
  Named("RECLOCK", [&] { locked = c.Lock(); });
  if (!locked) HeldByOther(c.table(), c.RecordNumber(), "RECLOCK");
  return locked;
}

void WorkAreaHost::FORCERECLOCK() {
  Cursor& c = Selected("FORCERECLOCK");
  if (selected_area_->pending_append &&
      c.RecordNumber() != selected_area_->pending_append->record) {
    StorePendingAppend(*selected_area_);
  }
  std::optional<Error> failed = RunSilently([&] { c.LockWait(lock_wait_); });
  if (!failed) return;
  if (failed->kind == ErrorKind::kLocked) {
    HeldByOther(c.table(), c.RecordNumber(), "FORCERECLOCK");
  }
  failed->operation = "FORCERECLOCK";
  Raise(std::move(*failed));
}

void WorkAreaHost::RECUNLOCK() {
  if (selected_area_ == nullptr) return;
  selected_area_->cursor->Unlock();
  Settle(selected_area_->pending_append, *selected_area_->cursor, journal_);
}

// A single-record table (USTAW) gets its record once: when another user appended it since the
// table was read, that record is made current and locked (waiting for it as FORCERECLOCK
// does) instead of a second one being appended. The look and the append are one step under
// the table's append serialisation.
void WorkAreaHost::RECAPPEND(const Value&) {
  Cursor& c = Selected("RECAPPEND");
  // Appending stores the record appended before; its outcome is taken first.
  StorePendingAppend(*selected_area_);
  const TableDef* def = FindDefinition(TableOfPath(c.table()));
  bool appended = true;
  if (def != nullptr && def->single_record) {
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
  } else {
    c.Append();
    // The year's company row another user appended first is made current: nothing was added.
    appended = !c.ListedAlready();
  }
  if (appended && journal_ != nullptr) {
    journal_->push_back({c.table(), c.RecordNumber(), "", Value(), Value(), true, ""});
    if (KeyColumn(c.table(), c.columns()) >= 0) {
      selected_area_->pending_append = PendingAppend{c.table(), c.RecordNumber()};
    }
  }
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
