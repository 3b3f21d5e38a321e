// The work areas over a Backend:
//   selection            SELECT, DBSELECTAREA, the selected area found once per selection
//   columns              reads and writes by name and by position, the journal of writes
//   names shown          DBSTRUCT and the change journal under the definitions' spelling
//                        (ShownName)
//   opening, closing     Open, OpenIfExists, ZAMKNIJZBIOR, the pool's and the context's
//                        closes; a close stores what the lock held
//   the change journal   changes held per area until the store accepts them (Store, Journal,
//                        Settle, SettleBefore); a keyed append the store withdrew as listed
//                        leaves with its writes
//   locks and appends    RECLOCK, FORCERECLOCK (the records held by another user listed),
//                        RECUNLOCK, RECAPPEND (a single-record table's record taken once), the
//                        appends serialised
//   queries, structure   XQLEXISTS, XQL, XQLCLOSE, XDLSTRUCTUREUPDATE
#include "firma/host/work_areas.h"

#include <algorithm>

#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/definitions.h"
#include "firma/host/query.h"
#include "firma/host/store_errors.h"

namespace fl::host {

WorkAreas::~WorkAreas() { CloseAllSilently(); }

// Selecting an area that holds no table is allowed, as in the host's engine: operations on it
// then raise "no table is open in work area N".
void WorkAreas::DBSELECTAREA(int area) {
  // The area selected already needs no lookup: every change to the areas reselects.
  if (area == selected_ && selected_area_ != nullptr) return;
  selected_ = area;
  Reselect();
}

// Every operation acts on the selected area, so it is found once per selection, not per call.
void WorkAreas::Reselect() {
  auto it = areas_.find(selected_);
  selected_area_ = it == areas_.end() ? nullptr : &it->second;
}

void WorkAreas::RaiseNoTable(std::string_view operation) {
  RaiseFor(ErrorKind::kRuntime, operation, "", "",
           "no table is open in work area " + std::to_string(selected_));
}

int WorkAreas::LookUpColumn(std::string_view column, std::string_view operation) {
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

int WorkAreas::Position(Cursor& c, int position, std::string_view operation) {
  if (position < 1 || position > int(c.columns().size())) {
    RaiseFor(ErrorKind::kArgument, operation, c.table(), "",
             "column position " + std::to_string(position) + " out of range 1.." +
                 std::to_string(c.columns().size()));
  }
  return position - 1;
}

const std::string& WorkAreas::ShownName(Area& a, int column) {
  if (!a.shown) a.shown = ShownColumnNames(a.cursor->table(), a.cursor->columns());
  return (*a.shown)[size_t(column)];
}

void WorkAreas::Store(Area& a, int column, const Value& value) {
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

void WorkAreas::Journal(Area& a) {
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

void WorkAreas::Settle(Area& a, FunctionRef<void()> release) {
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

void WorkAreas::SettleBefore(Area& a, int64_t record) {
  if (journal_ == nullptr || a.unstored.empty()) return;
  if (record != 0 && a.unstored.back().record == record) return;
  Settle(a, [&] { a.cursor->Unlock(); });
}

// The name asked last is answered without a call of its own: a scan reads the same column
// record after record.
Value WorkAreas::ReadColumn(std::string_view column) {
  Area* a = selected_area_;
  if (a != nullptr && a->last_index >= 0 && SameBytes(a->last_name, column)) {
    return a->cursor->Get(a->last_index);
  }
  return ReadColumnLookedUp(column);
}

Value WorkAreas::ReadColumnLookedUp(std::string_view column) {
  int index = LookUpColumn(column, "FIELD");
  return selected_area_->cursor->Get(index);
}

void WorkAreas::WriteColumn(std::string_view column, const Value& value) {
  int index = Column(column, "REPLACE");
  Store(*selected_area_, index, value);
}

// An ambiguous name is refused rather than answered 0: callers take 0 for a column the table
// lacks and would skip it without a word.
int WorkAreas::FIELDPOS(std::string_view column) {
  Cursor& c = Selected("FIELDPOS");
  int index = c.ColumnIndex(column);
  if (index == kAmbiguousColumn) RaiseAmbiguousColumn("FIELDPOS", c.table(), column, c.columns());
  return index + 1;
}

Value WorkAreas::FIELDGET(int position) {
  Cursor& c = Selected("FIELDGET");
  return c.Get(Position(c, position, "FIELDGET"));
}

void WorkAreas::FIELDPUT(int position, const Value& value) {
  if (position == 0) return;
  Cursor& c = Selected("FIELDPUT");
  Store(*selected_area_, Position(c, position, "FIELDPUT"), value);
}

// A column the application defines is listed as the definition spells it, whatever spelling
// the store keeps, so that a setting loaded from it has the application's name.
Value WorkAreas::DBSTRUCT() {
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

bool WorkAreas::Eof() { return Selected("EOF").Eof(); }

void WorkAreas::DBSKIP() { Selected("DBSKIP").Skip(); }

bool WorkAreas::FEXISTS(std::string_view path) { return store_.FileExists(path); }

int WorkAreas::Place(std::unique_ptr<Cursor> cursor, bool context) {
  int n = 1;
  while (areas_.count(n)) ++n;
  areas_[n] = Area{.cursor = std::move(cursor), .context = context};
  selected_ = n;
  Reselect();
  return n;
}

int WorkAreas::OpenIfExists(std::string_view table, bool context) {
  Opened opened = store_.Open(table);
  if (!opened.cursor) return -1;
  return Place(std::move(opened.cursor), context);
}

int WorkAreas::Open(std::string_view table, bool context) {
  Opened opened = store_.Open(table);
  if (!opened.cursor) Raise(std::move(opened.absent));
  return Place(std::move(opened.cursor), context);
}

template <typename Pick>
void WorkAreas::CloseWhere(Pick pick, std::string_view operation) {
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

void WorkAreas::CloseArea(int area, std::string_view operation) {
  CloseWhere([area](int n, const Area&) { return n == area; }, operation);
}

void WorkAreas::CloseAll(std::string_view operation) {
  CloseWhere([](int, const Area&) { return true; }, operation);
}

void WorkAreas::CloseContext(std::string_view operation) {
  CloseWhere([](int, const Area& a) { return a.context; }, operation);
}

void WorkAreas::CloseAllSilently() noexcept {
  (void)RunSilently([&] { CloseAll(""); });
}

void WorkAreas::ZAMKNIJZBIOR() { CloseArea(selected_, "ZAMKNIJZBIOR"); }

void WorkAreas::Named(std::string_view operation, const std::function<void()>& body) {
  std::optional<Error> failed = RunSilently(body);
  if (failed) {
    failed->operation = std::string(operation);
    Raise(std::move(*failed));
  }
}

void WorkAreas::NoteHeld(HeldRecord held) {
  if (std::find(held_.begin(), held_.end(), held) == held_.end()) held_.push_back(std::move(held));
}

bool WorkAreas::RECLOCK() {
  Cursor& c = Selected("RECLOCK");
  SettleBefore(*selected_area_, c.RecordNumber());
  bool locked = false;
  Named("RECLOCK", [&] { locked = c.Lock(); });
  if (!locked) NoteHeld({c.table(), c.RecordNumber(), "RECLOCK"});
  return locked;
}

void WorkAreas::FORCERECLOCK() {
  Cursor& c = Selected("FORCERECLOCK");
  SettleBefore(*selected_area_, c.RecordNumber());
  std::optional<Error> failed = RunSilently([&] { c.LockWait(lock_wait_); });
  if (!failed) return;
  if (failed->kind == ErrorKind::kLocked) NoteHeld({c.table(), c.RecordNumber(), "FORCERECLOCK"});
  failed->operation = "FORCERECLOCK";
  Raise(std::move(*failed));
}

void WorkAreas::RECUNLOCK() {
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
void WorkAreas::RECAPPEND(const Value&) {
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

void WorkAreas::SerializeAppends(std::string_view operation, const std::function<void()>& body) {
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

bool WorkAreas::XDLISSQLTABLE(std::string_view table) { return store_.IsSqlTable(table); }

bool WorkAreas::XQLEXISTS(std::string_view query) {
  if (query.empty() || query[0] != '#') RaiseUnknownShape("XQLEXISTS", query);
  return store_.Exists(query);
}

void WorkAreas::XQL(std::string_view statement) {
  if (statement.empty() || statement[0] != '#') RaiseUnknownShape("XQL", statement);
  int before = selected_;
  std::unique_ptr<Cursor> cursor = store_.Query(statement);
  int area = Place(std::move(cursor), false);
  pending_query_ = PendingQuery{area, before};
}

bool WorkAreas::XQL(QueryTemplate query, const Value& value) {
  if (!ParseTemplate(query.text())) RaiseUnknownShape("XQL", query.text());
  int before = selected_;
  std::unique_ptr<Cursor> cursor = store_.Query(query.text(), value);
  if (!cursor) return false;
  int area = Place(std::move(cursor), false);
  pending_query_ = PendingQuery{area, before};
  return true;
}

void WorkAreas::XQLCLOSE() {
  if (!pending_query_) return;
  PendingQuery q = *pending_query_;
  // The earlier selection comes back even when the result's changes cannot be stored.
  ScopeExit reselect([&] { DBSELECTAREA(q.selected_before); });
  CloseArea(q.area, "XQLCLOSE");
}

void WorkAreas::XDLSTRUCTUREUPDATE(std::string_view path) {
  StructureChange change = store_.UpdateStructure(path);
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
