/*
 * Runs one company selection on a host and turns whatever state it leaves into a plain result.
 * Select sets up the application globals, calls WYBIERZTAFIRME and catches what escapes; ResultOf
 * then reads the host's globals, company object, settings, reports, notifications, changes and
 * held records. The helpers above them convert library texts from code page 852 to UTF-8 and
 * accept missing values or values of another kind. ResultOf therefore also works after a selection
 * that stopped halfway.
 */
#include "firma/selection/selection_result.h"

#include <cmath>
#include <exception>

#include "firma/common/cp852.h"
#include "firma/common/host_globals.h"
#include "firma/common/object.h"
#include "firma/company/firma.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/settings/ustawienia_firmy.h"

namespace fl {

namespace {

// The text of a library text (code page 852) as the result gives it.
std::string Text(std::string_view cp852) { return Cp852ToUtf8(TrimTrailingBlanks(cp852)); }

// A null pointer, which a lookup may give, and a value that is not a string both become an empty
// text.
std::string TextOf(const Value* v) {
  return v != nullptr && v->IsString() ? Text(v->AsString()) : "";
}

// A value with its texts (those of its elements too) as the result gives them.
Value Shown(const Value& v) {
  if (v.IsString()) return Str(Text(v.AsString()));
  if (!v.IsArray()) return v;
  // Elements go into a new array, so the host's own array keeps its code page 852 texts.
  Array elements;
  for (const Value& element : *v.AsArray()) elements.push_back(Shown(element));
  return Value::NewArray(std::move(elements));
}

std::optional<int64_t> Whole(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->IsWhole()) return v->AsWhole();
  // The bound keeps the cast within int64_t, since converting an out-of-range or non-finite double
  // is undefined. The cast drops the fraction: 12.9 gives 12, while 1e18 gives nothing.
  if (v->IsDecimal() && std::isfinite(v->AsDecimal()) && std::fabs(v->AsDecimal()) < 1e18) {
    return int64_t(v->AsDecimal());
  }
  return std::nullopt;
}

// The attribute of an object that declares it; nothing for anything else, so that reading the
// result never raises.
const Value* Attribute(const Value* object, std::string_view name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  Object& o = *object->AsObject();
  if (o.IsClassObject()) return nullptr;
  const int slot = o.klass().AttributeSlot(name);
  // The pointer refers to the object's own slot, so it is usable only while that object lives.
  return slot < 0 ? nullptr : &o.Slot(size_t(slot));
}

Error Internal(std::string description) {
  Error e;
  e.kind = ErrorKind::kInternal;
  e.operation = "WYBIERZTAFIRME";
  e.description = std::move(description);
  return e;
}

SelectionResult::Report ReportOf(const Error& error) {
  return {error.kind,
          Cp852ToUtf8(error.operation),
          Cp852ToUtf8(error.table),
          Cp852ToUtf8(error.column),
          Cp852ToUtf8(error.description),
          Cp852ToUtf8(error.detail),
          Cp852ToUtf8(error.Message())};
}

}  // namespace

SelectionResult ResultOf(host::DataSetHost& host, const std::optional<Error>& error) {
  SelectionResult r;
  // Tells only whether an error ended the selection; errors the host collected as reports are
  // listed below and do not clear it.
  r.completed = !error.has_value();
  if (error) r.error = ReportOf(*error);
  const Globals& g = host.globals();
  r.firma = TextOf(g.Find("Firma"));
  r.firma_pelna = TextOf(g.Find("FirmaPelna"));
  r.rok_ksiegowy = host.year();
  // A month that is missing or not a number shows as 0, whereas the warehouse type below keeps the
  // absence.
  r.miesiac_ksiegowy = Whole(g.Find(kMiesiacKsiegowy)).value_or(0);
  const Value* wvat = g.Find("WVat");
  r.wvat = wvat != nullptr && wvat->IsLogical() && wvat->AsLogical();
  if (const Value* calendar = g.Find(kAWVAT); calendar != nullptr && calendar->IsArray()) {
    for (const Value& month : *calendar->AsArray()) {
      // A value that is not logical counts as false instead of being skipped, so later months keep
      // their positions.
      r.awvat.push_back(month.IsLogical() && month.AsLogical());
    }
  }
  r.domyslny_magazyn.magazyn = TextOf(g.Find(kCDomyslnyMagazyn));
  r.domyslny_magazyn.nazwa = TextOf(g.Find(kCDomyslnyMagazynNazwa));
  r.domyslny_magazyn.typ = Whole(g.Find("nDomyslnyMagazynTyp"));
  const Value* firma = g.Find(kOFirma);
  if (const Value* partners = Attribute(firma, "aWspolnik");
      partners != nullptr && partners->IsArray()) {
    for (const Value& partner : *partners->AsArray()) {
      // An element that is not a partner object still adds an entry, with both names empty.
      r.awspolnik.push_back(
          {TextOf(Attribute(&partner, "imie")), TextOf(Attribute(&partner, "nazwisko"))});
    }
  }
  if (const Value* settings = g.Find(kOUstawieniaFirmy)) {
    for (const Setting& s : SettingsOf(*settings)) {
      r.ustawienia.push_back({s.name.IsString() ? Text(s.name.AsString()) : "", Shown(s.value)});
    }
  }
  for (const Error& report : host.reports()) r.reports.push_back(ReportOf(report));
  for (const std::string& text : host.notifications()) {
    r.notifications.push_back(Cp852ToUtf8(text));
  }
  for (const host::Change& c : host.changes()) {
    r.changes.push_back({Cp852ToUtf8(c.table), c.record, Cp852ToUtf8(c.column), Shown(c.old_value),
                         Shown(c.new_value), c.appended, c.structure});
  }
  for (const host::HeldRecord& h : host.held()) {
    r.held.push_back({Cp852ToUtf8(h.table), h.record, h.operation});
  }
  return r;
}

SelectionResult Select(host::DataSetHost& host, const SelectOptions& options) {
  // ProvideApplicationGlobals opens its own scope, which ends when it returns; this one also
  // covers the selection, which is not passed the host.
  host::HostScope scope(host);
  std::optional<Error> failed;
  // The caller's handler is current: an error that leaves the selection arrives as an
  // exception (or the handler's own), and ends the selection.
  try {
    ProvideApplicationGlobals(host, options.application);
    Value quiet = Bool(options.quiet);
    WYBIERZTAFIRME(Args(&quiet, 1));
  } catch (const ErrorException& e) {
    failed = e.error();
  } catch (const Abandoned& a) {
    // Abandoned while no phase of the selection was running.
    failed = a.error;
  } catch (const std::exception& e) {
    failed = Internal(e.what());
  } catch (...) {
    failed = Internal("an unknown exception left the selection");
  }
  // Reached after success and failure alike, so a failed run still shows the globals and changes
  // made before it stopped.
  return ResultOf(host, failed);
}

}  // namespace fl
