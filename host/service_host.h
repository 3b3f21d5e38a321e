// The host's services over its work areas: the diagnostics object, the classes of the host's
// libraries (label printer, record enumerator, table context, registers, VAT rates,
// partners, accounting functions, table pool) and the names resolved at run time
// (Diagnostyka(), PlanKlientowSpecjalnych(), DaneRoczne(), OpcjeGospodarkiMagazynowej).
//
// A host derives from ServiceHost and answers the data behind them (where counterparties,
// years, VAT rates and the warehouse decision are kept). What the services receive is kept
// for the host application to read back: trace lines, reports, notifications and events.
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
  Value diagnostics_, printer_, enumerator_, context_, registers_, rates_, partner_, functions_,
      pool_, plan_, year_data_, warehouse_options_;
};

}  // namespace fl::host
