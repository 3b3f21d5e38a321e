// The work areas: the host's table engine and data-access operations over a table store
// (Backend), as numbered areas, one selected, each holding an open table or query result. A
// part of a host (host/composed_host.h), which owns it; the areas own their cursors, and close
// them when they go, before the store they were opened from. They know no business rule:
// what is special about a table is its definition's (host/definitions.h).
//
// Thread safety: as every host, used by one thread at a time; its cursors with it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firma/common/function_ref.h"
#include "firma/common/names.h"
#include "firma/host/backend.h"
#include "firma/host/host.h"

namespace fl::host {

// One change to stored data, in the order the store accepted it: a column written, a record
// appended, or the structure of a table changed.
struct Change {
  std::string table;
  int64_t record = 0;  // record number or SQL row key; 0 for a change of structure
  std::string column;  // empty for an appended record and a created table
  Value old_value;
  Value new_value;
  bool appended = false;
  // A change of structure: "created" (the table), "added" or "widened" (the column); empty
  // for a change of records.
  std::string structure;
};

class WorkAreas {
 public:
  // Borrows the store, which outlives the areas.
  explicit WorkAreas(Backend& store) : store_(store) {}
  WorkAreas(const WorkAreas&) = delete;
  WorkAreas& operator=(const WorkAreas&) = delete;
  // Closes every area, raising nothing.
  ~WorkAreas();

  // The host operations of the same names (host/host.h).
  int SELECT() const { return selected_; }
  void DBSELECTAREA(int area);
  Value ReadColumn(std::string_view column);
  void WriteColumn(std::string_view column, const Value& value);
  int FIELDPOS(std::string_view column);
  Value FIELDGET(int position);
  void FIELDPUT(int position, const Value& value);
  Value DBSTRUCT();
  bool Eof();
  void DBSKIP();
  bool FEXISTS(std::string_view path);
  void ZAMKNIJZBIOR();
  bool RECLOCK();
  void FORCERECLOCK();
  void RECUNLOCK();
  void RECAPPEND(const Value& lock);
  bool XDLISSQLTABLE(std::string_view table);
  bool XQLEXISTS(std::string_view query);
  void XQL(std::string_view statement);
  bool XQL(QueryTemplate query, const Value& value);
  void XQLCLOSE();
  void XDLSTRUCTUREUPDATE(std::string_view path);

  // Opens a table in a free area and selects it, as OTWORZZBIOR does; raises when it cannot (a
  // table that does not exist with the store's Opened::absent). Areas opened for a context
  // (record enumerators) are closed together by CloseContext.
  int Open(std::string_view table, bool context);
  // As Open, but a table that does not exist opens nothing: -1. A table that exists and cannot
  // be read still raises.
  int OpenIfExists(std::string_view table, bool context);
  // The cursor of the selected area; nullptr when none is selected.
  Cursor* selected_cursor() { return selected_area_ ? selected_area_->cursor.get() : nullptr; }
  // Closing releases the record locks. Changes made under a lock that cannot be stored are
  // raised, under `operation`, once every area asked for is closed (the first failure when
  // several fail): a commit that fails at close is never taken for a success.
  void CloseArea(int area, std::string_view operation);
  void CloseAll(std::string_view operation);
  void CloseContext(std::string_view operation);
  // Closes every area and raises nothing.
  void CloseAllSilently() noexcept;
  // Runs `body` with the selected table's appends serialised against every other user
  // (Cursor::SerializeAppends), waiting for that at most as long as FORCERECLOCK waits. What
  // `body` changes in the table is journaled when the serialisation ends, and not at all when
  // it raises: a store may keep it in a transaction until then.
  void SerializeAppends(std::string_view operation, const std::function<void()>& body);
  int OpenAreaCount() const { return int(areas_.size()); }

  // How long FORCERECLOCK waits for a lock before it raises (default 10 s).
  void set_lock_wait(std::chrono::milliseconds bound) { lock_wait_ = bound; }
  std::chrono::milliseconds lock_wait() const { return lock_wait_; }
  // Every change to stored data is appended here while set, once the store has accepted it:
  // a write or an append when the unlock, the close or the end of the appends' serialisation
  // that stores it succeeds, a structure update when it returns. A change the store gives up
  // (an unlock that fails, an append withdrawn by a refused write, with the writes made to
  // it, or a keyed append withdrawn as listed by another user) never appears. The caller
  // keeps the journal while it is set.
  void set_journal(std::vector<Change>* journal) { journal_ = journal; }
  // Every record another user held when RECLOCK asked for it (refused: the write under it is
  // skipped) or FORCERECLOCK waited for it (the wait ran out), each table, record and
  // operation once, in the order found.
  const std::vector<HeldRecord>& held() const { return held_; }
  std::vector<HeldRecord> TakeHeld() { return std::exchange(held_, {}); }

 private:
  struct Area {
    std::unique_ptr<Cursor> cursor;
    bool context = false;
    // The last column looked up by name: scans read the same column record after record.
    std::string last_name = {};
    int last_index = -1;
    // The columns' names as they are shown (ShownColumnNames), worked out when first asked.
    std::optional<std::vector<std::string>> shown = std::nullopt;
    // Changes made through the area that the store has not accepted yet, for the journal.
    std::vector<Change> unstored = {};
    // Inside SerializeAppends on the area: an unlock there stores nothing for good yet.
    int serialising = 0;
    // The record of a keyed append among them, which its store may withdraw as listed by
    // another user meanwhile (Cursor::ListedAlready); 0 for none.
    int64_t appended = 0;
  };
  struct PendingQuery {
    int area;
    int selected_before;
  };

  Cursor& Selected(std::string_view operation) {
    if (selected_area_ == nullptr) RaiseNoTable(operation);
    return *selected_area_->cursor;
  }
  [[noreturn]] void RaiseNoTable(std::string_view operation);
  template <typename Pick>
  void CloseWhere(Pick pick, std::string_view operation);
  // The column's index in the selected area. The name asked last is answered at once: a scan
  // asks the same name record after record.
  int Column(std::string_view column, std::string_view operation) {
    Area* a = selected_area_;
    if (a != nullptr && a->last_index >= 0 && SameBytes(a->last_name, column)) {
      return a->last_index;
    }
    return LookUpColumn(column, operation);
  }
  int LookUpColumn(std::string_view column, std::string_view operation);
  [[gnu::noinline]] Value ReadColumnLookedUp(std::string_view column);
  void Reselect();
  int Position(Cursor& c, int position, std::string_view operation);
  void Store(Area& a, int column, const Value& value);
  // The area's unstored changes go to the journal: the store has accepted them.
  void Journal(Area& a);
  // Runs `release`, which stores what the area holds or gives it up (an unlock, explicit or
  // that of taking another lock or appending): its changes are journaled when it returns,
  // and forgotten when it raises.
  void Settle(Area& a, FunctionRef<void()> release);
  // The store unlocks before it locks another record or appends: done here first, so that the
  // journal knows whether it stored what the area held.
  void SettleBefore(Area& a, int64_t record);
  // The name DBSTRUCT and the change journal give the column of the area.
  const std::string& ShownName(Area& a, int column);
  int Place(std::unique_ptr<Cursor> cursor, bool context);
  void NoteHeld(HeldRecord held);
  // Runs `body`; an error it raises travels on under `operation`, whatever the store named
  // it, so that a message names the host operation that failed.
  void Named(std::string_view operation, const std::function<void()>& body);

  Backend& store_;
  std::map<int, Area> areas_;
  int selected_ = 0;
  Area* selected_area_ = nullptr;  // the area numbered selected_, when it holds a table
  std::optional<PendingQuery> pending_query_;
  std::chrono::milliseconds lock_wait_{10000};
  std::vector<Change>* journal_ = nullptr;
  std::vector<HeldRecord> held_;
};

}  // namespace fl::host
