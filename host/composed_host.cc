/*
 * Hands each operation to the work areas or the services and adds the steps that must surround it.
 * Work on columns, records and tables runs as a lambda inside services_.Outward, and the lambda's
 * result becomes the method's own. Operations that name a table or carry a query first call
 * FollowTheYear, because the store behind areas_ serves the year followed last. The two
 * OTWORZZBIOR forms then check the area they opened, which must still be the selected one.
 */
#include "firma/host/composed_host.h"

#include <utility>

#include "firma/host/clock.h"

namespace fl::host {

// A fixed date wins even when a clock is set. Otherwise the date is worked out anew at each call,
// so two calls around midnight can differ.
Date Calendar::Today() const {
  if (fixed) return *fixed;
  return clock ? LocalDate(clock()) : LocalToday();
}

// The members are initialised in the order the class declares them, so data_set_ already owns the
// data set when areas_ asks it for its store. The parameter is empty by then, hence the use of the
// member. A null data_set is not allowed: it is dereferenced here.
ComposedHost::ComposedHost(std::unique_ptr<Globals> globals, std::unique_ptr<DataSet> data_set,
                           CallLog* log)
    : globals_(std::move(globals)),
      data_set_(std::move(data_set)),
      areas_(data_set_->store()),
      services_(areas_, *data_set_, log) {}

// Selecting an area goes straight to areas_: it neither passes through Outward nor follows the
// year.
int ComposedHost::SELECT() { return areas_.SELECT(); }
void ComposedHost::DBSELECTAREA(int area) { areas_.DBSELECTAREA(area); }

// The library's table operations, each watched by the services for the errors it raises.
Value ComposedHost::ReadColumn(std::string_view column) {
  return services_.Outward([&] { return areas_.ReadColumn(column); });
}
void ComposedHost::WriteColumn(std::string_view column, const Value& value) {
  services_.Outward([&] { areas_.WriteColumn(column, value); });
}
int ComposedHost::FIELDPOS(std::string_view column) {
  return services_.Outward([&] { return areas_.FIELDPOS(column); });
}
Value ComposedHost::FIELDGET(int position) {
  return services_.Outward([&] { return areas_.FIELDGET(position); });
}
void ComposedHost::FIELDPUT(int position, const Value& value) {
  services_.Outward([&] { areas_.FIELDPUT(position, value); });
}
Value ComposedHost::DBSTRUCT() {
  return services_.Outward([&] { return areas_.DBSTRUCT(); });
}
bool ComposedHost::Eof() {
  return services_.Outward([&] { return areas_.Eof(); });
}
void ComposedHost::DBSKIP() {
  services_.Outward([&] { areas_.DBSKIP(); });
}
void ComposedHost::ZAMKNIJZBIOR() {
  services_.Outward([&] { areas_.ZAMKNIJZBIOR(); });
}
bool ComposedHost::RECLOCK() {
  return services_.Outward([&] { return areas_.RECLOCK(); });
}
void ComposedHost::FORCERECLOCK() {
  services_.Outward([&] { areas_.FORCERECLOCK(); });
}
void ComposedHost::RECUNLOCK() {
  services_.Outward([&] { areas_.RECUNLOCK(); });
}
void ComposedHost::RECAPPEND(const Value& lock) {
  services_.Outward([&] { areas_.RECAPPEND(lock); });
}
void ComposedHost::XQLCLOSE() {
  services_.Outward([&] { areas_.XQLCLOSE(); });
}

// The operations that reach a table reach the year the application names now.
bool ComposedHost::FEXISTS(std::string_view path) {
  return services_.Outward([&] {
    // Inside the lambda, so that an error from following the year passes through Outward like one
    // from the operation itself. When it raises, areas_ is not called.
    data_set_->FollowTheYear();
    return areas_.FEXISTS(path);
  });
}
bool ComposedHost::XDLISSQLTABLE(std::string_view table) {
  return services_.Outward([&] {
    data_set_->FollowTheYear();
    return areas_.XDLISSQLTABLE(table);
  });
}
bool ComposedHost::XQLEXISTS(std::string_view query) {
  return services_.Outward([&] {
    data_set_->FollowTheYear();
    return areas_.XQLEXISTS(query);
  });
}
void ComposedHost::XQL(std::string_view statement) {
  services_.Outward([&] {
    data_set_->FollowTheYear();
    areas_.XQL(statement);
  });
}
bool ComposedHost::XQL(QueryTemplate query, const Value& value) {
  return services_.Outward([&] {
    data_set_->FollowTheYear();
    return areas_.XQL(query, value);
  });
}
void ComposedHost::XDLSTRUCTUREUPDATE(std::string_view path) {
  services_.Outward([&] {
    data_set_->FollowTheYear();
    areas_.XDLSTRUCTUREUPDATE(path);
  });
}

// Must run before another area is selected, since the check looks at the selected cursor and not
// at an area number. A missing record leaves here as an error; a record of another year comes back
// as a value, goes to Notice, and the table stays open.
void ComposedHost::CheckOpened(std::string_view table, bool notice) {
  std::optional<Error> another_year =
      data_set_->CheckCompanyRecord(areas_, table, "OTWORZZBIOR", notice);
  if (another_year) services_.Notice(*another_year);
}

void ComposedHost::OTWORZZBIOR(std::string_view table) {
  services_.Outward([&] {
    data_set_->FollowTheYear();
    areas_.Open(table, /*context=*/false);
    CheckOpened(table, /*notice=*/true);
  });
}

// -1 only for a table that does not exist; a table that cannot be read raises (the store's
// Open does), and the error travels to the caller.
int ComposedHost::OTWORZZBIOR(std::string_view table, const Value&, const Value&) {
  return services_.Outward([&] {
    data_set_->FollowTheYear();
    int area = areas_.OpenIfExists(table, /*context=*/false);
    // A negative area means nothing was opened, and the check would then examine whichever area
    // happened to be selected. A table that exists but lacks its company record raises from the
    // check, so the caller never sees -1 for it.
    if (area >= 0) CheckOpened(table, /*notice=*/true);
    return area;
  });
}

// Without CheckOpened, which would close a still empty company table before its first record could
// be appended. It also runs outside Outward, so errors go directly to the caller.
void ComposedHost::OpenToFill(std::string_view table) {
  data_set_->FollowTheYear();
  areas_.Open(table, /*context=*/false);
}

void ComposedHost::POWIADOMIENIE(std::string_view message) { services_.POWIADOMIENIE(message); }
void ComposedHost::STABLEEVENTS() { services_.STABLEEVENTS(); }
Value ComposedHost::PULAZBIOROW() { return services_.PULAZBIOROW(); }
Value ComposedHost::DIAGNOSTYKA() { return services_.DIAGNOSTYKA(); }
Value ComposedHost::ZPLPRINTER() { return services_.ZPLPRINTER(); }
Value ComposedHost::ENUMERATORREKORDOW() { return services_.ENUMERATORREKORDOW(); }
Value ComposedHost::KONTEKSTZBIORU() { return services_.KONTEKSTZBIORU(); }
Value ComposedHost::EWIDENCJE() { return services_.EWIDENCJE(); }
Value ComposedHost::STAWKIVAT() { return services_.STAWKIVAT(); }
Value ComposedHost::WSPOLNIK() { return services_.WSPOLNIK(); }
Value ComposedHost::FUNKCJEKSIEGOWE() { return services_.FUNKCJEKSIEGOWE(); }
Value ComposedHost::Evaluate(std::string_view expression) { return services_.Evaluate(expression); }
Value ComposedHost::ClassByName(std::string_view name) { return services_.ClassByName(name); }

}  // namespace fl::host
