// The host's table engine and data-access operations over a Backend: numbered work areas,
// one selected, each holding an open table or query result. Hosts derive from this class and
// add the services (diagnostics, classes of the host's libraries, names resolved at run time).
//
// Thread safety: as every host, used by one thread at a time; its cursors with it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

class WorkAreaHost : public Host {
 public:
  int SELECT() override;
  void DBSELECTAREA(int area) override;
  Value ReadColumn(std::string_view column) override;
  void WriteColumn(std::string_view column, const Value& value) override;
  int FIELDPOS(std::string_view column) override;
  Value FIELDGET(int position) override;
  void FIELDPUT(int position, const Value& value) override;
  Value DBSTRUCT() override;
  bool Eof() override;
  void DBSKIP() override;
  bool FEXISTS(std::string_view path) override;
  void OTWORZZBIOR(std::string_view table) override;
  int OTWORZZBIOR(std::string_view table, const Value& second, const Value& third) override;
  void ZAMKNIJZBIOR() override;
  bool RECLOCK() override;
  void FORCERECLOCK() override;
  void RECUNLOCK() override;
  void RECAPPEND(const Value& lock) override;
  bool XDLISSQLTABLE(std::string_view table) override;
  bool XQLEXISTS(std::string_view query) override;
  void XQL(std::string_view statement) override;
  bool XQL(QueryTemplate query, const Value& value) override;
  void XQLCLOSE() override;
  void XDLSTRUCTUREUPDATE(std::string_view path) override;

  // Opens a table to fill it, for the host's own writers (the demo data set): as the
  // one-argument OTWORZZBIOR, but an empty company table is no error, since the writer is
  // about to append its record.
  void OpenToFill(std::string_view table) { OpenArea(table, false); }

  // How long FORCERECLOCK waits for a lock before it raises (default 10 s).
  void set_lock_wait(std::chrono::milliseconds bound) { lock_wait_ = bound; }
  // Every change to stored data is appended here while set, once the store has accepted it:
  // a write or an append when the unlock, the close or the end of the appends' serialisation
  // that stores it succeeds, a structure update when it returns. A change the store gives up
  // (an unlock that fails, an append withdrawn by a refused write, with the writes made to
  // it, or a keyed append withdrawn as listed by another user) never appears.
  void set_journal(std::vector<Change>* journal) { journal_ = journal; }
  int OpenAreaCount() const { return int(areas_.size()); }

 protected:
  explicit WorkAreaHost(Backend& backend) : backend_(backend) {}

  // Another user held the record `record` of `table` when RECLOCK asked for it (refused: the
  // write under it is skipped) or FORCERECLOCK waited for it (the wait ran out): a host that
  // tells its user which writes did not happen keeps it.
  virtual void HeldByOther(std::string_view /*table*/, int64_t /*record*/,
                           std::string_view /*operation*/) {}

  // Opens a table in a free area and selects it; raises when it cannot. Areas opened for a
  // context (record enumerators) are closed together by CloseContext.
  int OpenArea(std::string_view table, bool context);
  // As OpenArea, but a table that does not exist opens nothing: -1, with `why` filled. A table
  // that exists and cannot be read still raises.
  int OpenAreaIfExists(std::string_view table, bool context, Error* why);
  // Closing releases the record locks. Changes made under a lock that cannot be stored are
  // raised, under `operation`, once every area asked for is closed (the first failure when
  // several fail): a commit that fails at close is never taken for a success.
  void CloseArea(int area, std::string_view operation);
  void CloseAll(std::string_view operation);
  void CloseContext(std::string_view operation);
  // Runs `body` with the selected table's appends serialised against every other user
  // (Cursor::SerializeAppends), waiting for that at most as long as FORCERECLOCK waits. What
  // `body` changes in the table is journaled when the serialisation ends, and not at all when
  // it raises: a store may keep it in a transaction until then.
  void SerializeAppends(std::string_view operation, const std::function<void()>& body);
  // Told of what is worth a report but no error (a company record of another year); a host
  // with diagnostics reports it there.
  virtual void Notice(const Error&) {}
  // As the three-argument OTWORZZBIOR, for the host's own services, which reopen a table for
  // the selection that calls them: a company record of another year is not told to Notice
  // again, since the selection's own open of the record told it once.
  int OpenForService(std::string_view table);
  // For destructors: closes every area and raises nothing.
  void CloseAllSilently() noexcept;
  Backend& backend() { return backend_; }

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
  // The checks of the company table opened by its bare name, once the area is placed; a
  // record of another year is told to Notice when `notice_year` is set.
  void CheckCompanyRecord(std::string_view table, std::string_view operation, bool notice_year);
  // Runs `body`; an error it raises travels on under `operation`, whatever the store named
  // it, so that a message names the host operation that failed.
  void Named(std::string_view operation, const std::function<void()>& body);

  Backend& backend_;
  std::map<int, Area> areas_;
  int selected_ = 0;
  Area* selected_area_ = nullptr;  // the area numbered selected_, when it holds a table
  std::optional<PendingQuery> pending_query_;
  std::chrono::milliseconds lock_wait_{10000};
  std::vector<Change>* journal_ = nullptr;
};

}  // namespace fl::host
