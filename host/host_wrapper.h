// A forwarding host that writes every call, with its arguments, into a call log and can fail
// chosen calls. It sits over the in-memory host in tests and can wrap a real host too.
//
// Thread safety: as the host it wraps: one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/call_log.h"
#include "firma/host/host.h"

namespace fl::host {

// "Fail the nth call of X, once or from then on." Calls are counted per operation, and only
// those whose first argument is `first_argument` when that is given (its Repr: "\"FIRMA\"").
struct Fault {
  std::string operation{};
  std::string first_argument{};
  int nth = 1;
  bool persistent = false;
  Error error{};
};

class HostWrapper : public Host {
 public:
  HostWrapper(Host& target, CallLog* log) : target_(target), log_(log) {}

  void Inject(Fault fault);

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
  Globals& globals() override { return target_.globals(); }
  Date Today() override { return target_.Today(); }

 private:
  struct Armed {
    Fault fault;
    int seen = 0;
    bool spent = false;
  };
  // Logs the call and raises when a fault is due. The wrappers ask Watching first, so that a
  // call with no log and no fault armed builds no argument values and no text.
  void Enter(std::string_view operation, std::initializer_list<Value> args);
  bool Watching() const { return log_ != nullptr || !faults_.empty(); }

  Host& target_;
  CallLog* log_;
  std::vector<Armed> faults_;
};

}  // namespace fl::host
