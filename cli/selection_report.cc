#include "firma/cli/selection_report.h"

#include <algorithm>
#include <string_view>

#include "firma/cli/readable.h"
#include "firma/common/cp852.h"
#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/common/object.h"
#include "firma/company/firma.h"
#include "firma/host/host_objects.h"
#include "firma/selection/wybierz_ta_firme.h"

namespace fl::cli {

namespace {

// Globals that hold the host's objects; the document gives them keys of their own or
// leaves them out.
constexpr std::string_view kOwnKeys[] = {kOFirma, kOUstawieniaFirmy, kOApp, kGOkno,
                                         kMagDrukUstawieniaGlowne};
constexpr std::string_view kRegisterAttributes[] = {"ewidencjeAktywne", "numerEwidencji",
                                                    "opisEwidencji"};

bool OneOf(std::string_view name, std::span<const std::string_view> names) {
  for (std::string_view n : names) {
    if (EqualsIgnoreCase(name, n)) return true;
  }
  return false;
}

const Value* Global(const SelectionOutcome& outcome, std::string_view name) {
  return outcome.host->globals().Find(name);
}

// The object held by the global, or nullptr.
Object* GlobalObject(const SelectionOutcome& outcome, std::string_view name) {
  const Value* v = Global(outcome, name);
  return v != nullptr && v->IsObject() ? v->AsObject().get() : nullptr;
}

// The settings' hidden slot holds the array of [name, value] pairs.
const Array* SettingPairs(const SelectionOutcome& outcome) {
  Object* settings = GlobalObject(outcome, kOUstawieniaFirmy);
  if (settings == nullptr || settings->SlotCount() == 0) return nullptr;
  const Value& fields = settings->Slot(0);
  return fields.IsArray() ? fields.AsArray().get() : nullptr;
}

Json Globals(const SelectionOutcome& outcome) {
  Json out = Json::object();
  for (const Globals::Entry& entry : outcome.host->globals().entries()) {
    if (OneOf(entry.name, kOwnKeys)) continue;
    out[Cp852ToUtf8(entry.name)] = ToJson(entry.value);
  }
  return out;
}

Json Attributes(Object* object, std::span<const std::string_view> names) {
  if (object == nullptr) return nullptr;
  Json out = Json::object();
  for (std::string_view name : names) out[std::string(name)] = ToJson(object->Get(name));
  return out;
}

std::vector<std::string_view> FirmaNames() {
  std::vector<std::string_view> names;
  for (const FirmaAttribute& a : FirmaAttributes()) names.push_back(a.name);
  return names;
}

std::vector<std::string_view> PrintNames() {
  std::vector<std::string_view> names;
  for (const std::string& n : host::PrintSettingNames()) names.push_back(n);
  return names;
}

Json Strings(const std::vector<std::string>& lines) {
  Json out = Json::array();
  for (const std::string& line : lines) out.push_back(Cp852ToUtf8(line));
  return out;
}

}  // namespace

Json SelectionJson(const SelectionOutcome& outcome) {
  Json out = DocumentHead(outcome.root);
  out["completed"] = outcome.completed;
  out["dry_run"] = outcome.dry_run;
  out["error"] = outcome.error ? ToJson(*outcome.error) : Json(nullptr);
  out["globals"] = Globals(outcome);
  out["firma"] = Attributes(GlobalObject(outcome, kOFirma), FirmaNames());
  out["druk"] = Attributes(GlobalObject(outcome, kMagDrukUstawieniaGlowne), PrintNames());
  Value registers = outcome.host->EWIDENCJE();
  out["ewidencje"] = Attributes(registers.AsObject().get(), kRegisterAttributes);
  if (const Array* pairs = SettingPairs(outcome)) {
    out["ustawienia"] = SettingsJson(*pairs);
  } else {
    out["ustawienia"] = nullptr;
  }
  Json written = Json::array();
  for (const host::Change& change : outcome.changes) written.push_back(ToJson(change));
  out["written"] = std::move(written);
  Json held = Json::array();
  for (const host::HeldRecord& record : outcome.held) held.push_back(ToJson(record));
  out["held"] = std::move(held);
  out["trace"] = Strings(outcome.traces);
  Json reports = Json::array();
  for (const Error& report : outcome.reports) reports.push_back(ToJson(report));
  out["reports"] = std::move(reports);
  Json suppressed = Json::array();
  for (const Error& error : outcome.suppressed) suppressed.push_back(ToJson(error));
  out["suppressed"] = std::move(suppressed);
  out["notifications"] = Strings(outcome.notifications);
  out["events"] = Strings(outcome.events);
  return out;
}

namespace {

std::string Text(const SelectionOutcome& outcome, std::string_view name) {
  const Value* v = Global(outcome, name);
  return v == nullptr ? "" : Readable(*v);
}

// Months 1..12 whose element of the calendar is true, as ranges: "4-12", "1, 3-5".
std::string Months(const Value& calendar) {
  if (!calendar.IsArray()) return "";
  std::string out;
  const Array& months = *calendar.AsArray();
  for (size_t i = 0; i < months.size(); ++i) {
    if (!months[i].IsLogical() || !months[i].AsLogical()) continue;
    size_t last = i;
    while (last + 1 < months.size() && months[last + 1].IsLogical() &&
           months[last + 1].AsLogical()) {
      ++last;
    }
    if (!out.empty()) out += ", ";
    out += std::to_string(i + 1);
    if (last > i) out += "-" + std::to_string(last + 1);
    i = last;
  }
  return out;
}

void Line(std::ostream& out, std::string_view label, const std::string& text) {
  out << label << ':' << std::string(label.size() < 14 ? 14 - label.size() : 1, ' ') << text
      << '\n';
}

// Continuation lines of a message (CR LF between lines) under its first line.
std::string Indented(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    if (c == '\r') continue;
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

std::string Partner(const Value& partner) {
  if (!partner.IsObject()) return Readable(partner);
  Object& p = *partner.AsObject();
  std::string name = Readable(p.Get("imie"));
  std::string surname = Readable(p.Get("nazwisko"));
  return name.empty() ? surname : name + " " + surname;
}

}  // namespace

std::vector<std::string> HeldLines(const std::vector<host::HeldRecord>& held) {
  struct Record {
    const host::HeldRecord* first;
    std::string operations;
  };
  std::vector<Record> records;
  for (const host::HeldRecord& h : held) {
    auto same = [&](const Record& r) {
      return r.first->record == h.record && EqualsIgnoreCase(r.first->table, h.table);
    };
    auto it = std::find_if(records.begin(), records.end(), same);
    if (it == records.end()) it = records.insert(records.end(), {&h, ""});
    std::string what = h.operation + (h.operation == "RECLOCK" ? " skipped" : " refused");
    if (it->operations.find(what) == std::string::npos) {
      it->operations += (it->operations.empty() ? "" : ", ") + what;
    }
  }
  std::vector<std::string> lines;
  for (const Record& r : records) {
    lines.push_back("record " + std::to_string(r.first->record) + " of table " +
                    Cp852ToUtf8(r.first->table) + " is locked by another user: " + r.operations);
  }
  return lines;
}

void WriteSummary(const SelectionOutcome& outcome, std::ostream& out) {
  host::DataSetHost& h = *outcome.host;
  if (outcome.dry_run) {
    out << "Dry run: nothing of " << outcome.root
        << " was written; what a real run would write is listed below.\n";
  }
  Line(out, "Company", Text(outcome, "Firma"));
  Line(out, "Full name", Text(outcome, "FirmaPelna"));
  Line(out, "Data set", outcome.root + (outcome.demo ? " (a demo, removed after the run)" : ""));
  Line(out, "Year", std::to_string(h.year()));
  Line(out, "Month", Text(outcome, kMiesiacKsiegowy));
  const Value* vat = Global(outcome, "WVat");
  const Value* calendar = Global(outcome, "aWVAT");
  if (vat != nullptr && vat->IsLogical() && vat->AsLogical()) {
    std::string months = calendar ? Months(*calendar) : "";
    Line(out, "VAT payer", months.empty() ? "yes, in no month" : "yes, months " + months);
  } else {
    Line(out, "VAT payer", "no");
  }
  std::string code = Text(outcome, kCDomyslnyMagazyn);
  std::string warehouse = Text(outcome, kCDomyslnyMagazynNazwa);
  Line(out, "Warehouse",
       code.empty()        ? "none"
       : warehouse.empty() ? code
                           : code + " (" + warehouse + ")");
  Object* firma = GlobalObject(outcome, kOFirma);
  Value partners = firma != nullptr ? firma->Get("aWspolnik") : Value();
  if (partners.IsArray() && !partners.AsArray()->empty()) {
    std::string names;
    for (const Value& p : *partners.AsArray()) names += (names.empty() ? "" : ", ") + Partner(p);
    Line(out, "Partners", names);
  } else {
    Line(out, "Partners", "none");
  }
  const Array* pairs = SettingPairs(outcome);
  Line(out, "Settings", std::to_string(pairs != nullptr ? pairs->size() : 0));

  out << "Reports (" << outcome.reports.size() << ")"
      << (outcome.reports.empty() ? ": none\n" : ":\n");
  for (const Error& report : outcome.reports) {
    out << "  " << Indented(Cp852ToUtf8(report.Message())) << '\n';
  }
  if (!outcome.suppressed.empty()) {
    // Only when there are any: the usual run has none.
    out << "Suppressed errors (" << outcome.suppressed.size() << "):\n";
    for (const Error& error : outcome.suppressed) {
      out << "  " << Indented(Cp852ToUtf8(error.Message())) << '\n';
    }
  }
  out << "Notifications (" << outcome.notifications.size() << ")"
      << (outcome.notifications.empty() ? ": none\n" : ":\n");
  for (const std::string& text : outcome.notifications) {
    out << "  " << Indented(Cp852ToUtf8(text)) << '\n';
  }
  out << (outcome.dry_run ? "Would write back (" : "Written back (") << outcome.changes.size()
      << ")" << (outcome.changes.empty() ? ": nothing\n" : ":\n");
  for (const host::Change& c : outcome.changes) out << "  " << ChangeLine(c) << '\n';
  if (!outcome.held.empty()) {
    std::vector<std::string> held = HeldLines(outcome.held);
    out << "Held by another user (" << held.size() << "):\n";
    for (const std::string& line : held) out << "  " << line << '\n';
  }
  if (outcome.completed) {
    out << "Selection completed.\n";
  } else {
    out << "Selection did not complete: "
        << (outcome.error ? Cp852ToUtf8(outcome.error->Message()) : "") << '\n';
  }
}

}  // namespace fl::cli
