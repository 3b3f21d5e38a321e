// The host's services over its work areas: the diagnostics object, the classes of the host's
// libraries (label printer, record enumerator, table context, registers, VAT rates,
// partners, accounting functions, table pool) and the names resolved at run time
// (Diagnostyka(), PlanKlientowSpecjalnych(), DaneRoczne(), OpcjeGospodarkiMagazynowej).
//
// A host derives from ServiceHost and answers the data behind them (where counterparties,
// years, VAT rates and the warehouse decision are kept). What the services receive is kept
// for the host application to read back: trace lines, reports, notifications and events.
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

#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/call_log.h"
#include "firma/host/work_area_host.h"

namespace fl::host {

class ServiceHost : public WorkAreaHost {
 public:
  // The table engine's and the data-access library's operations, as the library calls them:
  // those of the work areas, with the errors they raise noted (see above).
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

  void POWIADOMIENIE(std::string_view message) override;
  void STABLEEVENTS() override;
  Value PULAZBIOROW() override;
  Value DIAGNOSTYKA() override;
  Value ZPLPRINTER() override;
  Value ENUMERATORREKORDOW() override;
  Value KONTEKSTZBIORU() override;
  Value EWIDENCJE() override;
  Value STAWKIVAT() override;
  Value WSPOLNIK() override;
  Value FUNKCJEKSIEGOWE() override;
  Value Evaluate(std::string_view expression) override;
  Value ClassByName(std::string_view name) override;
  Globals& globals() override { return globals_; }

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

 protected:
  // Method calls on the service objects are also written into `log` when given.
  ServiceHost(Backend& backend, CallLog* log) : WorkAreaHost(backend), log_(log) {}
  ~ServiceHost() override;

  // The data behind the services.
  virtual bool LabelPrinterConfigured() = 0;
  virtual void LoadVatRates() = 0;
  // The special counterparty of that name, or an empty value when there is none; a stored
  // record of that name whose ID is empty is none.
  virtual Value FindSpecialCustomer(const Value& name) = 0;
  // Creates it and returns what FindSpecialCustomer will answer for it from now on.
  virtual Value CreateSpecialCustomer(const Value& name, const Value& short_name) = 0;
  virtual Value AvailableYears() = 0;
  virtual void StoreWarehouseDecision(bool keeps_warehouse) = 0;
  // Evaluate raises for this name (a host may lack a service).
  virtual bool NameFails(std::string_view) { return false; }
  // Told of every trace line and report as it arrives (a host may keep a log file).
  virtual void OnTrace(const std::string&) {}
  virtual void OnReport(const Error&) {}

  // A notice of the work areas goes to the diagnostics as a report.
  void Notice(const Error& error) override;

  // Write into the call log; without a log they build no text and make no call.
  void Log(std::string_view entry) {
    if (log_ != nullptr) LogEntry(entry);
  }
  void Log(std::string_view call, std::initializer_list<Value> args) {
    if (log_ != nullptr) LogCall(call, args);
  }

 private:
  // Runs an operation called from outside the host. An error it raises that goes to a protected
  // phase is noted on its way; operations the host calls from inside one of its own are not
  // watched again.
  template <typename Operation>
  auto Outward(Operation&& operation) -> decltype(operation());
  void Note(const Error& error);
  // The error was reported, or reached the caller: nothing swallowed it.
  void Unnote(const Error& error);

  Value Diagnostics();
  Value Plan();
  Value YearData();
  void LogEntry(std::string_view entry);
  void LogCall(std::string_view call, std::initializer_list<Value> args);

  CallLog* log_;
  Globals globals_;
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
