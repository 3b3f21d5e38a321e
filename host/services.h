// The host's services, a part of a host (host/composed_host.h): the diagnostics object, the
// classes of the host's libraries (label printer, record enumerator, table context, registers,
// VAT rates, partners, accounting functions, table pool) and the names resolved at run time
// (Diagnostyka(), PlanKlientowSpecjalnych(), DaneRoczne(), OpcjeGospodarkiMagazynowej), over
// the host's work areas. The data behind them (where counterparties, years, VAT rates and the
// warehouse decision are kept) is the data set's (host/data_set.h). What the services receive
// is kept for the host application to read back: trace lines, reports, notifications and
// events.
//
// The host also keeps the errors of its operations that the library may have dropped: every
// error an operation (or a method of a service object) raises while the abandoning handler
// is current is noted, and a report of it (raportujBlad) takes it off the list again. What is
// left after a selection is what its silent steps swallowed: a structure update that found no
// room on the disk, special counterparties that could not be stored. An error of kind not
// found (a table, column or name that is not there) is an outcome those steps are there to
// pass over, and is not kept.
//
// Thread safety: as every host, used by one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/call_log.h"
#include "firma/host/data_set.h"
#include "firma/host/work_areas.h"

namespace fl::host {

class Services {
 public:
  // Borrows the work areas and the data set, which outlive the services. Method calls on the
  // service objects are also written into `log` when given; the caller keeps it.
  Services(WorkAreas& areas, DataSet& data_set, CallLog* log)
      : areas_(areas), data_set_(data_set), log_(log) {}
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Runs an operation called from outside the host (a table operation of the library, or a
  // method of a service object). An error it raises that goes to a protected phase is noted
  // on its way (see above); operations the host calls from inside one of its own are not
  // watched again.
  template <typename Operation>
  auto Outward(Operation&& operation) -> decltype(operation()) {
    if (outward_ > 0) return operation();
    ++outward_;
    ScopeExit left([&] { --outward_; });
    return WatchAbandoned(operation, [&](const Error& error) { Note(error); });
  }

  // The host operations of the same names (host/host.h).
  void POWIADOMIENIE(std::string_view message);
  void STABLEEVENTS();
  Value PULAZBIOROW();
  Value DIAGNOSTYKA();
  Value ZPLPRINTER();
  Value ENUMERATORREKORDOW();
  Value KONTEKSTZBIORU();
  Value EWIDENCJE();
  Value STAWKIVAT();
  Value WSPOLNIK();
  Value FUNKCJEKSIEGOWE();
  Value Evaluate(std::string_view expression);
  Value ClassByName(std::string_view name);

  // Reports the error to the diagnostics (raportujBlad): what is worth a report but no error,
  // such as a company record of another year.
  void Notice(const Error& error);
  // Evaluate raises for this name from now on, as for a service the host lacks.
  void FailEvaluate(std::string expression) { failing_names_[std::move(expression)] = true; }
  // Told of every trace line ("trace LINE") and report ("report MESSAGE") as it arrives: a host
  // may keep a log file.
  void set_log_lines(std::function<void(const std::string& line)> sink) {
    log_lines_ = std::move(sink);
  }

  // What the services received, in order.
  const std::vector<std::string>& traces() const { return traces_; }
  const std::vector<Error>& reports() const { return reports_; }
  const std::vector<std::string>& notifications() const { return notifications_; }
  // Calls a user would want to see: window refresh, menu reload, STABLEEVENTS, the
  // accounting-functions announcement, the pool close.
  const std::vector<std::string>& events() const { return events_; }
  // Records an event (the host's window reports its calls here).
  void RecordEvent(std::string event);
  // What the services received since the last take, leaving nothing: an application that
  // runs for long takes them after each selection, so they do not pile up.
  std::vector<std::string> TakeTraces();
  std::vector<Error> TakeReports();
  std::vector<std::string> TakeNotifications();
  std::vector<std::string> TakeEvents();
  // The errors noted and not reported, each once, in the order first raised (see above).
  std::vector<Error> suppressed() const;
  std::vector<Error> TakeSuppressed();
  // The error reached the library's caller: it was not swallowed, and leaves the list.
  void ReachedCaller(const Error& error);

 private:
  // Write into the call log; without a log they build no text and make no call.
  void Log(std::string_view entry) {
    if (log_ != nullptr) LogEntry(entry);
  }
  void Log(std::string_view call, std::initializer_list<Value> args) {
    if (log_ != nullptr) LogCall(call, args);
  }

  void Note(const Error& error);
  // The error was reported, or reached the caller: nothing swallowed it.
  void Unnote(const Error& error);

  Value Diagnostics();
  void LogLine(const std::string& line) {
    if (log_lines_) log_lines_(line);
  }
  Value Plan();
  Value YearData();
  void LogEntry(std::string_view entry);
  void LogCall(std::string_view call, std::initializer_list<Value> args);

  WorkAreas& areas_;
  DataSet& data_set_;
  CallLog* log_;
  std::function<void(const std::string&)> log_lines_;
  NameMap<bool> failing_names_;
  std::vector<std::string> traces_;
  std::vector<Error> reports_;
  std::vector<std::string> notifications_;
  std::vector<std::string> events_;
  struct Noted {
    Error error;
    int unreported = 0;
  };
  std::vector<Noted> noted_;
  int outward_ = 0;  // operations called from outside running
  Value diagnostics_, printer_, enumerator_, context_, registers_, rates_, partner_, functions_,
      pool_, plan_, year_data_, warehouse_options_;
};

}  // namespace fl::host
