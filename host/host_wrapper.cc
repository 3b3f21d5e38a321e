/*
 * Puts a layer over another host that can log calls and make chosen ones fail before they reach
 * it. Each forwarding method first asks Watching; when a log or a fault is present it passes its
 * name and arguments to Enter, which logs, then counts the call against the armed faults and
 * raises if one is due. Otherwise control goes on to the target with the arguments unchanged. A
 * call stopped by a fault therefore has no effect on the target.
 */
#include "firma/host/host_wrapper.h"

namespace fl::host {

namespace {
Value S(std::string_view s) { return Str(std::string(s)); }
}  // namespace

void HostWrapper::Inject(Fault fault) {
  // Fills in what the caller left empty, so that a test need give only the operation: a fault on
  // RECLOCK without an error raises "injected fault" with the operation RECLOCK. This must come
  // before the push, which moves the fault away.
  if (fault.error.description.empty()) fault.error.description = "injected fault";
  if (fault.error.operation.empty()) fault.error.operation = fault.operation;
  faults_.push_back({std::move(fault)});
}

void HostWrapper::Enter(std::string_view operation, std::initializer_list<Value> args) {
  // Logged before the faults are tried, so that a call that is made to fail still appears in the
  // log.
  if (log_ != nullptr) log_->Add(FormatCall(operation, args));
  for (Armed& armed : faults_) {
    if (armed.spent || armed.fault.operation != operation) continue;
    // A call without arguments cannot match a fault that asks for a first argument. The comparison
    // is with the Repr, so a string has to be given with its quotes.
    if (!armed.fault.first_argument.empty() &&
        (args.size() == 0 || Repr(*args.begin()) != armed.fault.first_argument)) {
      continue;
    }
    // Calls are counted from 1. With nth = 3, the first two matching calls leave seen at 1 and 2
    // and pass, and the third raises.
    if (++armed.seen < armed.fault.nth) continue;
    // Marked before raising, since control leaves here. A persistent fault is not marked: its
    // count stays at or above nth, so later matching calls raise as well.
    if (!armed.fault.persistent) armed.spent = true;
    Raise(armed.fault.error);
  }
}

int HostWrapper::SELECT() {
  if (Watching()) Enter("SELECT", {});
  return target_.SELECT();
}
void HostWrapper::DBSELECTAREA(int area) {
  if (Watching()) Enter("DBSELECTAREA", {Int(area)});
  target_.DBSELECTAREA(area);
}
Value HostWrapper::ReadColumn(std::string_view column) {
  // Logged as FIELD, not under the method's name; a fault must use the same spelling to match. The
  // same holds for REPLACE and EOF below.
  if (Watching()) Enter("FIELD", {S(column)});
  return target_.ReadColumn(column);
}
void HostWrapper::WriteColumn(std::string_view column, const Value& value) {
  // The column is the first argument, so a fault can be limited to the writes of one column.
  if (Watching()) Enter("REPLACE", {S(column), value});
  target_.WriteColumn(column, value);
}
int HostWrapper::FIELDPOS(std::string_view column) {
  if (Watching()) Enter("FIELDPOS", {S(column)});
  return target_.FIELDPOS(column);
}
Value HostWrapper::FIELDGET(int position) {
  if (Watching()) Enter("FIELDGET", {Int(position)});
  return target_.FIELDGET(position);
}
void HostWrapper::FIELDPUT(int position, const Value& value) {
  if (Watching()) Enter("FIELDPUT", {Int(position), value});
  target_.FIELDPUT(position, value);
}
Value HostWrapper::DBSTRUCT() {
  if (Watching()) Enter("DBSTRUCT", {});
  return target_.DBSTRUCT();
}
bool HostWrapper::Eof() {
  if (Watching()) Enter("EOF", {});
  return target_.Eof();
}
void HostWrapper::DBSKIP() {
  if (Watching()) Enter("DBSKIP", {});
  target_.DBSKIP();
}
bool HostWrapper::FEXISTS(std::string_view path) {
  if (Watching()) Enter("FEXISTS", {S(path)});
  return target_.FEXISTS(path);
}
void HostWrapper::OTWORZZBIOR(std::string_view table) {
  if (Watching()) Enter("OTWORZZBIOR", {S(table)});
  target_.OTWORZZBIOR(table);
}
int HostWrapper::OTWORZZBIOR(std::string_view table, const Value& second, const Value& third) {
  // Shares its name and count with the one-argument form. An injected fault raises here too; it
  // does not turn into the answer -1.
  if (Watching()) Enter("OTWORZZBIOR", {S(table), second, third});
  return target_.OTWORZZBIOR(table, second, third);
}
void HostWrapper::ZAMKNIJZBIOR() {
  if (Watching()) Enter("ZAMKNIJZBIOR", {});
  target_.ZAMKNIJZBIOR();
}
bool HostWrapper::RECLOCK() {
  if (Watching()) Enter("RECLOCK", {});
  return target_.RECLOCK();
}
void HostWrapper::FORCERECLOCK() {
  if (Watching()) Enter("FORCERECLOCK", {});
  target_.FORCERECLOCK();
}
void HostWrapper::RECUNLOCK() {
  if (Watching()) Enter("RECUNLOCK", {});
  target_.RECUNLOCK();
}
void HostWrapper::RECAPPEND(const Value& lock) {
  if (Watching()) Enter("RECAPPEND", {lock});
  target_.RECAPPEND(lock);
}
bool HostWrapper::XDLISSQLTABLE(std::string_view table) {
  if (Watching()) Enter("XDLISSQLTABLE", {S(table)});
  return target_.XDLISSQLTABLE(table);
}
bool HostWrapper::XQLEXISTS(std::string_view query) {
  if (Watching()) Enter("XQLEXISTS", {S(query)});
  return target_.XQLEXISTS(query);
}
void HostWrapper::XQL(std::string_view statement) {
  if (Watching()) Enter("XQL", {S(statement)});
  target_.XQL(statement);
}
bool HostWrapper::XQL(QueryTemplate query, const Value& value) {
  // The query text, with its placeholder still in it, and the bound value are logged as separate
  // arguments. Both forms of XQL count toward the same fault.
  if (Watching()) Enter("XQL", {S(query.text()), value});
  return target_.XQL(query, value);
}
void HostWrapper::XQLCLOSE() {
  if (Watching()) Enter("XQLCLOSE", {});
  target_.XQLCLOSE();
}
void HostWrapper::XDLSTRUCTUREUPDATE(std::string_view path) {
  if (Watching()) Enter("XDLSTRUCTUREUPDATE", {S(path)});
  target_.XDLSTRUCTUREUPDATE(path);
}
void HostWrapper::POWIADOMIENIE(std::string_view message) {
  if (Watching()) Enter("POWIADOMIENIE", {S(message)});
  target_.POWIADOMIENIE(message);
}
void HostWrapper::STABLEEVENTS() {
  if (Watching()) Enter("STABLEEVENTS", {});
  target_.STABLEEVENTS();
}
Value HostWrapper::PULAZBIOROW() {
  if (Watching()) Enter("PULAZBIOROW", {});
  return target_.PULAZBIOROW();
}
Value HostWrapper::DIAGNOSTYKA() {
  if (Watching()) Enter("DIAGNOSTYKA", {});
  return target_.DIAGNOSTYKA();
}
Value HostWrapper::ZPLPRINTER() {
  if (Watching()) Enter("ZPLPRINTER", {});
  return target_.ZPLPRINTER();
}
Value HostWrapper::ENUMERATORREKORDOW() {
  if (Watching()) Enter("ENUMERATORREKORDOW", {});
  return target_.ENUMERATORREKORDOW();
}
Value HostWrapper::KONTEKSTZBIORU() {
  if (Watching()) Enter("KONTEKSTZBIORU", {});
  return target_.KONTEKSTZBIORU();
}
Value HostWrapper::EWIDENCJE() {
  if (Watching()) Enter("EWIDENCJE", {});
  return target_.EWIDENCJE();
}
Value HostWrapper::STAWKIVAT() {
  if (Watching()) Enter("STAWKIVAT", {});
  return target_.STAWKIVAT();
}
Value HostWrapper::WSPOLNIK() {
  if (Watching()) Enter("WSPOLNIK", {});
  return target_.WSPOLNIK();
}
Value HostWrapper::FUNKCJEKSIEGOWE() {
  if (Watching()) Enter("FUNKCJEKSIEGOWE", {});
  return target_.FUNKCJEKSIEGOWE();
}
Value HostWrapper::Evaluate(std::string_view expression) {
  if (Watching()) Enter("Evaluate", {S(expression)});
  return target_.Evaluate(expression);
}
Value HostWrapper::ClassByName(std::string_view name) {
  if (Watching()) Enter("ClassByName", {S(name)});
  return target_.ClassByName(name);
}

}  // namespace fl::host
