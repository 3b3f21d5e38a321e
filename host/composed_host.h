// A host made of parts, each owning its state: the data set (its accounting year, the store
// that serves it, and the data behind the services; host/data_set.h), the work areas over that
// store (host/work_areas.h), and the host's services over the work areas
// (host/services.h). The host itself only wires them: every operation goes to the part whose
// it is, the year followed first where the operation reaches a table. The in-memory host and
// the host of a data set on disk differ only in the data set they are made with.
//
// Lifetimes read from the members' order: the globals outlive the data set, which outlives the
// work areas (their cursors go before the stores they were opened from), which outlive the
// services.
//
// Thread safety: a host is used by one thread at a time; hosts of their own may run in different
// threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firma/common/globals.h"
#include "firma/host/call_log.h"
#include "firma/host/data_set.h"
#include "firma/host/host.h"
#include "firma/host/services.h"
#include "firma/host/work_areas.h"

namespace fl::host {

// Today's date: a fixed one, the local date of a given clock, or the user's calendar.
struct Calendar {
  std::optional<Date> fixed{};
  std::function<std::chrono::system_clock::time_point()> clock{};
  Date Today() const;
};

class ComposedHost : public Host {
 public:
  // `data_set` may borrow `globals`, which the host keeps longer. Method calls on the service
  // objects are also written into `log` when given; the caller keeps it while the host lives.
  ComposedHost(std::unique_ptr<Globals> globals, std::unique_ptr<DataSet> data_set, CallLog* log);

  int SELECT() final;
  void DBSELECTAREA(int area) final;
  Value ReadColumn(std::string_view column) final;
  void WriteColumn(std::string_view column, const Value& value) final;
  int FIELDPOS(std::string_view column) final;
  Value FIELDGET(int position) final;
  void FIELDPUT(int position, const Value& value) final;
  Value DBSTRUCT() final;
  bool Eof() final;
  void DBSKIP() final;
  bool FEXISTS(std::string_view path) final;
  void OTWORZZBIOR(std::string_view table) final;
  int OTWORZZBIOR(std::string_view table, const Value& second, const Value& third) final;
  void ZAMKNIJZBIOR() final;
  bool RECLOCK() final;
  void FORCERECLOCK() final;
  void RECUNLOCK() final;
  void RECAPPEND(const Value& lock) final;
  bool XDLISSQLTABLE(std::string_view table) final;
  bool XQLEXISTS(std::string_view query) final;
  void XQL(std::string_view statement) final;
  bool XQL(QueryTemplate query, const Value& value) final;
  void XQLCLOSE() final;
  void XDLSTRUCTUREUPDATE(std::string_view path) final;
  void POWIADOMIENIE(std::string_view message) final;
  void STABLEEVENTS() final;
  Value PULAZBIOROW() final;
  Value DIAGNOSTYKA() final;
  Value ZPLPRINTER() final;
  Value ENUMERATORREKORDOW() final;
  Value KONTEKSTZBIORU() final;
  Value EWIDENCJE() final;
  Value STAWKIVAT() final;
  Value WSPOLNIK() final;
  Value FUNKCJEKSIEGOWE() final;
  Value Evaluate(std::string_view expression) final;
  Value ClassByName(std::string_view name) final;
  Globals& globals() final { return *globals_; }
  Date Today() final { return calendar_.Today(); }

  // The parts.
  DataSet& data_set() { return *data_set_; }
  const DataSet& data_set() const { return *data_set_; }
  WorkAreas& work_areas() { return areas_; }
  const WorkAreas& work_areas() const { return areas_; }
  Services& services() { return services_; }
  Calendar& calendar() { return calendar_; }

  // Opens a table to fill it, for the host's own writers (the demo data set): as the
  // one-argument OTWORZZBIOR, but an empty company table is no error, since the writer is
  // about to append its record.
  void OpenToFill(std::string_view table);

  // Of the work areas (host/work_areas.h).
  void set_lock_wait(std::chrono::milliseconds bound) { areas_.set_lock_wait(bound); }
  void set_journal(std::vector<Change>* journal) { areas_.set_journal(journal); }
  int OpenAreaCount() const { return areas_.OpenAreaCount(); }

  // Of the services (host/services.h).
  const std::vector<std::string>& traces() const { return services_.traces(); }
  const std::vector<Error>& reports() const { return services_.reports(); }
  const std::vector<std::string>& notifications() const { return services_.notifications(); }
  const std::vector<std::string>& events() const { return services_.events(); }
  void RecordEvent(std::string event) { services_.RecordEvent(std::move(event)); }
  std::vector<std::string> TakeTraces() { return services_.TakeTraces(); }
  std::vector<Error> TakeReports() { return services_.TakeReports(); }
  std::vector<std::string> TakeNotifications() { return services_.TakeNotifications(); }
  std::vector<std::string> TakeEvents() { return services_.TakeEvents(); }
  std::vector<Error> suppressed() const { return services_.suppressed(); }
  std::vector<Error> TakeSuppressed() { return services_.TakeSuppressed(); }
  void ReachedCaller(const Error& error) { services_.ReachedCaller(error); }

 private:
  // The company record's checks on the area just opened for `table` (DataSet), a record of
  // another year reported when `notice` is set.
  void CheckOpened(std::string_view table, bool notice);

  std::unique_ptr<Globals> globals_;
  Calendar calendar_;
  std::unique_ptr<DataSet> data_set_;
  WorkAreas areas_;
  Services services_;
};

}  // namespace fl::host
