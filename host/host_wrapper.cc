#include "host/host_wrapper.h"

namespace fl::host {

namespace {
Value S(std::string_view s) { return Str(std::string(s)); }
}  // namespace

void HostWrapper::Inject(Fault fault) {
  if (fault.error.description.empty()) fault.error.description = "injected fault";
  if (fault.error.operation.empty()) fault.error.operation = fault.operation;
  faults_.push_back({std::move(fault)});
}

void HostWrapper::Enter(std::string_view operation, std::initializer_list<Value> args) {
  if (log_ != nullptr) log_->Add(FormatCall(operation, args));
  for (Armed& armed : faults_) {
    if (armed.spent || armed.fault.operation != operation) continue;
    if (!armed.fault.first_argument.empty() &&
        (args.size() == 0 || Repr(*args.begin()) != armed.fault.first_argument)) {
      continue;
    }
    if (++armed.seen < armed.fault.nth) continue;
    if (!armed.fault.persistent) armed.spent = true;
    Raise(armed.fault.error);
  }
}

int HostWrapper::SELECT() {
  Enter("SELECT", {});
  return target_.SELECT();
}
void HostWrapper::DBSELECTAREA(int area) {
  Enter("DBSELECTAREA", {Int(area)});
  target_.DBSELECTAREA(area);
}
Value HostWrapper::ReadColumn(std::string_view column) {
  Enter("FIELD", {S(column)});
  return target_.ReadColumn(column);
}
void HostWrapper::WriteColumn(std::string_view column, const Value& value) {
  Enter("REPLACE", {S(column), value});
  target_.WriteColumn(column, value);
}
int HostWrapper::FIELDPOS(std::string_view column) {
  Enter("FIELDPOS", {S(column)});
  return target_.FIELDPOS(column);
}
Value HostWrapper::FIELDGET(int position) {
  Enter("FIELDGET", {Int(position)});
  return target_.FIELDGET(position);
}
void HostWrapper::FIELDPUT(int position, const Value& value) {
  Enter("FIELDPUT", {Int(position), value});
  target_.FIELDPUT(position, value);
}
Value HostWrapper::DBSTRUCT() {
  Enter("DBSTRUCT", {});
  return target_.DBSTRUCT();
}
bool HostWrapper::Eof() {
  Enter("EOF", {});
  return target_.Eof();
}
void HostWrapper::DBSKIP() {
  Enter("DBSKIP", {});
  target_.DBSKIP();
}
bool HostWrapper::FEXISTS(std::string_view path) {
  Enter("FEXISTS", {S(path)});
  return target_.FEXISTS(path);
}
void HostWrapper::OTWORZZBIOR(std::string_view table) {
  Enter("OTWORZZBIOR", {S(table)});
  target_.OTWORZZBIOR(table);
}
int HostWrapper::OTWORZZBIOR(std::string_view table, const Value& second, const Value& third) {
  Enter("OTWORZZBIOR", {S(table), second, third});
  return target_.OTWORZZBIOR(table, second, third);
}
void HostWrapper::ZAMKNIJZBIOR() {
  Enter("ZAMKNIJZBIOR", {});
  target_.ZAMKNIJZBIOR();
}
bool HostWrapper::RECLOCK() {
  Enter("RECLOCK", {});
  return target_.RECLOCK();
}
void HostWrapper::FORCERECLOCK() {
  Enter("FORCERECLOCK", {});
  target_.FORCERECLOCK();
}
void HostWrapper::RECUNLOCK() {
  Enter("RECUNLOCK", {});
  target_.RECUNLOCK();
}
void HostWrapper::RECAPPEND(const Value& lock) {
  Enter("RECAPPEND", {lock});
  target_.RECAPPEND(lock);
}
bool HostWrapper::XDLISSQLTABLE(std::string_view table) {
  Enter("XDLISSQLTABLE", {S(table)});
  return target_.XDLISSQLTABLE(table);
}
bool HostWrapper::XQLEXISTS(std::string_view query) {
  Enter("XQLEXISTS", {S(query)});
  return target_.XQLEXISTS(query);
}
void HostWrapper::XQL(std::string_view statement) {
  Enter("XQL", {S(statement)});
  target_.XQL(statement);
}
bool HostWrapper::XQL(QueryTemplate query, const Value& value) {
  Enter("XQL", {S(query.text()), value});
  return target_.XQL(query, value);
}
void HostWrapper::XQLCLOSE() {
  Enter("XQLCLOSE", {});
  target_.XQLCLOSE();
}
void HostWrapper::XDLSTRUCTUREUPDATE(std::string_view path) {
  Enter("XDLSTRUCTUREUPDATE", {S(path)});
  target_.XDLSTRUCTUREUPDATE(path);
}
void HostWrapper::POWIADOMIENIE(std::string_view message) {
  Enter("POWIADOMIENIE", {S(message)});
  target_.POWIADOMIENIE(message);
}
void HostWrapper::STABLEEVENTS() {
  Enter("STABLEEVENTS", {});
  target_.STABLEEVENTS();
}
Value HostWrapper::PULAZBIOROW() {
  Enter("PULAZBIOROW", {});
  return target_.PULAZBIOROW();
}
Value HostWrapper::DIAGNOSTYKA() {
  Enter("DIAGNOSTYKA", {});
  return target_.DIAGNOSTYKA();
}
Value HostWrapper::ZPLPRINTER() {
  Enter("ZPLPRINTER", {});
  return target_.ZPLPRINTER();
}
Value HostWrapper::ENUMERATORREKORDOW() {
  Enter("ENUMERATORREKORDOW", {});
  return target_.ENUMERATORREKORDOW();
}
Value HostWrapper::KONTEKSTZBIORU() {
  Enter("KONTEKSTZBIORU", {});
  return target_.KONTEKSTZBIORU();
}
Value HostWrapper::EWIDENCJE() {
  Enter("EWIDENCJE", {});
  return target_.EWIDENCJE();
}
Value HostWrapper::STAWKIVAT() {
  Enter("STAWKIVAT", {});
  return target_.STAWKIVAT();
}
Value HostWrapper::WSPOLNIK() {
  Enter("WSPOLNIK", {});
  return target_.WSPOLNIK();
}
Value HostWrapper::FUNKCJEKSIEGOWE() {
  Enter("FUNKCJEKSIEGOWE", {});
  return target_.FUNKCJEKSIEGOWE();
}
Value HostWrapper::Evaluate(std::string_view expression) {
  Enter("Evaluate", {S(expression)});
  return target_.Evaluate(expression);
}
Value HostWrapper::ClassByName(std::string_view name) {
  Enter("ClassByName", {S(name)});
  return target_.ClassByName(name);
}

}  // namespace fl::host
